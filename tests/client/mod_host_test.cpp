// The mod host against the test mod linked in place of the empty one: events raised by
// the server's messages, ticks with the overlay, the host table's queries, the stop, and
// a mod built for another interface version.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <random>
#include <memory>
#include <string>
#include <vector>

#include "client/mod_host.h"
#include "client/mod_overlay.h"
#include "net/batch_messages.h"
#include "net/machinery_messages.h"
#include "net/server_messages.h"
#include "tests/client/dispatch_fixture.h"
#include "tests/client_mod/test_mod.h"
#include "tests/support/fuzz_replay.h"
#include "tests/support/log_capture.h"

// Drives the client's mod host from both sides: the tests feed it server messages, ticks and
// direct queries, then read what the linked test mod recorded or what the host gave back. A
// delivered message passes through the dispatcher to the mod's event callback, while a tick lets
// the mod fill an overlay that the bridge publishes for a reader to take. The test mod's record
// and the mod descriptor outlive a single test, so they are reset around each use. Overlay
// contents are treated as untrusted numbers, which is why the bounds checks get a table of cases
// and a replay of random bytes through the entry point declared here.
extern "C" int client_mod_overlay_entry(const uint8_t* data, size_t size);

namespace {

using testsupport::testMod;

// Runs each test with a started mod, a bridge and a home region from the dispatch fixture, and
// with the test mod's record emptied on both sides of the test.
class ModHostTest : public testsupport::DispatchTest {
 protected:
  void SetUp() override {
    // The reset has to come before the base set-up, because that set-up starts the mod: resetting
    // afterwards would wipe the recorded start that the tests count on.
    testsupport::resetTestMod();
    DispatchTest::SetUp();  // starts the mod with every event wanted
  }
  void TearDown() override {
    DispatchTest::TearDown();
    // The reset comes last so that anything the mod records while the base tears down does not
    // carry over into the next test.
    testsupport::resetTestMod();
  }
  std::vector<uint8_t> eventKinds() const {
    std::vector<uint8_t> k;
    for (const auto& e : testMod().events) k.push_back(e.kind);
    return k;
  }
  // Gives the region an entity with a position and nothing else, which is enough for the distance
  // query to find it. The coordinates are relative to the region, not to the world.
  void addEntity(uint64_t id, core::Vec3 p, world::Region& r) {
    r.positionPool.emplace(id, world::makePosition(p.x, p.y, p.z));
  }
};

// Builds one message per table row with the kind it should raise first, then delivers them in turn
// to the same client. The rows share state, so order matters: the messages about entity 7 run
// before those that report it dead and removed, and the kick comes last.
TEST_F(ModHostTest, EveryMessageRaisesItsKindAndKind14NeverComes) {
  ASSERT_EQ(testMod().starts, 1);
  home().positionPool.emplace(7, world::makePosition(5, 70, 5));
  struct Case {
    net::Bytes message;
    uint8_t kind;
  };
  std::vector<Case> cases;
  net::Bytes b;
  world::EntityRecord rec;
  rec.regionKey = 0;
  rec.entityId = 7;
  rec.mask = world::kRecordPosition;
  rec.position = {6, 70, 6};
  // Each writer fills the shared buffer and the comma then pushes a copy of it, so the next writer
  // can reuse the buffer without changing the rows already stored.
  net::writeEntityUpdate(rec, b), cases.push_back({b, 0});
  net::writeBlockSet({3, 70, 3}, 5, b), cases.push_back({b, 1});
  net::writeTimeOfDay(90.0f, b), cases.push_back({b, 4});
  net::writeChatLine(0, "ann", "hello", b), cases.push_back({b, 5});
  world::ByteWriter chunks;
  world::Chunk c;
  c.setBlock(1, 2, 3, 4);
  net::writeChunkBatchEntry(chunks, {0, 5, 0}, c);
  net::writeChunkBatch(1, chunks.bytes(), b), cases.push_back({b, 6});
  net::PlayerStatusMessage st;
  st.mask = net::kStatusHealth;
  st.health = 25;
  net::writePlayerStatus(st, b), cases.push_back({b, 7});
  net::writeAttackEvent({7, kLocal, 3, 1}, b), cases.push_back({b, 8});
  net::writePlayerList(0, std::vector<net::PlayerListEntry>{{7, "ann"}}, b), cases.push_back({b, 9});
  net::writeEntityHurt(7, b), cases.push_back({b, 11});
  net::writeRidingState(0, 0, b), cases.push_back({b, 13});
  world::SignText sign{};
  net::writeSignText({1, 70, 1}, sign, b), cases.push_back({b, 15});
  world::WindField wind;
  wind.width = wind.height = 2;
  // A field of 2 by 2 has four cells, and eight values make two for each cell.
  wind.cells.assign(8, 0);
  net::writeWindField(wind, b), cases.push_back({b, 16});
  net::writeMetalList(std::vector<net::MetalEntry>{{1, 2, 0}}, b), cases.push_back({b, 17});
  net::writeEntityDied(7, 1, b), cases.push_back({b, 12});
  net::writeEntityRemoved(7, b), cases.push_back({b, 2});
  net::writeKickNotice("bye", b), cases.push_back({b, 10});
  for (const Case& k : cases) {
    // Emptied for each row so that the front event is the first one this message raised. Only the
    // front is compared with the expected kind, as a message may raise more events after it.
    testMod().events.clear();
    const uint64_t before = client::modEventSequence();
    deliver(k.message);
    ASSERT_FALSE(testMod().events.empty()) << int(k.kind);
    EXPECT_EQ(testMod().events.front().kind, k.kind);
    // The sequence counts the packet being handled.
    EXPECT_EQ(testMod().events.front().sequence, before + 1) << int(k.kind);
    for (const auto& e : testMod().events) EXPECT_NE(e.kind, 14);
  }
}

// What each kind's payload says, copied out while the event runs (its pointers die after).
TEST_F(ModHostTest, EachEventCarriesItsPayload) {
  home().positionPool.emplace(7, world::makePosition(5, 70, 5));
  std::vector<std::string> seen;
  // Mod strings carry a length, so the copy is built from pointer and length and does not look for
  // a terminating zero.
  auto str = [](const ModString& s) { return std::string(s.text, size_t(s.length)); };
  // Turns each event into one line of text while its payload is still readable, so that a row can
  // state its expectation as plain strings. A null payload ends only this callback; the line is
  // then absent and the comparison below fails too.
  testMod().onEvent = [&](const ModHostApi*, const ModEvent* e) {
    ASSERT_NE(e->payload, nullptr) << int(e->kind);
    char line[256] = {};
    switch (e->kind) {
      case 1: {
        const auto& p = *static_cast<const ModBlockEvent*>(e->payload);
        std::snprintf(line, sizeof line, "block %d %d %d %u %u/%u", p.x, p.y, p.z, p.block, e->index, e->count);
        break;
      }
      case 2:
      case 11:
        std::snprintf(line, sizeof line, "id %u %llu", e->kind,
                      (unsigned long long)static_cast<const ModEntityIdEvent*>(e->payload)->id);
        break;
      case 3: {
        const auto& p = *static_cast<const ModContainerEvent*>(e->payload);
        // Slot 0 and slot 2 are read without checking the slot count, so a container row needs at
        // least three slots.
        std::snprintf(line, sizeof line, "container %u %u %llu %u %u %u", p.kind, p.split, (unsigned long long)p.slotCount,
                      p.slots[0], p.slots[2], p.held);
        break;
      }
      case 4:
        std::snprintf(line, sizeof line, "time %.1f", double(static_cast<const ModTimeEvent*>(e->payload)->timeOfDay));
        break;
      case 5: {
        const auto& p = *static_cast<const ModChatEvent*>(e->payload);
        std::snprintf(line, sizeof line, "chat %s %s %u", str(p.name).c_str(), str(p.text).c_str(), p.kind);
        break;
      }
      case 6: {
        const auto& p = *static_cast<const ModChunkBatchEvent*>(e->payload);
        // Positions are a flat run of numbers, three for each chunk, so indices 0 to 2 are the
        // first chunk's x, y and z.
        std::snprintf(line, sizeof line, "chunks %llu %d %d %d", (unsigned long long)p.count, p.positions[0],
                      p.positions[1], p.positions[2]);
        break;
      }
      case 7:
        std::snprintf(line, sizeof line, "player %d", static_cast<const ModPlayerRecord*>(e->payload)->health);
        break;
      case 8: {
        const auto& p = *static_cast<const ModAttackEvent*>(e->payload);
        std::snprintf(line, sizeof line, "attack %llu %llu %u %u", (unsigned long long)p.target,
                      (unsigned long long)p.attacker, p.amount, p.kind);
        break;
      }
      case 9: {
        const auto& p = *static_cast<const ModPlayerListEvent*>(e->payload);
        // Reads the second entry, to show that entries after the first are laid out correctly, so
        // a list row needs at least two players. The name is printed by its length.
        std::snprintf(line, sizeof line, "list %u %llu %llu %.*s", p.mode, (unsigned long long)p.count,
                      (unsigned long long)p.entries[1].id, int(p.entries[1].nameLength), p.entries[1].name);
        break;
      }
      case 10:
        std::snprintf(line, sizeof line, "kick %s", str(static_cast<const ModKickEvent*>(e->payload)->reason).c_str());
        break;
      case 12: {
        const auto& p = *static_cast<const ModEntityDiedEvent*>(e->payload);
        std::snprintf(line, sizeof line, "died %llu %u", (unsigned long long)p.id, p.flag);
        break;
      }
      case 13: {
        const auto& p = *static_cast<const ModRidingEvent*>(e->payload);
        std::snprintf(line, sizeof line, "riding %llu %u", (unsigned long long)p.vehicle, p.seat);
        break;
      }
      case 15: {
        const auto& p = *static_cast<const ModSignEvent*>(e->payload);
        std::snprintf(line, sizeof line, "sign %d %d %d %s|%s|%s|%s", p.x, p.y, p.z, str(p.lines[0]).c_str(),
                      str(p.lines[1]).c_str(), str(p.lines[2]).c_str(), str(p.lines[3]).c_str());
        break;
      }
      case 16:
        std::snprintf(line, sizeof line, "wind %u", static_cast<const ModWindEvent*>(e->payload)->leadingByte);
        break;
      case 17: {
        const auto& p = *static_cast<const ModMetalListEvent*>(e->payload);
        std::snprintf(line, sizeof line, "metals %u %llu %u %u %u", p.tag, (unsigned long long)p.count,
                      p.entries[0].colour, p.entries[0].value, p.entries[0].flag);
        break;
      }
      default:
        // Kinds without a case, such as 0, add no line, so the comparison ignores them.
        return;
    }
    seen.push_back(line);
  };
  struct Case {
    net::Bytes message;
    std::vector<std::string> want;
  };
  std::vector<Case> cases;
  net::Bytes b;
  net::writeBlockSet({3, 70, -3}, 5, b), cases.push_back({b, {"block 3 70 -3 5 0/1"}});
  {
    // One batch message raises one event per record, in record order. With two records the index
    // and count read 0/2 and 1/2, where the single block set above reads 0/1.
    world::ByteWriter records;
    net::writeBlockBatchRecord(records, {1, 71, 2}, 4);
    net::writeBlockBatchRecord(records, {1, 72, 2}, 0);
    net::writeBlockBatch(2, records.bytes(), b);
    cases.push_back({b, {"block 1 71 2 4 0/2", "block 1 72 2 0 1/2"}});
  }
  net::writeEntityRemoved(7, b), cases.push_back({b, {"id 2 7"}});
  // Only entity 7 was given a position by this test, yet a hurt message for id 9 is still expected
  // to reach the mod with its id. The riding row below does the same with vehicle 44.
  net::writeEntityHurt(9, b), cases.push_back({b, {"id 11 9"}});
  {
    net::ContainerView v;
    v.kind = 1;
    v.split = 2;
    v.sentPrefix = 2;
    // 2 + 36 + 4 gives the 42 slots that the expected line reports.
    v.slotCount = 2 + 36 + 4;
    v.slots.assign(v.slotCount, {});
    v.slots[0] = {271, 3, 0};
    v.slots[2] = {300, 5, 0};
    v.cursor = {12, 1, 0};
    net::writeContainerView(v, b);
    // A slot reaches the mod as one number, with the item in the low 16 bits and the amount above
    // them: item 271 with amount 3 is 271 + 3 * 65536 = 196879. The held stack is packed the same
    // way, so item 12 with amount 1 is 65548.
    cases.push_back({b, {"container 1 2 42 " + std::to_string(271 + 3 * 65536) + " " + std::to_string(300 + 5 * 65536) +
                             " " + std::to_string(12 + 65536)}});
  }
  net::writeTimeOfDay(90.5f, b), cases.push_back({b, {"time 90.5"}});
  net::writeChatLine(1, "ann", "hello there", b), cases.push_back({b, {"chat ann hello there 1"}});
  {
    world::ByteWriter chunks;
    world::Chunk c;
    c.setBlock(1, 2, 3, 4);
    net::writeChunkBatchEntry(chunks, {0, 5, -1}, c);
    net::writeChunkBatch(1, chunks.bytes(), b);
    cases.push_back({b, {"chunks 1 0 5 -1"}});
  }
  net::PlayerStatusMessage st;
  st.mask = net::kStatusHealth;
  st.health = 25;
  net::writePlayerStatus(st, b), cases.push_back({b, {"player 25"}});
  net::writeAttackEvent({7, kLocal, 3, 1}, b), cases.push_back({b, {"attack 7 100 3 1"}});
  net::writePlayerList(0, std::vector<net::PlayerListEntry>{{7, "ann"}, {8, "bob"}}, b);
  cases.push_back({b, {"list 0 2 8 bob"}});
  net::writeKickNotice("bye now", b), cases.push_back({b, {"kick bye now"}});
  net::writeEntityDied(7, 1, b), cases.push_back({b, {"died 7 1"}});
  net::writeRidingState(44, 1, b), cases.push_back({b, {"riding 44 1"}});
  world::SignText sign{};
  std::strcpy(sign.lines[0], "top");
  std::strcpy(sign.lines[3], "12345678901234567890");  // a full line: no zero inside it
  net::writeSignText({1, 70, 1}, sign, b), cases.push_back({b, {"sign 1 70 1 top|||12345678901234567890"}});
  world::WindField wind;
  wind.width = wind.height = 2;
  wind.cells.assign(8, 0);
  net::writeWindField(wind, b), cases.push_back({b, {"wind 0"}});
  // The expected line is the payload's tag 72, a count of 1, then colour 1, value 2 and flag 1.
  // The 10 in the message does not reach the mod as 10.
  net::writeMetalList(std::vector<net::MetalEntry>{{10, 2, 1}}, b), cases.push_back({b, {"metals 72 1 1 2 1"}});
  for (const Case& k : cases) {
    // The callback appends to this list for as long as the test runs, so it is emptied before each
    // delivery. Comparing whole lists catches extra events and wrong order as well as wrong text.
    seen.clear();
    deliver(k.message);
    EXPECT_EQ(seen, k.want);
  }
}

// The record sent with an entity event combines the message with what the region's pools already
// hold: height and held item come from the update, while the body kind comes from the type stored
// beforehand. The height must read 71 and not the old 70, so the event has to show the entity
// after the update.
TEST_F(ModHostTest, EntityEventsCarryTheEntityRecord) {
  home().positionPool.emplace(7, world::makePosition(5, 70, 5));
  home().entityTypePool.emplace(7, world::EntityType{10});
  ModEntityRecord seen{};
  testMod().onEvent = [&](const ModHostApi*, const ModEvent* e) {
    if (e->kind == 0) std::memcpy(&seen, e->payload, sizeof seen);
  };
  world::EntityRecord rec;
  rec.regionKey = 0;
  rec.entityId = 7;
  rec.mask = world::kRecordPosition | world::kRecordHeldItem;
  rec.position = {6, 71, 6};
  rec.heldItem = 296;
  net::Bytes b;
  net::writeEntityUpdate(rec, b);
  deliver(b);
  EXPECT_EQ(seen.id, 7u);
  EXPECT_FLOAT_EQ(seen.y, 71.0f);
  EXPECT_EQ(seen.bodyKind, 1);  // 10 reads as 1
  EXPECT_EQ(seen.heldItem, 296);
  EXPECT_TRUE(seen.mask & MOD_ENTITY_HELD);
  EXPECT_FALSE(seen.flags & MOD_FLAG_DYING);
  // Adding the entity to the dying pool is enough to turn the flag on at the next query, with no
  // message in between, because the query reads the pools afresh.
  home().dyingPool.emplace(7, world::Dying{1.0});
  ASSERT_TRUE(client::modGetEntity(bridge.get(), 7, &seen));
  EXPECT_TRUE(seen.flags & MOD_FLAG_DYING);
}

TEST_F(ModHostTest, TicksCountFromZeroAndTheOverlayIsPublished) {
  testMod().onTick = [](const ModHostApi*, const ModTick*, ModOverlay* o) {
    EXPECT_EQ(o->count, 0u);  // cleared before every tick
    o->count = 128;
    for (int i = 0; i < 128; ++i) {
      ModOverlayPrimitive& p = o->primitives[i];
      p = {};
      // The remainders keep the kind within 0 to 2 and the anchor within 0 to 8, the accepted
      // ranges, so that all 128 primitives should count as drawable below.
      p.kind = static_cast<uint8_t>(i % 3);
      p.anchor = static_cast<uint8_t>(i % 9);
      p.size = 12;
      p.colour = 0xff00ff00u;
      // Each primitive gets its own 8 bytes of text; the last starts at 127 * 8 = 1016 and ends at
      // 1024, well inside the text area.
      p.textOffset = static_cast<uint32_t>(i * 8);
      p.textLength = 8;
    }
    std::memset(o->text, 'a', sizeof o->text);
    // A non-zero mark in the tail, so that the check after the stop can tell a cleared overlay
    // from the one drawn here.
    o->tail[0] = 9;
  };
  for (int i = 0; i < 3; ++i) client::modTick(*bridge);
  ASSERT_EQ(testMod().ticks.size(), 3u);
  for (uint64_t i = 0; i < 3; ++i) {
    EXPECT_EQ(testMod().ticks[i].number, i);
    // The length is a float widened to double. Comparing with 1.0 / 30 in double would fail, as
    // the two differ after about eight digits.
    EXPECT_DOUBLE_EQ(testMod().ticks[i].length, static_cast<double>(0.033333335f));
  }
  auto out = std::make_unique<client::ModOverlay>();
  // Passed to both takes, so the second one succeeds only if something newer than the last tick's
  // overlay has been published.
  uint32_t seen = 0;
  ASSERT_TRUE(bridge->takeModOverlay(*out, seen));
  EXPECT_EQ(client::modOverlayCount(*out), 128u);
  uint32_t drawable = 0;
  for (uint32_t i = 0; i < 128; ++i) drawable += client::modOverlayPrimitive(*out, i) != nullptr;
  EXPECT_EQ(drawable, 128u);
  EXPECT_EQ(client::modOverlayText(*out, out->primitives[0]), "aaaaaaaa");

  // Stopping has to publish an empty overlay of its own; without it the reader would keep the 128
  // primitives of the last tick on screen.
  client::modStop(*bridge, 1);
  EXPECT_EQ(testMod().stops, 1);
  EXPECT_EQ(testMod().lastStopReason, 1u);
  ASSERT_TRUE(bridge->takeModOverlay(*out, seen));
  EXPECT_EQ(out->count, 0u);
  EXPECT_EQ(out->tail[0], 0);
  // Stopped: no tick, no event, and no second stop.
  client::modTick(*bridge);
  client::raiseModEvent(1);
  client::modStop(*bridge, 0);
  EXPECT_EQ(testMod().ticks.size(), 3u);
  EXPECT_EQ(testMod().stops, 1);
}

// Checks each primitive on its own, so one bad entry does not hide its neighbours. The table fixes
// the edges: kinds end at 2 and anchors at 8, text needs 1 to 256 bytes that end within the 8192
// of the text area, and coordinates must be finite.
TEST_F(ModHostTest, OverlayPrimitivesOutsideTheirBoundsAreSkipped) {
  auto o = std::make_unique<client::ModOverlay>();
  std::memset(o.get(), 0, sizeof *o);
  o->count = 1000;  // more than there are slots
  struct Case {
    uint8_t kind, anchor;
    uint32_t offset, length;
    float x;
    bool drawn;
  };
  // 8192 - 256 plus 256 ends exactly at the limit and is drawn, while 8000 + 193 = 8193 is one too
  // many. 0xFFFFFF00 + 256 wraps to 0 in 32 bits, so a plain sum would let it pass. Text bounds
  // apply to kind 0 only, which is why kind 1 with a huge offset is still drawn.
  const Case cases[] = {
      {0, 0, 0, 1, 0, true},         {0, 8, 8192 - 256, 256, 0, true}, {0, 0, 0, 0, 0, false},
      {0, 0, 0, 257, 0, false},      {0, 0, 8000, 193, 0, false},      {0, 0, 0xFFFFFF00u, 256, 0, false},
      {0, 9, 0, 4, 0, false},        {3, 0, 0, 0, 0, false},           {1, 4, 0xFFFFFFFFu, 0, 0, true},
      {2, 0, 0, 0, NAN, false},      {1, 0, 0, 0, INFINITY, false},
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    ModOverlayPrimitive& p = o->primitives[i];
    p.kind = cases[i].kind;
    p.anchor = cases[i].anchor;
    p.textOffset = cases[i].offset;
    p.textLength = cases[i].length;
    p.x = cases[i].x;
  }
  // The count of 1000 is cut to the 128 slots that exist, and index 128, the first past the end,
  // gives null.
  EXPECT_EQ(client::modOverlayCount(*o), 128u);
  EXPECT_EQ(client::modOverlayPrimitive(*o, 128), nullptr);
  for (size_t i = 0; i < std::size(cases); ++i) {
    const ModOverlayPrimitive* p = client::modOverlayPrimitive(*o, static_cast<uint32_t>(i));
    EXPECT_EQ(p != nullptr, cases[i].drawn) << i;
    if (p && p->kind == 0) {
      EXPECT_EQ(client::modOverlayText(*o, *p).size(), p->textLength);
    }
  }
}

// Candidates come from more than one region and are compared by their distance in the world.
// Entity 30 is added before 20 at the same distance, so the expected order shows that the lower id
// breaks the tie and not the order of insertion.
TEST_F(ModHostTest, EntitiesNearAreSortedByDistanceThenIdWithTheMoreBit) {
  world::Region& east = client::getOrCreateRegion(1, 0, 0);
  addEntity(30, {12, 70, 10}, home());   // 2 away
  addEntity(20, {8, 70, 10}, home());    // 2 away, lower id
  addEntity(40, {10, 71, 10}, home());   // 1 away
  addEntity(50, {-246, 70, 10}, east);   // world x 10: 0 away, from another region
  addEntity(60, {40, 70, 10}, home());   // 30 away: outside the radius
  // The first three numbers are the region and the last three the position inside it. The result
  // of 4 below also shows that the local player, at distance 0, is left out.
  const ModPosition centre{0, 0, 0, 10, 70, 10};  // the local player stands here too
  ModEntityRecord out[8];
  uint64_t r = client::modGetEntitiesNear(bridge.get(), &centre, 5.0f, out, 8);
  ASSERT_EQ(r, 4u);
  EXPECT_EQ(out[0].id, 50u);
  EXPECT_EQ(out[0].regionX, 1);
  EXPECT_EQ(out[1].id, 40u);
  EXPECT_EQ(out[2].id, 20u);
  EXPECT_EQ(out[3].id, 30u);
  // With room for 2 of the 4 matches, the nearest two are kept. The low 32 bits hold the number
  // written and bit 32 says that more were found, so the whole result must not be used as a count
  // without masking.
  r = client::modGetEntitiesNear(bridge.get(), &centre, 5.0f, out, 2);
  EXPECT_EQ(r & 0xFFFFFFFFu, 2u);
  EXPECT_EQ(r >> 32, 1u);
  EXPECT_EQ(out[1].id, 40u);
  EXPECT_EQ(client::modGetEntitiesNear(bridge.get(), &centre, 5.0f, out, 4), 4u);  // exactly full: no more bit
}

// Each query returns false when it has nothing to report, and the checks on the block and the wind
// show that the caller's output is then left as it was. Once the state is supplied, the same call
// succeeds.
TEST_F(ModHostTest, QueriesReportWhatIsMissing) {
  ModPlayerRecord p{};
  ASSERT_TRUE(client::modGetLocalPlayer(bridge.get(), &p));
  EXPECT_EQ(p.id, kLocal);
  EXPECT_EQ(p.maxHealth, 30);
  EXPECT_EQ(p.health, 30);
  EXPECT_EQ(p.feetChunkPresent, 0);
  // An unplaced local player makes the query fail even though its entity still exists; the mark is
  // put back because later checks need the player.
  client::gameState().localPlayerPlaced = 0;
  EXPECT_FALSE(client::modGetLocalPlayer(bridge.get(), &p));
  client::gameState().localPlayerPlaced = 1;

  ModBlockRecord b{};
  b.id = 77;
  EXPECT_FALSE(client::modGetBlock(bridge.get(), 1, 70, 1, &b));
  EXPECT_EQ(b.id, 77);  // left alone
  world::Chunk c;
  c.setBlock(1, 6, 1, 3);
  // Chunks are 16 blocks high, so chunk 4 covers heights 64 to 79 and world height 70 is row 6
  // inside it. The same chunk lies under the local player, which is why the feet flag turns to 1
  // below.
  client::installChunk({0, 4, 0}, c);
  ASSERT_TRUE(client::modGetBlock(bridge.get(), 1, 70, 1, &b));
  EXPECT_EQ(b.id, 3);
  EXPECT_EQ(b.present, 1);
  ASSERT_TRUE(client::modGetLocalPlayer(bridge.get(), &p));
  EXPECT_EQ(p.feetChunkPresent, 1);

  float wind[3] = {5, 5, 5};
  const ModPosition at{0, 0, 0, 1, 70, 1};
  EXPECT_FALSE(client::modGetWind(bridge.get(), &at, wind));  // no wind field yet
  EXPECT_EQ(wind[0], 5);
  // Setting the age alone makes the wind query succeed. No field was delivered, so the answer is
  // calm air, and the 5 in the output is overwritten with 0.
  client::dispatchState().windAge = 10;
  EXPECT_TRUE(client::modGetWind(bridge.get(), &at, wind));
  EXPECT_EQ(wind[1], 0);

  ModEntityRecord e{};
  EXPECT_FALSE(client::modGetEntity(bridge.get(), 999, &e));
  EXPECT_TRUE(client::modGetEntity(bridge.get(), kLocal, &e));

  testing::internal::CaptureStdout();
  // The length of 5 cuts the text to its first word, so the log goes by the length given and not
  // by the terminating zero.
  client::modLog(bridge.get(), 5, "hello world");
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "mod: hello\n");
}

