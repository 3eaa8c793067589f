/*
 * Puts a snapshot into a live region: counters, chunks, per-cell records and mob plans first, then
 * the entities under fresh ids. A snapshot of another position is refused before anything changes.
 * After that the install goes through, and an entity that cannot be restored is logged and counted
 * without stopping the rest. Block arrays stay shared with the snapshot.
 */
#include "storage/region_install.h"

#include <algorithm>
#include <memory>

#include "core/log.h"
#include "world/components.h"
#include "world/entity_snapshot.h"
#include "world/world_extent.h"

namespace storage {

// Every saved entity ends up either in ids or in the lost count, so the two add up to the number
// in the snapshot.
RestoredEntities restoreSavedEntities(world::Region& region, const world::RegionSnapshot& s,
                                      const EntityIdSource& nextEntityId) {
  RestoredEntities out;
  out.ids.reserve(s.entities.size());
  for (size_t i = 0; i < s.entities.size(); ++i) {
    const world::SavedEntity& e = s.entities[i];
    world::SnapshotContents contents;
    if (!world::decodeEntitySnapshot(e.bytes, e.mask, contents)) {
      core::logLine("diskio: r.%d.%d.%d saved entity %zu of %zu (mask 0x%08x, %zu bytes) does not decode -- "
                    "it is lost, the others load",
                    s.x, s.y, s.z, i + 1, s.entities.size(), e.mask, e.bytes.size());
      ++out.lost;
      continue;
    }
    // An entity saved without a position skips this test.
    if (contents.mask & world::kSnapPosition) {
      const core::Vec3 p = contents.position;
      // Not finite, or beyond the world's extent: there is no place to put it.
      if (!world::localPositionInWorld(s.x, s.y, s.z, p.x, p.y, p.z)) {
        core::logLine("diskio: r.%d.%d.%d saved entity %zu of %zu at %g,%g,%g lies outside the world -- it is lost, "
                      "the others load",
                      s.x, s.y, s.z, i + 1, s.entities.size(), static_cast<double>(p.x), static_cast<double>(p.y),
                      static_cast<double>(p.z));
        ++out.lost;
        continue;
      }
    }
    // Taken only after the checks, so an entity that is lost uses up no id.
    const uint64_t id = nextEntityId();
    if (id == 0) {  // 0 is never an entity; the pools would take it for an empty slot
      // Includes the current one: with 10 entities and no id at index 7, three are lost.
      const size_t left = s.entities.size() - i;
      core::logLine("diskio: r.%d.%d.%d the entity id source gave no id -- %zu saved entities not restored", s.x, s.y,
                    s.z, left);
      out.lost += left;
      break;
    }
    world::applySnapshotContents(region, id, std::move(contents));
    // The type comes from the snapshot's contents, so it can be looked up only after they are
    // applied.
    if (const world::EntityType* t = region.entityTypePool.find(id);
        t && (t->type == world::kEntityDwarf || t->type == world::kEntityMob8))
      world::ensureMobParts(region, id, t->type);
    out.ids.push_back(id);
  }
  return out;
}

RegionInstall installRegionSnapshot(world::Region& region, const world::RegionSnapshot& s,
                                    const EntityIdSource& nextEntityId) {
  RegionInstall result;
  if (region.x != s.x || region.y != s.y || region.z != s.z) {
    core::logLine("diskio: r.%d.%d.%d snapshot offered to region %d,%d,%d -- not installed", s.x, s.y, s.z, region.x,
                  region.y, region.z);
    return result;
  }
  region.tick = s.tick;
  region.lastTouched = s.lastTouched;

  const size_t chunkCount = std::min(s.chunks.size(), s.chunkPositions.size());
  for (size_t i = 0; i < chunkCount; ++i) {
    const world::ChunkCoord& p = s.chunkPositions[i];
    if (p.cx > 15 || p.cy > 15 || p.cz > 15) continue;
    auto chunk = std::make_unique<world::Chunk>(s.chunks[i]);  // shares the arrays
    chunk->renderDirty = 1;
    // Replaces a chunk already in this slot. Slots and cells the snapshot does not mention keep
    // what the region had, as nothing is cleared first.
    region.chunks[world::chunkSlot(p.cx, p.cy, p.cz)] = std::move(chunk);
  }

  for (const world::SavedContainer& c : s.containers) {
    world::ContainerRecord rec;
    rec.blockId = c.blockId;
    // The container's size is 16-bit, so the slot count is capped. The copy below uses the
    // container's own count and so stays within its array.
    rec.slots = world::ItemContainer(static_cast<uint16_t>(std::min<size_t>(c.slots.size(), UINT16_MAX)));
    std::copy_n(c.slots.begin(), rec.slots.slotCount, rec.slots.slots.get());
    // If a cell is listed twice, the later record wins; the same holds for the records below.
    region.containers.insert_or_assign(c.cell, std::move(rec));
  }
  for (const world::SavedMachineWork& m : s.machineWork) region.machineWork.insert_or_assign(m.cell, m.work);
  for (const world::SavedFuel& f : s.fuel) region.fuel.insert_or_assign(f.cell, world::FuelRecord{f.fuelA, f.fuelB});
  for (const world::SavedSign& sign : s.signs) region.signs.insert_or_assign(sign.cell, sign.text);
  for (const world::SavedCrop& c : s.crops)
    region.crops.insert_or_assign(c.cell, world::CropRecord{c.growth, c.growthFactor});
  for (const world::SavedTank& t : s.tanks) region.tanks.insert_or_assign(t.cell, t.amount);
  for (const world::SavedPile& p : s.piles) region.piles.insert_or_assign(p.cell, p.pile);
  region.mobPlans = s.mobPlans;

  // Set before the entities are restored, as losing some of them does not undo the install.
  result.installed = true;
  result.entities = restoreSavedEntities(region, s, nextEntityId);
  return result;
}

}  // namespace storage
