// Many bots walking and digging, and one flooding bot kicked while the others carry on. In the suite
// a small crowd for a few seconds on terraces; QUARVEL_BOT_LOAD=1 runs the full size:
// 100 bots for 60 s on the terrain generator's world, as the benchmark does.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <string>

#include "net/client_messages.h"
#include "tests/support/bot_server.h"

namespace {

bool fullSize() {
  const char* v = std::getenv("QUARVEL_BOT_LOAD");
  return v && *v && std::string(v) != "0";
}

TEST(BotLoad, ACrowdWalksAndDigsWithoutRefusalAndAFloodingBotIsKicked) {
  const size_t count = fullSize() ? 100 : 10;
  const int seconds = fullSize() ? 60 : 5;
  testsupport::BotServerOptions options;
  // The terrain generator at full size; in the suite, terraces that take a moment to make.
  options.generator = fullSize() ? nullptr : testsupport::terracedBotWorld;
  testsupport::BotServer game(options);
  ASSERT_TRUE(game.started());

  bot::Crowd crowd("walker", count);
  bot::BotSettings fs;
  fs.name = "flooder";
  fs.bindHost = bot::loopbackAddressFor(((count - 1) / 4 + 2) * 4);  // past the crowd's, which start at 127.0.0.2
  auto flooder = std::make_unique<bot::Bot>(fs);
  std::string error;
  ASSERT_TRUE(flooder->signIn()) << flooder->statusText();
  const auto t0 = std::chrono::steady_clock::now();
  ASSERT_TRUE(crowd.join(180000, error)) << error;
  // The flooder connects once the crowd is in: its login goes out from its own pump, which
  // the crowd's join does not call, and a loaded machine's join outlasts the server's
  // login deadline.
  flooder->connect();
  std::vector<bot::Bot*> everyone;
  for (auto& b : crowd.bots()) everyone.push_back(b.get());
  everyone.push_back(flooder.get());
  // Landed (a new player may start above the ground) with the ground around, and the
  // chunks above too: a bot stands still until they are all in. A refused login ends the
  // wait at once.
  const bot::Bot* refused = nullptr;
  const bool landed = game.run(
      [&] {
        for (bot::Bot* b : everyone)
          if (b->refused()) {
            refused = b;
            return true;
          }
        for (bot::Bot* b : everyone)
          if (!b->placed() || !b->onGround() || !b->columnsAround(1) || !b->surroundingsHere()) return false;
        return true;
      },
      everyone, 180000);
  ASSERT_EQ(refused, nullptr) << refused->name() << " was refused: " << refused->statusText();
  ASSERT_TRUE(landed);
  const double joinSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();

  game.takeStepTimes();
  // What the server said before the walk (a new player may be set down from above the
  // ground) is not the walk's.
  std::vector<size_t> before;
  for (auto& b : crowd.bots()) before.push_back(b->refusals().size());
  std::vector<float> travelled(count, 0.0f);
  std::vector<core::Vec3> last;
  for (auto& b : crowd.bots()) last.push_back(b->position());
  int tick = 0;
  bool flooded = false;
  // The walk lasts its seconds; on a machine too loaded to tick the bots at their rate it
  // goes on, up to four times as long, until everyone has covered the distance.
  const auto walkStart = std::chrono::steady_clock::now();
  const auto walkedFarEnough = [&] {
    if (std::chrono::steady_clock::now() - walkStart < std::chrono::seconds(seconds)) return false;
    for (float t : travelled)
      if (t <= 1.0f * float(seconds)) return false;
    return true;
  };
  game.run(walkedFarEnough, everyone, seconds * 4000, [&] {
    for (size_t i = 0; i < count; ++i) {
      // A dig every two seconds or so: the server's dig timing and reach must take them all.
      bot::squareWalkAndDig(crowd[i], 45, 60);
      const core::Vec3 p = crowd[i].position();
      travelled[i] += std::hypot(p.x - last[i].x, p.z - last[i].z);
      last[i] = p;
    }
    // A second in, the flooder sends what no client would: thousands of packets at once.
    if (++tick == 30 && !flooded) {
      flooded = true;
      net::Bytes swing;
      net::writeSwingArm(swing);
      for (int i = 0; i < 15000; ++i) flooder->send(swing);
    }
  });
  const double walkSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - walkStart).count();
  EXPECT_TRUE(game.run([&] { return flooder->disconnected(); }, everyone, 15000));
  EXPECT_EQ(flooder->kickReason().value_or("(no notice)"), "Packet flood");

  size_t walked = 0;
  for (size_t i = 0; i < crowd.size(); ++i) {
    const bot::Bot& b = crowd[i];
    EXPECT_FALSE(b.disconnected()) << b.name();
    EXPECT_EQ(b.refusals().size(), before[i]) << b.name() << " was refused while walking, first of kind "
                                              << int(b.refusals()[before[i] < b.refusals().size() ? before[i] : 0].kind);
    // Walking speed is about 4.3 blocks a second; a slow machine ticks less often.
    walked += travelled[i] > 1.0f * float(seconds);
    if (travelled[i] <= 1.0f * float(seconds))
      std::printf("%s walked %.1f blocks, at %.1f %.1f %.1f, %s, %zu chunks\n", b.name().c_str(), travelled[i],
                  b.position().x, b.position().y, b.position().z,
                  b.surroundingsHere() ? "chunks around" : "chunks around missing", b.chunkCount());
  }
  EXPECT_EQ(walked, count);
  uint64_t broken = 0;
  for (auto& b : crowd.bots()) broken += b->blocksBroken();
  EXPECT_GT(broken, 0u);
  std::vector<uint32_t> steps = game.takeStepTimes();
  std::sort(steps.begin(), steps.end());
  if (!steps.empty())
    std::printf("driver steps while walking: %zu, p50 %.1f ms, p99 %.1f ms, max %.1f ms\n", steps.size(),
                steps[steps.size() / 2] / 1000.0, steps[steps.size() * 99 / 100] / 1000.0, steps.back() / 1000.0);
  std::printf("%zu bots joined and landed in %.1f s, walked %.1f s\n", count, joinSeconds, walkSeconds);
}

}  // namespace
