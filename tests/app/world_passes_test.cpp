// The world passes' own arithmetic: the break stage, the outline and overlay boxes, the
// frame's material values, and the submits of a frame on the recording renderer.

#include <gtest/gtest.h>

#include <cmath>

#include "app/world_passes.h"

namespace {

TEST(WorldPasses, BreakStageRisesToOneAtNinetyFivePercent) {
  const struct {
    float progress, stage;
  } cases[] = {{0.0f, 0.0f}, {0.475f, 0.5f}, {0.9f, 0.9f / 0.95f}, {0.95f, 1.0f}, {1.0f, 1.0f}};
  for (const auto& c : cases) EXPECT_FLOAT_EQ(app::breakStage(c.progress), c.stage) << c.progress;
}

TEST(WorldPasses, BoxesCoverTheUnionOfTheShapeGrownOnEverySide) {
  // Three boxes: the union spans all of them.
  world::BlockShape three;
  three.count = 3;
  three.min[0] = {0, 0, 0}, three.max[0] = {1, 0.5f, 1};
  three.min[1] = {0, 0.5f, 0.5f}, three.max[1] = {0.5f, 1, 1};
  three.min[2] = {0.5f, 0.5f, 0.25f}, three.max[2] = {1, 0.75f, 0.5f};
  float m[16];
  app::boxModelMatrix(m, three, {10, -3, 7}, {0, -16, 16}, 0.002f);
  EXPECT_FLOAT_EQ(m[0], 1.004f);
  EXPECT_FLOAT_EQ(m[5], 1.004f);
  EXPECT_FLOAT_EQ(m[10], 1.004f);
  EXPECT_FLOAT_EQ(m[12], 10 - 0.002f);
  EXPECT_FLOAT_EQ(m[13], 13 - 0.002f);
  EXPECT_FLOAT_EQ(m[14], -9 - 0.002f);

  // One box alone (a lower slab), grown by the overlay's 0.004.
  world::BlockShape slab;
  slab.count = 1;
  slab.min[0] = {0, 0, 0}, slab.max[0] = {1, 0.5f, 1};
  app::boxModelMatrix(m, slab, {0, 0, 0}, {0, 0, 0}, 0.004f);
  EXPECT_FLOAT_EQ(m[5], 0.508f);
  EXPECT_FLOAT_EQ(m[13], -0.004f);
  core::Vec3 mn, mx;
  EXPECT_FALSE(app::unionBox(world::BlockShape{}, mn, mx));
}

TEST(WorldPasses, MaterialValuesFollowTheClockAndTheOriginInDoublePrecision) {
  const app::FrameMaterials m = app::frameMaterials({16777232, -64, -16777248}, {1.5f, 2, 3}, 10.0f);
  EXPECT_FLOAT_EQ(m.waterAnim[0], 4.5f);
  EXPECT_FLOAT_EQ(m.lavaAnim[0], 4.5f);
  EXPECT_FLOAT_EQ(m.fireAnim[0], 10.0f);
  EXPECT_EQ(m.lavaAnim[2], 269.0f);
  EXPECT_EQ(m.lavaAnim[3], 89.0f);
  EXPECT_EQ(m.glassLayer[0], 139.0f);
  EXPECT_EQ(m.eyePos[0], 1.5f);
  // The product is taken before the rounding to float: 16777232 is not a float.
  EXPECT_EQ(m.waterOrigin[0], float(16777232.0 * 0.17));
  EXPECT_EQ(m.waterOrigin[1], float(-16777248.0 * 0.17));
  EXPECT_EQ(m.lavaOrigin[1], float(-64.0 * 0.085));
}

}  // namespace
