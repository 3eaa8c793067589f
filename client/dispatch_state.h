#pragma once
// The client-logic state that the server's messages write and the tick, the keys and the
// interface read: the local player's health and status, the open container, the cue
// bookkeeping of hits and kills, the wind, the eaters and the machinery lists. Client
// logic thread only.

#include <array>
#include <cstdint>
#include <unordered_map>
#include <vector>

#include "client/mod_api.h"
#include "client/render_bridge.h"
#include "core/vec.h"
#include "net/machinery_messages.h"
#include "world/block_entities.h"
#include "world/item_slot.h"

namespace client {

struct EatingRecord {
  uint8_t flag = 0;
  double start = 0;
  double lastCue = -0.001;
};

struct DispatchState {
  uint8_t serverPositionKnown = 0;
  int32_t localHealth = 30;
  uint8_t localPlayerDead = 0;
  uint8_t fallDamagePending = 0;
  uint64_t lastHitTarget = 0;
  uint8_t containerScreenOpen = 0;
  uint8_t pauseMenuOpen = 0;
  uint8_t lastViewHadContainer = 0;
  uint8_t openContainerKind = 0;
  std::vector<world::ItemSlot> containerSlots;  // at most 1336
  std::array<world::ItemSlot, 4> wornArmour{};
  MachineryView machineryView;
  uint8_t vehicleEcho = 0;
  uint16_t bootsItem = 0;
  uint32_t knockbackPush = 0;
  float timeOfDay = 210.0f;
  // No TimeOfDay has come this session: the clock runs from the client's own start value.
  bool timeIsLocal = true;
  uint32_t windAge = 4294967295u;
  std::unordered_map<uint64_t, EatingRecord> eatingEntities;
  std::vector<net::MetalEntry> metalListStore;
  std::vector<ModMetalEntry> modMetalList;  // the metal list as the mod sees it
  std::vector<core::IVec3> modChunkList;
};

DispatchState& dispatchState();
// Back to the start values (start-up and tests).
void resetDispatchState();

// The local player's view of its inventory and the open container, posted to the bridge.
void publishInventoryView(RenderBridge& bridge);

// The pile record of a world cell in the client region that holds it; with create, an
// empty record is made when the cell has none. Null when no client region holds the cell.
world::PileRecord* pileAt(int32_t x, int32_t y, int32_t z, bool create);

// A region's smeltery map keeps the whole decoded state in its fixed record.
world::SmelteryRecord packSmelteryState(const net::SmelteryStateMessage& state);
bool unpackSmelteryState(const world::SmelteryRecord& record, net::SmelteryStateMessage& out);

}  // namespace client
