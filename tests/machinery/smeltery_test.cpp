// Smeltery structures, fuel, pools over their capacity, the broken-smeltery countdown,
// melting and casting, as the machinery tick sees them.

#include <gtest/gtest.h>

#include "machinery/smeltery_scan.h"
#include "tests/machinery/machinery_fixture.h"
#include "tests/support/log_capture.h"

namespace {

using machinery::PosId;
using machinerytest::findSmeltery;
using machinerytest::findTable;
using machinerytest::MachineryTest;
using machinerytest::SmelteryPlan;

// Builds small smelteries from a plan, loads their blocks as regions and checks what the machinery
// makes of them. Structure cases call the scan directly. The others run a first tick, which forms
// the smeltery and links its tables and tanks, then melt, cast or edit and read the outcome from
// the shared state or from the next tick. Melts, casts and layer picks change the pool at once,
// while the answer to a cast comes out with the following tick. A smeltery shows up in a tick's
// lists when something about it changed, so a missing report is also a result.
constexpr uint16_t kStone = machinery::kSmeltingStone;
constexpr uint16_t kTank = machinery::kLavaTank;
constexpr uint16_t kTable = 167;

// The eight regions that meet at the origin. Loading them, even empty, lets a scan that looks down
// or past a wall meet air instead of an unloaded region, which has a status of its own.
const std::vector<core::IVec3> kAround = {{-1, -1, -1}, {0, -1, -1}, {-1, 0, -1}, {0, 0, -1},
                                          {-1, -1, 0},  {0, -1, 0},  {-1, 0, 0},  {0, 0, 0}};

class SmelteryTest : public MachineryTest {
 protected:
  // Scans without running a tick, starting from cleared state each time, so plans cannot affect
  // one another. The two optional lists receive the tanks and tables found.
  machinery::ScanResult scan(const SmelteryPlan& plan, std::vector<core::IVec3>* tanks = nullptr,
                             std::vector<core::IVec3>* tables = nullptr) {
    machinery::clearBlockUpdateState();
    loadRegions(plan.blocks(), {}, kAround);
    std::vector<core::IVec3> t, b;
    bool cached = false;
    const auto r = machinery::scanSmeltery(plan.controller(), machinery::machineryBlockAt(plan.controller(), cached), t, b);
    if (tanks) *tanks = t;
    if (tables) *tables = b;
    return r;
  }
};

TEST_F(SmelteryTest, StructureStatuses) {
  struct Case {
    const char* what;
    SmelteryPlan plan;
    uint8_t status;
  };
  SmelteryPlan base;
  // Takes the plan by value, so the base plan stays as it is. Changes are applied after the
  // controller is placed, and a later change to the same cell wins.
  auto with = [](SmelteryPlan p, std::vector<PosId> changes) {
    p.changes.insert(p.changes.end(), changes.begin(), changes.end());
    return p;
  };
  SmelteryPlan tall = base;
  tall.y1 = 4;
  SmelteryPlan noFloor = base;
  SmelteryPlan wide = base;
  wide.x0 = -6;  // 10 cells across in x, walls 11 apart
  SmelteryPlan widest = base;
  // -5 to 3 is nine cells in both directions, the widest that still forms.
  widest.x0 = -5;  // 9 cells across
  widest.z0 = -5;
  // The controller sits in the third of four layers. A gap in that layer ends the structure below
  // it, which leaves the controller outside.
  SmelteryPlan highController = tall;
  highController.controllerY = 3;
  std::vector<PosId> floorless;
  for (int x = 1; x <= 3; ++x)
    for (int z = 1; z <= 3; ++z) floorless.push_back({{x, 0, z}, 0});
  // Corners follow their own rule: air in one is accepted, but a controller in one still counts as
  // a second controller. Ids 150 and 151 count as controllers just like the plan's own 149.
  const std::vector<Case> cases = {
      {"formed", base, machinery::kSmelteryFormed},
      {"a machinery block behind the controller", with(base, {{{3, 1, 2}, kStone}}), machinery::kSmelteryBlockedBehind},
      {"nothing below for 16 cells", with(noFloor, floorless), machinery::kSmelteryNoFloor},
      {"a floor cell missing", with(base, {{{1, 0, 1}, 0}}), machinery::kSmelteryBadFloor},
      {"a floor of tanks and tables", with(base, {{{1, 0, 1}, kTank}, {{2, 0, 2}, kTable}}),
       machinery::kSmelteryFormed},
      {"10 wide", wide, machinery::kSmelteryTooWide},
      {"9 wide", widest, machinery::kSmelteryFormed},
      {"a gap in the bottom wall", with(base, {{{0, 1, 1}, 0}}), machinery::kSmelteryBottomWall},
      {"a second controller in a wall", with(base, {{{2, 1, 0}, 150}}), machinery::kSmelteryControllerCount},
      {"a second controller in a corner", with(base, {{{0, 1, 0}, 151}}), machinery::kSmelteryControllerCount},
      {"air in a corner", with(base, {{{0, 1, 0}, 0}}), machinery::kSmelteryFormed},
      {"a gap in the third layer, controller in the third", with(highController, {{{0, 3, 1}, 0}}),
       machinery::kSmelteryControllerOutside},
  };
  for (const Case& c : cases) {
    const auto r = scan(c.plan);
    EXPECT_EQ(r.status, c.status) << c.what;
    EXPECT_EQ(r.formed, c.status == machinery::kSmelteryFormed) << c.what;
    if (!r.formed) {
      // A scan that does not form must not leave behind a shape measured halfway.
      EXPECT_EQ(r.shape, machinery::SmelteryShape{}) << c.what;
    }
  }
  // The shape lists the lowest interior corner and then the highest, each as x, y, z. Walls and
  // floor are not part of it.
  EXPECT_EQ(scan(base).shape, (machinery::SmelteryShape{1, 1, 1, 3, 1, 3}));
  EXPECT_EQ(scan(widest).shape, (machinery::SmelteryShape{-5, 1, -5, 3, 1, 3}));
  // A gap in the third layer ends the structure after two layers.
  EXPECT_EQ(scan(with(tall, {{{0, 3, 1}, 0}})).shape, (machinery::SmelteryShape{1, 1, 1, 3, 2, 3}));
  EXPECT_EQ(scan(tall).shape, (machinery::SmelteryShape{1, 1, 1, 3, 4, 3}));
}

TEST_F(SmelteryTest, TanksAndTablesOfTheWallsAndCornersBelongToIt) {
  SmelteryPlan p;
  p.changes = {{{0, 1, 0}, kTank}, {{0, 1, 2}, kTank}, {{2, 1, 4}, kTable}};
  std::vector<core::IVec3> tanks, tables;
  const auto r = scan(p, &tanks, &tables);
  ASSERT_EQ(r.formed, 1);
  // The tanks are looked up instead of compared as a list, so the case does not depend on the
  // order in which the scan finds them.
  EXPECT_EQ(tanks.size(), 2u);
  EXPECT_NE(std::find(tanks.begin(), tanks.end(), core::IVec3{0, 1, 0}), tanks.end());
  EXPECT_EQ(tables, (std::vector<core::IVec3>{{2, 1, 4}}));
}

TEST_F(SmelteryTest, AScanThatMeetsAnUnloadedRegionSaysSoAndKeepsThePool) {
  // The interior's -x wall lies in the region at x -1, which is not loaded.
  SmelteryPlan p;
  p.x0 = 0;
  // Called directly because loadRegions would also load the region of every block, including the
  // one that must stay unloaded here.
  machinery::machineryRegionLoaded({0, 0, 0}, p.blocks(), {});
  std::vector<core::IVec3> t, b;
  EXPECT_EQ(machinery::scanSmeltery(p.controller(), 149, t, b).status, machinery::kSmelteryUnloaded);

  state().pools[p.controller()].layers[0] = {1, 50};
  state().pools[p.controller()].count = 1;
  // 500 ticks are more than the 450 of the countdown, so the metal would be gone if an unloaded
  // wall counted as a broken one.
  for (uint64_t i = 1; i <= 500; ++i) tick(i);
  ASSERT_EQ(state().pools.count(p.controller()), 1u);
  EXPECT_EQ(state().pools[p.controller()].countdown, machinery::kBrokenCountdown);
}

TEST_F(SmelteryTest, AFormedSmelteryReportsItselfItsTablesAndItsFuel) {
  SmelteryPlan p;
  p.changes = {{{0, 1, 2}, kTank}, {{0, 1, 0}, kTank}, {{2, 1, 0}, kTable}};
  // A second tank outside the wall joins the wall tank's group.
  p.changes.push_back({{-1, 1, 2}, kTank});
  // Fuel is 3000 + 1000 + 500 = 4500 of 3 x 8000 = 24,000. The outside tank counts because it
  // touches the wall tank; the corner tank is a group of its own.
  loadRegions(p.blocks(), {{{0, 1, 2}, 3000}, {{-1, 1, 2}, 1000}, {{0, 1, 0}, 500}}, {{-1, 0, 0}});
  const auto lists = tick(1);
  const auto* s = findSmeltery(lists, p.controller());
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(s->formed, 1);
  EXPECT_EQ(s->status, 0);
  // Nine interior cells at 81 units each.
  EXPECT_EQ(s->capacity, 729u);
  EXPECT_EQ(s->shape, (machinery::SmelteryShape{1, 1, 1, 3, 1, 3}));
  EXPECT_EQ(s->lava, 4500u);
  EXPECT_EQ(s->lavaCapacity, 24'000u);
  EXPECT_EQ(s->units, 0u);
  const auto* t = findTable(lists, {2, 1, 0});
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(t->linked, 1);
  EXPECT_EQ(t->controller, p.controller());
  EXPECT_EQ(t->capacity, 729u);
  EXPECT_EQ(state().tableOwner.at({2, 1, 0}), p.controller());
  // The group is found under the outside tank's position, although that tank is not part of the
  // structure. This link is what carries a change in that tank to the smeltery.
  EXPECT_EQ(state().groupOwners.at({-1, 1, 2}), (std::vector<core::IVec3>{p.controller()}));

  // Nothing changed: the next ticks report nothing.
  EXPECT_EQ(findSmeltery(tick(2), p.controller()), nullptr);

  // A bucket into the outside tank changes the fuel: only that smeltery recounts.
  machinery::tankBucket({-1, 1, 2}, 1, 1, 0, 0);
  const auto after = tick(3);
  s = findSmeltery(after, p.controller());
  ASSERT_NE(s, nullptr);
  // The bucket added 1000 to the 4500.
  EXPECT_EQ(s->lava, 5500u);

  // A table taken out of the wall is reported unlinked in the tick that no longer finds it.
  machinery::machineryEdit({2, 1, 0}, kStone);
  const auto orphaned = tick(4);
  t = findTable(orphaned, {2, 1, 0});
  ASSERT_NE(t, nullptr);
  // The report names no controller any more, and the owner entry goes in the same tick.
  EXPECT_EQ(t->linked, 0);
  EXPECT_EQ(t->controller, core::IVec3{});
  EXPECT_EQ(state().tableOwner.count({2, 1, 0}), 0u);
}

TEST_F(SmelteryTest, MeltingAlloysDrainsFuelAndACastAnswersItsCount) {
  testsupport::LogCapture log;
  SmelteryPlan p;
  p.changes = {{{0, 1, 2}, kTank}, {{2, 1, 0}, kTable}};
  loadRegions(p.blocks(), {{{0, 1, 2}, 5000}});
  // The table has to be linked by a tick before a cast through it can find the pool.
  tick(1);
  const core::IVec3 c = p.controller(), table{2, 1, 0};
  machinery::meltIntoSmeltery(c, 4, 9, 1000);   // tin
  machinery::meltIntoSmeltery(c, 3, 27, 1000);  // copper on top: bronze
  // Each melt took its 1000 of lava at once, before any tick.
  EXPECT_EQ(machinery::tankAmountAt({0, 1, 2}), 3000);
  auto lists = tick(2);
  const auto* s = findSmeltery(lists, c);
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(s->layerCount, 1);
  // Three copper and one tin make four bronze, so 9 tin use up all 27 copper and give 36.
  EXPECT_EQ(s->layers[0], (machinery::MoltenLayer{6, 36}));
  EXPECT_EQ(s->units, 36u);
  EXPECT_EQ(s->lava, 3000u);
  const auto* t = findTable(lists, table);
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(t->layers[0], (machinery::MoltenLayer{6, 36}));

  machinery::meltIntoSmeltery(c, 6, 4, 0);  // 40 units of bronze
  // Nine units a cast, at most five casts, two items each. 40 units pay for four casts, which
  // makes 8 items and leaves 4 units.
  machinery::castFromSmeltery(table, 6, 9, 5, 500, 2, 1, 31, 7);
  tick(3);
  ASSERT_EQ(answers().size(), 1u);
  const auto& a = answers()[0];
  EXPECT_EQ(a.kind, machinery::kAnswerCast);
  EXPECT_EQ(a.item, 500);
  EXPECT_EQ(a.count, 8);  // 4 casts of 2
  EXPECT_EQ(a.flag, 1);
  EXPECT_EQ(a.entity, 31u);
  EXPECT_EQ(a.entityRegion, 7u);
  EXPECT_EQ(a.position, table);
  EXPECT_EQ(state().pools.at(c).layers[0], (machinery::MoltenLayer{6, 4}));

  // Casts that cannot be made answer nothing: another metal, the controller itself,
  // too few units, a zero field.
  machinery::castFromSmeltery(table, 1, 9, 5, 500, 2, 0, 31, 7);
  machinery::castFromSmeltery(c, 6, 1, 5, 500, 2, 0, 31, 7);
  // The same metal and table as the cast that worked, but 4 units are left and one cast needs 9.
  machinery::castFromSmeltery(table, 6, 9, 5, 500, 2, 0, 31, 7);
  machinery::castFromSmeltery(table, 6, 1, 5, 0, 2, 0, 31, 7);
  tick(4);
  EXPECT_TRUE(answers().empty());

  // Casting the last units erases the pool.
  machinery::castFromSmeltery(table, 6, 2, 5, 500, 1, 0, 31, 7);
  // Four units at two a cast allow two of the five casts asked for.
  tick(5);
  ASSERT_EQ(answers().size(), 1u);
  EXPECT_EQ(answers()[0].count, 2);
  // The entry itself is removed; an empty pool is not kept.
  EXPECT_EQ(state().pools.count(c), 0u);

  // A melt at a cell that is no controller is lost with one line; bad metals do nothing.
  machinery::meltIntoSmeltery({40, 40, 40}, 1, 18, 0);
  // An unknown metal is turned away before the controller is looked up, so this adds no second
  // line to the log.
  machinery::meltIntoSmeltery({40, 40, 40}, 11, 18, 0);
  machinery::meltIntoSmeltery(c, 11, 18, 0);
  machinery::meltIntoSmeltery(c, 1, 0, 0);
  EXPECT_TRUE(log.contains("machinery: melt for (40,40,40), which is no controller -- 18 units lost"));
  EXPECT_EQ(log.lines().size(), 1u);
  EXPECT_EQ(state().pools.size(), 0u);
}

TEST_F(SmelteryTest, ACastNeverTruncatesItsCountInSixteenBits) {
  SmelteryPlan p;
  p.changes = {{{2, 1, 0}, kTable}};
  loadRegions(p.blocks());
  tick(1);
  // Far above this smeltery's capacity of 729 units. The next tick pours the excess off, so the
  // cast has to come before it.
  machinery::meltIntoSmeltery(p.controller(), 1, machinery::kMaxPoolUnits, 0);
  // 65,535 casts of 3 items would be 196,605 items: the casts stop at what 16 bits count.
  machinery::castFromSmeltery({2, 1, 0}, 1, 1, 65535, 300, 3, 0, 1, 0);
  // 65,535 / 3 = 21,845 casts of one unit each. The metal would have been enough for all the casts
  // asked for, so the limit comes from the item count; cut to 16 bits, 196,605 would have read
  // 65,533.
  EXPECT_EQ(state().pools.at(p.controller()).layers[0].units, machinery::kMaxPoolUnits - 21'845);
  tick(2);
  ASSERT_EQ(answers().size(), 1u);
  EXPECT_EQ(answers()[0].count, 65535);
}

TEST_F(SmelteryTest, APoolOverItsCapacityIsPouredOffOnce) {
  testsupport::LogCapture log;
  SmelteryPlan p;
  p.y1 = 2;  // a 3 x 2 x 3 interior: 1,458 units
  p.changes = {{{2, 1, 0}, kTable}};
  loadRegions(p.blocks());
  tick(1);
  // A melt is held only to the general pool cap, so 1500 units go in; the capacity is applied in
  // the tick, where 42 are lost.
  machinery::meltIntoSmeltery(p.controller(), 1, 1500, 0);
  const auto lists = tick(2);
  EXPECT_EQ(state().pools.at(p.controller()).layers[0].units, 1458u);
  ASSERT_NE(findSmeltery(lists, p.controller()), nullptr);
  EXPECT_EQ(findSmeltery(lists, p.controller())->capacity, 1458u);
  // The pool now sits exactly at its capacity, so these ticks must not report pouring off again.
  for (uint64_t t = 3; t < 10; ++t) tick(t);
  size_t lines = 0;
  for (const auto& l : log.lines()) lines += l == "machinery: smeltery at (4,1,2) holds 1458 units, the top was poured off";
  EXPECT_EQ(lines, 1u);
}

TEST_F(SmelteryTest, ABrokenSmelteryKeepsItsMetalFor450TicksOrUntilRepaired) {
  testsupport::LogCapture log;
  SmelteryPlan p;
  loadRegions(p.blocks());
  tick(1);
  machinery::meltIntoSmeltery(p.controller(), 2, 90, 0);
  tick(2);
  const core::IVec3 wall{0, 1, 1};
  machinery::machineryEdit(wall, 0);
  auto lists = tick(3);
  ASSERT_NE(findSmeltery(lists, p.controller()), nullptr);
  EXPECT_EQ(findSmeltery(lists, p.controller())->formed, 0);
  EXPECT_EQ(findSmeltery(lists, p.controller())->status, machinery::kSmelteryBottomWall);
  uint64_t t = 4;
  // Tick 3 and ticks 4 to 302 make 300 broken ticks.
  for (; t < 3 + 300; ++t) tick(t);
  machinery::machineryEdit(wall, kStone);  // repaired after 300 broken ticks
  lists = tick(t++);
  EXPECT_EQ(findSmeltery(lists, p.controller())->formed, 1);
  // A repair gives back the full 450, not the 150 that were left.
  EXPECT_EQ(state().pools.at(p.controller()).countdown, machinery::kBrokenCountdown);

  machinery::machineryEdit(wall, 0);
  for (int i = 0; i < 450; ++i) tick(t++);  // the countdown runs out ...
  ASSERT_EQ(state().pools.count(p.controller()), 1u);
  // At zero the pool still exists. The loss takes one more broken tick, 451 in all.
  EXPECT_EQ(state().pools.at(p.controller()).countdown, 0);
  EXPECT_FALSE(log.contains("stayed broken"));
  lists = tick(t++);  // ... and the next broken tick loses the metal
  EXPECT_EQ(state().pools.count(p.controller()), 0u);
  EXPECT_TRUE(log.contains("machinery: smeltery at (4,1,2) stayed broken, 90 units of metal lost"));
  ASSERT_NE(findSmeltery(lists, p.controller()), nullptr);
  // The smeltery is reported as empty in the same tick that loses the metal.
  EXPECT_EQ(findSmeltery(lists, p.controller())->units, 0u);
}

TEST_F(SmelteryTest, APoolWaitsWhileItsRegionIsUnloaded) {
  SmelteryPlan p;
  loadRegions(p.blocks());
  tick(1);
  machinery::meltIntoSmeltery(p.controller(), 2, 90, 0);
  tick(2);
  machinery::machineryRegionUnloaded({0, 0, 0});
  // 597 ticks, well past 450: neither the metal nor the countdown may change while the
  // controller's region is away.
  for (uint64_t t = 3; t < 600; ++t) tick(t);
  ASSERT_EQ(state().pools.count(p.controller()), 1u);
  EXPECT_EQ(state().pools.at(p.controller()).countdown, machinery::kBrokenCountdown);
  loadRegions(p.blocks());
  const auto lists = tick(601);
  ASSERT_NE(findSmeltery(lists, p.controller()), nullptr);
  // The reload brings only blocks; the metal comes from the pool that stayed in the state.
  EXPECT_EQ(findSmeltery(lists, p.controller())->units, 90u);
}

TEST_F(SmelteryTest, PeriodicRescansFollowEachControllersPhase) {
  EXPECT_EQ(machinery::smelteryPhase({0, 0, 0}), 0u);
  // The remainder by 60 is 53, so phase plus tick is a multiple of 60 at ticks 7 and 67.
  EXPECT_EQ(machinery::smelteryPhase({1, 0, 0}), 73'856'093u);
  // A smeltery whose controller stands at (1, 0, 0): a wall block removed behind the
  // machinery's back is only seen by the periodic rescan, at tick 7 of each 60.
  SmelteryPlan p;
  // Puts the controller, one cell past x1, at x = 1 and the far wall at x = -3, in the region at x
  // -1.
  p.x0 = -2;
  p.x1 = 0;
  p.y0 = p.y1 = 0;
  p.z0 = -1;
  p.z1 = 1;
  p.controllerZ = 0;
  ASSERT_EQ(p.controller(), (core::IVec3{1, 0, 0}));
  loadRegions(p.blocks(), {}, kAround);
  auto lists = tick(0);
  ASSERT_NE(findSmeltery(lists, p.controller()), nullptr);
  ASSERT_EQ(findSmeltery(lists, p.controller())->formed, 1);
  // Changes the cached block directly. An edit through machineryEdit would have the smeltery
  // scanned in the next tick and hide the periodic rescan.
  state().blockCache[{-1, 0, -1}].erase({-3, 0, -1});
  for (uint64_t t = 1; t < 7; ++t) EXPECT_EQ(findSmeltery(tick(t), p.controller()), nullptr) << t;
  lists = tick(7);
  const auto* s = findSmeltery(lists, p.controller());
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(s->formed, 0);
  state().blockCache[{-1, 0, -1}][{-3, 0, -1}] = kStone;
  // The block is back from tick 8 on, but the smeltery stays broken as far as the machinery knows
  // until its next turn.
  for (uint64_t t = 8; t < 67; ++t) EXPECT_EQ(findSmeltery(tick(t), p.controller()), nullptr) << t;
  lists = tick(67);
  ASSERT_NE(findSmeltery(lists, p.controller()), nullptr);
  EXPECT_EQ(findSmeltery(lists, p.controller())->formed, 1);
}

TEST_F(SmelteryTest, ARegionLoadMakesEveryFormedSmelteryRecountItsFuel) {
  SmelteryPlan p;
  p.changes = {{{0, 1, 2}, kTank}};
  loadRegions(p.blocks(), {{{0, 1, 2}, 2000}});
  tick(1);
  // The tank's lava changes without any change tracking; a load far away makes it count.
  state().tanks[{0, 1, 2}] = 7000;
  // The last counted fuel stands as long as nothing asks for a recount.
  EXPECT_EQ(findSmeltery(tick(2), p.controller()), nullptr);
  // The region is empty and far from the smeltery; the load alone causes the recount.
  machinery::machineryRegionLoaded({40, 0, 40}, {}, {});
  const auto lists = tick(3);
  const auto* s = findSmeltery(lists, p.controller());
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(s->lava, 7000u);
}

TEST_F(SmelteryTest, LayerPicksGoThroughTheTableOrTheController) {
  SmelteryPlan p;
  p.changes = {{{2, 1, 0}, kTable}};
  loadRegions(p.blocks());
  tick(1);
  const core::IVec3 c = p.controller();
  // Metals 1 and 2 do not react, so the pool keeps two layers to pick from.
  machinery::meltIntoSmeltery(c, 1, 10, 0);
  machinery::meltIntoSmeltery(c, 2, 20, 0);
  machinery::selectMoltenLayer({2, 1, 0}, 1);  // the top goes to the bottom
  EXPECT_EQ(state().pools.at(c).layers[0].metal, 2);
  // Now metal 2 is at the bottom; picking a lower layer trades it with the one above, which puts
  // metal 1 back.
  machinery::selectMoltenLayer(c, 0);
  EXPECT_EQ(state().pools.at(c).layers[0].metal, 1);
  machinery::selectMoltenLayer(c, 2);  // past the top: nothing
  EXPECT_EQ(state().pools.at(c).layers[0].metal, 1);
}

}  // namespace