TEST_F(ModHostTest, TheLinkedModStartsOnceAndStopsForADisconnection) {
  // The fixture started the mod; a second start changes nothing.
  client::modStart(*bridge);
  EXPECT_EQ(testMod().starts, 1);
  ASSERT_NE(testMod().api, nullptr);
  // The context in the table is the bridge itself, the same pointer the tests pass as first
  // argument to the query functions.
  EXPECT_EQ(testMod().api->context, bridge.get());
  EXPECT_NE(bridge->modStartTime.get(), 0u);
  client::modStop(*bridge, 0);
  EXPECT_EQ(testMod().lastStopReason, 0u);
}

// Runs without the fixture, because that would start the mod before the descriptor could be
// changed. The mod asks for API 2 with every event and the scene flag; after the refusal all three
// must read zero, and the start, tick, event and stop that follow must not reach it.
TEST(ModHostVersion, AModForAnotherVersionIsDisabledWithItsLogLine) {
  testsupport::resetTestMod();
  client::setModDescribeForTests(nullptr);  // the linked test mod describes itself
  testMod().descriptor = {2, ~0ull, 1};
  testsupport::LogCapture log;
  client::describeMod();
  EXPECT_EQ(testMod().describes, 1);
  EXPECT_TRUE(log.contains("mod: built against API 2, client has 1, mod disabled"));
  EXPECT_EQ(client::modDescriptor().api, 0u);
  EXPECT_EQ(client::modDescriptor().eventMask, 0u);
  EXPECT_EQ(client::modDescriptor().sceneFlag, 0);
  auto bridge = std::make_unique<client::RenderBridge>();
  client::modStart(*bridge);
  client::modTick(*bridge);
  client::raiseModEvent(1);
  client::modStop(*bridge, 1);
  EXPECT_EQ(testMod().starts, 0);
  EXPECT_TRUE(testMod().ticks.empty());
  EXPECT_TRUE(testMod().events.empty());
  EXPECT_EQ(testMod().stops, 0);
  testsupport::resetTestMod();
  // The descriptor is shared by the whole process, so the mod is described again after the reset;
  // otherwise tests that run later would find it disabled.
  client::describeMod();
}

