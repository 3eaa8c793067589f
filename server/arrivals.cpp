/*
 * Puts a transferred player on the ground of its new region and reports the result to its client.
 * The sender leaves a landing in a mutex-guarded map through groundOnArrival before the transfer
 * goes out; noteArrival takes it on the receiving side, searches the column and corrects the
 * entity. The landing must be stored first, or the arrival finds nothing and leaves the player as
 * it came.
 */
#include "server/arrivals.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <vector>

#include "net/server_messages.h"
#include "server/players.h"
#include "world/move_check.h"
#include "world/placement.h"

namespace server {
namespace {

struct Landing {
  bool columnTop = false;
  uint8_t health = 0;
};

std::mutex g_mutex;
std::unordered_map<uint64_t, Landing> g_landings;  // set on the sending thread, taken on the target's

}  // namespace

float standingHeightAt(const world::Region& r, int32_t x, int32_t z, int32_t fromY, float otherwise) {
  // Starting at base + 254 at most keeps the result within base + 255. A fromY below the base
  // skips the loop and returns otherwise.
  const int32_t top = std::min(fromY, r.baseY() + 254);
  for (int32_t wy = top; wy >= r.baseY(); --wy)
    if (world::blockMatchesPickMode(r.blockAtWorld(x, wy, z), 0)) return float(wy + 1);
  return otherwise;
}

void groundOnArrival(uint64_t entity, bool columnTop, uint8_t health) {
  std::lock_guard lock(g_mutex);
  g_landings[entity] = {columnTop, health};
}

void noteArrival(world::Region& r, uint64_t entity) {
  Landing landing;
  {
    // The lock covers just the copy and the erase, so the block search does not hold up senders.
    std::lock_guard lock(g_mutex);
    auto it = g_landings.find(entity);
    if (it == g_landings.end()) return;
    landing = it->second;
    g_landings.erase(it);
  }
  world::Position* pos = r.positionPool.find(entity);
  if (!pos) return;
  const core::Vec3 base{float(r.baseX()), float(r.baseY()), float(r.baseZ())};
  const int32_t x = r.baseX() + int32_t(std::floor(pos->pos.x)), z = r.baseZ() + int32_t(std::floor(pos->pos.z));
  const int32_t from = landing.columnTop ? r.baseY() + 254 : r.baseY() + int32_t(std::floor(pos->pos.y));
  // Positions in the pool are relative to the region and the search is in world blocks, hence the
  // base added here and taken off below. An empty column keeps the current height.
  const float y = standingHeightAt(r, x, z, from, pos->pos.y + base.y);
  *pos = world::makePosition(pos->pos.x, y - base.y, pos->pos.z);
  if (world::Velocity* v = r.velocityPool.find(entity)) v->v = {};
  if (world::MoveState* ms = r.moveStatePool.find(entity)) ms->fallDistance = 0;
  // Must follow the new position, since the move check restarts from it.
  if (world::PlayerRecord* rec = r.playerRecordPool.find(entity)) world::resetMoveCheck(*rec, pos->pos);
  r.changedEntities.push_back(entity);
  net::PlayerStatusMessage status;
  status.mask = net::kStatusPosition | net::kStatusHealth;
  status.position = {pos->pos.x + base.x, y, pos->pos.z + base.z};
  status.health = landing.health;
  auto bytes = std::make_shared<std::vector<uint8_t>>();
  net::writePlayerStatus(status, *bytes);
  sendToPlayerFromGameThread(entity, std::move(bytes));
}

}  // namespace server
