// The sun map: merging chunk surfaces, rebuilding columns, moving the ring, the scan
// against a ray reference on generated terrain, the CPU point query and the worker.
#include "scene/sun_map.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <memory>
#include <random>
#include <thread>
#include <tuple>

#include "gfx/recording.h"
#include "mesh/face_rules.h"
#include "mesh/mesh_chunk.h"
#include "mesh/mesh_grid.h"
#include "world/region.h"
#include "worldgen/generate.h"

namespace {

using scene::kSunNone;
using scene::kSunTexels;

// One chunk's column maps, as the mesh record keeps them.
struct Surface {
  std::array<uint8_t, 256> top, open;
  std::array<uint16_t, 16> ninth{}, half{};
  uint8_t sunFlag = 0;
  scene::SunChunkSurface view() {
    return {top.data(), open.data(), ninth.data(), half.data(), &sunFlag};
  }
};

Surface flatSurface(uint8_t top, uint8_t open = 255) {
  Surface s;
  s.top.fill(top);
  s.open.fill(open);
  return s;
}

using Key = std::tuple<int32_t, int32_t, int32_t>;
struct Meshes {
  std::map<Key, Surface> chunks;
  static bool lookup(void* user, core::IVec3 p, scene::SunChunkSurface& out) {
    auto& m = static_cast<Meshes*>(user)->chunks;
    auto it = m.find({p.x, p.y, p.z});
    if (it == m.end()) return false;
    out = it->second.view();
    return true;
  }
};

std::pair<float, float> texel(const scene::SunMap& map, int32_t bx, int32_t bz) {
  const int tx = core::floorMod(bx, kSunTexels), tz = core::floorMod(bz, kSunTexels);
  const size_t t = static_cast<size_t>(tz) * kSunTexels + static_cast<size_t>(tx);
  return {map.top[2 * t], map.top[2 * t + 1]};
}

struct SunMapTest : ::testing::Test {
  std::unique_ptr<scene::SunMap> owned = std::make_unique<scene::SunMap>();
  scene::SunMap& map = *owned;
  void SetUp() override {
    gfx::Init init;
    init.backend = gfx::Backend::Recording;
    ASSERT_TRUE(gfx::init(init));
    scene::initSunMap(map, false);
  }
  void TearDown() override { gfx::shutdown(); }
};

TEST_F(SunMapTest, ColumnHeightsFollowTheTopAndOpenBytesAndTheLoweredMasks) {
  Surface s = flatSurface(5, 2);
  s.ninth[3] = 1u << 4;
  s.half[3] = 1u << 4 | 1u << 5;
  s.open[0] = 255;
  const struct {
    int x, z, chunkY;
    float top, open;
  } cases[] = {
      {1, 1, 0, 6, 2},                          // top face of cell 5, run from cell 2
      {1, 1, 2, 38, 34},                        // 16 c added to both
      {1, 1, -1, -10, -14},                     // below the world's zero
      {3, 5, 0, 5.5f, 2},                       // a half slab on top
      {3, 4, 0, 6 - 1.0f / 9 - 0.5f, 2},        // both masks
      {0, 0, 1, 22, kSunNone},                  // open byte 255: solid down
  };
  for (const auto& c : cases) {
    const auto [top, open] = scene::sunColumnHeights(s.view(), c.x, c.z, c.chunkY);
    EXPECT_FLOAT_EQ(top, c.top) << c.x << "," << c.z << " at " << c.chunkY;
    EXPECT_FLOAT_EQ(open, c.open) << c.x << "," << c.z << " at " << c.chunkY;
  }
}

TEST_F(SunMapTest, ALowerChunkNeverReplacesAHigherOneAndAVanishedSurfaceRebuildsTheColumn) {
  scene::recentreSunMap(map, -10, -10);
  Meshes meshes;
  meshes.chunks[{3, 4, 3}] = flatSurface(7, 1);  // top 72, open 65
  meshes.chunks[{3, 2, 3}] = flatSurface(9);     // top 42, solid down
  Surface& high = meshes.chunks[{3, 4, 3}];
  Surface& low = meshes.chunks[{3, 2, 3}];
  scene::uploadSunTop(map);

  scene::addChunkToSunMap(map, {3, 4, 3}, high.view());
  EXPECT_EQ(high.sunFlag, 1);
  scene::addChunkToSunMap(map, {3, 2, 3}, low.view());
  EXPECT_EQ(low.sunFlag, 0) << "the lower surface wrote over a higher chunk's texels";
  EXPECT_EQ(texel(map, 48 + 5, 48 + 9), std::make_pair(72.0f, 65.0f));
  EXPECT_FLOAT_EQ(map.highestTop, 72);
  EXPECT_EQ(map.changedCount, 1);

  // The higher chunk is re-meshed without that surface: the column is queued once, then
  // rebuilt from what is still meshed within 24 chunks of the camera.
  high.top.fill(255);
  high.sunFlag = 0;
  scene::addChunkToSunMap(map, {3, 4, 3}, high.view());
  scene::addChunkToSunMap(map, {3, 4, 3}, high.view());
  ASSERT_EQ(map.refreshList.size(), 1u);
  meshes.chunks[{3, 40, 3}] = flatSurface(3);  // beyond cy + 24: not taken
  scene::updateSunMap(map, 4, &Meshes::lookup, &meshes);
  EXPECT_TRUE(map.refreshList.empty());
  EXPECT_EQ(texel(map, 50, 60), std::make_pair(42.0f, kSunNone));
  EXPECT_EQ(low.sunFlag, 1);
  EXPECT_EQ((meshes.chunks[{3, 40, 3}].sunFlag), 0);
  EXPECT_EQ(map.changedCount, 0) << "the upload clears the marks";

  // The same chunk's surface rising rewrites its own texels.
  low.top.fill(12);
  scene::addChunkToSunMap(map, {3, 2, 3}, low.view());
  EXPECT_EQ(texel(map, 50, 60), std::make_pair(45.0f, kSunNone));
}

TEST_F(SunMapTest, RecentringClearsOnlyTheColumnsThatEnteredUnlessTheJumpIsTooFar) {
  scene::recentreSunMap(map, 0, 0);
  EXPECT_EQ(map.lineBase, -785);
  Surface s = flatSurface(3);
  for (int32_t x = 0; x < 49; ++x)
    for (int32_t z = 0; z < 49; ++z) scene::addChunkToSunMap(map, {x, 1, z}, s.view());
  scene::uploadSunTop(map);
  map.rescanAll = false;

  scene::recentreSunMap(map, 2, -1);  // two columns enter at x 49, 50; one at z -1
  EXPECT_TRUE(map.rescanAll);
  EXPECT_EQ(map.lineBase, -64 - 32 - 785);
  for (int32_t x = 2; x < 51; ++x)
    for (int32_t z = -1; z < 48; ++z) {
      const bool entered = x >= 49 || z == -1;
      const float top = texel(map, x * 16 + 7, z * 16 + 3).first;
      ASSERT_EQ(top, entered ? kSunNone : 20.0f) << x << "," << z;
    }
  EXPECT_EQ(map.changedCount, 2 * 49 + 47);
  EXPECT_FLOAT_EQ(map.highestTop, 20);
  // On the CPU path the uniforms wait for the scan result of the new origin.
  EXPECT_EQ(map.uniforms.map[0], 0);

  scene::recentreSunMap(map, 2 + 49, -1);
  EXPECT_FLOAT_EQ(map.highestTop, 0);
  for (int32_t x = 51; x < 100; x += 7) EXPECT_EQ(texel(map, x * 16, 0).first, kSunNone);
}

TEST_F(SunMapTest, TheGpuPathSetsTheUniformsAtOnceAndUploadsRunsOfChangedColumns) {
  scene::initSunMap(map, true);
  map.objects.topTexture = gfx::createTexture2D(784, 784, false, 1, gfx::TextureFormat::RG32F);
  scene::recentreSunMap(map, -3, 5);
  EXPECT_EQ(map.uniforms.map[0], -48);
  EXPECT_EQ(map.uniforms.map[1], 80);
  EXPECT_EQ(map.uniforms.line[0], 5 * 64 + 3 * 16 - 785);
  EXPECT_EQ(map.uniforms.phase[0], 46 * 16);
  EXPECT_EQ(map.uniforms.phase[1], 5 * 16);
  EXPECT_EQ(scene::uploadSunTop(map), 784u * 784 * 8) << "the first clear changes every column: a whole upload";
  EXPECT_TRUE(map.valid);

  Surface s = flatSurface(4);
  for (int32_t x : {0, 1, 2, 7}) scene::addChunkToSunMap(map, {x, 0, 6}, s.view());
  scene::addChunkToSunMap(map, {0, 0, 7}, s.view());
  gfx::clearRecording();
  EXPECT_EQ(scene::uploadSunTop(map), (3u + 1 + 1) * 16 * 16 * 8);
  std::vector<std::string> uploads;
  for (const gfx::RecordedCall& c : gfx::recording().calls)
    if (c.what == "updateTexture") uploads.push_back(c.detail);
  EXPECT_EQ(uploads, (std::vector<std::string>{"0 48x16", "0 16x16", "0 16x16"}));
  EXPECT_EQ(scene::uploadSunTop(map), 0u);
}

TEST_F(SunMapTest, AChangedColumnWidensTheDirtyRangeToEveryLineThatCrossesIt) {
  scene::recentreSunMap(map, -24, -24);
  Surface s = flatSurface(0);
  for (const auto& [cx, cz] : {std::pair{0, 0}, std::pair{-24, 24}, std::pair{24, -24}}) {
    scene::initSunMap(map, false);
    scene::recentreSunMap(map, -24, -24);
    map.dirtyMin = 2147483647;
    map.dirtyMax = -2147483647 - 1;
    scene::addChunkToSunMap(map, {cx, 0, cz}, s.view());
    // The lines through the column's texels: z = floor((x + l - 783) / 4).
    int lo = 1 << 30, hi = -(1 << 30);
    for (int x = 0; x < 16; ++x)
      for (int z = 0; z < 16; ++z) {
        const int mx = (cx + 24) * 16 + x, mz = (cz + 24) * 16 + z;
        for (int l = 0; l < scene::kSunLines; ++l)
          if (core::floorDiv(mx + l - 783, 4) == mz) lo = std::min(lo, l), hi = std::max(hi, l);
      }
    EXPECT_EQ(map.dirtyMin, lo) << cx << "," << cz;
    EXPECT_EQ(map.dirtyMax, hi) << cx << "," << cz;
  }
}

// ---- The scan against a ray reference on generated terrain ----

// Generated land of region (2, 0, 0): chunk columns 34..37 by 2..5, heights 2..7, merged
// into a map whose origin (-10, -10) puts them across the ring's wrap on both axes.
struct GeneratedMap {
  std::unique_ptr<scene::SunMap> map = std::make_unique<scene::SunMap>();
  // The populated map texels.
  int32_t xMin = 44 * 16, xMax = 48 * 16 - 1, zMin = 12 * 16, zMax = 16 * 16 - 1;
  explicit GeneratedMap(bool floatingRuns) {
    scene::initSunMap(*map, false);
    scene::recentreSunMap(*map, -10, -10);
    world::Region region;
    region.setCoords(2, 0, 0);
    const world::Chunk* none[27] = {};
    for (int cx = 2; cx <= 5; ++cx)
      for (int cz = 2; cz <= 5; ++cz)
        for (int cy = 2; cy <= 7; ++cy) {
          worldgen::generateRegionChunk(region, cx, cy, cz);
          const world::Chunk* c = region.chunkAt(cx, cy, cz);
          if (c == nullptr) continue;
          const world::Chunk* n[27];
          std::copy(std::begin(none), std::end(none), n);
          n[13] = c;
          auto grid = std::make_unique<mesh::MeshGrid>();
          mesh::gatherMeshGrid(*c, n, mesh::faceRuleTable(), *grid);
          auto r = std::make_unique<mesh::MeshResult>();
          mesh::columnTopMaps(*grid, *r);
          uint8_t flag = 0;
          scene::addChunkToSunMap(*map, {32 + cx, cy, cz},
                                  {r->topBlockingY.data(), r->runBottomY.data(), r->tilledTopMask.data(),
                                   r->halfTopMask.data(), &flag});
        }
    // Floating runs beside the land, many overlapping: the elevated bands the land lacks.
    if (!floatingRuns) return;
    std::mt19937 random(7);
    for (int i = 0; i < 300; ++i) {
      const int x = 560 + static_cast<int>(random() % 130), z = zMin + static_cast<int>(random() % 64);
      const size_t t = static_cast<size_t>((z + 624) % kSunTexels) * kSunTexels + static_cast<size_t>((x + 624) % kSunTexels);
      const float open = 70 + static_cast<float>(random() % 30);
      map->top[2 * t] = open + 1 + static_cast<float>(random() % 6);
      map->top[2 * t + 1] = open;
    }
  }
  scene::SunJob job(scene::Vec3f sun) const {
    scene::SunJob j;
    j.top = map->top;
    j.originX = map->originX * 16;
    j.originZ = map->originZ * 16;
    j.phaseX = core::floorMod(map->originX, 49) * 16;
    j.phaseZ = core::floorMod(map->originZ, 49) * 16;
    j.sun = sun;
    return j;
  }
};

const GeneratedMap& generatedMap() {
  static const GeneratedMap* m = new GeneratedMap(false);
  return *m;
}
const GeneratedMap& generatedMapWithBands() {
  static const GeneratedMap* m = new GeneratedMap(true);
  return *m;
}

struct Interval {
  float lo, hi;
};

// The columns on one line that hold a surface, in march order: (step, top, open).
struct LineColumn {
  int step;
  float top, open;
};
std::vector<LineColumn> lineColumns(const scene::SunJob& job, int line) {
  std::vector<LineColumn> out;
  const bool fromHigh = job.sun.x > 0;
  for (int j = 0; j < kSunTexels; ++j) {
    const int x = fromHigh ? kSunTexels - 1 - j : j;
    const int z = core::floorDiv(x + line - 783, 4);
    if (z < 0 || z >= kSunTexels) continue;
    const size_t t = static_cast<size_t>((z + job.phaseZ) % kSunTexels) * kSunTexels + (x + job.phaseX) % kSunTexels;
    if (job.top[2 * t] > kSunNone) out.push_back({j, job.top[2 * t], job.top[2 * t + 1]});
  }
  return out;
}

// The heights at a texel's centre whose ray to the sun meets a column upstream on its
// line: over column j the ray spans Y + (s - s_j -/+ 1/2) k, blocked where that overlaps
// the column's run [open, top].
std::vector<Interval> referenceShadow(const std::vector<LineColumn>& columns, int step, float k) {
  std::vector<Interval> blocked;
  for (const LineColumn& c : columns) {
    if (c.step >= step) break;
    const float d = static_cast<float>(step - c.step);
    blocked.push_back({c.open <= kSunNone ? -INFINITY : c.open - (d + 0.5f) * k, c.top - (d - 0.5f) * k});
  }
  std::sort(blocked.begin(), blocked.end(), [](const Interval& a, const Interval& b) { return a.lo < b.lo; });
  std::vector<Interval> merged;
  for (const Interval& i : blocked) {
    if (!merged.empty() && i.lo <= merged.back().hi) merged.back().hi = std::max(merged.back().hi, i.hi);
    else merged.push_back(i);
  }
  return merged;
}

struct ScanComparison {
  int texels = 0, shaded = 0, banded = 0, exact = 0, multiBand = 0;
};

// Every texel on the lines through the populated block and past it: the scan's set
// (below solid, or inside the band) is always within the reference's and equals it
// where the reference has at most one elevated band.
ScanComparison compareWithReference(const GeneratedMap& g, scene::Vec3f sun) {
  const scene::SunJob job = g.job(sun);
  const float k = scene::sunScanSlope(sun);
  std::vector<float> row(static_cast<size_t>(kSunTexels) * 4);
  ScanComparison c;
  const float tol = 2e-3f;
  for (int line = 0; line < scene::kSunLines; line += 3) {
    // Lines that meet the populated block at all.
    const int zAtLow = core::floorDiv(g.xMin + line - 783, 4), zAtHigh = core::floorDiv(g.xMax + line - 783, 4);
    if (zAtHigh < g.zMin || zAtLow > g.zMax) continue;
    scene::scanSunLine(job, line, row.data());
    const std::vector<LineColumn> columns = lineColumns(job, line);
    for (int step = 0; step < kSunTexels; ++step) {
      const int x = sun.x > 0 ? kSunTexels - 1 - step : step;
      const int z = core::floorDiv(x + line - 783, 4);
      const float* out = &row[4 * static_cast<size_t>(x)];
      if (z < 0 || z >= kSunTexels) {
        EXPECT_EQ(out[0], kSunNone);
        continue;
      }
      const std::vector<Interval> ref = referenceShadow(columns, step, k);
      // The scan's set in the same form: solid below g, the band [bb, bt).
      std::vector<Interval> scan;
      if (out[0] > -1e29f) scan.push_back({-INFINITY, out[0]});
      if (out[1] > -1e29f) {
        if (!scan.empty() && out[2] <= scan[0].hi) scan[0].hi = std::max(scan[0].hi, out[1]);
        else scan.push_back({out[2], out[1]});
      }
      ++c.texels;
      for (const Interval& s : scan) {
        const bool inside = std::any_of(ref.begin(), ref.end(), [&](const Interval& r) {
          return s.lo >= r.lo - tol && s.hi <= r.hi + tol;
        });
        EXPECT_TRUE(inside) << "line " << line << " step " << step << ": [" << s.lo << ", " << s.hi << ") not shadowed";
        if (!inside) return c;
      }
      const size_t elevated = ref.size() - (!ref.empty() && ref[0].lo == -INFINITY ? 1 : 0);
      c.shaded += !ref.empty();
      c.banded += elevated > 0;
      if (elevated > 1) {
        ++c.multiBand;
        continue;
      }
      bool same = scan.size() == ref.size();
      for (size_t i = 0; same && i < ref.size(); ++i)
        same = (ref[i].lo == -INFINITY ? scan[i].lo == -INFINITY : std::fabs(scan[i].lo - ref[i].lo) <= tol) &&
               std::fabs(scan[i].hi - ref[i].hi) <= tol;
      c.exact += same;
    }
  }
  return c;
}

TEST(SunScan, MatchesARayReferenceOnGeneratedTerrain) {
  const GeneratedMap& g = generatedMap();
  ASSERT_GT(g.map->highestTop, 64) << "the generated land is in the map";
  // Morning, afternoon (the march runs the other way) and a low sun with long shadows.
  for (const float angle : {130.0f, 250.0f, 112.0f}) {
    const ScanComparison c = compareWithReference(g, scene::sunDirection(angle));
    EXPECT_GT(c.texels, 20000) << angle;
    EXPECT_GT(c.shaded, 1000) << angle;
    EXPECT_EQ(c.exact, c.texels) << angle;
  }
}

TEST(SunScan, KeepsOneElevatedBandAndNeverShadowsALitRay) {
  const GeneratedMap& g = generatedMapWithBands();
  for (const float angle : {130.0f, 250.0f}) {
    const ScanComparison c = compareWithReference(g, scene::sunDirection(angle));
    EXPECT_GT(c.banded, 100) << angle;
    // The scan keeps one band: under one band it is exact unless a lower run that
    // overlaps the band from below comes later on the line (that part stays lit); under
    // several it may leave gaps lit. It never shadows more than the rays meet.
    EXPECT_GE(c.exact, (c.texels - c.multiBand) * 85 / 100) << angle << ": " << c.exact << " of " << c.texels;
  }
}

TEST(SunScan, TheWholeScanFillsLinesOutsideTheMapAndCapsTheSlopeUnderAnOverheadSun) {
  scene::SunJob job;
  job.top.assign(static_cast<size_t>(kSunTexels) * kSunTexels * 2, kSunNone);
  // One pillar of top 10 at map texel (400, 400).
  job.top[2 * (400 * kSunTexels + 400)] = 10;
  job.sun = {0.001f, 1, 0.0002f};
  EXPECT_FLOAT_EQ(scene::sunScanSlope(job.sun), 64);
  std::vector<float> out;
  scene::scanSunLines(job, out);
  ASSERT_EQ(out.size(), static_cast<size_t>(kSunTexels) * scene::kSunLines * 4);
  // Line 0 meets the map only at x = 783 (row 0); everything else on it is empty.
  EXPECT_EQ(out[4 * 0], kSunNone);
  // Downstream of the pillar on its line: the first texel is shaded to 10 + 64 / 2 - 64.
  const int line = 4 * 400 - 400 + 783;  // z = floor((x + l - 783) / 4) = 400 at x = 400
  const float* next = &out[(static_cast<size_t>(line) * kSunTexels + 399) * 4];
  EXPECT_FLOAT_EQ(next[0], 10 - 64 + 32);
  EXPECT_EQ(next[1], kSunNone);
}

// ---- The CPU point query ----

TEST_F(SunMapTest, SunHiddenAtFindsThePillarBetweenThePointAndTheSun) {
  scene::recentreSunMap(map, -24, -24);
  Surface ground = flatSurface(0);
  for (int x = -3; x <= 3; ++x)
    for (int z = -3; z <= 3; ++z) scene::addChunkToSunMap(map, {x, 0, z}, ground.view());
  // A pillar from the ground (run bottom 0 of chunk 0: solid down) to y 40 at column (8, 8),
  // and a roof from y 20 to 24 over column (-8, 8).
  Surface pillar = flatSurface(255);
  pillar.top[8 * 16 + 8] = 7;  // chunk 2: top 40
  pillar.open[8 * 16 + 8] = 255;
  scene::addChunkToSunMap(map, {0, 2, 0}, pillar.view());
  Surface roof = flatSurface(255);
  roof.top[8 * 16 + 8] = 7;  // chunk 1: top 24, run 20..24
  roof.open[8 * 16 + 8] = 4;
  scene::addChunkToSunMap(map, {-1, 1, 0}, roof.view());

  const scene::Vec3f sun = scene::sunDirection(150);  // up, and along +x (a little +z)
  ASSERT_GT(sun.x, 0);
  map.gpu = true;  // the direction follows the frame's sun at once
  scene::sunFrameBegin(map, scene::sunWorker(), sun, 0, {});
  EXPECT_EQ(scene::sunHiddenAt(map, {2.5f, 1, 7}), 0) << "strength 0: shadows off";
  map.valid = true;
  scene::sunFrameBegin(map, scene::sunWorker(), sun, 1, {});
  // A point d blocks short of the pillar's column in x on the ray that meets its centre.
  auto before = [&](float d, float y) { return core::Vec3{8.5f - d, y, 8.5f - d * sun.z / sun.x}; };
  const struct {
    core::Vec3 p;
    float hidden;
  } cases[] = {
      {before(6, 1), 1},       // on the ground, on the far side from the sun
      {before(2, 20), 1},      // in the air, still below the ray over the pillar
      {before(-6, 1), 0},      // on the sun's side
      {before(6, 40), 0},      // level with the pillar's top: the ray passes over it
      {before(45, 1), 0},      // the ray is above the pillar when it gets there
      {{-7.5f, 19.8f, 8.5f}, 1},  // under the roof, the ray meets its underside
      {{-7.5f, 18.5f, 8.5f}, 0},  // lower: the ray leaves the roof's column before its underside
      {{-600, 1, 8.5f}, 0},       // outside the map
  };
  for (const auto& c : cases)
    EXPECT_EQ(scene::sunHiddenAt(map, c.p), c.hidden) << c.p.x << "," << c.p.y << "," << c.p.z;
}

// ---- Starting a scan ----

TEST_F(SunMapTest, AtNightNoScanStartsAndTheDirtyRangeGrowsUntilMorning) {
  scene::initSunMap(map, true);
  scene::recentreSunMap(map, 0, 0);
  scene::uploadSunTop(map);
  scene::SunWorker worker;
  const scene::Vec3f sun = scene::sunDirection(150);
  EXPECT_EQ(scene::startSunScan(map, worker, 0, 10, sun, 1).what, scene::SunScanStart::None);
  Surface s = flatSurface(2);
  scene::addChunkToSunMap(map, {5, 0, 5}, s.view());
  scene::uploadSunTop(map);
  const int32_t lo = map.dirtyMin;
  scene::addChunkToSunMap(map, {9, 0, 30}, s.view());
  EXPECT_EQ(scene::startSunScan(map, worker, 0, 10, sun, 2).what, scene::SunScanStart::None);
  EXPECT_EQ(map.dirtyMin, lo);
  EXPECT_GT(map.dirtyMax, lo + 100);

  gfx::clearRecording();
  // Morning: the whole map is rescanned (the flag of the move is still set): 62 groups.
  const scene::SunScanStarted all = scene::startSunScan(map, worker, 0.5f, 10, sun, 3);
  EXPECT_EQ(all.what, scene::SunScanStart::Dispatched);
  EXPECT_EQ(all.firstLine, 0);
  EXPECT_EQ(all.lineCount, 3919);
  EXPECT_EQ(all.groups, 62);
  EXPECT_EQ(map.dirtyMin, 2147483647);
  EXPECT_EQ(scene::startSunScan(map, worker, 0.5f, 10, sun, 4).what, scene::SunScanStart::None) << "no work left";
  // One column changes: only its lines, in groups of 64.
  scene::addChunkToSunMap(map, {20, 1, 20}, s.view());
  const scene::SunScanStarted part = scene::startSunScan(map, worker, 0.5f, 10, sun, 5);
  EXPECT_EQ(part.what, scene::SunScanStart::Dispatched);
  EXPECT_EQ(part.lineCount, 79);
  EXPECT_EQ(part.groups, 2);
  EXPECT_EQ(map.uniforms.phase[2], static_cast<float>(part.firstLine));
  // A step of the quantised sun rescans everything.
  EXPECT_EQ(scene::startSunScan(map, worker, 0.5f, 10.1f, sun, 6).lineCount, 3919);
}

TEST_F(SunMapTest, TheCpuPathPostsOneJobAtATimeAndAtMostEveryTenthOfASecond) {
  scene::recentreSunMap(map, 0, 0);
  scene::SunWorker worker;
  const scene::Vec3f sun = scene::sunDirection(150);
  const uint64_t t0 = 5'000'000'000ull;
  EXPECT_EQ(scene::startSunScan(map, worker, 1, 150, sun, t0).what, scene::SunScanStart::Posted);
  EXPECT_TRUE(worker.posted);
  EXPECT_EQ(worker.job.originX, 0);
  EXPECT_EQ(worker.job.top.size(), map.top.size());
  Surface s = flatSurface(2);
  scene::addChunkToSunMap(map, {5, 0, 5}, s.view());
  EXPECT_EQ(scene::startSunScan(map, worker, 1, 150, sun, t0 + 200'000'000).what, scene::SunScanStart::None) << "busy";
  worker.busy = false;
  EXPECT_EQ(scene::startSunScan(map, worker, 1, 150, sun, t0 + 50'000'000).what, scene::SunScanStart::None) << "too soon";
  EXPECT_EQ(scene::startSunScan(map, worker, 1, 150, sun, t0 + 100'000'000).what, scene::SunScanStart::Posted);
}

TEST_F(SunMapTest, TheWorkerScansAPostedJobAndTheFrameTakesItsResultWithItsOrigin) {
  const GeneratedMap& g = generatedMap();
  *owned = *g.map;
  map.objects = {};
  map.objects.topTexture = gfx::createTexture2D(784, 784, false, 1, gfx::TextureFormat::RG32F);
  map.objects.scanTexture = gfx::createTexture2D(784, 3919, false, 1, gfx::TextureFormat::RGBA32F);
  scene::SunWorker worker;
  std::atomic<bool> run{true};
  std::thread thread([&] { scene::sunJobWorker(worker, run); });

  const scene::Vec3f sun = scene::sunDirection(140);
  gfx::clearRecording();
  ASSERT_EQ(scene::startSunScan(map, worker, 1, 140, sun, 1'000'000'000).what, scene::SunScanStart::Posted);
  // The map moves on while the job runs; the result keeps the origin it was made for.
  scene::recentreSunMap(map, -9, -10);
  bool took = false;
  for (int i = 0; i < 20000 && !took; ++i) {
    took = scene::sunFrameBegin(map, worker, sun, 1, {16, 0, 32});
    if (!took) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  run = false;
  {
    std::lock_guard lock(worker.mutex);
    worker.wake.notify_all();
  }
  thread.join();
  ASSERT_TRUE(took);
  EXPECT_TRUE(map.valid);
  EXPECT_FALSE(worker.busy);
  EXPECT_FALSE(worker.ready.load());
  EXPECT_EQ(map.uniforms.map[0], -160);
  EXPECT_EQ(map.uniforms.line[0], 4 * -160 + 160 - 785);
  EXPECT_EQ(map.uniforms.phase[0], 39 * 16);
  EXPECT_FLOAT_EQ(map.uniforms.shadow[3], 3.5f);
  EXPECT_EQ(map.uniforms.world[2], 32);
  std::vector<float> expected;
  scene::scanSunLines(g.job(sun), expected);
  EXPECT_TRUE(worker.resultScan == expected);
  int uploads = 0;
  for (const gfx::RecordedCall& c : gfx::recording().calls) uploads += c.what == "updateTexture";
  EXPECT_EQ(uploads, 2) << "the top copy and the scan, whole";
}

}  // namespace
