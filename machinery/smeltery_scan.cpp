/*
 * Detects a smeltery by probing outwards from its controller: the cell behind it, down to the
 * floor, sideways to the four walls, then upwards ring by ring. The scan itself changes no shared
 * table. The register functions keep each record's tank and table lists in step with the reverse
 * maps, so those lists should be changed through them alone. The mark functions only set a flag
 * that the machinery tick acts on later.
 */
#include "machinery/smeltery_scan.h"

#include <algorithm>
#include <cstdlib>

#include "machinery/machinery.h"
#include "machinery/machinery_statics.h"

namespace machinery {
namespace {

struct Scan {
  // Set by any probe into an uncached cell and kept for the rest of the scan. Only a failing scan
  // looks at it.
  bool unloaded = false;
  uint16_t at(int32_t x, int32_t y, int32_t z) {
    bool cached = false;
    const uint16_t id = machineryBlockAt({x, y, z}, cached);
    if (!cached) unloaded = true;
    return id;
  }
  bool wallAt(int32_t x, int32_t y, int32_t z) { return isMachineryId(at(x, y, z)); }
};

// One ring of wall, gathered apart from the result so that the finds of an incomplete ring can be
// thrown away.
struct Layer {
  bool good = true;
  int controllers = 0;
  std::vector<core::IVec3> tanks, tables;
  void clear() {
    good = true;
    controllers = 0;
    tanks.clear();
    tables.clear();
  }
};

Layer& layerScratch() {
  thread_local Layer l;
  return l;
}

void checkWallCell(Scan& scan, Layer& layer, int32_t x, int32_t y, int32_t z) {
  const uint16_t id = scan.at(x, y, z);
  if (id == kSmeltingStone) return;
  if (isControllerId(id)) {
    ++layer.controllers;
  } else if (id == kLavaTank) {
    layer.tanks.push_back({x, y, z});
  } else if (isTableId(id)) {
    layer.tables.push_back({x, y, z});
  } else {
    layer.good = false;
  }
}

// The coordinate of the last interior cell before a wall within 9 cells; false when none.
bool scanInteriorEdge(Scan& scan, core::IVec3 start, int32_t bottomY, int dx, int dz, int32_t& out) {
  // With the start at x 100 and a wall at 97 in the negative direction, k is 3 and the edge is 98.
  for (int k = 1; k <= 9; ++k) {
    if (scan.wallAt(start.x + k * dx, bottomY, start.z + k * dz)) {
      out = dx != 0 ? start.x + (k - 1) * dx : start.z + (k - 1) * dz;
      return true;
    }
  }
  return false;
}

core::IVec3 facingOf(uint16_t id) {
  // Directions repeat every four ids from 149 on: 149 faces +x, 151 faces +z.
  switch ((id - 149) % 4) {
    case 0: return {1, 0, 0};
    case 1: return {-1, 0, 0};
    case 2: return {0, 0, 1};
    default: return {0, 0, -1};
  }
}

}  // namespace

ScanResult scanSmeltery(core::IVec3 c, uint16_t controllerId, std::vector<core::IVec3>& wallTanks,
                        std::vector<core::IVec3>& tables) {
  wallTanks.clear();
  tables.clear();
  Scan scan;
  ScanResult r;
  // Every failure empties both lists and the shape. An unloaded cell takes precedence over the
  // given reason, since the missing block may be what made the check fail.
  auto fail = [&](uint8_t status) {
    wallTanks.clear();
    tables.clear();
    r = {};
    r.status = scan.unloaded ? static_cast<uint8_t>(kSmelteryUnloaded) : status;
    return r;
  };
  const core::IVec3 f = facingOf(controllerId);
  // The cell behind the controller is the starting point inside: a controller at (10,5,10) facing
  // +x starts the probe at (9,5,10).
  const core::IVec3 s{c.x - f.x, c.y, c.z - f.z};
  if (scan.wallAt(s.x, s.y, s.z)) return fail(kSmelteryBlockedBehind);

  // Ends as the lowest free cell above the floor. From y 70 with 69 and 68 free and a block at 67,
  // it is 68. A floor may lie at most 16 below the controller.
  int32_t bottomY = s.y;
  bool floorFound = false;
  for (int k = 1; k <= 16; ++k) {
    if (scan.wallAt(s.x, s.y - k, s.z)) {
      floorFound = true;
      break;
    }
    bottomY = s.y - k;
  }
  if (!floorFound) return fail(kSmelteryNoFloor);

  SmelteryShape shape;
  if (!scanInteriorEdge(scan, s, bottomY, -1, 0, shape.x0) || !scanInteriorEdge(scan, s, bottomY, 1, 0, shape.x1) ||
      !scanInteriorEdge(scan, s, bottomY, 0, -1, shape.z0) || !scanInteriorEdge(scan, s, bottomY, 0, 1, shape.z1))
    return fail(kSmelteryTooWide);
  // Each probe alone may reach 8 cells past the start, so two opposite ones can pass and still
  // span too much. Five free cells on either side make 11, over the limit of 9.
  if (shape.x1 - shape.x0 > 8 || shape.z1 - shape.z0 > 8) return fail(kSmelteryTooWide);

  // The floor has to be complete under the interior only, not under the walls.
  for (int32_t x = shape.x0; x <= shape.x1; ++x)
    for (int32_t z = shape.z0; z <= shape.z1; ++z)
      if (!scan.wallAt(x, bottomY - 1, z)) return fail(kSmelteryBadFloor);

  Layer& layer = layerScratch();
  int controllers = 0, layers = 0;
  for (int32_t y = bottomY;; ++y) {
    layer.clear();
    for (int32_t x = shape.x0; x <= shape.x1 && layer.good; ++x) {
      checkWallCell(scan, layer, x, y, shape.z0 - 1);
      checkWallCell(scan, layer, x, y, shape.z1 + 1);
    }
    for (int32_t z = shape.z0; z <= shape.z1 && layer.good; ++z) {
      checkWallCell(scan, layer, shape.x0 - 1, y, z);
      checkWallCell(scan, layer, shape.x1 + 1, y, z);
    }
    // An incomplete ring is an error only at the bottom; higher up it just ends the smeltery.
    // Three good rings under a broken one give a height of 3.
    if (!layer.good) {
      if (layers == 0) return fail(kSmelteryBottomWall);
      break;
    }
    const core::IVec3 corners[4] = {{shape.x0 - 1, y, shape.z0 - 1},
                                    {shape.x0 - 1, y, shape.z1 + 1},
                                    {shape.x1 + 1, y, shape.z0 - 1},
                                    {shape.x1 + 1, y, shape.z1 + 1}};
    // Corners are optional and never spoil a ring, but a controller, tank or table standing there
    // still counts.
    for (const core::IVec3& k : corners) {
      const uint16_t id = scan.at(k.x, k.y, k.z);
      if (isControllerId(id))
        ++layer.controllers;
      else if (id == kLavaTank)
        layer.tanks.push_back(k);
      else if (isTableId(id))
        layer.tables.push_back(k);
    }
    controllers += layer.controllers;
    wallTanks.insert(wallTanks.end(), layer.tanks.begin(), layer.tanks.end());
    tables.insert(tables.end(), layer.tables.begin(), layer.tables.end());
    ++layers;
    // Caps the height at 16 layers, which together with the 9 by 9 limit matches the pool maximum.
    if (y >= bottomY + 15) break;
  }
  shape.y0 = bottomY;
  shape.y1 = bottomY + layers - 1;
  if (c.y < shape.y0 || c.y > shape.y1) return fail(kSmelteryControllerOutside);
  // Another controller in the walls makes the count too high. It can also be zero, when the bottom
  // walls stand farther out than the controller does.
  if (controllers != 1) return fail(kSmelteryControllerCount);
  r.formed = 1;
  r.shape = shape;
  r.status = kSmelteryFormed;
  return r;
}

// A tank group can serve several smelteries, so each tank keeps a list of controllers. The old
// entries are withdrawn before the new ones are added, so a tank on both lists is not entered
// twice. Does nothing for an unknown controller.
void registerGroupTanks(core::IVec3 controllerPos, const std::vector<core::IVec3>& newList) {
  MachineryStatics& m = machineryStatics();
  auto rec = m.records.find(controllerPos);
  if (rec == m.records.end()) return;
  for (const core::IVec3& p : rec->second.groupTanks) {
    auto owners = m.groupOwners.find(p);
    if (owners == m.groupOwners.end()) continue;
    auto& list = owners->second;
    list.erase(std::remove(list.begin(), list.end(), controllerPos), list.end());
    if (list.empty()) m.groupOwners.erase(owners);
  }
  rec->second.groupTanks = newList;
  for (const core::IVec3& p : newList) m.groupOwners[p].push_back(controllerPos);
}

// A table has one owner, and the latest claim wins. Tables that stay on the list are left alone;
// those given up are queued for the tick to report as unlinked.
void registerTables(core::IVec3 controllerPos, const std::vector<core::IVec3>& newList) {
  MachineryStatics& m = machineryStatics();
  auto rec = m.records.find(controllerPos);
  if (rec == m.records.end()) return;
  for (const core::IVec3& p : rec->second.tables) {
    if (std::find(newList.begin(), newList.end(), p) != newList.end()) continue;
    auto owner = m.tableOwner.find(p);
    // Another controller may have claimed the table since; its claim must survive.
    if (owner != m.tableOwner.end() && owner->second == controllerPos) {
      m.tableOwner.erase(owner);
      m.orphanedTables.push_back(p);
    }
  }
  rec->second.tables = newList;
  for (const core::IVec3& p : newList) m.tableOwner[p] = controllerPos;
}

void dropSmelteryRecord(core::IVec3 controllerPos) {
  MachineryStatics& m = machineryStatics();
  if (!m.records.count(controllerPos)) return;
  // Both calls look the record up to find the old lists, so they must run before it is erased.
  registerGroupTanks(controllerPos, {});
  registerTables(controllerPos, {});
  m.records.erase(controllerPos);
}

// The distances are a smeltery's reach: across a 9-cell interior the opposite wall is 10 away, and
// the floor can lie 16 below the controller.
void markSmelteriesNear(core::IVec3 pos) {
  for (auto& [c, rec] : machineryStatics().records)
    if (std::abs(c.x - pos.x) <= 10 && std::abs(c.z - pos.z) <= 10 && std::abs(c.y - pos.y) <= 16) rec.recheck = 1;
}

void markSmelteriesAroundRegion(core::IVec3 region) {
  // Regions are 256 blocks on a side. For region x 1, covering 256 to 511, the range is 246 to
  // 521.
  const int32_t x0 = 256 * region.x - 10, y0 = 256 * region.y - 16, z0 = 256 * region.z - 10;
  for (auto& [c, rec] : machineryStatics().records)
    if (c.x >= x0 && c.x <= x0 + 275 && c.y >= y0 && c.y <= y0 + 287 && c.z >= z0 && c.z <= z0 + 275) rec.recheck = 1;
}

}  // namespace machinery
