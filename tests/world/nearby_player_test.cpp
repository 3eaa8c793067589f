#include "world/nearby_player.h"

#include <gtest/gtest.h>

#include "tests/support/log_capture.h"
#include "world/region.h"
#include "world/server_hooks.h"

namespace world {
namespace {

// The link lookup the server would install, answering for entity 7 only.
bool fakeLookup(uint64_t id, uint16_t& slot, uint32_t& generation) {
  if (id != 7) return false;
  slot = 42;
  generation = 6;
  return true;
}

struct LookupInstalled {
  LookupInstalled() { setLinkLookup(&fakeLookup); }
  ~LookupInstalled() { setLinkLookup(nullptr); }
};

TEST(NearbyPlayers, RegionKeysAroundAPosition) {
  RegionKey keys[64];
  // From the middle of region (0,0,0) the box reaches -256 (region -1) to 512 (region 2):
  // four regions on every axis, as for any position.
  const uint32_t n = regionKeysAround(keys, {0, 0, 0}, {128, 128, 128});
  ASSERT_EQ(n, 64u);
  EXPECT_EQ(keys[0], regionKey(-1, -1, -1));
  EXPECT_EQ(keys[1], regionKey(0, -1, -1));  // x innermost
  EXPECT_EQ(keys[4], regionKey(-1, 0, -1));  // then y
  EXPECT_EQ(keys[16], regionKey(-1, -1, 0));  // z outermost
  EXPECT_EQ(keys[63], regionKey(2, 2, 2));
  // World (266, 10, -246): regions -1..2, -2..1 and -3..0.
  EXPECT_EQ(regionKeysAround(keys, {256, 0, -256}, {10, 10, 10}), 64u);
  EXPECT_EQ(keys[0], regionKey(-1, -2, -3));
}

TEST(NearbyPlayers, NotedRefreshedLinkedAndExpired) {
  LookupInstalled hook;
  testsupport::LogCapture log;
  Region r;
  r.setCoords(1, 0, 0);
  r.tick = 100;
  NearbyReport a{7, {10, 64, 10}, regionKey(0, 0, 0), {1, 2, 3}, 9};
  noteNearbyPlayer(r, a);
  ASSERT_EQ(r.nearbyPlayers.size(), 1u);
  const NearbyPlayer& p = r.nearbyPlayers[0];
  EXPECT_EQ(p.pos, (core::Vec3{-246, 64, 10}));  // in this region's coordinates
  EXPECT_EQ(p.firstPos, p.pos);
  EXPECT_EQ(p.linkSlot, 42);
  EXPECT_EQ(p.linkGeneration, 6u);
  EXPECT_EQ(p.values[2], 3);
  EXPECT_TRUE(log.lines().empty());

  NearbyReport b{8, {600, 64, 10}, r.key(), {}, 0};  // no link, and a position off its region
  noteNearbyPlayer(r, b);
  EXPECT_EQ(r.nearbyPlayers[1].linkSlot, 0xffff);
  EXPECT_EQ(log.lines(), std::vector<std::string>{"nearby: e8 pos 600.0,64.0,10.0 does not match src region 1,0,0"});

  // Player 7 reports every 10 ticks and stays; player 8 is silent and goes after 11.
  for (int t = 1; t <= 3; ++t) {
    r.tick = 100 + 10 * t;
    a.pos.x = 10.0f + t;
    noteNearbyPlayer(r, a);
    expireNearbyPlayers(r);
  }
  ASSERT_EQ(r.nearbyPlayers.size(), 1u);
  EXPECT_EQ(r.nearbyPlayers[0].entity, 7u);
  EXPECT_EQ(r.nearbyPlayers[0].pos.x, -243.0f);
  EXPECT_EQ(r.nearbyPlayers[0].firstPos.x, -246.0f);
  EXPECT_EQ(r.nearbyIndex.at(7), 0u);
  EXPECT_FALSE(r.nearbyIndex.count(8));
  r.tick += 11;
  expireNearbyPlayers(r);
  EXPECT_TRUE(r.nearbyPlayers.empty());
  EXPECT_TRUE(r.nearbyIndex.empty());
}

TEST(NearbyPlayers, RemovingFromTheMiddleKeepsTheIndex) {
  Region r;
  for (uint64_t id = 1; id <= 4; ++id) {
    r.tick = id == 2 ? 0 : 20;
    noteNearbyPlayer(r, {id, {1, 1, 1}, r.key(), {}, 0});
  }
  r.tick = 20;
  expireNearbyPlayers(r);
  ASSERT_EQ(r.nearbyPlayers.size(), 3u);
  for (uint32_t i = 0; i < 3; ++i) EXPECT_EQ(r.nearbyIndex.at(r.nearbyPlayers[i].entity), i);
  EXPECT_FALSE(r.nearbyIndex.count(2));
}

TEST(NearbyPlayers, NoLookupInstalledFindsNoLink) {
  uint16_t slot = 1;
  uint32_t gen = 1;
  EXPECT_FALSE(lookUpLink(7, slot, gen));
  EXPECT_EQ(slot, 0xffff);
  EXPECT_EQ(gen, 0u);
}

}  // namespace
}  // namespace world
