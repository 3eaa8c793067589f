#include "sim/region_exits.h"

#include <cmath>

#include "core/clock.h"
#include "core/log.h"
#include "sim/boats.h"
#include "sim/entity_step.h"
#include "sim/game_thread.h"
#include "world/region.h"
#include "world/world_extent.h"

namespace sim {
namespace {

constexpr float kLastInside = 255.99998f;  // the largest float below 256

struct ExitScratch {
  std::vector<ExitRecord> exits;
  std::vector<world::EntityTransfer> pending;
};

ExitScratch& scratch() {
  thread_local ExitScratch s;
  return s;
}

// World block coordinate of a region-local coordinate; far-out values are held to a range
// that cannot overflow (the velocity ceiling keeps real positions well inside it).
int64_t worldBlock(int32_t region, float local) {
  const double v = std::floor(static_cast<double>(local));
  const double held = std::isfinite(v) ? std::fmax(-1.0e12, std::fmin(1.0e12, v)) : 0.0;
  return static_cast<int64_t>(region) * world::kRegionSize + static_cast<int64_t>(held);
}

int64_t regionOf(int64_t block) {
  return block >= 0 ? block / world::kRegionSize : -((-block + world::kRegionSize - 1) / world::kRegionSize);
}

float clampInside(float v) { return v >= 0.0f ? (v <= kLastInside ? v : kLastInside) : 0.0f; }

void refuseExit(world::Region& region, uint64_t e, world::Position& p, const int64_t target[3]) {
  world::Velocity* vel = region.pool<world::Velocity>().find(e);
  const core::Vec3 v = vel ? vel->v : core::Vec3{};
  const world::EntityType* type = region.pool<world::EntityType>().find(e);
  core::logLine("xfer refused: e%llu type %d (%d,%d,%d) -> (%lld,%lld,%lld) pos %.3f,%.3f,%.3f vel %.3f,%.3f,%.3f",
                static_cast<unsigned long long>(e), type ? type->type : 0, region.x, region.y, region.z,
                static_cast<long long>(target[0]), static_cast<long long>(target[1]),
                static_cast<long long>(target[2]),
                static_cast<double>(p.pos.x), static_cast<double>(p.pos.y), static_cast<double>(p.pos.z),
                static_cast<double>(v.x), static_cast<double>(v.y), static_cast<double>(v.z));
  p.pos = {clampInside(p.pos.x), clampInside(p.pos.y), clampInside(p.pos.z)};
  if (vel) vel->v = {0, 0, 0};
  if (world::MoveState* ms = region.pool<world::MoveState>().find(e)) ms->hitWall = 1;
}

// Every seated rider of the vehicle goes where the vehicle goes: a driver left behind
// would sit on a vehicle that is no longer there.
void appendRiders(const world::Region& region, const ExitRecord& vehicle, std::vector<ExitRecord>& exits) {
  const auto& riding = region.pool<world::Riding>();
  const auto& positions = region.pool<world::Position>();
  for (uint32_t i = 0; i < riding.size(); ++i) {
    const world::Riding& r = riding.values[i];
    const uint64_t rider = riding.ids[i];
    if (r.isVehicle || r.other != vehicle.entity || rider == 0 || !positions.has(rider)) continue;
    exits.push_back({rider, vehicle.target, vehicle.farJump});
  }
}

void sendExit(world::Region& region, const ExitRecord& x, std::vector<world::EntityTransfer>& pending) {
  world::EntityTransfer t;
  t.entityId = x.entity;
  t.targetRegion = x.target;
  t.farJump = x.farJump;
  if (region.pool<world::EntityName>().has(x.entity))
    entityMovedQueue().enqueue(EntityMoved{x.entity, x.target, core::steadyNowNs(), 1});  // lost only without memory
  region.makeEntityTransfer(x.entity, t);
  region.destroyEntity(x.entity);
  if (routeEntityTransfer(x.target, std::move(t))) return;
  core::logLine("xfer send failed: e%llu -> pending", static_cast<unsigned long long>(x.entity));
  unreachedRegionQueue().enqueue(x.target);
  pending.push_back(std::move(t));
}

}  // namespace

std::vector<world::EntityTransfer>& pendingTransfers() { return scratch().pending; }

void processRegionExits(world::Region& region) {
  ExitScratch& s = scratch();
  s.exits.clear();
  bool refused = false;
  auto& positions = region.pool<world::Position>();
  for (const uint64_t e : regionLeavers()) {
    world::Position* p = positions.find(e);
    if (!p) continue;
    const core::Vec3 q = p->pos;
    if (q.x >= 0 && q.x < 256 && q.y >= 0 && q.y < 256 && q.z >= 0 && q.z < 256) continue;
    const int64_t target[3] = {regionOf(worldBlock(region.x, q.x)), regionOf(worldBlock(region.y, q.y)),
                               regionOf(worldBlock(region.z, q.z))};
    const int64_t source[3] = {region.x, region.y, region.z};
    bool adjacent = true, same = true;
    for (int a = 0; a < 3; ++a) {
      adjacent = adjacent && std::llabs(target[a] - source[a]) <= 1;
      same = same && target[a] == source[a];
    }
    // Beyond the world's extent no region exists: a key would name one on the far side.
    const bool inWorld = world::regionInWorld(target[0], target[1], target[2]);
    const world::RegionKey key =
        inWorld ? world::regionKey(static_cast<int32_t>(target[0]), static_cast<int32_t>(target[1]),
                                   static_cast<int32_t>(target[2]))
                : 0;
    const bool validLayer = target[1] >= world::kMinLayer && target[1] <= world::kMaxLayer;
    // A position that is outside yet maps into its own region is not finite: hold it.
    const bool accepted = inWorld && !same && (lookupRegionOwner(key) >= 0 || (!adjacent && validLayer));
    if (!accepted) {
      refuseExit(region, e, *p, target);
      refused = true;
      continue;
    }
    const ExitRecord x{e, key, static_cast<uint8_t>(adjacent ? 0 : 1)};
    s.exits.push_back(x);
    appendRiders(region, x, s.exits);
  }
  // Riders were seated on the vehicles' positions before a refusal moved them back.
  if (refused && !region.pool<world::Riding>().empty()) placeRiders(region);
  for (const ExitRecord& x : s.exits) sendExit(region, x, s.pending);
}

}  // namespace sim
