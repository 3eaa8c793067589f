#include "storage/region_capture.h"

#include <algorithm>
#include <atomic>

#include "core/log.h"
#include "storage/entity_capture.h"
#include "storage/region_file.h"
#include "world/byte_writer.h"
#include "world/item_table.h"

namespace storage {
namespace {

std::atomic<uint64_t> g_saveCounter{0};

constexpr uint32_t kDroppedItemMask = 0x247;
constexpr uint32_t kWearBit = 1u << 27;

// The block at a record's cell, or false when its chunk is missing.
bool blockAtCell(const world::Region& region, uint32_t cell, uint16_t& id) {
  const int x = (cell >> 16) & 255, y = (cell >> 8) & 255, z = cell & 255;
  const world::Chunk* c = region.chunks[world::chunkSlot(x >> 4, y >> 4, z >> 4)].get();
  if (!c) return false;
  id = c->getBlock(x & 15, y & 15, z & 15);
  return true;
}

bool isSignBlock(uint16_t id) { return id >= 68 && id <= 83; }
bool isCropBlock(uint16_t id) { return (id >= 86 && id <= 93) || id == 199 || (id >= 241 && id <= 248); }
bool isPileBlock(uint16_t id) { return id == 171 || id == 172; }

bool pileIsValid(const world::PileRecord& p) {
  if (p.count < 1 || p.count > 8 || p.facing > 3) return false;
  for (int i = 0; i < p.count; ++i)
    if (p.kinds[i] < 1 || p.kinds[i] > 9) return false;
  return true;
}

}  // namespace

uint64_t nextSaveSeq() { return g_saveCounter.fetch_add(1, std::memory_order_relaxed) + 1; }

world::SavedEntity droppedItemEntity(const world::Region& region, const world::PendingDrop& drop, uint16_t n,
                                     core::Vec3 velocity) {
  world::SavedEntity e;
  e.mask = kDroppedItemMask | (drop.wear != 0 ? kWearBit : 0);
  world::ByteWriter w(48);
  // In mask order: position (the cell's centre inside the region), velocity, the bit-2
  // pair, the stack, the bit-9 byte, then the wear.
  w.writeVec3({static_cast<float>(drop.x - region.baseX()) + 0.5f, static_cast<float>(drop.y - region.baseY()) + 0.5f,
               static_cast<float>(drop.z - region.baseZ()) + 0.5f});
  w.writeVec3(velocity);
  w.writeU8(0);
  w.writeF32(0.0f);
  w.writeU16(drop.itemId);
  w.writeU16(n);
  w.writeF32(0.5f);
  w.writeF32(600.0f);
  w.writeU8(2);
  if (drop.wear != 0) w.writeU16(drop.wear);
  e.bytes = w.take();
  return e;
}

world::RegionSnapshot makeRegionSnapshot(const world::Region& region) {
  world::RegionSnapshot s;
  s.key = region.key();
  s.x = region.x;
  s.y = region.y;
  s.z = region.z;
  s.tick = region.tick;
  s.lastTouched = region.lastTouched;
  s.seq = nextSaveSeq();
  s.epoch = region.epoch;
  s.requestId = 0;
  s.format = world::kRegionFileFormat;

  for (int i = 0; i < world::kChunkCells; ++i) {
    const world::Chunk* c = region.chunks[i].get();
    if (!c) continue;
    s.chunkPositions.push_back({static_cast<uint8_t>(i / 256), static_cast<uint8_t>(i / 16 % 16),
                                static_cast<uint8_t>(i % 16)});
    s.chunks.push_back(*c);
  }

  s.containers.reserve(region.containers.size());
  for (const auto& [cell, rec] : region.containers) {
    world::SavedContainer c{cell, rec.blockId, {}};
    if (rec.slots.slots) c.slots.assign(rec.slots.slots.get(), rec.slots.slots.get() + rec.slots.slotCount);
    s.containers.push_back(std::move(c));
  }
  for (const auto& [cell, work] : region.machineWork) s.machineWork.push_back({cell, work});
  for (const auto& [cell, f] : region.fuel) s.fuel.push_back({cell, f.a, f.b});

  uint16_t block;
  for (const auto& [cell, text] : region.signs)
    if (blockAtCell(region, cell, block) && isSignBlock(block)) s.signs.push_back({cell, text});
  for (const auto& [cell, crop] : region.crops)
    if (blockAtCell(region, cell, block) && isCropBlock(block)) s.crops.push_back({cell, crop.growth, crop.pace});
  for (const auto& [cell, pile] : region.piles)
    if (blockAtCell(region, cell, block) && isPileBlock(block) && pileIsValid(pile)) s.piles.push_back({cell, pile});
  // The stored lava of the lava tanks (158 empty .. 166 full): the file carries it, so
  // the capture must too, or a restart empties every tank.
  for (const auto& [cell, amount] : region.tanks)
    if (blockAtCell(region, cell, block) && block >= 158 && block <= 166) s.tanks.push_back({cell, amount});

  captureRegionEntities(region, s.entities);

  // A drop of more items than one stack holds becomes several stacks. A list so long
  // that the file could not hold it stops at the file's limit.
  size_t dropped = 0;
  for (const world::PendingDrop& drop : region.pendingDrops) {
    const int32_t stack = std::max<int32_t>(1, world::maxStack(drop.itemId));
    for (int32_t left = drop.count; left > 0;) {
      if (s.entities.size() >= kMaxSmallSection) {
        dropped += static_cast<size_t>((int64_t{left} + stack - 1) / stack);
        break;
      }
      const int32_t n = std::min(left, stack);
      left -= n;
      s.entities.push_back(droppedItemEntity(region, drop, static_cast<uint16_t>(n)));
    }
  }
  if (dropped > 0)
    core::logLine("diskio: r.%d.%d.%d %zu dropped stacks beyond the file's entity limit are not saved", s.x, s.y,
                  s.z, dropped);

  s.mobPlans = region.mobPlans;
  return s;
}

}  // namespace storage
