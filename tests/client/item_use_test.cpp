// What the right button does with the held item, through the scripted session: what is
// sent, what the client predicts in its own world and inventory, and what is refused.

#include <gtest/gtest.h>

#include "client/dispatch_state.h"
#include "client/item_use.h"
#include "net/client_messages.h"
#include "net/message_ids.h"
#include "sim/fire.h"
#include "tests/support/client_session.h"
#include "tests/support/fake_clock.h"

namespace {

using net::ClientMsgId;

class ItemUse : public testsupport::ClientSession {
 protected:
  void SetUp() override {
    client::resetBlockActions();
    ClientSession::SetUp();
  }
  void TearDown() override {
    releaseButton(client::kButtonRight);
    ClientSession::TearDown();
    client::resetBlockActions();
  }
  // One right click: pressed for one iteration, released for the next.
  void click() {
    holdButton(client::kButtonRight);
    iterate(1);
    releaseButton(client::kButtonRight);
    iterate(1);
  }
  size_t cueCount(const std::string& name) const {
    size_t n = 0;
    for (const auto& c : cues) n += c.name == name;
    return n;
  }
  // The action messages, without the tick's sneak and hotbar reports.
  std::vector<uint16_t> itemActions() const {
    std::vector<uint16_t> ids;
    for (uint16_t id : actionIds())
      if (id != idOf(ClientMsgId::StartSneaking) && id != idOf(ClientMsgId::StopSneaking) &&
          id != idOf(ClientMsgId::SelectHotbarSlot))
        ids.push_back(id);
    return ids;
  }
  static world::PlaceBlock lastPlace(const std::vector<testsupport::SentMessage>& sent) {
    world::PlaceBlock p;
    for (const auto& m : sent) {
      if (m.id != static_cast<uint16_t>(ClientMsgId::PlaceBlock)) continue;
      world::ByteReader r = m.body();
      net::readPlaceBlock(r, p);
    }
    return p;
  }
  testsupport::FakeClock clock;
};

// The player stands at (10.5, 65, 10.5) on grass (y 64), eye at 66.7, slot 0 selected.
struct Case {
  const char* what;
  uint16_t item, count;
  bool sneak;
  std::vector<std::pair<core::IVec3, uint16_t>> world;  // blocks set before the click
  core::Vec3 aim;
  std::vector<uint16_t> sent;                            // action messages, in order
  std::vector<std::pair<core::IVec3, uint16_t>> after;  // predicted blocks
  world::ItemSlot slot0;                                 // slot 0 afterwards
};

TEST_F(ItemUse, EachHeldItemSendsPredictsOrRefuses) {
  const uint16_t U = idOf(ClientMsgId::UseBlock), P = idOf(ClientMsgId::PlaceBlock),
                 E = idOf(ClientMsgId::EquipArmor), S = idOf(ClientMsgId::StartUsingItem),
                 T = idOf(ClientMsgId::StopUsingItem);
  const core::Vec3 wall{13.0f, 66.5f, 10.5f};  // the -x face of (13, 66, 10)
  const core::Vec3 floor{12.5f, 65.0f, 10.5f};  // the top of the grass at (12, 64, 10)
  const std::vector<Case> cases = {
      {"bread at a stone wall with full health", 395, 5, false, {{{13, 66, 10}, 1}}, wall, {}, {}, {395, 5, 0}},
      {"bread at a chest uses the chest", 395, 5, false, {{{13, 66, 10}, 8}}, wall, {U}, {}, {395, 5, 0}},
      {"an empty bucket on a water source", 279, 2, false, {{{12, 64, 10}, 5}}, floor, {U}, {{{12, 64, 10}, 0}},
       {279, 1, 0}},
      {"an empty bucket on flowing water fills nothing", 279, 1, false, {{{12, 64, 10}, 41}}, floor, {}, {{{12, 64, 10}, 41}},
       {279, 1, 0}},
      {"a water bucket against a wall", 281, 3, false, {{{13, 66, 10}, 1}}, wall, {P}, {{{12, 66, 10}, 5}},
       {279, 1, 0}},
      {"a lava bucket against a wall", 280, 1, false, {{{13, 66, 10}, 1}}, wall, {P}, {{{12, 66, 10}, 48}},
       {279, 1, 0}},
      {"a hoe on grass", 291, 1, false, {}, floor, {U}, {{{12, 64, 10}, 95}}, {291, 1, 0}},
      {"a hoe on dirt under a flower", 291, 1, false, {{{12, 64, 10}, 3}, {{12, 65, 10}, 85}}, floor, {},
       {{{12, 64, 10}, 3}}, {291, 1, 0}},
      {"a boat on the floor goes on top", 278, 1, false, {}, floor, {P}, {{{12, 65, 10}, 0}}, {278, 1, 0}},
      {"armour at a stone wall", 350, 1, false, {{{13, 66, 10}, 1}}, wall, {E}, {}, {350, 1, 0}},
      {"armour at a chest uses the chest", 350, 1, false, {{{13, 66, 10}, 8}}, wall, {U}, {}, {350, 1, 0}},
      {"armour at a chest while sneaking", 350, 1, true, {{{13, 66, 10}, 8}}, wall, {E}, {}, {350, 1, 0}},
      {"an item at the crafting table", 266, 4, false, {{{13, 66, 10}, 13}}, wall, {U}, {}, {266, 4, 0}},
      {"the empty hand on a lava tank", 0, 0, false, {{{13, 66, 10}, 158}}, wall, {}, {}, {0, 0, 0}},
      {"a bucket on a lava tank", 279, 1, false, {{{13, 66, 10}, 158}}, wall, {U}, {}, {279, 1, 0}},
  };
  (void)S, (void)T;
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    TearDown();
    SetUp();
    for (const auto& [at, id] : k.world) setBlock(at, id);
    give(0, k.item, k.count);
    select(0);
    if (k.sneak) hold(client::kKeyLeftShift);
    lookAt(k.aim);
    sent.clear();
    click();
    EXPECT_EQ(itemActions(), k.sent);
    for (const auto& [at, id] : k.after) EXPECT_EQ(block(at), id) << at.x << "," << at.y << "," << at.z;
    EXPECT_EQ(inventory().slots[0].item, k.slot0.item);
    EXPECT_EQ(inventory().slots[0].count, k.slot0.count);
  }
}

