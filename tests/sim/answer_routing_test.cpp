/*
 * Checks how an answer finds the game thread of the entity it is for, and what becomes of it when
 * the entity is away. The tests put records on answerQueue() and call retryAnswers(), which hands
 * each one to a queue of the thread owning the entity's region or keeps it pending.
 * setEntityLocation and setRegionOwner decide where an answer goes, and the fake clock decides
 * when waiting ends. The pending list and the region owners outlive a single test, so TearDown
 * empties both, and each test uses entity ids of its own.
 */
#include "sim/answer_routing.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "sim/game_thread.h"
#include "tests/support/fake_clock.h"
#include "tests/support/log_capture.h"

namespace sim {
namespace {

using world::regionKey;

// The cell is fixed at (300,70,-5). With regions 256 blocks wide, 300 falls in region 1 and -5 in
// region -1, so a drop there belongs to thread 1.
AnswerRecord bucketAnswer(uint64_t entity, uint16_t item, uint8_t dropFlag) {
  AnswerRecord a;
  a.entity = entity;
  a.kind = 0;
  a.bucket.x = 300;
  a.bucket.y = 70;
  a.bucket.z = -5;
  a.bucket.item = item;
  a.bucket.dropFlag = dropFlag;
  return a;
}

// The cell (12,64,20) lies in region (0,0,0), so a drop there belongs to thread 0.
AnswerRecord castAnswer(uint64_t entity, uint16_t item, uint16_t count) {
  AnswerRecord a;
  a.entity = entity;
  a.kind = 1;
  a.cast = {item, count, {}, 12, 64, 20};
  return a;
}

// Two registered game threads; region (0,0,0) belongs to thread 0, (1,0,-1) to thread 1.
class AnswerRoutingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The order matters: a_ becomes thread 0 and b_ thread 1, the numbers given to setRegionOwner
    // below.
    registerGameThread(a_);
    registerGameThread(b_);
    setRegionOwner(regionKey(0, 0, 0), 0);
    setRegionOwner(regionKey(1, 0, -1), 1);
  }
  void TearDown() override {
    // Ten seconds is past the five an answer may wait, so the retry ends whatever a test left
    // pending.
    clock_.advanceMs(10'000);
    retryAnswers();  // empties the pending list for the next case
    clearRegionOwners();
  }

  testsupport::FakeClock clock_;
  testsupport::LogCapture log_;
  GameThread a_, b_;
};

TEST_F(AnswerRoutingTest, AnAnswerGoesToTheThreadOfTheEntitysRegion) {
  setEntityLocation(5, regionKey(1, 0, -1));
  answerQueue().enqueue(castAnswer(5, 400, 3));
  answerQueue().enqueue(bucketAnswer(5, 290, 0));
  // One call routes both records, each kind to its own queue of thread 1.
  retryAnswers();
  RegionMsg<world::CastResult> cast;
  ASSERT_TRUE(b_.castResults.try_dequeue(cast));
  EXPECT_EQ(cast.target, regionKey(1, 0, -1));
  EXPECT_EQ(cast.entity, 5u);
  EXPECT_EQ(cast.payload.item, 400);
  EXPECT_EQ(cast.payload.count, 3);
  RegionMsg<world::BucketFillResult> bucket;
  ASSERT_TRUE(b_.bucketFillResults.try_dequeue(bucket));
  EXPECT_EQ(bucket.payload.item, 290);
  EXPECT_EQ(pendingAnswerCount(), 0u);
}

TEST_F(AnswerRoutingTest, AnAnswerWaitsForItsEntityToMove) {
  setEntityLocation(6, regionKey(0, 0, 0));
  AnswerRecord a = castAnswer(6, 401, 1);
  a.triedRegion = regionKey(0, 0, 0);  // already tried there
  answerQueue().enqueue(a);
  retryAnswers();
  EXPECT_EQ(pendingAnswerCount(), 1u);
  // Still short of the five-second limit, so only the unchanged location holds the answer back.
  clock_.advanceMs(1'000);
  retryAnswers();  // nothing changed
  EXPECT_EQ(pendingAnswerCount(), 1u);
  setEntityLocation(6, regionKey(1, 0, -1));
  // The entity's region now differs from triedRegion, so the answer goes out at once, with no need
  // for the clock to move.
  retryAnswers();
  EXPECT_EQ(pendingAnswerCount(), 0u);
  RegionMsg<world::CastResult> cast;
  EXPECT_FALSE(a_.castResults.try_dequeue(cast));
  ASSERT_TRUE(b_.castResults.try_dequeue(cast));
  EXPECT_EQ(cast.payload.item, 401);
}

// None of the six entities has a location, so all the answers wait together. When time runs out,
// each is dropped as an item, logged as lost or ended silently, depending on its drop flag, its
// item and count, and whether the region of its cell has an owner.
TEST_F(AnswerRoutingTest, AnAnswerWhoseEntityNeverReturnsEndsOnceAfterFiveSeconds) {
  answerQueue().enqueue(castAnswer(7, 402, 4));     // dropped at (12,64,20), region (0,0,0)
  answerQueue().enqueue(bucketAnswer(8, 290, 1));   // dropped at (300,70,-5), region (1,0,-1)
  answerQueue().enqueue(bucketAnswer(9, 291, 0));   // logged as lost
  answerQueue().enqueue(bucketAnswer(10, 0, 0));    // nothing to lose: silent
  answerQueue().enqueue(castAnswer(11, 402, 0));    // no items: silent
  AnswerRecord unloaded = castAnswer(12, 403, 2);
  unloaded.cast.x = 5000;  // nobody owns that region
  answerQueue().enqueue(unloaded);
  retryAnswers();
  EXPECT_EQ(pendingAnswerCount(), 6u);
  // One nanosecond short of the limit nothing may end; the next nanosecond makes it exactly five
  // seconds, and that is enough.
  clock_.advanceNs(5'000'000'000 - 1);
  retryAnswers();
  EXPECT_EQ(pendingAnswerCount(), 6u);
  EXPECT_TRUE(log_.lines().empty());
  clock_.advanceNs(1);
  retryAnswers();
  EXPECT_EQ(pendingAnswerCount(), 0u);

  RegionMsg<world::TankDropResult> drop;
  ASSERT_TRUE(a_.tankDropResults.try_dequeue(drop));
  EXPECT_EQ(drop.target, regionKey(0, 0, 0));
  // The drop is addressed to the region alone, so it carries no entity.
  EXPECT_EQ(drop.entity, 0u);
  EXPECT_EQ(drop.payload.item, 402);
  EXPECT_EQ(drop.payload.count, 4);
  ASSERT_TRUE(b_.tankDropResults.try_dequeue(drop));
  EXPECT_EQ(drop.payload.x, 300);
  EXPECT_EQ(drop.payload.item, 290);
  EXPECT_EQ(drop.payload.count, 1);
  EXPECT_FALSE(a_.tankDropResults.try_dequeue(drop));

  // Six answers give four lines, as the two with nothing to lose leave none.
  const std::vector<std::string> expected{
      "answer for absent e7 dropped at (12,64,20): 402 x4",
      "answer for absent e8 dropped at (300,70,-5): 290 x1",
      "bucket answer LOST: e9 never came back for 291 at (300,70,-5)",
      "answer LOST: e12 gone and (5000,64,20) unloaded, 403 x2",
  };
  auto lines = log_.lines();
  // Both sides are sorted, so the test does not depend on the order in which the answers end.
  std::sort(lines.begin(), lines.end());
  auto sorted = expected;
  std::sort(sorted.begin(), sorted.end());
  EXPECT_EQ(lines, sorted);
  // A further retry must add no line: an ended answer is gone from the list.
  retryAnswers();
  EXPECT_EQ(log_.lines().size(), expected.size());
}

// With its location forgotten the entity counts as absent, so the answer waits even though thread
// 0 still owns the old region.
TEST_F(AnswerRoutingTest, ForgettingAnEntityStopsDeliveryToItsOldRegion) {
  setEntityLocation(13, regionKey(0, 0, 0));
  forgetEntityLocation(13);
  answerQueue().enqueue(castAnswer(13, 404, 1));
  retryAnswers();
  EXPECT_EQ(pendingAnswerCount(), 1u);
  RegionMsg<world::CastResult> cast;
  EXPECT_FALSE(a_.castResults.try_dequeue(cast));
}

}  // namespace
}  // namespace sim
