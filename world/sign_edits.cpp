/*
 * Lets an entity write the text of a sign at most once per granted right. The checks go from the
 * cell to the right and then to the distance, and the first that fails gives the result code.
 * Storing the text uses up the right, and finding it expired erases it, but being out of reach
 * leaves it in place for another try.
 */
#include "world/sign_edits.h"

#include "world/region.h"
#include "world/sign_filter.h"

namespace world {
namespace {

constexpr float kReachSquared = 9.5f * 9.5f;
constexpr float kEyeHeight = 1.7f;

}  // namespace

bool signInReach(const Region& region, uint64_t entity, core::IVec3 pos) {
  const Position* p = region.pool<Position>().find(entity);
  if (!p) return false;
  // Any int32 position may be asked about: the difference is taken in 64 bits.
  const float cx = static_cast<float>(int64_t{pos.x} - region.baseX()) + 0.5f;
  const float cy = static_cast<float>(int64_t{pos.y} - region.baseY()) + 0.5f;
  const float cz = static_cast<float>(int64_t{pos.z} - region.baseZ()) + 0.5f;
  // The entity's position is local to the region, so the cell's centre was made local too before
  // this subtraction.
  const float dx = cx - p->pos.x, dy = cy - (p->pos.y + kEyeHeight), dz = cz - p->pos.z;
  return dx * dx + dy * dy + dz * dz <= kReachSquared;
}

uint8_t applySignEdit(Region& region, core::IVec3 pos, uint64_t entity, SignText text) {
  if (pos.y < kMinY || pos.y > kMaxReadY || !region.containsWorld(pos.x, pos.y, pos.z)) return kSignNotASign;
  const int lx = pos.x - region.baseX(), ly = pos.y - region.baseY(), lz = pos.z - region.baseZ();
  const Chunk* c = region.chunkAt(lx >> 4, ly >> 4, lz >> 4);
  if (!c) return kSignNotASign;
  const uint16_t id = c->getBlock(lx & 15, ly & 15, lz & 15);
  if (id < 68 || id > 83) return kSignNotASign;
  const uint32_t cell = cellKey(lx, ly, lz);
  if (region.signs.count(cell)) return kSignHasText;
  auto right = region.signEditRights.find(cell);
  if (right == region.signEditRights.end() || right->second.entity != entity) return kSignNoRight;
  // The deadline tick itself still counts: a right with deadline 100 works at tick 100 and is
  // erased at 101.
  if (right->second.deadlineTick < region.tick) {
    region.signEditRights.erase(right);
    return kSignRightExpired;
  }
  if (!signInReach(region, entity, pos)) return kSignOutOfReach;
  sanitizeSignText(text);
  region.signs[cell] = text;
  region.signEditRights.erase(right);
  return kSignStored;
}

}  // namespace world
