/*
 * Encoded server messages go through the dispatcher, and the tests check the places where their
 * effects land: region pools, the dispatch state, the bridge, the recorded cues and mod events,
 * and the packets sent back. Valid messages come from the net writers; malformed ones are made by
 * cutting a valid message or by giving withId() raw bytes. State persists between deliveries
 * within a test, so the order of the steps matters, and a list is cleared before a step whose
 * output must stand alone. Messages that must meet in one pass are queued first and drained once.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "client/entity_store.h"
#include "dispatch_fixture.h"
#include "net/batch_messages.h"
#include "net/machinery_messages.h"
#include "net/message_ids.h"
#include "net/server_messages.h"
#include "world/region_key.h"
#include "world/world_access.h"

namespace {

using net::Bytes;
using net::ServerMsgId;
using testsupport::DispatchTest;
using testsupport::recordedCues;

// Velocity and position are always in the mask; the type bit is set only for a non-zero type, so
// type 0 means the record carries none. The position is local to the region given.
world::EntityRecord recordAt(core::IVec3 region, uint64_t id, core::Vec3 p, uint8_t type = 0) {
  world::EntityRecord r;
  r.regionKey = world::regionKey(region.x, region.y, region.z);
  r.entityId = id;
  r.mask = world::kRecordVelocity | world::kRecordPosition;
  r.position = p;
  if (type) {
    r.mask |= world::kRecordType;
    r.entityType = type;
  }
  return r;
}

// The count in the header is taken from the list, so it agrees with the records written.
Bytes entityBatch(const std::vector<world::EntityRecord>& records) {
  world::ByteWriter data;
  for (const auto& r : records) net::writeFullEntityRecord(data, r);
  Bytes out;
  EXPECT_TRUE(net::writeEntityBatch(static_cast<uint16_t>(records.size()), data.bytes(), out));
  return out;
}

// Builds a packet from an id, low byte first, and a raw body with no checks, which lets a test
// send malformed bodies and unassigned ids.
Bytes withId(ServerMsgId id, std::initializer_list<uint8_t> body) {
  Bytes out{static_cast<uint8_t>(static_cast<uint16_t>(id) & 255), static_cast<uint8_t>(static_cast<uint16_t>(id) >> 8)};
  out.insert(out.end(), body);
  return out;
}

TEST_F(DispatchTest, AnUpdateNeedsItsRegionWhileABatchRecordCreatesIt) {
  const world::EntityRecord rec = recordAt({1, 0, 0}, 7, {5, 70, 5}, world::kEntityCow);
  Bytes update;
  net::writeEntityUpdate(rec, update);
  deliver(update);
  EXPECT_EQ(client::clientRegions().find(1, 0, 0), nullptr);
  EXPECT_TRUE(testsupport::recordedModEvents().empty());

  deliver(entityBatch({rec, recordAt({1, 0, 0}, 8, {6, 70, 6})}));
  world::Region* r = client::clientRegions().find(1, 0, 0);
  ASSERT_NE(r, nullptr);
  EXPECT_TRUE(r->positionPool.has(7) && r->positionPool.has(8));
  EXPECT_EQ(r->entityTypePool.get(7).type, world::kEntityCow);
  ASSERT_EQ(testsupport::recordedModEvents().size(), 2u);
  // One event per record, numbered within the batch: the second has index 1 of a count of 2.
  EXPECT_EQ(testsupport::recordedModEvents()[1].index, 1u);
  EXPECT_EQ(testsupport::recordedModEvents()[1].count, 2u);

  // Now that the region is here an update moves the entity and keeps the old place.
  world::EntityRecord moved = rec;
  moved.position = {9, 71, 5};
  net::writeEntityUpdate(moved, update);
  deliver(update);
  EXPECT_FLOAT_EQ(r->positionPool.get(7).pos.x, 9);
  EXPECT_FLOAT_EQ(r->positionPool.get(7).prevPos.x, 5);
}

TEST_F(DispatchTest, BlocksAndChunksReachTheClientWorld) {
  client::ClientWorld& w = client::clientWorld();
  // A compressed chunk batch: installed and noted under its column group, nothing staged.
  world::ByteWriter data;
  // Chunks are 16 blocks wide, so (0, 4, 0) and (1, 4, 0) start at blocks (0, 64, 0) and (16, 64,
  // 0).
  for (int cx = 0; cx < 2; ++cx) {
    world::Chunk c;
    c.setUniformBlock(1);
    c.setBlock(3, 4, 5, 2);
    net::writeChunkBatchEntry(data, {cx, 4, 0}, c);
  }
  Bytes batch;
  ASSERT_TRUE(net::writeChunkBatch(2, data.bytes(), batch));
  deliver(batch);
  // Local cell (3, 4, 5) of the second chunk lies at (16 + 3, 64 + 4, 5) = (19, 68, 5); the next
  // check reads a cell of the uniform fill.
  EXPECT_EQ(world::blockAt(client::clientRegions(), 16 + 3, 64 + 4, 5), 2);
  EXPECT_EQ(world::blockAt(client::clientRegions(), 16, 64, 0), 1);
  EXPECT_TRUE(w.pendingUploads.empty());
  // Two chunks side by side in x give one schedule entry, while the mod's list below has one entry
  // per chunk.
  EXPECT_EQ(w.groupSchedule.size(), 1u);
  EXPECT_EQ(client::dispatchState().modChunkList.size(), 2u);

  // A single change at a chunk corner re-meshes the chunk and its touched neighbours.
  Bytes set;
  net::writeBlockSet({16, 64, 0}, 3, set);
  deliver(set);
  EXPECT_EQ(world::blockAt(client::clientRegions(), 16, 64, 0), 3);
  EXPECT_FALSE(w.pendingUploads.empty());
  EXPECT_EQ(w.relightSet.count(core::IVec3{16, 64, 0}), 1u);
  w.pendingUploads.clear();

  // The same block again changes nothing and requests nothing, yet the mod hears of it.
  testsupport::recordedModEvents().clear();
  deliver(set);
  EXPECT_TRUE(w.pendingUploads.empty());
  EXPECT_EQ(modKinds(), std::vector<uint32_t>{1});

  world::ByteWriter blocks;
  net::writeBlockBatchRecord(blocks, {17, 64, 1}, 4);
  net::writeBlockBatchRecord(blocks, {17, 64, 2}, 4);
  Bytes bb;
  ASSERT_TRUE(net::writeBlockBatch(2, blocks.bytes(), bb));
  testsupport::recordedModEvents().clear();
  deliver(bb);
  EXPECT_EQ(world::blockAt(client::clientRegions(), 17, 64, 2), 4);
  EXPECT_FALSE(w.pendingUploads.empty());
  EXPECT_EQ(modKinds(), (std::vector<uint32_t>{1, 1}));
}

TEST_F(DispatchTest, AMachineryViewOpensTheScreenAndAnEmptyViewClosesIt) {
  net::ContainerView v;
  v.kind = net::kWindowSmeltery;
  v.split = 2;
  v.sentPrefix = 2;
  // The slots lie in three runs: 2 of the container, 36 of the player and 4 of armour, 42
  // together. The split of 2 marks where the player's run starts, and armour starts at 38.
  v.slotCount = 2 + 36 + 4;
  v.slots.assign(v.slotCount, {});
  v.slots[0] = {271, 3, 0};       // container
  v.slots[2] = {300, 5, 0};       // the player's first slot
  v.slots[2 + 36 + 1] = {367, 1, 0};  // chestplate
  v.cursor = {12, 1, 0};
  v.extra = {5, 6, 0};
  v.machinery.panelA = 11;
  v.machinery.width = 1, v.machinery.depth = 1, v.machinery.height = 1;
  v.machinery.cells = {9};
  v.machinery.metalTotal = 81;
  v.machinery.layers = {{1, 81}};
  Bytes out;
  net::writeContainerView(v, out);
  deliver(out);

  const client::DispatchState& s = client::dispatchState();
  EXPECT_EQ(s.openContainerKind, 4);
  ASSERT_EQ(s.containerSlots.size(), 2u);
  EXPECT_EQ(s.containerSlots[0].item, 271);
  // Index 2 in the message is index 0 of the player's own inventory, as the split is taken off: 2
  // - 2 = 0.
  EXPECT_EQ(home().inventoryPool.get(kLocal).container.slots[0].item, 300);
  EXPECT_EQ(s.wornArmour[1].item, 367);
  // A full set of this material is worth 27 and the chestplate weighs 8 of 24, so 27 * 8 / 24 = 9
  // points.
  EXPECT_FLOAT_EQ(bridge->armourPoints.get(), 27.0f * 8 / 24);
  EXPECT_EQ(home().cursorStackPool.get(kLocal).stack.item, 12);
  EXPECT_EQ(s.machineryView.extraSlot.item, 5);
  EXPECT_EQ(s.machineryView.panelValue1, 11u);
  EXPECT_EQ(s.machineryView.cellValues, std::vector<uint16_t>{9});
  EXPECT_EQ(s.containerScreenOpen, 1);
  EXPECT_EQ(bridge->containerScreenOpen.get(), 1);
  EXPECT_GT(bridge->uiClickGuard.get(), 0.0f);
  client::InventoryView view;
  bridge->takeInventoryView(view);
  EXPECT_EQ(view.windowKind, 4);
  EXPECT_EQ(view.slots[2].item, 300);
  EXPECT_TRUE(drainSent().empty());

  net::ContainerView none;
  none.slotCount = 36;
  none.slots.assign(36, {});
  net::writeContainerView(none, out);
  deliver(out);
  EXPECT_EQ(s.containerScreenOpen, 0);
  EXPECT_EQ(bridge->containerScreenOpen.get(), 0);
  EXPECT_EQ(drainSent(), std::vector<uint16_t>{static_cast<uint16_t>(net::ClientMsgId::CloseContainer)});
  EXPECT_TRUE(s.machineryView.cellValues.empty());

  // The player's own inventory screen, opened by a key, stays open through an empty view.
  client::dispatchState().containerScreenOpen = 1;
  deliver(out);
  EXPECT_EQ(s.containerScreenOpen, 1);
  EXPECT_TRUE(drainSent().empty());
}

TEST_F(DispatchTest, DeathClosesTheScreensAndTellsTheServer) {
  client::DispatchState& s = client::dispatchState();
  net::PlayerStatusMessage st;
  st.mask = net::kStatusHealth;
  st.health = 12;
  Bytes out;
  net::writePlayerStatus(st, out);
  deliver(out);
  ASSERT_EQ(recordedCues().size(), 1u);
  EXPECT_EQ(recordedCues()[0].name, "hurt");
  // The cue carries the health lost: 30 at the start less 12 is 18. The drop to 0 below gives 12 -
  // 0 = 12.
  EXPECT_EQ(recordedCues()[0].value, 18u);

  s.containerScreenOpen = 1;
  s.pauseMenuOpen = 1;
  bridge->pauseMenuOpen.set(1);
  st.health = 0;
  net::writePlayerStatus(st, out);
  deliver(out);
  EXPECT_EQ(recordedCues().back().value, 12u);
  EXPECT_EQ(bridge->health.get(), 0);
  EXPECT_EQ(bridge->dead.get(), 1);
  EXPECT_EQ(s.localPlayerDead, 1);
  EXPECT_EQ(s.containerScreenOpen, 0);
  EXPECT_EQ(s.pauseMenuOpen, 0);
  EXPECT_EQ(bridge->pauseMenuOpen.get(), 0);
  EXPECT_EQ(drainSent(), std::vector<uint16_t>{static_cast<uint16_t>(net::ClientMsgId::CloseContainer)});

  st.health = 30;
  net::writePlayerStatus(st, out);
  deliver(out);
  EXPECT_EQ(s.localPlayerDead, 0);
  EXPECT_EQ(bridge->dead.get(), 0);
  EXPECT_TRUE(drainSent().empty());

  // A position with a lower health is a respawn correction, not a hurt.
  recordedCues().clear();
  st.mask = net::kStatusHealth | net::kStatusPosition | net::kStatusFlagB2 | net::kStatusBoots;
  st.health = 20;
  st.position = {300, 80, 40};
  st.flagB2 = true;
  st.bootsItem = 388;
  // A pending push is planted so the check below can show that a new position drops it.
  home().impulsePool.emplace(kLocal, world::Impulse{{1, 0, 0}});
  net::writePlayerStatus(st, out);
  deliver(out);
  EXPECT_TRUE(recordedCues().empty());
  // 300 is past the 256-block width of the region; no region (1, 0, 0) is held, so the player
  // stays in this one with the position unconverted.
  EXPECT_FLOAT_EQ(home().positionPool.get(kLocal).pos.x, 300);
  EXPECT_FALSE(home().impulsePool.has(kLocal));
  EXPECT_EQ(home().flightModePool.get(kLocal).mode, 1u);
  EXPECT_EQ(s.bootsItem, 388);
  EXPECT_EQ(s.serverPositionKnown, 1);
}

TEST_F(DispatchTest, HitsInOneDrainPlayOneCueAndAKillWinsOverThem) {
  world::Region& r = home();
  r.positionPool.emplace(5, world::makePosition(12, 70, 10));
  r.entityTypePool.emplace(5, world::EntityType{world::kEntityPlayer});
  Bytes out;
  net::writeAttackEvent({5, kLocal, 3, world::kAttackHit}, out);
  queue(out);
  net::writeAttackEvent({5, kLocal, 7, world::kAttackHit}, out);
  queue(out);
  // Both hits must wait in the queue for this one drain; deliver() would put them in two separate
  // drains.
  drain();
  ASSERT_EQ(recordedCues().size(), 1u);
  EXPECT_EQ(recordedCues()[0].name, "hit");
  // The cue carries 7, the later hit, and not the sum of 10.
  EXPECT_EQ(recordedCues()[0].value, 7u);
  // The local player's own hit plays at full gain, though the target stands two blocks away.
  EXPECT_EQ(recordedCues()[0].gain, 1.0f);

  recordedCues().clear();
  net::writeAttackEvent({5, kLocal, 3, world::kAttackHit}, out);
  queue(out);
  net::writeEntityDied(5, 1, out);
  queue(out);
  drain();
  EXPECT_EQ(cueNames(), std::vector<std::string>{"kill"});
  EXPECT_TRUE(r.dyingPool.has(5));
  EXPECT_EQ(client::dispatchState().lastHitTarget, 0u);

  // Hits between others sound where the target stands.
  recordedCues().clear();
  // Entity 6 stands on the player's own spot, yet its gain is below 1, as a hit between others
  // goes by the distance to the ear above the feet.
  r.positionPool.emplace(6, world::makePosition(10, 70, 10));
  net::writeAttackEvent({6, 5, 2, world::kAttackHit}, out);
  deliver(out);
  ASSERT_EQ(recordedCues().size(), 1u);
  EXPECT_EQ(recordedCues()[0].value, 2u);
  EXPECT_LT(recordedCues()[0].gain, 1.0f);
}

TEST_F(DispatchTest, KnockbackFromASourceIsCappedAndAPushTiltsTheCamera) {
  // start is the player's velocity before the message and velocity the one expected after it;
  // knocks is the rise of the bridge's counter, push the value left in knockbackPush.
  struct Case {
    uint64_t source;
    core::Vec3 start, impulse, velocity;
    uint32_t knocks, push;
  };
  // Rows with source 9 start at rest and show the limits: x 20 becomes 14, y -100 becomes -60 and
  // y 40 becomes 16. Rows with source 0 end with no horizontal velocity and the larger of the two
  // vertical speeds: 1 and 3 give 3, 8 and 2 give 8. Of these two the last has a horizontal
  // impulse, so it counts one knock and sets the push.
  const Case cases[] = {
      {9, {0, 0, 0}, {20, 5, 0}, {14, 5, 0}, 0, 0},
      {9, {0, 0, 0}, {0, -100, 0}, {0, -60, 0}, 0, 0},
      {9, {0, 0, 0}, {0, 40, 0}, {0, 16, 0}, 0, 0},
      {0, {3, 1, 3}, {0, 3, 0}, {0, 3, 0}, 0, 0},
      {0, {3, 8, 3}, {5, 2, 0}, {0, 8, 0}, 1, 1},
  };
  for (const Case& c : cases) {
    home().velocityPool.get(kLocal).v = c.start;
    client::dispatchState().knockbackPush = 0;
    const uint32_t before = bridge->knockCounter.get();
    Bytes out;
    net::writeKnockback(kLocal, c.source, c.impulse, out);
    deliver(out);
    const core::Vec3 v = home().velocityPool.get(kLocal).v;
    EXPECT_NEAR(v.x, c.velocity.x, 1e-4) << c.impulse.x;
    EXPECT_NEAR(v.y, c.velocity.y, 1e-4) << c.impulse.y;
    EXPECT_NEAR(v.z, c.velocity.z, 1e-4);
    EXPECT_EQ(bridge->knockCounter.get() - before, c.knocks);
    EXPECT_EQ(client::dispatchState().knockbackPush, c.push);
  }
  // Left from the last row: its impulse of 5 along x, the listener's right, gives 0.5, and the
  // same 5 went to the impulse pool instead of the velocity.
  EXPECT_FLOAT_EQ(bridge->knockDirectionX.get(), 0.5f);
  EXPECT_FLOAT_EQ(home().impulsePool.get(kLocal).push.x, 5);

  // Short, or aimed at someone else: nothing moves.
  home().velocityPool.get(kLocal).v = {1, 1, 1};
  Bytes out;
  net::writeKnockback(kLocal, 9, {20, 5, 0}, out);
  // Two bytes fewer make the body too short. This handler drops such a packet without printing the
  // usual line.
  out.resize(out.size() - 2);
  testing::internal::CaptureStderr();
  deliver(out);
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(err.find("Invalid packet!"), std::string::npos);
  net::writeKnockback(kLocal + 1, 9, {20, 5, 0}, out);
  deliver(out);
  EXPECT_FLOAT_EQ(home().velocityPool.get(kLocal).v.x, 1);
}

TEST_F(DispatchTest, RefusedMessagesSayInvalidPacketAndChangeNothing) {
  client::ClientWorld& w = client::clientWorld();
  world::Chunk c;
  c.setUniformBlock(1);
  // Installed directly, so the block set that is cut short has a block to leave alone: (1, 65, 1)
  // lies in chunk (0, 4, 0) and must stay 1.
  client::installChunk({0, 4, 0}, c);
  // The batch decoders name their own refusal; the others say "Invalid packet!".
  struct Case {
    const char* what;
    Bytes bytes;
    const char* line = "Invalid packet!";
  };
  Bytes blockSet;
  net::writeBlockSet({1, 65, 1}, 9, blockSet);
  blockSet.pop_back();  // the block id cut short
  // The bytes read, low first, as the float 0x43C80000. The message has its full length and is
  // refused for its value.
  Bytes time = withId(ServerMsgId::TimeOfDay, {0, 0, 0xC8, 0x43});  // 400 degrees
  Bytes chat;
  net::writeChatLine(1, "bob", "hi", chat);
  chat.resize(chat.size() - 1);
  Bytes entities = entityBatch({recordAt({2, 0, 0}, 7, {1, 70, 1})});
  entities.resize(entities.size() - 3);
  Bytes chunks = withId(ServerMsgId::ChunkBatch, {1, 0, 9, 9});
  Bytes view = withId(ServerMsgId::ContainerView, {36, 0, 9, 0, 0, 0, 0});  // kind 9
  Bytes status;
  net::PlayerStatusMessage st;
  st.mask = net::kStatusHealth | net::kStatusPosition;
  st.health = 3;
  net::writePlayerStatus(st, status);
  // One byte is missing at the end, so neither the health of 3 nor the position may be applied:
  // localHealth stays 30 and x stays 10.
  status.resize(status.size() - 1);
  Bytes tanks = withId(ServerMsgId::TankLevels, {1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 0xFF, 0xFF});
  const Case cases[] = {{"block set", blockSet},   {"time of day", time}, {"chat", chat},
                        {"entity batch", entities, ""}, {"chunk batch", chunks, ""}, {"container view", view},
                        {"player status", status},  {"tank levels", tanks}};
  for (const Case& k : cases) {
    w.pendingUploads.clear();
    testsupport::recordedModEvents().clear();
    testing::internal::CaptureStderr();
    deliver(k.bytes);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find(k.line), std::string::npos) << k.what;
    EXPECT_FALSE(err.empty()) << k.what;
    EXPECT_TRUE(testsupport::recordedModEvents().empty()) << k.what;
    EXPECT_TRUE(w.pendingUploads.empty()) << k.what;
  }
  EXPECT_EQ(world::blockAt(client::clientRegions(), 1, 65, 1), 1);
  EXPECT_FLOAT_EQ(client::clientTimeOfDay(), 210.0f);
  client::ChatLineRecord lines[client::kChatLineQueue];
  EXPECT_EQ(bridge->takeChatLines(lines), 0);
  // A batch record creates its region, so the absence of (2, 0, 0) shows the cut batch was refused
  // before that step.
  EXPECT_EQ(client::clientRegions().find(2, 0, 0), nullptr);
  EXPECT_EQ(client::dispatchState().openContainerKind, 0);
  EXPECT_EQ(client::dispatchState().localHealth, 30);
  EXPECT_FLOAT_EQ(home().positionPool.get(kLocal).pos.x, 10);
  EXPECT_TRUE(client::clientRegions().find(0, 0, 0)->tanks.empty());

  // Unassigned ids and a packet shorter than its id are released without an effect.
  const size_t regions = client::clientRegions().size();
  deliver(withId(static_cast<ServerMsgId>(24), {1, 2, 3}));
  deliver(withId(static_cast<ServerMsgId>(40), {1, 2, 3}));
  testing::internal::CaptureStderr();
  deliver(Bytes{5});
  testing::internal::GetCapturedStderr();
  EXPECT_EQ(client::clientRegions().size(), regions);
  EXPECT_TRUE(testsupport::recordedModEvents().empty());
  EXPECT_TRUE(net::netClient().incomingPackets.empty());
}

TEST_F(DispatchTest, TheLocalPlayerIsNeverRemovedByTheServersNotices) {
  Bytes out;
  net::writeEntityRemoved(kLocal, out);
  deliver(out);
  net::writeEntityDied(kLocal, 1, out);
  deliver(out);
  EXPECT_TRUE(home().positionPool.has(kLocal));
  EXPECT_FALSE(home().dyingPool.has(kLocal));
  // The two notices together raise a single mod event, of kind 12.
  EXPECT_EQ(modKinds(), std::vector<uint32_t>{12});

  home().positionPool.emplace(5, world::makePosition(1, 1, 1));
  net::writeEntityRemoved(5, out);
  deliver(out);
  EXPECT_FALSE(home().positionPool.has(5));
}

TEST_F(DispatchTest, NoticesPlayTheirCuesAndFillTheRegionMaps) {
  home().positionPool.emplace(5, world::makePosition(14, 70, 10));
  Bytes out;
  net::writeEntityBlockEvent(ServerMsgId::BucketFilled, 5, {10, 71, 10}, 7, out);
  deliver(out);
  // The cue's value depends on the block: 0 for block 7, 280 for block 48.
  net::writeEntityBlockEvent(ServerMsgId::BucketFilled, 5, {10, 71, 10}, 48, out);
  deliver(out);
  // Block 48 adds a second cue: this one message gives both place and lavapour.
  net::writeEntityBlockEvent(ServerMsgId::BlockPlaced, 5, {10, 71, 10}, 48, out);
  deliver(out);
  net::writeItemPickedUp(kLocal, out);
  deliver(out);
  // The local player's own dash adds no cue, so six messages end in six cues.
  net::writeEntityEvent(ServerMsgId::EntityDashed, kLocal, out);
  deliver(out);
  net::writeShatterCue(out);
  deliver(out);
  ASSERT_EQ(cueNames(), (std::vector<std::string>{"bucketfill", "bucketfill", "place", "lavapour", "pickup", "shatter"}));
  EXPECT_EQ(recordedCues()[0].value, 0u);
  EXPECT_EQ(recordedCues()[1].value, 280u);
  EXPECT_GT(recordedCues()[2].gain, 0.0f);
  EXPECT_EQ(recordedCues()[4].gain, 1.0f);

  // Digging starts its clock once per block; stopping keeps the record.
  net::writeEntityDigging(5, {3, 4, 5}, out);
  deliver(out);
  const double start = home().diggingPool.get(5).digStart;
  deliver(out);
  // Exact equality is right here, because a second message for the same block must leave digStart
  // untouched.
  EXPECT_EQ(home().diggingPool.get(5).digStart, start);
  net::writeEntityEvent(ServerMsgId::EntityStopDigging, 5, out);
  deliver(out);
  EXPECT_EQ(home().diggingPool.get(5).digging, 0);

  net::writeEntityEvent(ServerMsgId::EntityEating, 5, out);
  deliver(out);
  net::writeEntityEvent(ServerMsgId::EntityEating, kLocal, out);
  deliver(out);
  // Two messages, one entry: the local player's own eating is not recorded here, as the lookup of
  // 5 below confirms.
  EXPECT_EQ(client::dispatchState().eatingEntities.size(), 1u);
  net::writeEntityEvent(ServerMsgId::EntityStopEating, 5, out);
  deliver(out);
  EXPECT_EQ(client::dispatchState().eatingEntities.at(5).flag, 0);

  // Cells of negative coordinates land in the region below, keyed by their local cell.
  world::SignText text;
  std::strcpy(text.lines[0], "hello");
  net::writeSignText({-1, 70, 3}, text, out);
  deliver(out);
  world::Region* west = client::clientRegions().find(-1, 0, 0);
  ASSERT_NE(west, nullptr);
  // x -1 is region -1 and local cell 255, since -1 * 256 + 255 = -1. The sign also created the
  // region, which did not exist before.
  EXPECT_STREQ(west->signs.at(world::cellKey(255, 70, 3)).lines[0], "hello");

  // A level of 0 means no entry: the first message stores one of its two tanks, the second erases
  // it.
  std::vector<net::TankLevel> tanks = {{{2, 70, 2}, 4000}, {{3, 70, 2}, 0}};
  net::writeTankLevels(tanks, 0, 2, out);
  deliver(out);
  EXPECT_EQ(home().tanks.size(), 1u);
  tanks = {{{2, 70, 2}, 0}};
  net::writeTankLevels(tanks, 0, 1, out);
  deliver(out);
  EXPECT_TRUE(home().tanks.empty());

  EXPECT_TRUE(client::clientTimeIsLocal());  // a new session runs on its own clock
  net::writeTimeOfDay(90.0f, out);
  deliver(out);
  EXPECT_FLOAT_EQ(client::clientTimeOfDay(), 90.0f);
  EXPECT_FALSE(client::clientTimeIsLocal());

  const std::vector<net::PlayerListEntry> players = {{1, "bob"}, {2, "eve"}};
  net::writePlayerList(net::kPlayerListReplace, players, out);
  deliver(out);
  // Lowered by hand so that the 1 checked below comes from the removal.
  client::gameState().playerListDirty = 0;
  const std::vector<net::PlayerListEntry> gone = {{1, ""}};
  net::writePlayerList(net::kPlayerListRemove, gone, out);
  deliver(out);
  EXPECT_EQ(client::gameState().playerNames.size(), 1u);
  EXPECT_EQ(client::gameState().playerNames.at(2), "eve");
  EXPECT_EQ(client::gameState().playerListDirty, 1);

  world::WindField wind;
  wind.width = 2, wind.height = 2;
  wind.cells = {3, -2, 0, 0, 1, 1, 2, 2};
  const uint32_t version = bridge->windVersion();
  net::writeWindField(wind, out);
  deliver(out);
  EXPECT_EQ(bridge->windVersion(), version + 1);
  EXPECT_EQ(client::dispatchState().windAge, 0u);
  EXPECT_EQ(client::clientWorld().windField.cells, wind.cells);
}

}  // namespace

namespace {

// Cells, chunks and records the server places beyond the world's regions are dropped:
// they once made a region reference out of nothing.
using testsupport::DispatchTest;

TEST_F(DispatchTest, PlacesBeyondTheWorldAreDropped) {
  // 2^29 blocks; divided by 16 that is chunk 2^25, and by 256 region 2^21.
  const int32_t far = 1 << 29;
  Bytes out;
  world::SignText t;
  net::writeSignText({far, 70, 0}, t, out);
  deliver(out);
  const std::vector<net::TankLevel> tanks = {{{-far, 70, 0}, 10}};
  net::writeTankLevels(tanks, 0, 1, out);
  deliver(out);
  net::writeBlockSet({far, 70, 0}, 1, out);
  deliver(out);
  world::ByteWriter data;
  world::Chunk c;
  c.setUniformBlock(1);
  net::writeChunkBatchEntry(data, {far / 16, 4, 0}, c);
  ASSERT_TRUE(net::writeChunkBatch(1, data.bytes(), out));
  deliver(out);
  // The one region is the player's, made in SetUp: none of the four messages added another.
  EXPECT_EQ(client::clientRegions().size(), 1u);
}

}  // namespace
