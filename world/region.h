#pragma once
// A region: the 256 x 256 x 256-block unit of ownership. Its chunks and records are
// touched only by the thread that owns it; nothing in it is locked. Other threads see
// its blocks only through shared chunk arrays.

#include <array>
#include <cstdint>
#include <memory>
#include <unordered_map>
#include <vector>

#include "world/block_change.h"
#include "world/block_edit.h"
#include "world/block_entities.h"
#include "world/border_cache.h"
#include "world/chunk.h"
#include "world/component_pool.h"
#include "world/components.h"
#include "world/dirty_item_chunks.h"
#include "world/fire_wheel.h"
#include "world/fluid_work.h"
#include "world/gen_features.h"
#include "world/mob_plan.h"
#include "world/nearby_player.h"
#include "world/pool_group.h"
#include "world/region_key.h"

namespace world {

struct EntityTransfer;
struct BreakRequest;

struct ChunkCoord {
  uint8_t cx = 0, cy = 0, cz = 0;
  friend bool operator==(const ChunkCoord&, const ChunkCoord&) = default;
};

class Region {
 public:
  // An empty region with its pool group wired over DroppedItem, Position, Velocity and
  // MoveState, in that order.
  Region();
  ~Region();
  Region(const Region&) = delete;
  Region& operator=(const Region&) = delete;

  int32_t x = 0, y = 0, z = 0;
  std::array<std::unique_ptr<Chunk>, 4096> chunks;                    // slot cx*256 + cy*16 + cz
  std::array<std::shared_ptr<const GenFeatures>, 256> columnFeatures;  // slot cx*16 + cz

  // Entity components, first run.
  ComponentPool<Position> positionPool;
  ComponentPool<Velocity> velocityPool;
  ComponentPool<MoveState> moveStatePool;
  ComponentPool<EntityName> entityNamePool;
  ComponentPool<LocalPlayer> localPlayerPool;
  ComponentPool<Marker> markerPool;
  ComponentPool<FlightMode> flightModePool;
  ComponentPool<Inventory> inventoryPool;
  ComponentPool<CursorStack> cursorStackPool;
  ComponentPool<ArmorSlots> armorSlotsPool;
  ComponentPool<UpdateTiming> updateTimingPool;
  ComponentPool<Health> healthPool;
  ComponentPool<ServerWord> serverWordPool;
  ComponentPool<SpawnPoint> spawnPointPool;
  ComponentPool<ServerPair> serverPairPool;
  ComponentPool<Impulse> impulsePool;
  ComponentPool<ServerLink> serverLinkPool;
  ComponentPool<KnockState> knockStatePool;
  ComponentPool<Sneaking> sneakingPool;
  ComponentPool<NoClip> noClipPool;
  ComponentPool<Orientation> orientationPool;
  ComponentPool<HeldItem> heldItemPool;
  ComponentPool<ServerLabel> serverLabelPool;
  ComponentPool<Wander> wanderPool;
  ComponentPool<MobTimers> mobTimersPool;
  ComponentPool<TimedFlag> timedFlagPool;
  ComponentPool<Riding> ridingPool;
  ComponentPool<BoatState> boatStatePool;
  ComponentPool<HitReaction> hitReactionPool;
  ComponentPool<Dying> dyingPool;
  ComponentPool<SwingStart> swingStartPool;
  ComponentPool<Digging> diggingPool;
  ComponentPool<Intangible> intangiblePool;
  ComponentPool<EntityType> entityTypePool;

  // Block-entity records by cell key.
  CellMap<ContainerRecord> containers;
  CellMap<uint16_t> machineWork;
  CellMap<FuelRecord> fuel;
  CellMap<std::vector<uint32_t>> cellListMap;
  CellMap<CropRecord> crops;
  CellMap<CellPairRecord> cellPairMap;
  CellMap<SignText> signs;
  CellMap<PileRecord> piles;
  std::vector<RemovedPile> removedPiles;
  CellMap<SmelteryRecord> smelteries;
  CellMap<SmelteryRecord> smelteryMirror;
  CellMap<uint16_t> tanks;
  CellMap<SignEditRight> signEditRights;
  std::unordered_set<uint32_t> machineCells;

  // Entity components, second run: server-side records.
  ComponentPool<CraftingGrid> craftingGridPool;
  ComponentPool<PlayerRecord> playerRecordPool;
  ComponentPool<CarriedState> carriedStatePool;
  ComponentPool<TickStamps> tickStampsPool;
  ComponentPool<BootsOverride> bootsOverridePool;

  std::vector<uint64_t> hurtPlayers;  // players hurt by a fall in the current entity step
  uint8_t serverOwned = 0;
  uint32_t epoch = 0;
  uint64_t lastTouched = 0;
  uint32_t lightEpoch = 0;
  BorderCache borderCache;
  std::vector<BlockChange> pendingLightEdits;
  std::vector<ChunkCoord> pendingLightChunks;
  std::array<MobPlan, 3> mobPlans;  // cow, dwarf, pig
  std::vector<MobSpawn> mobSpawns;
  FluidWork waterWork;
  LavaWork lavaWork;
  FluidWork skywaterWork;
  FireMap fires;
  FireWheel fireWheel;

