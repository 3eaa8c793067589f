/*
 * Captures the named players of a region into save records and notes by round number which
 * entities a capture has reached. capturePlayersOfRegion folds loose stacks into the saved slots,
 * draws a save number and stamps the entity with the current round; playersMissedByRound compares
 * those stamps with a list of playing entities. The round must be begun before the captures it is
 * to cover, because a capture stamps the round it reads at its start.
 */
#include "server/player_saves.h"

#include <atomic>
#include <mutex>
#include <string>
#include <unordered_map>

#include "storage/entity_capture.h"
#include "world/components.h"
#include "world/item_container.h"
#include "world/region.h"

namespace server {
namespace {

std::atomic<uint64_t> g_saveSeq{0};
std::atomic<uint64_t> g_round{0};

// Entity -> the last round that captured it; written by the game threads.
std::mutex g_seenMutex;
std::unordered_map<uint64_t, uint64_t> g_seen;

bool isPlayer(const world::Region& region, uint64_t id) {
  const world::EntityType* t = region.entityTypePool.find(id);
  return t && t->type == world::kEntityPlayer;
}

// The stack goes into the saved slots as ItemContainer::add would put it back.
void addLoose(std::vector<world::ItemSlot>& slots, const world::ItemSlot& stack) {
  if (stack.empty() || slots.empty()) return;
  world::ItemContainer c(static_cast<uint16_t>(slots.size()));
  for (size_t i = 0; i < slots.size(); ++i) c.slots[i] = slots[i];
  c.add(stack);
  for (size_t i = 0; i < slots.size(); ++i) slots[i] = c.slots[i];
}

}  // namespace

// fetch_add returns the value before the addition, so the first number drawn is 1. Relaxed order
// is enough, as the atomic step alone keeps the numbers distinct.
uint64_t nextPlayerSaveSeq() { return g_saveSeq.fetch_add(1, std::memory_order_relaxed) + 1; }

bool regionHoldsPlayers(const world::Region& region) {
  for (const uint64_t id : region.positionPool.ids)
    if (isPlayer(region, id)) return true;
  return false;
}

void capturePlayersOfRegion(const world::Region& region, std::vector<world::SavedPlayer>& out) {
  const uint64_t round = g_round.load(std::memory_order_acquire);
  for (const uint64_t id : region.positionPool.ids) {
    if (!isPlayer(region, id)) continue;
    world::SavedPlayer s = storage::capturePlayer(region, id);
    // Skipped before a number is drawn or a stamp is set, so a nameless entity counts as missed.
    if (s.name.empty()) continue;
    if (const world::CraftingGrid* g = region.craftingGridPool.find(id))
      for (uint16_t i = 0; i < g->cells.slotCount; ++i) addLoose(s.slots, g->cells.slots[i]);
    if (const world::CursorStack* c = region.cursorStackPool.find(id)) addLoose(s.slots, c->stack);
    s.saveSeq = nextPlayerSaveSeq();
    out.push_back(std::move(s));
    std::lock_guard lock(g_seenMutex);
    g_seen[id] = round;
  }
}

void beginPlayerSaveRound() { g_round.fetch_add(1, std::memory_order_acq_rel); }

std::vector<std::pair<uint64_t, world::RegionKey>> playersMissedByRound(
    const std::vector<std::pair<uint64_t, world::RegionKey>>& playing) {
  const uint64_t round = g_round.load(std::memory_order_acquire);
  std::vector<std::pair<uint64_t, world::RegionKey>> missed;
  std::lock_guard lock(g_seenMutex);
  std::unordered_map<uint64_t, uint64_t> kept;
  for (const auto& [entity, region] : playing) {
    auto it = g_seen.find(entity);
    if (it == g_seen.end() || it->second != round) missed.emplace_back(entity, region);
    else kept.emplace(entity, it->second);
  }
  // With round 5, a stamp of 5 is kept, while a stamp of 4 is reported as missed and dropped.
  g_seen.swap(kept);  // those gone since are forgotten
  return missed;
}

}  // namespace server
