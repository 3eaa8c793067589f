// Joining and leaving, on the driver: the player file read, the entity brought into its
// region, the client told; at the leave the capture, the final save and the goodbye.

#include "server/players_internal.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "core/clock.h"
#include "core/log.h"
#include "server/player_saves.h"
#include "server/region_tick.h"
#include "server/server.h"
#include "sim/answer_routing.h"
#include "sim/game_thread.h"
#include "storage/diskio.h"
#include "storage/entity_capture.h"
#include "storage/player_file.h"
#include "world/entity_transfer.h"
#include "world/entity_upkeep.h"
#include "world/placement.h"
#include "worldgen/spawn_point.h"

namespace server::detail {

namespace {

// ---- driver: joins ----

// A calm default kit: some building blocks to start with.
world::ItemContainer defaultKit() {
  world::ItemContainer inv(world::kPlayerInventorySlots);
  inv.slots[0] = {3, 64, 0};  // dirt
  inv.slots[1] = {8, 4, 0};   // chests
  return inv;
}

}  // namespace

// The world's spawn column, found once.
core::IVec3 spawnColumn() {
  Players& P = *g_players;
  if (!P.haveSpawnColumn) {
    // The world's spawn may lie in the sea: the square around it widens until its best
    // column is dry land, or the widest one's best (the shallowest water) is taken.
    worldgen::SpawnColumn col;
    for (const int32_t half : {48, 192, 768, 3072}) {
      const int32_t x = int32_t(world::kWorldSpawn.x), z = int32_t(world::kWorldSpawn.z);
      col = worldgen::findSpawnPoint(0, {x - half, z - half, x + half, z + half});
      if (worldgen::spawnCost(col.x, col.z) == 0) break;
    }
    P.spawnColumn = {col.x, 0, col.z};
    P.haveSpawnColumn = true;
  }
  return P.spawnColumn;
}

void startLoading(Player& p) {
  Players& P = *g_players;
  world::SavedPlayer saved;
  const storage::PlayerLoadStatus status = storage::loadPlayer(p.name, saved);
  if (status == storage::PlayerLoadStatus::Refused) {
    if (net::ServerConnection* c = connectionOf(p))
      net::kickPeer(*c, "Your saved game cannot be read now; try again later");
    p.phase = kGone;  // nothing entered the world
    return;
  }
  if (status == storage::PlayerLoadStatus::Loaded && saved.positionKnown) {
    p.saved = std::move(saved);
    p.region = p.saved.regionKey;
    p.worldPos = add(p.saved.position, regionOrigin(p.region));
  } else {
    if (status == storage::PlayerLoadStatus::Loaded) p.saved = std::move(saved);  // no place: at the spawn
    p.fresh = true;
    const core::IVec3 col = spawnColumn();
    p.worldPos = {float(col.x) + 0.5f, world::kWorldSpawn.y, float(col.z) + 0.5f};
    p.region = world::regionKeyOfBlock(col.x, 0, col.z);
  }
  addInterest(p.entity, p.region, std::max(1, (P.viewChunks + 15) / 16));
  p.phase = kLoading;
  p.since = core::steadyNowNs();
}

void enterWorld(Player& p) {
  const uint64_t e = p.entity;
  const std::string name = p.name;
  const bool fresh = p.fresh;
  const core::Vec3 wanted = p.worldPos;
  auto saved = std::make_shared<world::SavedPlayer>(p.saved);
  const bool hadSlots = !saved->slots.empty();
  p.phase = kEntering;
  const bool posted = runOnRegionState(p.region, [e, name, fresh, wanted, saved, hadSlots](world::Region& r,
                                                                                        RegionState& st) {
    core::Vec3 local{wanted.x - float(r.baseX()), wanted.y - float(r.baseY()), wanted.z - float(r.baseZ())};
    if (fresh) {
      // Stand on the highest block of the spawn column.
      const int32_t x = int32_t(std::floor(wanted.x)), z = int32_t(std::floor(wanted.z));
      float y = wanted.y;
      for (int32_t wy = r.baseY() + 254; wy >= r.baseY(); --wy)
        if (world::blockMatchesPickMode(r.blockAtWorld(x, wy, z), 0)) {
          y = float(wy + 1);
          break;
        }
      local.y = y - float(r.baseY());
    }
    world::ItemContainer inv;
    if (hadSlots) {
      inv = world::ItemContainer(world::kPlayerInventorySlots);
      for (size_t i = 0; i < saved->slots.size() && i < inv.slotCount; ++i) inv.slots[i] = saved->slots[i];
    } else {
      inv = defaultKit();
    }
    std::optional<world::ArmorSlots> armour;
    world::ArmorSlots a;
    bool any = false;
    for (int k = 0; k < 4; ++k) {
      a.slots[k] = saved->armor[size_t(k)];
      any |= !a.slots[k].empty();
    }
    if (any) armour = a;
    std::optional<world::SpawnPoint> spawn;
    if (saved->hasSpawnPoint)
      spawn = world::SpawnPoint{saved->spawnPoint.x, saved->spawnPoint.y, saved->spawnPoint.z, saved->spawnTag};
    world::EntityTransfer t;
    world::makePlayerTransfer(t, e, r.key(), name, inv, saved->health, local, saved->playerMode == 1 ? 1 : 0,
                              saved->statusTimer, saved->effectTicks, armour, spawn);
    if (!world::acceptEntityTransfer(r, t)) {
      core::logLine("players: %s could not enter the world", name.c_str());
      return;
    }
    world::selectHotbarSlot(r, e, 0);
    world::refreshHeldItem(r, e);
    // Known where it is from the start, so the machinery's answers (casts, buckets) find
    // it before it ever crosses into another region.
    sim::entityMovedQueue().enqueue(sim::EntityMoved{e, r.key(), core::steadyNowNs(), 1});
    st.watched = true;
    const core::Vec3 at = add(r.positionPool.get(e).pos, {float(r.baseX()), float(r.baseY()), float(r.baseZ())});
    const uint8_t health = uint8_t(std::max<int>(0, r.healthPool.find(e) ? r.healthPool.get(e).points : 30));
    auto view = std::make_shared<net::Bytes>(viewMessage(r, e));
    const RegionKey key = r.key();
    toDriver([e, at, health, view, key] {
      auto it = g_players->players.find(e);
      if (it == g_players->players.end() || it->second.phase != kEntering) return;
      Player& p = it->second;
      p.phase = kPlaying;
      p.worldPos = at;
      p.region = key;
      ++g_players->counters.joined;
      net::PlayerStatusMessage status;
      status.mask = net::kStatusPosition | net::kStatusHealth;
      status.position = at;
      status.health = health;
      net::Bytes out;
      net::writePlayerStatus(status, out);
      sendTo(p, out);
      sendTo(p, *view);
      sendTimeOfDay(p);
      sendWind(p);
      const std::vector<net::PlayerListEntry> list = playerList();
      net::writePlayerList(net::kPlayerListReplace, list, out);
      sendTo(p, out);
      const net::PlayerListEntry self{e, p.name};
      net::writePlayerList(net::kPlayerListUpdate, std::span<const net::PlayerListEntry>(&self, 1), out);
      for (auto& [other, q] : g_players->players)
        if (other != e && q.phase == kPlaying) sendTo(q, out);
      core::logLine("players: %s joined at (%.1f, %.1f, %.1f)", p.name.c_str(), at.x, at.y, at.z);
    });
  });
  if (!posted) p.phase = kLoading;
}

namespace {

// ---- driver: leaves ----

void unwatch(Player& p) {
  Players& P = *g_players;
  for (RegionKey k : p.viewRegions) {
    auto it = P.watched.find(k);
    if (it == P.watched.end()) continue;
    if (--it->second <= 0) {
      P.watched.erase(it);
      runOnRegionState(k, [](world::Region&, RegionState& st) {
        st.watched = false;
        st.shown.clear();
      });
    }
  }
  p.viewRegions.clear();
}

}  // namespace

// Captures the player on its owner, posts the final save and takes the entity out.
// False when no thread owns the region (nothing to save from).
bool saveAndRemove(Player& p) {
  Players& P = *g_players;
  const uint64_t e = p.entity;
  const uint64_t account = p.accountId;
  const std::string name = p.name;
  P.finalSaves[lowered(name)] = core::steadyNowNs();
  const bool posted = runOnRegionState(p.region, [e, account, name](world::Region& r, RegionState& st) {
    if (!r.positionPool.has(e)) {
      // Not here (it crossed into another region meanwhile): the driver tries again.
      toDriver([e, name] {
        core::logLine("players: %s was not in its region at the leave; looking again", name.c_str());
        auto it = g_players->players.find(e);
        if (it != g_players->players.end()) it->second.since = 0;
      });
      return;
    }
    setOpenContainer(e, nullptr);
    returnLooseItems(r, e);
    world::SavedPlayer s = storage::capturePlayer(r, e);
    s.accountId = account;
    s.finalSave = 1;
    s.saveSeq = nextPlayerSaveSeq();
    r.destroyEntity(e);
    saveRegionNow(r, st, &s);  // with what the player left in the world, from the same moment
    toDriver([e] {
      ++g_players->counters.saved;
      auto it = g_players->players.find(e);
      if (it != g_players->players.end()) it->second.phase = kGone;  // removed by the step
    });
  });
  return posted;
}

void finishLeave(uint64_t e) {
  Players& P = *g_players;
  auto it = P.players.find(e);
  if (it == P.players.end()) return;
  Player& p = it->second;
  unwatch(p);
  removeInterest(e);
  sim::forgetEntityLocation(e);
  net::Bytes out;
  const net::PlayerListEntry gone{e, {}};
  net::writePlayerList(net::kPlayerListRemove, std::span<const net::PlayerListEntry>(&gone, 1), out);
  for (auto& [other, q] : P.players)
    if (other != e && q.phase == kPlaying) sendTo(q, out);
  core::logLine("players: %s left", p.name.c_str());
  P.players.erase(it);
}

void beginLeave(Player& p) {
  if (p.phase == kLeaving) return;
  const uint8_t was = p.phase;
  p.phase = kLeaving;
  p.since = core::steadyNowNs();
  if (was == kPlaying || was == kEntering) {
    if (!saveAndRemove(p)) finishLeave(p.entity);
  } else {
    finishLeave(p.entity);
  }
}

}  // namespace server::detail
