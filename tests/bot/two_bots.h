#pragma once
// Two bots, alice and bob, joined to one server in this process and standing on the
// ground before each test; the helpers their tests step, wait and look with.

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <functional>
#include <future>
#include <memory>

#include "server/region_tick.h"
#include "tests/support/bot_server.h"

namespace bottest {

class TwoBotGame : public ::testing::Test {
 protected:
  // With seeEachOther the set-up also waits until each bot sees the other.
  explicit TwoBotGame(bool seeEachOther) : seeEachOther_(seeEachOther) {}

  // The set-up waits a minute: only a slow machine (CI's two loaded cores, or a
  // sanitizer) takes that long, and a test cannot start without both bots in.
  void SetUp() override {
    constexpr int kSetUpMs = 60000;
    ASSERT_TRUE(game.started());
    a = game.bot("alice");
    b = game.bot("bob");
    ASSERT_TRUE(game.join({a.get(), b.get()}, true, kSetUpMs)) << a->statusText() << " / " << b->statusText();
    ASSERT_TRUE(run(
        [&] {
          return ready(*a) && ready(*b) && (!seeEachOther_ || (a->entity(b->entityId()) && b->entity(a->entityId())));
        },
        kSetUpMs))
        << "chunks " << a->chunkCount() << " / " << b->chunkCount();
  }
  // Placed, landed (a new player may start above the ground), with the ground around it.
  static bool ready(const bot::Bot& x) {
    return x.placed() && x.onGround() && x.columnsAround(2) && x.inventoryKnown();
  }
  bool run(const std::function<bool()>& done, int ms = 15000) { return game.run(done, {a.get(), b.get()}, ms); }
  void ticks(int n) { game.ticks({a.get(), b.get()}, n); }
  // The block under the bot's feet.
  static core::IVec3 feetBlock(const bot::Bot& x) {
    const core::Vec3 p = x.position();
    return {int32_t(std::floor(p.x)), int32_t(std::floor(p.y)), int32_t(std::floor(p.z))};
  }
  // How many of that item the bot's inventory holds.
  static uint16_t count(const bot::Bot& x, uint16_t item) {
    uint16_t n = 0;
    for (uint16_t i = 0; i < x.inventory().slotCount; ++i)
      if (x.inventory().slots[i].item == item) n = uint16_t(n + x.inventory().slots[i].count);
    return n;
  }

  // Runs f on the game thread that owns the region and waits for it.
  bool onRegion(world::RegionKey key, const std::function<void(world::Region&, server::RegionState&)>& f) {
    std::promise<void> done;
    auto finished = done.get_future();
    bool posted = false;
    game.onDriver([&] {
      posted = server::runOnRegionState(key, [&](world::Region& r, server::RegionState& st) {
        f(r, st);
        done.set_value();
      });
    });
    if (!posted) return false;
    return finished.wait_for(std::chrono::seconds(5)) == std::future_status::ready;
  }

  testsupport::BotServer game;
  std::unique_ptr<bot::Bot> a, b;

 private:
  const bool seeEachOther_;
};

}  // namespace bottest
