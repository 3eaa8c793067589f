#pragma once
// Shared by the players' files (players.cpp and players_*.cpp), not beyond: the driver's
// player table, the open windows, the decoded client message, and the helpers one file
// offers the others. server/players.h stays the module's public face.

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "core/clock.h"
#include "core/vec.h"
#include "core/work_queue.h"
#include "machinery/block_update.h"
#include "net/client_messages.h"
#include "net/machinery_messages.h"
#include "net/server_host.h"
#include "net/server_messages.h"
#include "server/chunk_stream.h"
#include "server/players.h"
#include "world/item_container.h"
#include "world/region.h"
#include "world/region_key.h"
#include "world/saved_player.h"
#include "world/sign_edits.h"

namespace server {
namespace detail {

using world::RegionKey;
using DriverTask = std::function<void()>;

inline constexpr int64_t kSecondNs = 1'000'000'000;
inline constexpr int64_t kFinalSaveWaitNs = 10 * kSecondNs;
// Columns a player's stream has asked for and not had at most, and how far past the
// first column it cannot send yet it looks for more to ask for.
inline constexpr size_t kStreamPendingColumns = 64;
inline constexpr size_t kStreamLookAhead = 128;
inline constexpr float kReach = 9.5f;        // from the eyes to a block's centre
inline constexpr float kEyeHeight = 1.7f;
inline constexpr float kThrowSpeed = 6.0f;   // blocks per second of a unit throw
inline constexpr uint16_t kGridView = 5;     // the grid and its result
inline constexpr uint8_t kWindowInventory = 0, kWindowTable = 1, kWindowChest = 2;
inline constexpr uint8_t kWindowOven = 3, kWindowController = 4, kWindowCasting = 5;
inline constexpr uint16_t kChestBlock = 8;
inline constexpr uint16_t kCraftingTableBlock = 13;
inline constexpr uint64_t kFullRefreshTicks = 30;

inline double nowSeconds() { return double(core::steadyNowNs()) / 1e9; }

inline core::Vec3 regionOrigin(RegionKey key) {
  const core::IVec3 r = world::unpackTriple(key);
  return {float(r.x) * 256.0f, float(r.y) * 256.0f, float(r.z) * 256.0f};
}

inline core::Vec3 add(core::Vec3 a, core::Vec3 b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }

enum Phase : uint8_t { kWaiting, kLoading, kEntering, kPlaying, kLeaving, kGone };

// Entity records of one region's news that a viewer gets, uncompressed, shared by every
// viewer who gets the same ones.
struct NewsPiece {
  std::vector<uint8_t> data;
  std::vector<uint32_t> ends;  // the end of each record in data
  std::vector<uint64_t> ids;   // the entity of each record
  net::Bytes batch;            // for a piece one viewer gets: its batch, made with it
};
using SharedNewsPiece = std::shared_ptr<const NewsPiece>;

struct Player {
  uint64_t entity = 0;
  std::string name;
  uint64_t accountId = 0;
  uint32_t peerId = 0;
  uint8_t phase = kWaiting;
  int64_t since = 0;
  bool fresh = false;  // no saved state: placed at the spawn column
  world::SavedPlayer saved;
  RegionKey region = 0;
  core::Vec3 worldPos;
  bool haveCentre = false;
  ColumnPos centre;
  std::vector<ColumnPos> view;  // nearest first
  size_t viewSent = 0;          // the leading columns of the view that are all sent
  std::unordered_set<uint64_t> sent;
  std::unordered_set<RegionKey> viewRegions;
  // The entity records of this step's region news, sent at the end of the step: the
  // pieces other viewers get too together, in as few batches as they fit, and those
  // made for this one alone (its own group without itself) as batches of their own,
  // made with the piece (on the region's game thread for its own group).
  std::vector<SharedNewsPiece> news;
  std::vector<SharedNewsPiece> ownNews;
  // The entities whose records this player was sent and whose removal it was not: only
  // they are worth a removal message (most dropped items are picked up before a viewer
  // whose link is behind hears of them).
  std::unordered_set<uint64_t> told;
};

struct Players {
  int viewChunks = kDefaultViewChunks;
  int64_t joinWaitNs = int64_t(kDefaultJoinWaitSeconds) * kSecondNs;
  std::unordered_map<uint64_t, Player> players;  // by entity id
  std::unordered_map<std::string, int64_t> finalSaves;  // lower-case name -> posted at
  ColumnCache cache;
  std::unordered_map<RegionKey, int> watched;  // regions some player sees, by viewer count
  // An entity that left a region's records may only have walked into another region:
  // its removal waits two steps and is dropped when another region reported it since.
  struct Removal {
    uint64_t entity = 0;
    RegionKey from = 0;
    uint64_t step = 0;
  };
  std::vector<Removal> removals;
  std::unordered_map<uint64_t, std::pair<RegionKey, uint64_t>> lastReported;  // entity -> region, step
  uint64_t tick = 0;
  int64_t lastTimeSent = 0;
  int64_t startNs = 0;
  bool haveSpawnColumn = false;
  core::IVec3 spawnColumn;
  PlayerCounters counters;
};

extern Players* g_players;  // the driver's
// Game threads reach the driver only through this queue, open while the module runs.
extern std::atomic<bool> g_open_;
extern core::WorkQueue<DriverTask> g_tasks;

// Open containers, by player entity: touched on the game threads of the players.
struct OpenContainer {
  RegionKey region = 0;
  core::IVec3 position;
  uint8_t kind = kWindowChest;  // a block's record, or kWindowTable: the player's own 4 x 4 grid
};
extern std::mutex g_openMutex;
extern std::unordered_map<uint64_t, OpenContainer> g_open;

// The window a player has open, as its slots are numbered in the view: a block's record
// (chest, oven, smeltery controller, smelting table), or a crafting grid followed by its
// result slot. Slots from usable to split are the window's but no click reaches them.
struct Window {
  uint8_t kind = kWindowInventory;
  world::ContainerRecord* box = nullptr;
  world::CraftingGrid* grid = nullptr;
  OpenContainer open;
  uint16_t split = kGridView;  // slots before the inventory's
  uint16_t usable = kGridView - 1;
  uint16_t block = 0;  // the block of the record
  world::ItemContainer& slots() const { return box ? box->slots : grid->cells; }
};

struct Inbound {
  uint16_t id = 0;
  world::PlayerState state;
  net::BlockEditMessage edit;
  world::PlaceBlock place;
  net::DropItemMessage drop;
  net::SlotClickMessage click;
  core::IVec3 position;
  uint8_t byte = 0;
  uint16_t slot = 0;
  std::vector<uint16_t> slots;
  world::SignEdit sign;
  net::CastRequestMessage cast;
  net::AttackEntityMessage attack;
  uint64_t entity = 0;
  int64_t receivedNs = 0;
};

// Driver state and sends (players.cpp).
bool openContainerOf(uint64_t entity, OpenContainer& out);
void setOpenContainer(uint64_t entity, const OpenContainer* open);
std::vector<uint64_t> viewersOf(RegionKey region, core::IVec3 position);
void toDriver(DriverTask task);
std::string lowered(std::string s);
net::ServerConnection* connectionOf(const Player& p);
bool sendTo(const Player& p, const net::Bytes& bytes, uint8_t channel = 0);
bool seesColumn(const Player& p, uint64_t columnKey);
void sendToEntity(uint64_t entity, const net::Bytes& bytes);
std::vector<net::PlayerListEntry> playerList();
void sendTimeOfDay(const Player& p);
void sendWind(const Player& p);

// Game-thread replies through the driver (players.cpp).
bool withinReach(const world::Region& r, uint64_t e, core::IVec3 block);
void refuse(const char* what, uint64_t e, int code);
void sendBlockTruth(world::Region& r, uint64_t e, core::IVec3 p);
void eventNear(core::IVec3 block, uint64_t except, std::shared_ptr<net::Bytes> bytes);
core::IVec3 blockOfEntity(const world::Region& r, uint64_t e);

// Region news (players_news.cpp): each viewer's entity records of the step, sent;
// whether a player's link is too far behind for news (linkBehindForNews).
void sendEntityNews();
bool linkBehind(const Player& p);

// Windows (players_windows.cpp).
uint8_t windowKindOfBlock(uint16_t block);
world::ContainerRecord* boxAt(world::Region& r, core::IVec3 p, uint8_t kind);
Window windowOf(world::Region& r, uint64_t e);
std::vector<net::MoltenLayer> moltenLayers(const std::array<machinery::MoltenLayer, machinery::kPoolEntries>& layers,
                                           uint8_t count);
net::Bytes viewMessage(world::Region& r, uint64_t e);
void sendViewFrom(world::Region& r, uint64_t e);
void sendBoxViews(world::Region& r, core::IVec3 box);
void returnLooseItems(world::Region& r, uint64_t e);
void handleClick(world::Region& r, uint64_t e, const Inbound& m);
void handleCraft(world::Region& r, uint64_t e, const Inbound& m);
void handleUse(world::Region& r, uint64_t e, const Inbound& m);
void handleClose(world::Region& r, uint64_t e);
void handleLayerPick(world::Region& r, uint64_t e, const Inbound& m);
void handleCast(world::Region& r, uint64_t e, const Inbound& m);
void refreshMachineWindows(const machinery::BlockUpdateRegion& news);

// Edits (players_edits.cpp).
void handleMove(world::Region& r, uint64_t e, const Inbound& m);
void handleBreak(world::Region& r, RegionState& st, uint64_t e, const Inbound& m);
void handlePlace(world::Region& r, RegionState& st, uint64_t e, const Inbound& m);
void handleDrop(world::Region& r, uint64_t e, const Inbound& m);
void handleSign(world::Region& r, uint64_t e, const Inbound& m);

// Items and combat (players_combat.cpp).
void handleEquip(world::Region& r, uint64_t e, const Inbound& m);
void handleAttack(world::Region& r, uint64_t e, const Inbound& m);
void handleRespawn(world::Region& r, uint64_t e, const Inbound& m);
void handleRide(world::Region& r, uint64_t e, const Inbound& m);

// Joining and leaving (players_join.cpp).
core::IVec3 spawnColumn();
void startLoading(Player& p);
void enterWorld(Player& p);
bool saveAndRemove(Player& p);
void finishLeave(uint64_t e);
void beginLeave(Player& p);

}  // namespace detail
}  // namespace server
