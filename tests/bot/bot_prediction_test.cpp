// The client's prediction (the entity step in client mode, as the client tick runs it)
// against the real server: a bot walking over slabs and steps, jumping and turning, is
// never corrected, and where the server shows it to another player is where it
// predicted itself.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "tests/support/bot_server.h"

namespace {

using bot::RefusalKind;

TEST(BotPredictionAgainstServer, AWalkOverSlabsWithAJumpAndTurnsIsNeverCorrected) {
  testsupport::BotServerOptions options;
  options.generator = testsupport::terracedBotWorld;
  testsupport::BotServer game(options);
  ASSERT_TRUE(game.started());
  auto a = game.bot("walker"), b = game.bot("watcher");
  const std::vector<bot::Bot*> both = {a.get(), b.get()};
  ASSERT_TRUE(game.join(both));
  ASSERT_TRUE(game.run([&] { return a->onGround() && b->onGround() && a->columnsAround(2) && b->entity(a->entityId()); },
                       both, 20000));
  const size_t refusedBefore = a->refusals().size();

  struct Leg {
    core::Vec3 direction;
    int ticks;
    int jumpAt;  // -1: no jump
  };
  // Down the terraces along +x, a turn, then back up them along -x with a jump on the way.
  const Leg legs[] = {{{1, 0, 0}, 85, -1}, {{0, 0, 1}, 15, -1}, {{-1, 0, 0}, 110, 50}, {{1, 0, 1}, 15, 5}};
  float lowest = a->position().y, highest = lowest;
  bool rose = false;  // climbed while on the ground: stepped up
  for (const Leg& leg : legs) {
    int t = 0;
    game.run([&] { return ++t >= leg.ticks; }, both, leg.ticks * 200, [&] {
      const float y0 = a->position().y;
      a->walk(leg.direction, t == leg.jumpAt);
      lowest = std::min(lowest, y0);
      highest = std::max(highest, y0);
      if (a->onGround() && y0 > lowest + 0.4f && t > 0) rose = true;
    });
  }
  a->stop();
  ASSERT_TRUE(game.run(
      [&] {
        const bot::SeenEntity* seen = b->entity(a->entityId());
        const core::Vec3 own = a->position();
        return a->onGround() && seen && std::fabs(seen->position.x - own.x) < 0.05f &&
               std::fabs(seen->position.y - own.y) < 0.05f && std::fabs(seen->position.z - own.z) < 0.05f;
      },
      both, 5000))
      << "seen " << b->entity(a->entityId())->position.x << " " << b->entity(a->entityId())->position.y << " "
      << b->entity(a->entityId())->position.z << ", predicted " << a->position().x << " " << a->position().y << " "
      << a->position().z;
  EXPECT_EQ(a->refusals().size(), refusedBefore) << "kind " << int(a->refusals().back().kind);
  EXPECT_EQ(a->refusalCount(RefusalKind::Correction), 0u);
  EXPECT_GE(highest - lowest, 1.0f) << "the walk should cross a slab and a step";
  EXPECT_TRUE(rose);
}

}  // namespace
