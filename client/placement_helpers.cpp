/*
 * Works out what a right click on a block does: which block the held item gives, in which cell and
 * variant, and whether it fits. rightButtonActs says whether this tick may act, beginRightAction
 * then starts the repeat cooldown and captures item, view and hit in a RightAction, and
 * placePlainBlock checks and places from that snapshot. g_place carries the state of the press
 * from tick to tick. Cells are world coordinates, except in tests against the player's box, where
 * they are made local to the region.
 */
#include "client/placement_helpers.h"

#include <cmath>

#include "client/client_world.h"
#include "client/game_state.h"
#include "client/player_actions.h"
#include "client/render_bridge.h"
#include "client/sound_cues.h"
#include "net/client_connection.h"
#include "net/client_messages.h"
#include "world/block_shape.h"
#include "world/block_support.h"
#include "world/components.h"
#include "world/drops.h"
#include "world/placement.h"
#include "world/region.h"
#include "world/world_access.h"

namespace client {
namespace {

PlacementState g_place;

constexpr bool inRange(uint16_t id, uint16_t lo, uint16_t hi) { return id >= lo && id <= hi; }
bool isDoor(uint16_t id) { return inRange(id, 209, 240); }
bool isBed(uint16_t id) { return inRange(id, 200, 207); }
// Adding 15 lines the ids up with bit 16: 209 to 224 become 224 to 239 with the bit clear, and 225
// to 240 become 240 to 255 with it set.
bool isLowerDoor(uint16_t id) { return isDoor(id) && ((id + 15) & 0x10) == 0; }

int32_t floorToInt(float v) { return static_cast<int32_t>(std::floor(v)); }

// The hit point of a pick relative to the hit block's corner.
core::Vec3 hitOffset(const world::PickResult& hit, core::IVec3 eyeBlock, core::Vec3 eyeOffset, core::Vec3 look,
                     core::IVec3 cell) {
  const float n = std::sqrt(look.x * look.x + look.y * look.y + look.z * look.z);
  const core::Vec3 d = n > 0 ? core::Vec3{look.x / n, look.y / n, look.z / n} : look;
  // From eye block 100 with offset 0.5, looking along +x at cell 103 from a distance of 2.5, x is
  // -3 + 0.5 + 2.5 = 0, the near face. Measured from another cell, the result can lie outside 0 to
  // 1.
  return {static_cast<float>(eyeBlock.x - cell.x) + eyeOffset.x + d.x * hit.distance,
          static_cast<float>(eyeBlock.y - cell.y) + eyeOffset.y + d.y * hit.distance,
          static_cast<float>(eyeBlock.z - cell.z) + eyeOffset.z + d.z * hit.distance};
}

}  // namespace

PlacementState& placementState() { return g_place; }
void resetPlacementState() { g_place = PlacementState{}; }

// Returns 0 for an empty hand and also when the region, the inventory or a valid slot is lacking,
// so callers need no separate check.
uint16_t heldItem(const RenderBridge& bridge) {
  const GameState& g = gameState();
  if (!g.playerRegion) return 0;
  const world::Inventory* inv = g.playerRegion->inventoryPool.find(g.localPlayerId);
  const int32_t slot = bridge.hotbarSlot.get();
  if (!inv || slot < 0 || slot >= static_cast<int32_t>(inv->container.slotCount)) return 0;
  return inv->container.slots[static_cast<size_t>(slot)].item;
}

// Item 7 needs its own case because the default would place block 7 instead of 208. Items above
// 255 without a case give 0, meaning nothing to place.
uint16_t blockToPlace(uint16_t item) {
  switch (item) {
    case 421: return 241;
    case 290: return 86;
    case 7: return 208;
    case 289: return 65;
    default: return item >= 1 && item <= 255 ? item : 0;
  }
}

// Rounds the yaw to one of 256 steps of a turn, 0.7111111 being 256 / 360. A yaw of -90 wraps to
// 270, step 192, and comes back as 270; 359.9 rounds up to step 256, which the remainder turns
// into 0.
float placementYaw(const RenderBridge& bridge) {
  const GameState& g = gameState();
  const world::Orientation* o = g.playerRegion ? g.playerRegion->orientationPool.find(g.localPlayerId) : nullptr;
  const float yaw = o ? o->yaw : bridge.lookYaw();
  const float a = yaw - std::floor(yaw / 360.0f) * 360.0f;
  // The negated test also catches a NaN yaw, which must not reach the cast to int.
  if (!(a >= 0.0f && a < 360.0f)) return 0.0f;
  const int q = static_cast<int>(a * 0.7111111f + 0.5f) % 256;
  return static_cast<float>(q) / 0.7111111f;
}

uint8_t yawFacing(float yaw) { return world::yawQuadrant(yaw); }

// Where the other half of a two-cell block lies. The offsets mirror each other: bed 200 points to
// +x and its partner 204 back to -x, door 209 points up and 225 down.
core::IVec3 partnerOffset(uint16_t id) {
  if (isDoor(id)) return ((id + 15) & 0x10) == 0 ? core::IVec3{0, 1, 0} : core::IVec3{0, -1, 0};
  if (isBed(id)) {
    constexpr int tableX[4] = {1, -1, 0, 0};
    constexpr int tableZ[4] = {0, 0, 1, -1};
    const int s = id <= 203 ? 1 : -1;
    return {s * tableX[id & 3], 0, s * tableZ[id & 3]};
  }
  return {-1, 0, 0};
}

// A lower door half at y = 255 fails, because its upper half at 256 falls into the next region.
bool partnerInSameRegion(core::IVec3 c, uint16_t id) {
  const core::IVec3 o = partnerOffset(id);
  const core::IVec3 p{c.x + o.x, c.y + o.y, c.z + o.z};
  return core::floorDiv(c.x, 256) == core::floorDiv(p.x, 256) && core::floorDiv(c.y, 256) == core::floorDiv(p.y, 256) &&
         core::floorDiv(c.z, 256) == core::floorDiv(p.z, 256);
}

// p and cell must be in the same frame. Touching is not overlapping: feet at exactly 5.0 leave
// cell 4 free, and the 0.0001 taken off the upper edge leaves cell 5 free for a box that ends at
// 5.0.
bool entityBoxHitsBlock(uint16_t id, const world::EntityShape& box, core::Vec3 p, core::IVec3 cell) {
  const uint16_t mask = world::collisionMask(id);
  if (mask == 0) return false;
  const float lo[3] = {p.x + box.min.x, p.y + box.min.y, p.z + box.min.z};
  const float hi[3] = {p.x + box.max.x, p.y + box.max.y, p.z + box.max.z};
  const int32_t c[3] = {cell.x, cell.y, cell.z};
  if (mask == 255) {
    for (int a = 0; a < 3; ++a)
      if (c[a] < floorToInt(lo[a]) || c[a] > floorToInt(hi[a] - 0.0001f)) return false;
    return true;
  }
  const world::BlockShape& shape = world::blockShape(mask);
  for (uint32_t i = 0; i < shape.count; ++i) {
    const float smin[3] = {shape.min[i].x, shape.min[i].y, shape.min[i].z};
    const float smax[3] = {shape.max[i].x, shape.max[i].y, shape.max[i].z};
    bool overlap = true;
    for (int a = 0; a < 3 && overlap; ++a)
      overlap = lo[a] < smax[a] + static_cast<float>(c[a]) && hi[a] - 0.0001f >= smin[a] + static_cast<float>(c[a]);
    if (overlap) return true;
  }
  return false;
}

// Measures the hit point from the cell the door will occupy, not from the clicked one, and tells
// which half of it was aimed at along z or x.
uint8_t doorHitSide(const world::PickResult& hit, core::IVec3 eyeBlock, core::Vec3 eyeOffset, core::Vec3 look,
                    uint8_t facing, core::IVec3 target) {
  const core::Vec3 f = hitOffset(hit, eyeBlock, eyeOffset, look, target);
  switch (facing) {
    case 2: return f.z > 0.5f;
    case 3: return f.x > 0.5f;
    case 4: return f.z < 0.5f;
    default: return f.x < 0.5f;
  }
}

// A matching door beside the target decides the hinge before the aim does. For facing 2, door 210
// or 214 at z + 1 gives 0; failing that, 218 or 222 at z - 1 gives 1. With no such neighbour the
// fallback stands.
uint8_t doorHinge(core::IVec3 t, uint8_t facing, uint8_t fallback) {
  int g = 0, h = 0, o = 0;
  switch (facing) {
    case 2: g = 0, h = 1, o = 1; break;
    case 4: g = 0, h = -1, o = 0; break;
    case 3: g = 1, h = 0, o = 2; break;
    default: g = -1, h = 0, o = 3; break;
  }
  const uint16_t a = blockAtWorld({t.x + g, t.y, t.z + h});
  if (inRange(a, 209, 216) && (a - 209) % 4 == o) return 0;
  const uint16_t b = blockAtWorld({t.x - g, t.y, t.z - h});
  if (inRange(b, 217, 224) && (b - 217) % 4 == o) return 1;
  return fallback;
}

// Unlike blockAtWorld, this looks only into the player's own region: a cell in a neighbouring
// region reads as 0 even when its chunk is loaded.
uint16_t blockInPlayerRegion(int32_t x, int32_t y, int32_t z) {
  const world::Region* r = gameState().playerRegion;
  if (!r || y < -512 || y > 2047) return 0;
  if (core::floorDiv(x, 256) != r->x || core::floorDiv(y, 256) != r->y || core::floorDiv(z, 256) != r->z) return 0;
  const int32_t lx = x - r->baseX(), ly = y - r->baseY(), lz = z - r->baseZ();
  const world::Chunk* c = r->chunkAt(lx >> 4, ly >> 4, lz >> 4);
  return c ? c->getBlock(lx & 15, ly & 15, lz & 15) : 0;
}

// The id selects an eight-bit mask and the face four of its bits; the half is free when none of
// the four is set. Ids outside the listed ranges keep 0xFF and so are never free.
bool faceHalfFree(uint16_t id, uint32_t face) {
  constexpr uint8_t quarter[4] = {0xAA, 0x55, 0xF0, 0x0F};
  uint8_t mask = 0xFF;
  if (inRange(id, 96, 119)) {
    mask = static_cast<uint8_t>(((id & 4) ? 0xCC : 0x33) | quarter[id & 3]);
  } else if (inRange(id, 120, 125)) {
    mask = (id & 1) ? 0xCC : 0x33;
  } else if (inRange(id, 126, 137)) {
    mask = quarter[(id & 3) ^ 2];
  } else if (id == 171 || isBed(id)) {
    mask = 0x33;
  }
  constexpr uint8_t faceMask[6] = {0x33, 0x0F, 0x55, 0xF0, 0xAA, 0xCC};
  const uint8_t half = face <= 5 ? faceMask[face] : 0xF0;
  return (mask & half) == 0;
}

// Roughly the reverse of blockToPlace. All variants fold into one item: doors 209 to 240 give 209,
// beds give 200, and 86 to 93 give 290, which places 86 again. The result 0 means there is nothing
// to pick.
uint16_t pickItemForBlock(uint16_t id) {
  if (id == 0 || id == 5 || inRange(id, 40, 46) || inRange(id, 188, 195) || inRange(id, 48, 55) || id == 65 ||
      id == 85 || id == 171 || id == 172 || id == 197)
    return 0;
  if (id == 7 || id == 208) return 7;
  if (inRange(id, 86, 93)) return 290;
  if (inRange(id, 241, 248)) return 421;
  if (isBed(id)) return 200;
  if (isDoor(id)) return 209;
  if (id == 3 || id == 95) return 94;
  if (inRange(id, 17, 39) || id == 6 || inRange(id, 61, 64) || inRange(id, 144, 147) || inRange(id, 68, 83) ||
      inRange(id, 96, 143) || inRange(id, 149, 156) || inRange(id, 167, 170))
    return world::blockDropItem(id);
  return id;
}

// An entity under the crosshair blocks a new press, but not one that has already acted on blocks.
bool rightButtonHeldForBlocks(bool eating) {
  const MouseState& m = mouseState();
  return (m.buttons & kButtonRight) && m.allowed && !eating && !m.rightUsedOnEntity &&
         (!m.entityUnderCrosshair || g_place.rightHandled);
}

// Has to be called while the button is up as well, since that is when the marks of the last press
// are cleared. A fresh press acts at once and a held one each time the cooldown has reached 0; a
// consumed press waits for release.
bool rightButtonActs(bool eating) {
  if (!rightButtonHeldForBlocks(eating)) {
    g_place.pressConsumed = 0;
    g_place.rightHandled = 0;
    return false;
  }
  if (g_place.pressConsumed) return false;
  return !g_place.rightHandled || g_place.placeCooldown == 0;
}

// Call it only after rightButtonActs has agreed, because it uses up the press and restarts the
// cooldown even when nothing is hit.
RightAction beginRightAction(RenderBridge& bridge) {
  RightAction a;
  g_place.placeCooldown = kPlaceRepeatTicks;
  // Must be read before the next line sets rightHandled, or no action would count as the first.
  a.firstOfPress = !g_place.rightHandled;
  g_place.rightHandled = 1;
  a.item = heldItem(bridge);
  a.slot = bridge.hotbarSlot.get();
  a.block = blockToPlace(a.item);
  a.yaw = placementYaw(bridge);
  a.facing = yawFacing(a.yaw);
  a.look = lookDirection(bridge);
  Eye eye;
  if (!localEye(bridge, eye)) return a;
  a.eyeBlock = eye.block;
  a.eyeOffset = eye.offset;
  a.hit = world::pickBlock(clientRegions(), a.pick, eye.block, eye.offset, a.look, 1, 7.0f);
  if (!a.hit) return a;
  const core::IVec3 cell{a.pick.x, a.pick.y, a.pick.z};
  const core::Vec3 f = hitOffset(a.pick, eye.block, eye.offset, a.look, cell);
  // Faces 0 and 5 are split along x or z according to the facing, the other faces by height: a hit
  // at 0.75 sets the flag, one at 0.25 does not.
  if (a.pick.face == 0 || a.pick.face == 5) {
    switch (a.facing) {
      case 2: a.halfFlag = f.x < 0.5f; break;
      case 3: a.halfFlag = f.z > 0.5f; break;
      case 4: a.halfFlag = f.x > 0.5f; break;
      default: a.halfFlag = f.z < 0.5f; break;
    }
  } else {
    a.halfFlag = f.y > 0.5f;
  }
  return a;
}

// All checks come before the first change, so a result of false leaves world and inventory as they
// were.
bool placePlainBlock(RenderBridge& bridge, const RightAction& a) {
  const uint16_t b = a.block;
  GameState& g = gameState();
  if (!a.hit || !world::isPlaceable(b) || !g.playerRegion) return false;
  const world::Position* pos = g.playerRegion->positionPool.find(g.localPlayerId);
  world::Inventory* inv = g.playerRegion->inventoryPool.find(g.localPlayerId);
  if (!pos || !inv) return false;
  const core::IVec3 p{a.pick.x, a.pick.y, a.pick.z};
  const core::IVec3 off = world::faceOffset(static_cast<int>(a.pick.face));
  const core::IVec3 n{p.x + off.x, p.y + off.y, p.z + off.z};
  // The hinge is worked out for the neighbour cell because placementVariant needs it before the
  // final cell is chosen.
  const uint8_t hinge =
      isDoor(b) ? doorHinge(n, a.facing, doorHitSide(a.pick, a.eyeBlock, a.eyeOffset, a.look, a.facing, n)) : 0;
  const uint16_t placed = world::placementVariant(b, static_cast<uint8_t>(a.pick.face), a.facing, a.halfFlag != 0,
                                                  blockInPlayerRegion(p.x, p.y, p.z), hinge != 0, a.yaw);
  if (placed == 0) return false;
  // A slab goes into the clicked cell when it merges there and the clicked half is free; otherwise
  // the neighbour is used, which may hold a slab to merge with too.
  const core::IVec3 t =
      world::mergeSlabs(placed, blockAtWorld(p)) != 0 && faceHalfFree(blockAtWorld(p), a.pick.face) ? p : n;
  const uint16_t merged = world::mergeSlabs(placed, blockAtWorld(t));
  bool supported = true;
  // Doors and beds skip this test; their second cell is checked below.
  if (world::needsSupport(placed) && !isDoor(placed) && !isBed(placed)) {
    const core::IVec3 s = world::supportOffset(placed);
    supported = world::isSupportedBy(placed, blockAtWorld({t.x + s.x, t.y + s.y, t.z + s.z}));
  }
  // The player's box in the frame of the cells: cells are made region-local.
  const world::EntityShape box = world::shapeForType(0);
  const world::Region& r = *g.playerRegion;
  // Player positions are local to the region, and the small numbers let the 0.0001 margin survive
  // float rounding.
  auto local = [&](core::IVec3 c) { return core::IVec3{c.x - r.baseX(), c.y - r.baseY(), c.z - r.baseZ()}; };
  const bool twoCells = inRange(placed, 200, 203) || isLowerDoor(placed);
  core::IVec3 q{};
  uint16_t partner = 0;
  if (twoCells) {
    const core::IVec3 o = partnerOffset(placed);
    q = {t.x + o.x, t.y + o.y, t.z + o.z};
    // Toggling bit 16 turns door 209 into 225; setting the bits of 0xCC turns bed 200 into 204 and
    // 203 into 207.
    partner = isDoor(placed) ? static_cast<uint16_t>(((placed - 209) ^ 0x10) + 209) : static_cast<uint16_t>(placed | 0xCC);
    if (!partnerInSameRegion(t, placed) || !world::fluidCanReplace(partner, blockAtWorld(q)) ||
        entityBoxHitsBlock(partner, box, pos->pos, local(q)))
      supported = false;
  }
  const bool replaceable = merged != 0 || world::fluidCanReplace(placed, blockAtWorld(t));
  // The highest cell that can be filled is y = 1535. A merge counts as replaceable although the
  // cell is occupied, and the merged block is the one tested against the player.
  if (t.y >= 1536 || !supported || !replaceable || entityBoxHitsBlock(merged ? merged : placed, box, pos->pos, local(t)))
    return false;
  // Item 289 is not taken from the inventory here.
  if (a.item != 289 && a.slot >= 0) inv->container.take(static_cast<uint16_t>(a.slot), 1);
  uint16_t id = merged ? merged : placed;
  // Any id from 159 to 166 is written locally as 158, while the sound below still uses the chosen
  // variant.
  if (inRange(id, 159, 166)) id = 158;
  setBlockLocal(t, id, bridge);
  if (twoCells) setBlockLocal(q, partner, bridge);
  playPlaceSound(placed, 1.0f, 0.0f);
  bridge.swingCounter.increment();
  net::Bytes out;
  // The message carries the inputs of the placement, such as slot, face, half flag and hinge,
  // rather than the resulting block id. A negative slot is sent as 0.
  net::writePlaceBlock(t, static_cast<uint16_t>(a.slot < 0 ? 0 : a.slot), static_cast<uint8_t>(a.pick.face), 0,
                       a.halfFlag, hinge, out);
  net::sendMessage(out);
  if (inRange(placed, 68, 83)) bridge.requestSignEditor({t.x, t.y, t.z});
  return true;
}

}  // namespace client
