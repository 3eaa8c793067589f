// A sign end to end between bots: its placer writes it as the sign editor posts it, the
// server keeps the text, and the other player reads it, as does one who joins later; the
// server's refusals (a player without the right, a second text) change nothing anyone
// sees.

#include <gtest/gtest.h>

#include <cstring>

#include "server/players.h"
#include "tests/bot/two_bots.h"

namespace {

constexpr uint16_t kSignItem = 68;

class SignBots : public bottest::TwoBotGame {
 protected:
  SignBots() : TwoBotGame(true) {}
  uint64_t serverRefusals() {
    uint64_t n = 0;
    game.onDriver([&] { n = server::playerCounters().refusals; });
    return n;
  }
  static bool reads(const bot::Bot& x, core::IVec3 at, const char* first, const char* second) {
    const world::SignText* t = x.signText(at);
    return t && std::strcmp(t->lines[0], first) == 0 && std::strcmp(t->lines[1], second) == 0;
  }
};

TEST_F(SignBots, APlacedSignWrittenByItsPlacerIsReadByTheOther) {
  const core::IVec3 f = feetBlock(*a);
  const core::IVec3 at{f.x + 2, f.y, f.z};  // on the ground beside alice
  ASSERT_EQ(a->blockAt(at), 0);
  ASSERT_TRUE(onRegion(a->regionKey(), [&](world::Region& r, server::RegionState&) {
    r.inventoryPool.get(a->entityId()).container.slots[5] = {kSignItem, 1, 0};
  }));
  a->placeBlock(at, 5, 1);
  ASSERT_TRUE(run([&] {
    const uint16_t id = b->blockAt(at);
    return id >= 68 && id <= 83 && a->blockAt(at) == id;
  }));

  // Bob did not place it: his text is refused and nobody hears of it.
  const uint64_t refused = serverRefusals();
  b->writeSign(at, {"bob was", "here", "", ""});
  ASSERT_TRUE(run([&] { return serverRefusals() > refused; }));

  // Alice's four lines, with a character the sign cannot hold dropped by the server.
  a->writeSign(at, {"Welcome|", "to the farm", "", "- alice"});
  ASSERT_TRUE(run([&] { return reads(*b, at, "Welcome", "to the farm") && reads(*a, at, "Welcome", "to the farm"); }))
      << (b->signText(at) ? b->signText(at)->lines[0] : "(no text)");
  EXPECT_STREQ(b->signText(at)->lines[2], "");
  EXPECT_STREQ(b->signText(at)->lines[3], "- alice");

  // A sign is written once: her second text is refused and the first one stays.
  const uint64_t refusedAgain = serverRefusals();
  a->writeSign(at, {"changed", "my mind", "", ""});
  ASSERT_TRUE(run([&] { return serverRefusals() > refusedAgain; }));
  ticks(5);
  EXPECT_TRUE(reads(*b, at, "Welcome", "to the farm"));
  bool kept = false;
  ASSERT_TRUE(onRegion(a->regionKey(), [&](world::Region& r, server::RegionState&) {
    const auto it = r.signs.find(world::cellKey(at.x - r.baseX(), at.y - r.baseY(), at.z - r.baseZ()));
    kept = it != r.signs.end() && std::strcmp(it->second.lines[0], "Welcome") == 0;
  }));
  EXPECT_TRUE(kept);

  // Carol comes after the text was written: the sign's column brings it along.
  auto c = game.bot("carol");
  ASSERT_TRUE(game.join({c.get()}, true, 60000));
  EXPECT_TRUE(game.run([&] { return reads(*c, at, "Welcome", "to the farm"); }, {a.get(), b.get(), c.get()}, 30000))
      << "carol has " << c->chunkCount() << " chunks";
}

}  // namespace