  ComponentPool<DroppedItem> droppedItemPool;  // member 0 of the pool group
  PoolGroup poolGroup;
  DirtyItemChunks dirtyItemChunks;
  ComponentPool<FallingBlock> fallingBlockPool;
  ComponentPool<Timer> timerPool;
  std::vector<PendingDrop> pendingDrops;

  // Upkeep lists: entities whose state, inventory or items changed.
  std::vector<uint64_t> changedEntities;
  std::vector<uint64_t> changedInventories;
  std::vector<uint64_t> brokenItems;
  // Players reported near the region, with the index of each by entity id.
  std::vector<NearbyPlayer> nearbyPlayers;
  std::unordered_map<uint64_t, uint32_t> nearbyIndex;

  uint64_t tick = 0;

  // The pool of a component type.
  template <class T>
  ComponentPool<T>& pool() {
    return *poolOf(static_cast<T*>(nullptr));
  }
  template <class T>
  const ComponentPool<T>& pool() const {
    return *const_cast<Region*>(this)->poolOf(static_cast<T*>(nullptr));
  }

  void setCoords(int32_t rx, int32_t ry, int32_t rz) {
    x = rx;
    y = ry;
    z = rz;
  }
  RegionKey key() const { return regionKey(x, y, z); }

  // World coordinates of the region's lowest corner; exact for every region inside the
  // world's extent (world_extent.h), the only ones a RegionMap holds.
  int32_t baseX() const { return x * kRegionSize; }
  int32_t baseY() const { return y * kRegionSize; }
  int32_t baseZ() const { return z * kRegionSize; }
  bool containsWorld(int32_t wx, int32_t wy, int32_t wz) const;

  Chunk* chunkAt(int cx, int cy, int cz) const;
  Chunk& getOrCreateChunk(int cx, int cy, int cz);

  // The server's block write: positions outside this region are ignored, an unchanged
  // id writes nothing (so a shared array is not copied), air never creates a chunk.
  void setBlock(int32_t wx, int32_t wy, int32_t wz, uint16_t id);
  // The block at a world position of this region; air where no chunk is.
  uint16_t blockAtWorld(int32_t wx, int32_t wy, int32_t wz) const;

  // Removes the entity from every component pool that holds it.
  void destroyEntity(uint64_t entityId);
  // Fills the transfer (whose entityId, targetRegion and farJump the caller sets) from
  // the entity; takes its inventory's slot array and leaves every other component in
  // place for the caller to destroy (entity_transfer.cpp).
  void makeEntityTransfer(uint64_t entityId, EntityTransfer& transfer);

  // Server block edits with their cell records (region_edits.cpp). A refused edit or
  // break leaves blocks and records unchanged, apart from chunks generated on the way.
  bool applyBlockEdit(BlockEdit& edit);
  uint16_t breakBlock(const BreakRequest& request);
  // Erases every record of the cell except its container.
  void clearCellRecords(uint32_t cell);
  // Moves the cell's container into out and erases every record of the cell.
  bool takeCellRecord(int32_t wx, int32_t wy, int32_t wz, ItemContainer& out);

  // Calls f(pool) for every component pool of the catalogue.
  template <class F>
  void forEachPool(F&& f) {
    f(positionPool), f(velocityPool), f(moveStatePool), f(entityNamePool), f(localPlayerPool);
    f(markerPool), f(flightModePool), f(inventoryPool), f(cursorStackPool), f(armorSlotsPool);
    f(updateTimingPool), f(healthPool), f(serverWordPool), f(spawnPointPool), f(serverPairPool);
    f(impulsePool), f(serverLinkPool), f(knockStatePool), f(sneakingPool), f(noClipPool);
    f(orientationPool), f(heldItemPool), f(serverLabelPool), f(wanderPool), f(mobTimersPool);
    f(timedFlagPool), f(ridingPool), f(boatStatePool), f(hitReactionPool), f(dyingPool);
    f(swingStartPool), f(diggingPool), f(intangiblePool), f(entityTypePool), f(craftingGridPool);
    f(playerRecordPool), f(carriedStatePool), f(tickStampsPool), f(bootsOverridePool);
    f(droppedItemPool), f(fallingBlockPool), f(timerPool);
  }

