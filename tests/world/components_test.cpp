#include "world/components.h"

#include <gtest/gtest.h>

#include "world/region.h"
#include "world/wind_field.h"

namespace world {
namespace {

TEST(Components, MobPartsForDwarvesAndType8) {
  Region r;
  ensureMobParts(r, 1, kEntityDwarf);
  ASSERT_TRUE(r.pool<HeldItem>().has(1));
  EXPECT_EQ(r.pool<HeldItem>().get(1).slot, 0);
  EXPECT_EQ(r.pool<HeldItem>().get(1).item, kGoldenKnife);
  EXPECT_EQ(r.pool<MobTimers>().get(1).tickA, 0u);

  r.pool<HeldItem>().emplace(2, HeldItem{3, 14});
  ensureMobParts(r, 2, kEntityDwarf);
  EXPECT_EQ(r.pool<HeldItem>().get(2).item, 14);  // an existing held item stays

  r.pool<MobTimers>().emplace(3, MobTimers{1, 2, 3, 4});
  MobTimers& t = ensureMobParts(r, 3, kEntityMob8);
  EXPECT_FALSE(r.pool<HeldItem>().has(3));
  EXPECT_EQ(t.tickB, 3u);
}

WindField uniformWind(int8_t wx, int8_t wz) {
  WindField f;
  f.width = 2;
  f.height = 2;
  for (int i = 0; i < 4; ++i) {
    f.cells.push_back(wx);
    f.cells.push_back(wz);
  }
  return f;
}

TEST(Wind, TurnsWithHeightAcrossTheLayer) {
  const WindField f = uniformWind(10, 0);
  struct Case {
    double y;
    float x, z;
  } cases[] = {
      {1040, 0, -5},       // bottom of the band: -90 degrees
      {1000, 0, -5},       // below it: clamped
      {1152, 5, 0},        // middle: unturned, halved
      {1264, 0, 5},        // top: +90 degrees
  };
  for (const auto& c : cases) {
    const Wind w = sampleWind(f, 10, c.y, 10);
    EXPECT_NEAR(w.x, c.x, 1e-4) << c.y;
    EXPECT_NEAR(w.z, c.z, 1e-4) << c.y;
  }
}

TEST(Wind, BilinearInsideAndClampedOutside) {
  WindField f;
  f.width = 2;
  f.height = 2;
  f.originX = 1;  // the grid starts at x = 48
  f.cells = {0, 0, 20, 0, 0, 40, 20, 40};  // x wind grows with x, z wind with z
  const Wind mid = sampleWind(f, 48 + 24, 1152, 24);
  EXPECT_NEAR(mid.x, 5, 1e-4);   // (10 averaged) halved
  EXPECT_NEAR(mid.z, 10, 1e-4);
  const Wind farOut = sampleWind(f, -1000, 1152, 5000);  // clamped to cell (0, last)
  EXPECT_NEAR(farOut.x, 0, 1e-4);
  EXPECT_NEAR(farOut.z, 20, 1e-4);

  WindField narrow = uniformWind(10, 10);
  narrow.width = 1;
  const Wind none = sampleWind(narrow, 0, 1152, 0);
  EXPECT_EQ(none.x, 0);
  EXPECT_EQ(none.z, 0);
}

}  // namespace
}  // namespace world
