// A player sent into another region by a respawn arrives standing on the ground there,
// not in the air where it was sent; its client is told so.

#include <gtest/gtest.h>

#include <cmath>

#include "net/client_messages.h"
#include "server/region_tick.h"
#include "tests/bot/two_bots.h"

namespace {

class Arrivals : public bottest::TwoBotGame {
 protected:
  Arrivals() : TwoBotGame(false) {}
};

TEST_F(Arrivals, ARespawnInTheNextRegionStandsOnItsGround) {
  // Alice's spawn point hangs in the air of the region east of hers; she is dead.
  const core::IVec3 region = world::unpackTriple(a->regionKey());
  const core::IVec3 spawn{(region.x + 1) * 256 + 3, testsupport::kBotGroundY + 30, int32_t(std::floor(a->position().z))};
  ASSERT_TRUE(onRegion(a->regionKey(), [&](world::Region& r, server::RegionState&) {
    r.spawnPointPool.emplaceOrAssign(a->entityId(), world::SpawnPoint{spawn.x, spawn.y, spawn.z, 0});
    r.healthPool.get(a->entityId()).points = 0;
  }));
  ticks(3);
  net::Bytes respawn;
  net::writeRespawn(respawn);
  a->send(respawn);
  ASSERT_TRUE(run([&] { return std::fabs(a->position().x - (float(spawn.x) + 0.5f)) < 0.05f; }, 30000))
      << a->position().x;
  // Placed on the ground at once, with its health back.
  EXPECT_NEAR(a->position().y, float(testsupport::kBotGroundY), 0.05f);
  EXPECT_EQ(a->status().health, 30);
  // And the server holds it there too, in the region it was sent to.
  ticks(15);
  EXPECT_EQ(a->regionKey(), world::regionKey(region.x + 1, region.y, region.z));
  EXPECT_NEAR(a->position().y, float(testsupport::kBotGroundY), 0.05f);
}

}  // namespace