 private:
  ComponentPool<Position>* poolOf(Position*) { return &positionPool; }
  ComponentPool<Velocity>* poolOf(Velocity*) { return &velocityPool; }
  ComponentPool<MoveState>* poolOf(MoveState*) { return &moveStatePool; }
  ComponentPool<EntityName>* poolOf(EntityName*) { return &entityNamePool; }
  ComponentPool<LocalPlayer>* poolOf(LocalPlayer*) { return &localPlayerPool; }
  ComponentPool<Marker>* poolOf(Marker*) { return &markerPool; }
  ComponentPool<FlightMode>* poolOf(FlightMode*) { return &flightModePool; }
  ComponentPool<Inventory>* poolOf(Inventory*) { return &inventoryPool; }
  ComponentPool<CursorStack>* poolOf(CursorStack*) { return &cursorStackPool; }
  ComponentPool<ArmorSlots>* poolOf(ArmorSlots*) { return &armorSlotsPool; }
  ComponentPool<UpdateTiming>* poolOf(UpdateTiming*) { return &updateTimingPool; }
  ComponentPool<Health>* poolOf(Health*) { return &healthPool; }
  ComponentPool<ServerWord>* poolOf(ServerWord*) { return &serverWordPool; }
  ComponentPool<SpawnPoint>* poolOf(SpawnPoint*) { return &spawnPointPool; }
  ComponentPool<ServerPair>* poolOf(ServerPair*) { return &serverPairPool; }
  ComponentPool<Impulse>* poolOf(Impulse*) { return &impulsePool; }
  ComponentPool<ServerLink>* poolOf(ServerLink*) { return &serverLinkPool; }
  ComponentPool<KnockState>* poolOf(KnockState*) { return &knockStatePool; }
  ComponentPool<Sneaking>* poolOf(Sneaking*) { return &sneakingPool; }
  ComponentPool<NoClip>* poolOf(NoClip*) { return &noClipPool; }
  ComponentPool<Orientation>* poolOf(Orientation*) { return &orientationPool; }
  ComponentPool<HeldItem>* poolOf(HeldItem*) { return &heldItemPool; }
  ComponentPool<ServerLabel>* poolOf(ServerLabel*) { return &serverLabelPool; }
  ComponentPool<Wander>* poolOf(Wander*) { return &wanderPool; }
  ComponentPool<MobTimers>* poolOf(MobTimers*) { return &mobTimersPool; }
  ComponentPool<TimedFlag>* poolOf(TimedFlag*) { return &timedFlagPool; }
  ComponentPool<Riding>* poolOf(Riding*) { return &ridingPool; }
  ComponentPool<BoatState>* poolOf(BoatState*) { return &boatStatePool; }
  ComponentPool<HitReaction>* poolOf(HitReaction*) { return &hitReactionPool; }
  ComponentPool<Dying>* poolOf(Dying*) { return &dyingPool; }
  ComponentPool<SwingStart>* poolOf(SwingStart*) { return &swingStartPool; }
  ComponentPool<Digging>* poolOf(Digging*) { return &diggingPool; }
  ComponentPool<Intangible>* poolOf(Intangible*) { return &intangiblePool; }
  ComponentPool<EntityType>* poolOf(EntityType*) { return &entityTypePool; }
  ComponentPool<CraftingGrid>* poolOf(CraftingGrid*) { return &craftingGridPool; }
  ComponentPool<PlayerRecord>* poolOf(PlayerRecord*) { return &playerRecordPool; }
  ComponentPool<CarriedState>* poolOf(CarriedState*) { return &carriedStatePool; }
  ComponentPool<TickStamps>* poolOf(TickStamps*) { return &tickStampsPool; }
  ComponentPool<BootsOverride>* poolOf(BootsOverride*) { return &bootsOverridePool; }
  ComponentPool<DroppedItem>* poolOf(DroppedItem*) { return &droppedItemPool; }
  ComponentPool<FallingBlock>* poolOf(FallingBlock*) { return &fallingBlockPool; }
  ComponentPool<Timer>* poolOf(Timer*) { return &timerPool; }
};

// Light of a chunk created by a block write: full sky from base y 512 up, none from
// -272 down, and in between full sky exactly when no chunk lies above it in its column.
uint8_t newChunkLight(const Region& region, int cx, int cy, int cz);

// The process's regions by key, with the list that owns them.
class RegionMap {
 public:
  Region* find(RegionKey key) const {
    auto it = byKey_.find(key);
    return it == byKey_.end() ? nullptr : it->second;
  }
  Region* find(int32_t rx, int32_t ry, int32_t rz) const { return find(regionKey(rx, ry, rz)); }
  // Inserts a region made by the caller; a region is inserted once. A region outside the
  // world's extent would share its key with one inside: it is destroyed, and null
  // returned.
  Region* insert(std::unique_ptr<Region> region);
  // A fresh region at the given coordinates, inserted; null outside the world's extent.
  Region* create(int32_t rx, int32_t ry, int32_t rz);
  // Removes and destroys the region (the list keeps the order of the others); false when
  // it is not in the map.
  bool erase(RegionKey key);

  size_t size() const { return byKey_.size(); }
  const std::vector<std::unique_ptr<Region>>& regions() const { return owned_; }

 private:
  std::unordered_map<RegionKey, Region*, IdentityHash> byKey_;
  std::vector<std::unique_ptr<Region>> owned_;
};

}  // namespace world