TEST_F(ItemUse, BucketsPredictTheFilledItemAndTheirCues) {
  setBlock({12, 64, 10}, 48);
  give(0, 279, 1);
  select(0);
  lookAt({12.5f, 65.0f, 10.5f});
  click();
  EXPECT_EQ(block({12, 64, 10}), 0);
  // The one bucket is taken and the filled one lands in the first free slot: the same.
  EXPECT_EQ(inventory().slots[0].item, 280);
  EXPECT_EQ(cueCount("bucketfill"), 1u);
  setBlock({13, 66, 10}, 1);
  lookAt({13.0f, 66.5f, 10.5f});
  click();
  EXPECT_EQ(block({12, 66, 10}), 48);
  EXPECT_EQ(cueCount("lavapour"), 1u);
  EXPECT_EQ(inventory().slots[0].item, 279);
}

TEST_F(ItemUse, EatingStartsOnceAndStopsOnRelease) {
  setBlock({13, 66, 10}, 1);
  give(0, 395, 5);
  give(1, 277, 5);
  select(0);
  lookAt({13.0f, 66.5f, 10.5f});
  client::dispatchState().localHealth = 29;
  holdButton(client::kButtonRight);
  for (int i = 0; i < 20; ++i) iterate(1);
  EXPECT_EQ(itemActions(), (std::vector<uint16_t>{idOf(ClientMsgId::StartUsingItem)}));
  EXPECT_NE(bridge->eatingSince.get(), 0u);
  EXPECT_EQ(count(ClientMsgId::PlaceBlock), 0u);  // eating holds the block actions back
  sent.clear();
  select(1);  // switching to other food: stop and start in the same iteration
  iterate(1);
  EXPECT_EQ(itemActions(), (std::vector<uint16_t>{idOf(ClientMsgId::StopUsingItem), idOf(ClientMsgId::StartUsingItem)}));
  sent.clear();
  releaseButton(client::kButtonRight);
  iterate(1);
  EXPECT_EQ(itemActions(), (std::vector<uint16_t>{idOf(ClientMsgId::StopUsingItem)}));
  EXPECT_EQ(bridge->eatingSince.get(), 0u);
  EXPECT_EQ(client::itemUseState().usingSlot, -1);
  // While the connection is down nothing is reported and the state stays.
  net::netClient().disconnected.store(1);
  sent.clear();
  holdButton(client::kButtonRight);
  iterate(1);
  EXPECT_TRUE(itemActions().empty());
  EXPECT_EQ(client::itemUseState().localEating, 0);
  net::netClient().disconnected.store(0);
}