// Feeds 200 random overlays to the entry point, with a fixed seed so that a failing round can be
// repeated. There are no expectations here: a round passes when the replay comes back without
// trouble.
TEST(ModOverlayFuzz, SeedReplay) {
  testsupport::SilencedStderr quiet;
  std::mt19937 rng(1234);
  std::vector<uint8_t> input(sizeof(client::ModOverlay));
  for (int round = 0; round < 200; ++round) {
    for (auto& b : input) b = static_cast<uint8_t>(rng());
    // Small counts and kinds make some primitives pass the checks.
    input[0] = static_cast<uint8_t>(rng() % 140);
    // With the upper three bytes zero the little-endian count is 0 to 139, so some rounds claim
    // more than the 128 slots.
    input[1] = input[2] = input[3] = 0;
    for (int i = 0; i < 128; ++i) {
      uint8_t* p = input.data() + 8 + i * 36;
      // Leaves one value just outside each accepted range, kind 3 and anchor 9, so that both the
      // accepting and the refusing paths are taken.
      p[0] %= 4, p[1] %= 10;
      // Random bytes can form infinities or NaN, which are refused, so about half the slots get
      // zeros here instead.
      if (rng() % 2) std::memset(p + 4, 0, 20);
      if (rng() % 2) p[31] = p[30] = 0, p[35] = p[34] = p[33] = 0;
    }
    // Every fourth round is cut to a random length, possibly zero, that is always shorter than a
    // full overlay, so that incomplete input is tried too.
    const size_t cut = round % 4 == 0 ? rng() % input.size() : input.size();
    testsupport::replayExact(&client_mod_overlay_entry, std::vector<uint8_t>(input.begin(), input.begin() + cut));
  }
}

}  // namespace
