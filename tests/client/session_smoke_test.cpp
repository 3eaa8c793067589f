/*
 * Runs ten client iterations and checks the resting height and one PlayerState per tick.
 */
#include "tests/support/client_session.h"

namespace {

using Session = testsupport::ClientSession;

TEST_F(Session, StandsOnTheGroundAndReportsEveryTick) {
  run(10);
  EXPECT_NEAR(feet().y, 65.0f, 1e-4f);
  EXPECT_EQ(count(net::ClientMsgId::PlayerState), 10u);
}

}  // namespace