// The bridge's use start time drives the held item's eating motion on the main thread:
// stamped on the program's steady clock when eating starts, kept while it lasts,
// restamped when the hand moves to other food, and 0 however eating ends.
TEST_F(ItemUse, TheUseStartTimeFollowsEating) {
  setBlock({13, 66, 10}, 1);
  lookAt({13.0f, 66.5f, 10.5f});
  struct Case {
    const char* name;
    std::function<void()> end;
  };
  const Case ends[] = {
      {"button released", [&] { releaseButton(client::kButtonRight); }},
      {"food eaten up", [&] { give(0, 0, 0); }},
      {"health full", [&] { client::dispatchState().localHealth = 30; }},
      {"slot without food", [&] { select(2); }},
  };
  for (const Case& c : ends) {
    SCOPED_TRACE(c.name);
    give(0, 395, 5);
    give(1, 277, 5);
    give(2, 1, 5);
    select(0);
    client::dispatchState().localHealth = 29;
    iterate(1);
    EXPECT_EQ(bridge->eatingSince.get(), 0u);  // not before the button is held
    clock.advanceMs(250);
    holdButton(client::kButtonRight);
    iterate(1);
    const uint64_t start = static_cast<uint64_t>(clock.nowNs());
    EXPECT_EQ(bridge->eatingSince.get(), start);
    clock.advanceMs(400);
    iterate(3);
    EXPECT_EQ(bridge->eatingSince.get(), start);  // one use, one start
    select(1);
    iterate(1);
    EXPECT_EQ(bridge->eatingSince.get(), static_cast<uint64_t>(clock.nowNs()));
    select(0);
    iterate(1);
    clock.advanceMs(100);
    c.end();
    iterate(1);
    EXPECT_EQ(bridge->eatingSince.get(), 0u);
    releaseButton(client::kButtonRight);
    iterate(1);
    EXPECT_EQ(bridge->eatingSince.get(), 0u);
  }
}

TEST_F(ItemUse, BreadAtAChestIsEatenOnlyWhileSneaking) {
  setBlock({13, 66, 10}, 8);
  give(0, 395, 5);
  select(0);
  client::dispatchState().localHealth = 20;
  hold(client::kKeyLeftShift);
  lookAt({13.0f, 66.5f, 10.5f});
  holdButton(client::kButtonRight);
  iterate(1);
  EXPECT_EQ(itemActions(), (std::vector<uint16_t>{idOf(ClientMsgId::StartUsingItem)}));
}

TEST_F(ItemUse, ADoorTogglesBothHalvesOncePerPress) {
  setBlock({13, 65, 10}, 209);
  setBlock({13, 66, 10}, 225);
  select(0);
  lookAt({13.0f, 65.5f, 10.5f});
  holdButton(client::kButtonRight);
  for (int i = 0; i < 20; ++i) iterate(1);
  EXPECT_EQ(block({13, 65, 10}), 213);
  EXPECT_EQ(block({13, 66, 10}), 229);
  EXPECT_EQ(count(ClientMsgId::UseBlock), 1u);
  // The partner must be the matching half: a lone lower half is used but not toggled.
  setBlock({13, 66, 10}, 0);
  setBlock({13, 65, 10}, 209);
  releaseButton(client::kButtonRight);
  iterate(1);
  click();
  EXPECT_EQ(block({13, 65, 10}), 209);
  EXPECT_EQ(count(ClientMsgId::UseBlock), 2u);
}

