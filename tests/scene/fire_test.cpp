// Fire: the gather of fire cells from layer-3 pages, the cache's capacity and rebuild
// rules with faked renderer capabilities, the near-plane box flags, the switches, and
// what is submitted, on the recording back end.
#include "scene/fire.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

#include "gfx/gfx.h"
#include "gfx/recording.h"

namespace {

using core::IVec3;

// One page of records: (x, y, z, packed) with the rest zero.
struct Page {
  std::vector<float> data;
  void add(int x, int y, int z, int w, int h, int axis = 1, int side = 0) {
    const uint32_t packed = uint32_t(w - 1) | uint32_t(h - 1) << 4 | uint32_t(axis) << 8 | uint32_t(side) << 10;
    const float r[8] = {float(x), float(y), float(z), float(packed), 0, 0, 0, 0};
    data.insert(data.end(), r, r + 8);
  }
  scene::FirePage page(IVec3 origin, bool visible = true, bool consistent = true) const {
    return {origin, data.data(), uint32_t(data.size() / 8), consistent, visible};
  }
};

// Near plane (0, 0, 1, -1): in front when z > 1; the other planes pass everything.
void frustumFacingZ(float f[24], float d = -1) {
  for (int i = 0; i < 24; ++i) f[i] = 0;
  for (int p = 0; p < 6; ++p) f[p * 4 + 3] = 1e6f;
  f[16] = 0, f[17] = 0, f[18] = 1, f[19] = d;
}

class FireTest : public ::testing::Test {
 protected:
  void SetUp() override {
    gfx::Init init;
    init.backend = gfx::Backend::Recording;
    ASSERT_TRUE(gfx::init(init));
    caps.compute = true;
    caps.rgba32fImages = true;
    caps.maxTextureSize = 16384;
    scene::setFireCapsOverride(&caps);
    scene::resetFire();
    unsetenv("QUARVEL_FIRE_CACHE");
    unsetenv("QUARVEL_FIRE_MESH");
    frustumFacingZ(frustum);
  }
  void TearDown() override {
    scene::resetFire();
    scene::setFireCapsOverride(nullptr);
    unsetenv("QUARVEL_FIRE_CACHE");
    unsetenv("QUARVEL_FIRE_MESH");
    gfx::shutdown();
  }
  int draw(const std::vector<scene::FirePage>& pages, IVec3 origin = {0, 0, 0}) {
    return scene::drawFire(origin, anim, frustum, pages.data(), pages.size(), {});
  }
  // Draws and computes of the frame just run, by view.
  static void countItems(int& draws, int& computes) {
    draws = computes = 0;
    const auto& frames = gfx::recording().frames;
    if (frames.empty()) return;
    for (const gfx::TracedItem& it : frames.back().items) {
      if (it.kind == gfx::TracedItem::Draw && it.view == scene::kFireView) ++draws;
      if (it.kind == gfx::TracedItem::Compute && it.view == scene::kFireComputeView) ++computes;
    }
  }
  scene::FireCaps caps;
  float frustum[24];
  const float anim[4] = {1.5f, 0, 0, 111};
};

TEST(FireCells, MergedQuadGathersItsCellsInOrderAndOnlyDownwardFaces) {
  Page p;
  p.add(4, 10, 6, 3, 2);                // a merged downward face: 3 along x, 2 along z
  p.add(0, 0, 0, 1, 1, 1, 1);           // an upward face: not a cell
  p.add(0, 0, 0, 1, 1, 0, 0);           // a side face: not a cell
  std::vector<IVec3> cells;
  const scene::FirePage page = p.page({64, 0, -64});
  ASSERT_TRUE(scene::gatherFireCells(&page, 1, 4096, cells));
  const std::vector<IVec3> want = {{68, 10, -58}, {69, 10, -58}, {70, 10, -58},
                                   {68, 10, -57}, {69, 10, -57}, {70, 10, -57}};
  EXPECT_EQ(cells, want);

  // An invisible page counts for nothing, even when it is not up to date.
  cells.clear();
  const scene::FirePage hidden = p.page({0, 0, 0}, false, false);
  EXPECT_TRUE(scene::gatherFireCells(&hidden, 1, 4096, cells));
  EXPECT_TRUE(cells.empty());
  // A visible page with pending changes fails the whole gather; so does the limit.
  const scene::FirePage stale = p.page({0, 0, 0}, true, false);
  EXPECT_FALSE(scene::gatherFireCells(&stale, 1, 4096, cells));
  cells.clear();
  EXPECT_FALSE(scene::gatherFireCells(&page, 1, 5, cells));
}

TEST(FireCells, CapacityGrowsByPowersOfTwoUpToTheLimit) {
  const struct {
    size_t count;
    uint32_t limit;
    uint16_t want;
  } cases[] = {{1, 4096, 64}, {64, 4096, 64}, {65, 4096, 128}, {1000, 4096, 1024}, {4096, 4096, 4096},
               {300, 256, 256}};
  for (const auto& c : cases) EXPECT_EQ(scene::fireCapacityFor(c.count, c.limit), c.want) << c.count;
}

TEST(FireCells, NearPlaneDecidesBoxFaces) {
  float f[24];
  frustumFacingZ(f);
  // Centre 0.5 behind the plane, touching within 0.01, and 2 blocks in front.
  EXPECT_TRUE(scene::fireCellTouchesNear(f + 16, {0, 0, 0}));
  EXPECT_TRUE(scene::fireCellTouchesNear(f + 16, {0, 0, 1}));   // centre 0.5 past the plane: touches
  EXPECT_FALSE(scene::fireCellTouchesNear(f + 16, {0, 0, 3}));  // centre 2.5 in front
  // Depth: clip -1..1 maps to 0..1 when the renderer's depth is homogeneous, else as is.
  EXPECT_FLOAT_EQ(scene::fireWindowDepth(-2, 2, true), 0.0f);
  EXPECT_FLOAT_EQ(scene::fireWindowDepth(2, 2, true), 1.0f);
  EXPECT_FLOAT_EQ(scene::fireWindowDepth(1, 4, false), 0.25f);
}

TEST(FireCells, BodyMeshHasSixRingsOfFiveAndABaseCap) {
  std::vector<float> v;
  std::vector<uint16_t> idx;
  scene::fireBodyMesh(v, idx);
  ASSERT_EQ(v.size(), 31u * 3);
  ASSERT_EQ(idx.size(), 165u);
  EXPECT_EQ(v[30 * 3], 30.0f);
  EXPECT_EQ((std::vector<uint16_t>(idx.begin(), idx.begin() + 6)), (std::vector<uint16_t>{0, 5, 6, 0, 6, 1}));
  EXPECT_EQ((std::vector<uint16_t>(idx.end() - 3, idx.end())), (std::vector<uint16_t>{30, 4, 0}));
  for (uint16_t i : idx) EXPECT_LT(i, 31);
}

TEST_F(FireTest, CachedPathBuildsBodiesAndReusesTheCacheUntilSomethingChanges) {
  Page p;
  p.add(0, 10, 5, 2, 1);  // two cells well in front of the near plane
  std::vector<scene::FirePage> pages{p.page({0, 0, 0})};
  EXPECT_EQ(draw(pages), 1);
  scene::FireCacheView v = scene::fireCacheView();
  EXPECT_EQ(v.capacity, 64);
  EXPECT_EQ(v.cellCount, 2u);
  EXPECT_EQ(v.bodyInstances, 12u);
  EXPECT_EQ(v.boxInstances, 0u);
  EXPECT_EQ(v.cacheUniform[0], 2.0f);
  EXPECT_FLOAT_EQ(v.cacheUniform[1], 1.0f / 64);
  EXPECT_EQ(v.cacheUniform[2], 1.0f);
  // Body instances: cell, row, tongue 5 down to 0.
  ASSERT_EQ(v.bodyData->size(), 12u * 8);
  EXPECT_EQ((*v.bodyData)[4], 5.0f);
  EXPECT_EQ((*v.bodyData)[5 * 8 + 4], 0.0f);
  EXPECT_EQ((*v.bodyData)[6 * 8 + 3], 1.0f);  // the second cell's row
  gfx::frame();
  int draws, computes;
  countItems(draws, computes);
  EXPECT_EQ(draws, 1);
  EXPECT_EQ(computes, 1);

  // The same cells and origin: no rebuild, the compute pass still runs.
  EXPECT_EQ(draw(pages), 1);
  v = scene::fireCacheView();
  EXPECT_FALSE(v.rebuilt);
  EXPECT_EQ(v.cacheUniform[2], 0.0f);
  gfx::frame();
  countItems(draws, computes);
  EXPECT_EQ(computes, 1);

  // A frame without fire draws nothing and keeps the cache.
  EXPECT_EQ(draw({}), 0);
  EXPECT_EQ(draw(pages), 1);
  EXPECT_FALSE(scene::fireCacheView().rebuilt);

  // The render origin moves by 16: rebuilt and uploaded, the texels relative to the new origin.
  EXPECT_EQ(draw(pages, {16, 0, 0}), 1);
  v = scene::fireCacheView();
  EXPECT_TRUE(v.rebuilt);
  EXPECT_TRUE(v.uploaded);
  EXPECT_EQ(v.cacheUniform[2], 1.0f);
  EXPECT_EQ((*v.bodyData)[0], -16.0f);
}

TEST_F(FireTest, CellsAtTheNearPlaneBecomeBoxFacesAndAFlagChangeRebuildsWithoutUpload) {
  Page p;
  p.add(0, 0, 5, 1, 1);
  std::vector<scene::FirePage> pages{p.page({0, 0, 0})};
  ASSERT_EQ(draw(pages), 1);
  EXPECT_EQ(scene::fireCacheView().bodyInstances, 6u);
  // The near plane moves past the cell: the flags change, the cell list does not.
  frustumFacingZ(frustum, -5.6f);
  ASSERT_EQ(draw(pages), 1);
  const scene::FireCacheView v = scene::fireCacheView();
  EXPECT_TRUE(v.rebuilt);
  EXPECT_FALSE(v.uploaded);
  EXPECT_EQ(v.cacheUniform[2], 0.0f);
  EXPECT_EQ(v.boxInstances, 6u);
  EXPECT_EQ(v.bodyInstances, 0u);
  // Faces in the order -x, +x, -y, +y, -z, +z; the side-1 face one further along its axis.
  const std::vector<float>& b = *v.boxData;
  ASSERT_EQ(b.size(), 48u);
  const float packed[6] = {0, 1 << 10, 1 << 8, 1 << 8 | 1 << 10, 2 << 8, 2 << 8 | 1 << 10};
  for (int f = 0; f < 6; ++f) EXPECT_EQ(b[f * 8 + 3], packed[f]) << f;
  EXPECT_EQ(b[1 * 8 + 0], 1.0f);
  EXPECT_EQ(b[3 * 8 + 1], 1.0f);
  EXPECT_EQ(b[5 * 8 + 2], 6.0f);
  EXPECT_EQ(b[4 * 8 + 2], 5.0f);
}

TEST_F(FireTest, CapacityGrowsWithTheCellsAndTooManyCellsFallBack) {
  Page p;
  for (int i = 0; i < 65; ++i) p.add(i % 16, 20 + i / 16, 10, 1, 1);
  std::vector<scene::FirePage> pages{p.page({0, 0, 0})};
  ASSERT_EQ(draw(pages), 1);
  EXPECT_EQ(scene::fireCacheView().capacity, 128);
  EXPECT_FLOAT_EQ(scene::fireCacheView().cacheUniform[1], 1.0f / 128);

  // 4,097 cells (a maximum texture size above 4,096): the plain path this frame only.
  Page big;
  for (int z = 0; z < 64; ++z) big.add(0, 0, z + 10, 16, 4);  // 64 faces of 64 cells
  big.add(0, 1, 10, 1, 1);
  std::vector<scene::FirePage> many{big.page({0, 0, 0})};
  EXPECT_EQ(draw(many), -1);
  EXPECT_EQ(scene::fireCacheView().capacity, 128);  // the old cache stays
  EXPECT_EQ(draw(pages), 1);

  // A smaller renderer limit.
  caps.maxTextureSize = 100;
  scene::resetFire();
  Page hundredOne;
  for (int i = 0; i < 101; ++i) hundredOne.add(i, 0, 10, 1, 1);
  std::vector<scene::FirePage> over{hundredOne.page({0, 0, 0})};
  EXPECT_EQ(draw(over), -1);
}

TEST_F(FireTest, SwitchesAndCapabilitiesChooseThePath) {
  Page p;
  p.add(0, 0, 5, 1, 1);
  std::vector<scene::FirePage> pages{p.page({0, 0, 0})};

  setenv("QUARVEL_FIRE_CACHE", "0", 1);
  scene::resetFire();
  EXPECT_EQ(draw(pages), -1);
  EXPECT_EQ(draw(pages), -1);
  EXPECT_FALSE(scene::fireCacheEnabled());
  setenv("QUARVEL_FIRE_CACHE", "1", 1);  // read once: no change for the run
  EXPECT_EQ(draw(pages), -1);

  setenv("QUARVEL_FIRE_MESH", "0", 1);
  scene::resetFire();
  EXPECT_EQ(draw(pages), 1);
  EXPECT_FALSE(scene::fireMeshEnabled());
  EXPECT_EQ(scene::fireCacheView().boxInstances, 6u);
  EXPECT_EQ(scene::fireCacheView().bodyInstances, 0u);
  unsetenv("QUARVEL_FIRE_MESH");

  // No compute, or no RGBA32F images: the plain path.
  caps.compute = false;
  scene::resetFire();
  EXPECT_EQ(draw(pages), -1);
  caps.compute = true;
  caps.rgba32fImages = false;
  scene::resetFire();
  EXPECT_EQ(draw(pages), -1);

  // A page waiting for upload: -1 for that frame only.
  caps.rgba32fImages = true;
  scene::resetFire();
  std::vector<scene::FirePage> stale{p.page({0, 0, 0}, true, false)};
  EXPECT_EQ(draw(stale), -1);
  EXPECT_EQ(draw(pages), 1);
}

}  // namespace
