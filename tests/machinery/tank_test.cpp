// Lava tanks: buckets, takes and puts, and how a tank group settles its lava.

#include <gtest/gtest.h>

#include "tests/machinery/machinery_fixture.h"

namespace {

using machinery::PosAmount;
using machinery::PosId;
using machinerytest::MachineryTest;
using machinerytest::tankLevel;

constexpr uint16_t kTank = machinery::kLavaTank;

class TankTest : public MachineryTest {
 protected:
  // Loads tanks with their stored amounts and settles them as the first tick does.
  void tanks(const std::vector<PosAmount>& t) {
    std::vector<PosId> blocks;
    for (const auto& a : t) blocks.push_back({a.pos, kTank});
    loadRegions(blocks, t);
    tick(1);
  }
  uint16_t at(core::IVec3 p) { return machinery::tankAmountAt(p); }
};

TEST_F(TankTest, BucketsFillAndPour) {
  struct Case {
    std::vector<PosAmount> group;
    uint8_t pour;
    uint16_t answerItem;  // 0xffff: no answer
    std::vector<uint16_t> after;
  };
  const core::IVec3 a{10, 10, 10}, b{11, 10, 10};
  const std::vector<Case> cases = {
      {{{a, 0}}, 0, 0, {0}},                      // nothing to fill from
      {{{a, 0}}, 1, 0xffff, {1000}},              // a pour that fits answers nothing
      {{{a, 999}}, 0, 0, {999}},
      {{{a, 1000}}, 0, machinery::kLavaBucket, {0}},
      {{{a, 8000}}, 1, machinery::kLavaBucket, {8000}},  // refused: the player keeps the bucket
      {{{a, 7000}}, 1, 0xffff, {8000}},                  // exactly 1,000 of room
      {{{a, 7001}, {b, 0}}, 1, 0xffff, {4001, 4000}},    // 8,001: the extra unit to the smaller x
  };
  for (size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(i);
    machinery::clearBlockUpdateState();
    tanks(cases[i].group);
    machinery::tankBucket(a, cases[i].pour, 77, 5, 3);
    tick(2);
    if (cases[i].answerItem == 0xffff) {
      EXPECT_TRUE(answers().empty());
    } else {
      ASSERT_EQ(answers().size(), 1u);
      const auto& ans = answers()[0];
      EXPECT_EQ(ans.kind, machinery::kAnswerBucket);
      EXPECT_EQ(ans.item, cases[i].answerItem);
      EXPECT_EQ(ans.entity, 77u);
      EXPECT_EQ(ans.entityRegion, 5u);
      EXPECT_EQ(ans.slot, 3);
      EXPECT_EQ(ans.pour, cases[i].pour);
      EXPECT_EQ(ans.position, a);
    }
    for (size_t k = 0; k < cases[i].after.size(); ++k) EXPECT_EQ(at(cases[i].group[k].pos), cases[i].after[k]);
  }
  // A bucket on a cell that is no tank: a fill gets nothing, a pour keeps its bucket.
  machinery::tankBucket({50, 50, 50}, 0, 1, 0, 0);
  machinery::tankBucket({50, 50, 50}, 1, 1, 0, 0);
  tick(3);
  ASSERT_EQ(answers().size(), 2u);
  EXPECT_EQ(answers()[0].item, 0);
  EXPECT_EQ(answers()[1].item, machinery::kLavaBucket);
}

TEST_F(TankTest, AColumnFillsFromTheBottomAndAnEvenGroupNeedsNoChange) {
  const core::IVec3 low{5, 5, 5}, mid{5, 6, 5}, top{5, 7, 5};
  tanks({{low, 3000}, {mid, 3000}, {top, 3000}});
  EXPECT_EQ(at(low), 8000);
  EXPECT_EQ(at(mid), 1000);
  EXPECT_EQ(at(top), 0);

  // Settled again with the lava it holds: nothing changes, nothing is reported.
  state().resettleList.push_back(mid);
  const auto lists = tick(2);
  EXPECT_EQ(tankLevel(lists, low), -1);
  EXPECT_EQ(tankLevel(lists, mid), -1);
}

TEST_F(TankTest, RemovingTheMiddleOfAColumnSplitsItAndReportsTheGapOnce) {
  const core::IVec3 low{5, 5, 5}, mid{5, 6, 5}, top{5, 7, 5};
  tanks({{low, 8000}, {mid, 8000}, {top, 4000}});
  machinery::tankTake(mid, 0, 9);
  machinery::machineryEdit(mid, 0);
  auto lists = tick(2);
  EXPECT_TRUE(answers().empty());  // giveItem 0: no answer, the amount is erased all the same
  EXPECT_EQ(tankLevel(lists, mid), 0);
  EXPECT_EQ(at(low), 8000);
  EXPECT_EQ(at(top), 4000);  // a group of one keeps its own lava
  EXPECT_EQ(state().tanks.count(mid), 0u);
  lists = tick(3);
  EXPECT_EQ(tankLevel(lists, mid), -1);
}

TEST_F(TankTest, ATakeAnswersTheTankItemByThousands) {
  const std::vector<std::pair<uint16_t, uint16_t>> cases = {{0, 158}, {999, 158}, {1000, 159},
                                                            {7999, 165}, {8000, 166}};
  for (size_t i = 0; i < cases.size(); ++i) {
    const core::IVec3 p{static_cast<int32_t>(20 + 2 * i), 3, 3};
    tanks({{p, cases[i].first}});
    machinery::tankTake(p, 1, 40 + i);
    tick(10 + i);
    ASSERT_EQ(answers().size(), 1u);
    EXPECT_EQ(answers()[0].kind, machinery::kAnswerTankItem);
    EXPECT_EQ(answers()[0].item, cases[i].second) << cases[i].first;
    EXPECT_EQ(answers()[0].entity, 40 + i);
    EXPECT_EQ(state().tanks.count(p), 0u);
  }
}

TEST_F(TankTest, APutIsCappedAndSpreadOverTheGroupItJoins) {
  const core::IVec3 a{1, 1, 1}, b{1, 1, 2};
  tanks({{a, 2000}});
  machinery::machineryEdit(b, kTank);
  machinery::tankPut(b, 9000);
  EXPECT_EQ(at(b), 8000);
  tick(2);
  EXPECT_EQ(at(a), 5000);
  EXPECT_EQ(at(b), 5000);
}

TEST_F(TankTest, AGroupEndsAtTheBorderOfAnUnloadedRegion) {
  const core::IVec3 inside{255, 10, 10}, beyond{256, 10, 10};
  machinery::machineryRegionLoaded({0, 0, 0}, {{inside, kTank}}, {{inside, 2000}});
  std::vector<core::IVec3> group;
  machinery::collectTankGroup(inside, group);
  EXPECT_EQ(group.size(), 1u);
  machinery::machineryRegionLoaded({1, 0, 0}, {{beyond, kTank}}, {{beyond, 0}});
  machinery::collectTankGroup(inside, group);
  EXPECT_EQ(group.size(), 2u);
  tick(1);
  EXPECT_EQ(at(inside), 1000);
  EXPECT_EQ(at(beyond), 1000);
}

TEST_F(TankTest, ARegionLoadKeepsKnownAmountsAndDropsTanksThatAreGone) {
  const core::IVec3 known{3, 3, 3}, fresh{9, 3, 3}, gone{20, 3, 3};
  machinery::storeTank(known, 6000);  // as the save file left them
  machinery::storeTank(gone, 500);
  loadRegions({{known, kTank}, {fresh, kTank}}, {{known, 100}, {fresh, 9000}});
  EXPECT_EQ(at(known), 6000);  // the file wins over the region's own amount
  EXPECT_EQ(at(fresh), 8000);
  EXPECT_EQ(state().tanks.count(gone), 0u);
  EXPECT_TRUE(state().dirty);
  const auto lists = tick(1);
  EXPECT_EQ(tankLevel(lists, known), 6000);
  EXPECT_EQ(tankLevel(lists, fresh), 8000);
}

}  // namespace