TEST_F(ItemUse, ABoatAimedAtWaterGoesIntoTheWaterCellWithASplash) {
  for (int x = 11; x <= 14; ++x) setBlock({x, 64, 10}, 5);
  give(0, 278, 1);
  select(0);
  lookAt({12.5f, 65.0f, 10.5f});
  click();
  const world::PlaceBlock p = lastPlace(sent);
  EXPECT_EQ(p.x, 12);
  EXPECT_EQ(p.y, 64);
  EXPECT_EQ(cueCount("splash"), 1u);
  EXPECT_EQ(block({12, 64, 10}), 5);  // the server makes the boat; no block changes
  // Aiming past a boat already floating there places nothing.
  home().entityTypePool.emplace(9, world::EntityType{5});
  home().positionPool.emplace(9, world::makePosition(12.0f, 64.5f, 10.5f));
  sent.clear();
  click();
  EXPECT_EQ(count(ClientMsgId::PlaceBlock), 0u);
}

TEST_F(ItemUse, IngotsStackIntoPilesOfEightThenStartAnotherAbove) {
  give(0, 266, 16);
  select(0);
  const core::IVec3 cell{12, 65, 10};
  lookAt({12.5f, 65.0f, 10.5f});
  for (int i = 0; i < 4; ++i) click();
  EXPECT_EQ(block(cell), 171);
  ASSERT_NE(client::pileAt(12, 65, 10, false), nullptr);
  EXPECT_EQ(client::pileAt(12, 65, 10, false)->count, 4);
  lookAt({12.5f, 65.2f, 10.5f});
  click();
  EXPECT_EQ(block(cell), 172);  // the fifth makes the high pile
  for (int i = 0; i < 3; ++i) click();
  EXPECT_EQ(client::pileAt(12, 65, 10, false)->count, 8);
  EXPECT_EQ(client::pileAt(12, 65, 10, false)->kinds[7], 1);
  lookAt({12.5f, 66.0f, 10.5f});  // the full pile's top face
  click();
  EXPECT_EQ(block({12, 66, 10}), 171);
  EXPECT_EQ(client::pileAt(12, 66, 10, false)->count, 1);
  EXPECT_EQ(inventory().slots[0].count, 16 - 9);
  EXPECT_EQ(count(ClientMsgId::PlaceBlock), 9u);
}

TEST_F(ItemUse, ATorchHeldFiveSecondsSetsFireAndReleasingEarlyPlacesIt) {
  ASSERT_NE(sim::flammability(14) & 0xFF, 0);
  for (int y = 65; y <= 67; ++y) setBlock({13, y, 10}, 14);  // a plank wall
  give(0, 17, 4);
  select(0);
  hold(client::kKeyLeftShift);
  lookAt({13.0f, 66.5f, 10.5f});
  holdButton(client::kButtonRight);
  for (int i = 0; i < 149; ++i) {
    iterate(1);
    clock.advanceNs(33'333'333);
  }
  EXPECT_EQ(count(ClientMsgId::PlaceBlock), 0u);
  clock.advanceMs(100);
  iterate(1);
  ASSERT_EQ(count(ClientMsgId::PlaceBlock), 1u);
  const world::PlaceBlock p = lastPlace(sent);
  EXPECT_EQ(p.ignite, 1);
  EXPECT_EQ(p.x, 12);
  EXPECT_EQ(block({12, 66, 10}), 65);
  EXPECT_EQ(inventory().slots[0].count, 4);  // the torch is not used up
  iterate(10);
  EXPECT_EQ(count(ClientMsgId::PlaceBlock), 1u);  // the press is used up until release
  releaseButton(client::kButtonRight);
  iterate(1);

  // Released after 3 seconds: the torch is placed instead.
  setBlock({12, 66, 10}, 0);
  sent.clear();
  holdButton(client::kButtonRight);
  for (int i = 0; i < 90; ++i) {
    iterate(1);
    clock.advanceNs(33'333'333);
  }
  EXPECT_EQ(count(ClientMsgId::PlaceBlock), 0u);
  releaseButton(client::kButtonRight);
  iterate(1);
  ASSERT_EQ(count(ClientMsgId::PlaceBlock), 1u);
  EXPECT_EQ(lastPlace(sent).ignite, 0);
  EXPECT_NE(block({12, 66, 10}), 0);
  EXPECT_NE(block({12, 66, 10}), 65);
  EXPECT_EQ(inventory().slots[0].count, 3);
}

}  // namespace
