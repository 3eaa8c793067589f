// Writes maps of the generated terrain as PNG files, to look at what the generator makes.
//
//   worldgen_map overview <out prefix> <centre x> <centre z> <blocks per pixel> <pixels>
//     sampled columns (terrain and rivers) over a wide area
//   worldgen_map regions <out prefix> <region x0> <region z0> <region x1> <region z1>
//     every block column of the regions, from their column records
//   worldgen_map slice <out prefix> <region x> <region y> <region z> <local z>
//     a vertical section (x across, y up) through the generated blocks of a region
//   worldgen_map survey <region x0> <region z0> <region x1> <region z1>
//     one line of figures per region (ocean share, rivers, heights, biome weights)
//   worldgen_map skymap <out prefix> <x0> <z0> <x1> <z1> <layer> [pixels per block]
//     top-down map of the sky islands of one layer from the generated chunks (world
//     blocks, one pixel each unless given): <prefix>_sky.png (top block, shaded by height) and
//     <prefix>_ore.png (cloud ore cells per column over the island's outline)
//   worldgen_map skyslice <out prefix> <x0> <x1> <z> <layer> [pixels per block [y0 y1]]
//     a vertical section (x across, y up) through the sky layer at world z, optionally
//     only the heights y0..y1
//   worldgen_map skyislands <cell x0> <cell z0> <cell x1> <cell z1> <layer>
//     one line per island: centre, radius, level, lakes, spring, stabilizer, biome at the
//     centre, cloud ore sites
//
// Each writes <prefix>_height.png (grey: y -128 black to y 320 white, sea level marked)
// and <prefix>_surface.png (surface blocks and biomes over a light hill shade).

#include <stb/stb_image_write.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "world/region.h"
#include "worldgen/biomes.h"
#include "worldgen/gen_blocks.h"
#include "worldgen/generate.h"
#include "worldgen/cloud_ore.h"
#include "worldgen/rivers.h"
#include "worldgen/sky_lakes.h"
#include "worldgen/sky_realm.h"
#include "worldgen/terrain.h"

namespace {

using namespace worldgen;

// One map pixel, filled by overview() or regions() and coloured by writeMaps(). Surface and biome
// count from height 64 up; anything lower is drawn as water.
struct Sample {
  float height = 0;
  uint16_t surface = 0;
  int biome = -1;   // -1 in the ocean
  uint8_t river = 0;  // carved by a river
};

struct Rgb {
  float r, g, b;
};

// Tests run from the strongest to the weakest: water level, then bare surface blocks, then the
// biome. A sand surface in a forest therefore shows as sand, and land with biome -1 and none of
// the listed blocks falls through to grey.
Rgb surfaceColour(const Sample& s) {
  if (s.height < 64.0f) {
    if (s.river) return {0.25f, 0.55f, 0.95f};
    const float depth = std::clamp((64.0f - s.height) / 192.0f, 0.0f, 1.0f);
    return {0.1f * (1 - depth), 0.3f * (1 - depth) + 0.05f, 0.75f - 0.4f * depth};
  }
  switch (s.surface) {
    case kSand: return s.river ? Rgb{1.0f, 0.95f, 0.55f} : Rgb{0.93f, 0.85f, 0.55f};
    case kGravel: return {0.55f, 0.55f, 0.55f};
    case kDirt: return {0.5f, 0.35f, 0.2f};
    case kGrout: return {0.7f, 0.3f, 0.7f};
    default: break;
  }
  switch (s.biome) {
    case kSeacliff: return {0.45f, 0.6f, 0.4f};
    case kPlains: return {0.55f, 0.8f, 0.35f};
    case kForest: return {0.15f, 0.5f, 0.15f};
    case kDesert: return {0.9f, 0.8f, 0.5f};
    default: return {0.6f, 0.6f, 0.6f};
  }
}

// `s` holds w * h samples row by row, x across and world z downwards, so the lowest z is at the
// top. A failed write ends the whole program with status 1, which is why the callers return 0
// without a check.
void writeMaps(const std::string& prefix, int w, int h, const std::vector<Sample>& s, float metresPerPixel) {
  std::vector<unsigned char> grey(static_cast<size_t>(w) * h), colour(static_cast<size_t>(w) * h * 3);
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      const Sample& c = s[static_cast<size_t>(y) * w + x];
      // The 448 blocks from -128 to 320 fill the grey range, and the 0.5 below rounds to nearest:
      // height 64 gives 192 / 448 = 0.4286, which is stored as 109.
      const float g = std::clamp((c.height + 128.0f) / 448.0f, 0.0f, 1.0f);
      grey[static_cast<size_t>(y) * w + x] = static_cast<unsigned char>(g * 255.0f + 0.5f);
      // Hill shade from the north-west.
      const Sample& west = s[static_cast<size_t>(y) * w + std::max(x - 1, 0)];
      const Sample& north = s[static_cast<size_t>(std::max(y - 1, 0)) * w + x];
      // Both height steps are divided by the pixel's size in blocks, so the shade follows
      // steepness at any zoom. With 32 blocks per pixel, rising 8 from each neighbour gives 16 /
      // 32 = 0.5 and a shade of 1.175. On the left and top edges the sample is its own neighbour
      // and adds no slope.
      const float slope = ((c.height - west.height) + (c.height - north.height)) / metresPerPixel;
      const float shade = std::clamp(1.0f + 0.35f * slope, 0.55f, 1.35f);
      const Rgb rgb = surfaceColour(c);
      const float k = c.height < 64.0f ? 1.0f : shade;
      unsigned char* px = &colour[(static_cast<size_t>(y) * w + x) * 3];
      px[0] = static_cast<unsigned char>(std::clamp(rgb.r * k, 0.0f, 1.0f) * 255.0f);
      px[1] = static_cast<unsigned char>(std::clamp(rgb.g * k, 0.0f, 1.0f) * 255.0f);
      px[2] = static_cast<unsigned char>(std::clamp(rgb.b * k, 0.0f, 1.0f) * 255.0f);
    }
  }
  const std::string hp = prefix + "_height.png", sp = prefix + "_surface.png";
  if (!stbi_write_png(hp.c_str(), w, h, 1, grey.data(), w) || !stbi_write_png(sp.c_str(), w, h, 3, colour.data(), w * 3)) {
    std::fprintf(stderr, "worldgen_map: cannot write %s\n", prefix.c_str());
    std::exit(1);
  }
  std::printf("wrote %s and %s (%d x %d)\n", hp.c_str(), sp.c_str(), w, h);
}

// Runs row(0) to row(rows - 1) on three threads, interleaved to spread the work: with 7 rows the
// first thread takes 0, 3 and 6. Calls overlap in time, so each must write just the cells that
// belong to its own row. The threads are joined before the return, which keeps the references
// captured by them and by the callers' lambdas valid.
template <class Row>
void parallelRows(int rows, Row&& row) {
  const int threads = 3;
  std::vector<std::thread> pool;
  for (int t = 0; t < threads; ++t)
    pool.emplace_back([&, t] {
      for (int y = t; y < rows; y += threads) row(y);
    });
  for (auto& th : pool) th.join();
}

// Samples a size x size grid, one column every `step` blocks. Pixel size / 2 falls on the centre:
// for size 5 and step 10 the pixels run from cx - 20 to cx + 20.
int overview(const std::string& prefix, int cx, int cz, int step, int size) {
  std::vector<Sample> s(static_cast<size_t>(size) * size);
  parallelRows(size, [&](int py) {
    for (int px = 0; px < size; ++px) {
      const int32_t x = cx + (px - size / 2) * step, z = cz + (py - size / 2) * step;
      TerrainColumn col;
      terrainColumn(col, x, z);
      // The height is saved first because carveRivers() is handed the same column; a lower result
      // is what marks the sample as river.
      const float before = col.height;
      const float after = carveRivers(col, x, z);
      Sample& out = s[static_cast<size_t>(py) * size + px];
      out.height = after;
      out.river = after < before ? 1 : 0;
      out.biome = col.weights[0] + col.weights[1] + col.weights[2] + col.weights[3] > 0.0f ? dominantBiome(col.weights) : -1;
      // A bed block on the column wins; otherwise land takes its biome's surface block. The biome
      // >= 0 test also keeps the kBiomes lookup from using index -1, and whatever is left becomes
      // gravel.
      out.surface = col.bedBlock ? col.bedBlock : (after >= 64.0f && out.biome >= 0 ? kBiomes[out.biome].surfaceBlock : kGravel);
    }
  });
  writeMaps(prefix, size, size, s, static_cast<float>(step));
  return 0;
}

// Both corners are included, so regions 0 to 1 make a picture 512 blocks wide. Heights and
// surfaces come from the generator's column records. Each job covers one row of 16 x 16 columns
// and fills 16 pixel rows of its own.
int regions(const std::string& prefix, int rx0, int rz0, int rx1, int rz1) {
  const int w = (rx1 - rx0 + 1) * 256, h = (rz1 - rz0 + 1) * 256;
  std::vector<Sample> s(static_cast<size_t>(w) * h);
  const int columnsX = w / 16, columnsZ = h / 16;
  parallelRows(columnsZ, [&](int cz) {
    for (int cx = 0; cx < columnsX; ++cx) {
      // cx counts columns across the whole picture: with rx0 = 2, cx = 17 is region 3, column 1,
      // the same place as x = 2 * 256 + 17 * 16 = 784 below.
      const int rx = rx0 + cx / 16, rz = rz0 + cz / 16;
      auto f = genFeaturesFor(rx, rz, cx % 16, cz % 16);
      for (int lx = 0; lx < 16; ++lx)
        for (int lz = 0; lz < 16; ++lz) {
          // The records are indexed x first and the picture z first; mixing up the two would
          // transpose each 16 x 16 tile.
          const int i = lx * 16 + lz;
          Sample& out = s[static_cast<size_t>(cz * 16 + lz) * w + cx * 16 + lx];
          out.height = f->height[i];
          out.surface = f->surfaceBlock[i];
          // The terrain is worked out again because the record's height needs something to be
          // compared with: where the record is lower, the column counts as river. The biome
          // weights come from here too.
          TerrainColumn col;
          const int32_t x = rx0 * 256 + cx * 16 + lx, z = rz0 * 256 + cz * 16 + lz;
          terrainColumn(col, x, z);
          out.river = f->height[i] < col.height ? 1 : 0;
          out.biome = col.weights[0] + col.weights[1] + col.weights[2] + col.weights[3] > 0.0f ? dominantBiome(col.weights) : -1;
        }
    }
  });
  writeMaps(prefix, w, h, s, 1.0f);
  return 0;
}

// Channels stay within 0 to 1, and slice() relies on that, as it turns them into bytes without a
// clamp. Ids not listed come out magenta.
Rgb blockColour(uint16_t id) {
  switch (id) {
    case kAir: return {0.8f, 0.9f, 1.0f};
    case kStone: return {0.45f, 0.45f, 0.47f};
    case kGrass: return {0.3f, 0.75f, 0.25f};
    case kDirt: return {0.5f, 0.33f, 0.18f};
    case kWater: return {0.15f, 0.35f, 0.85f};
    case kSand: return {0.93f, 0.85f, 0.55f};
    case kBedrock: return {0.1f, 0.1f, 0.1f};
    case kGravel: return {0.62f, 0.6f, 0.58f};
    case kGrout: return {0.7f, 0.3f, 0.7f};
    case 6: return {0.45f, 0.28f, 0.1f};     // log
    case 7: return {0.1f, 0.42f, 0.12f};     // leaves
    case 85: return {0.55f, 0.9f, 0.4f};     // grass foliage
    case 48: return {1.0f, 0.35f, 0.0f};     // lava
    case 10: return {0.12f, 0.12f, 0.12f};   // coal
    case 16: return {0.8f, 0.6f, 0.45f};     // iron
    case 11: return {1.0f, 0.85f, 0.1f};     // gold
    case 12: return {0.3f, 1.0f, 1.0f};      // diamond
    case 56: return {0.85f, 0.45f, 0.2f};    // copper
    case 57: return {0.75f, 0.78f, 0.85f};   // tin
    case 58: return {0.1f, 0.2f, 0.9f};      // cobalt
    case 59: return {0.2f, 0.9f, 0.2f};      // uranium
    case 60: return {0.7f, 1.0f, 0.2f};      // plutonium
    case 67: return {0.85f, 0.9f, 0.2f};     // sulfur
    case kSkywater: return {0.3f, 0.6f, 1.0f};
    case kStabilizer: return {1.0f, 0.1f, 0.8f};
    case kCloudOre: return {1.0f, 0.95f, 0.3f};
    default: return {1.0f, 0.0f, 1.0f};
  }
}

bool writePng(const std::string& path, int w, int h, const std::vector<unsigned char>& rgb) {
  if (!stbi_write_png(path.c_str(), w, h, 3, rgb.data(), w * 3)) {
    std::fprintf(stderr, "worldgen_map: cannot write %s\n", path.c_str());
    return false;
  }
  std::printf("wrote %s (%d x %d)\n", path.c_str(), w, h);
  return true;
}

// `i` counts pixels, not bytes. The clamp is needed because k can exceed 1 (skyMap() passes up to
// 1.5), and a float too large for unsigned char has no defined conversion.
void putPixel(std::vector<unsigned char>& px, size_t i, Rgb c, float k = 1.0f) {
  px[i * 3 + 0] = static_cast<unsigned char>(std::clamp(c.r * k, 0.0f, 1.0f) * 255.0f);
  px[i * 3 + 1] = static_cast<unsigned char>(std::clamp(c.g * k, 0.0f, 1.0f) * 255.0f);
  px[i * 3 + 2] = static_cast<unsigned char>(std::clamp(c.b * k, 0.0f, 1.0f) * 255.0f);
}

// Top-down view of one sky layer, from chunks generated column by column.
int skyMap(const std::string& prefix, int x0, int z0, int x1, int z1, int layer, int scale) {
  // Clearing the low four bits rounds down to a chunk edge, for negatives too: -5 becomes -16.
  // With x1 = 20 the width is then (36 | 15) + 1 = 48, so the picture covers -16 to 31 and still
  // holds both given ends.
  x0 &= ~15;
  z0 &= ~15;
  const int w = ((x1 - x0) | 15) + 1, h = ((z1 - z0) | 15) + 1;
  std::vector<int> topY(static_cast<size_t>(w) * h, -1), ore(static_cast<size_t>(w) * h, 0);
  std::vector<uint16_t> topBlock(static_cast<size_t>(w) * h, kAir);
  // This is a chunk number, not a block height. A layer is 16 chunks or 256 blocks tall and layer
  // 0 starts at y 1024, so layer 1 starts at chunk 80, y 1280.
  const int chunkY0 = 64 + layer * 16;
  parallelRows(h / 16, [&](int row) {
    for (int col = 0; col < w / 16; ++col) {
      const int bx = x0 + col * 16, bz = z0 + row * 16;
      // Chunks and the cells in them are walked from the top down, so the first non-air block met
      // is the top one. The walk goes on below it because ore is counted through the height of the
      // layer.
      for (int cy = chunkY0 + 15; cy >= chunkY0; --cy) {
        world::Chunk chunk;
        generateSkyChunk(chunk, cy * 16, bx, bz);
        if (chunk.isUniform()) continue;
        for (int lx = 0; lx < 16; ++lx)
          for (int lz = 0; lz < 16; ++lz) {
            const size_t i = static_cast<size_t>(row * 16 + lz) * w + col * 16 + lx;
            for (int ly = 15; ly >= 0; --ly) {
              const uint16_t b = chunk.getBlock(lx, ly, lz);
              if (b == kCloudOre) ++ore[i];
              if (b != kAir && topY[i] < 0) {
                topY[i] = cy * 16 + ly;
                topBlock[i] = b;
              }
            }
          }
      }
    }
  });
  std::vector<unsigned char> sky(static_cast<size_t>(w) * h * 3), orePx(sky.size());
  const float floorY = static_cast<float>(1024 + 256 * layer);
  for (int z = 0; z < h; ++z)
    for (int x = 0; x < w; ++x) {
      const size_t i = static_cast<size_t>(z) * w + x;
      if (topY[i] < 0) {
        putPixel(sky, i, {0.08f, 0.1f, 0.18f});
        putPixel(orePx, i, {0.08f, 0.1f, 0.18f});
        continue;
      }
      const size_t west = static_cast<size_t>(z) * w + std::max(x - 1, 0);
      const size_t north = static_cast<size_t>(std::max(z - 1, 0)) * w + x;
      // A neighbour column without blocks counts as level with this one; its -1 would otherwise
      // make island rims look like cliffs over a thousand blocks high.
      const int wy = topY[west] < 0 ? topY[i] : topY[west], ny = topY[north] < 0 ? topY[i] : topY[north];
      const float slope = static_cast<float>((topY[i] - wy) + (topY[i] - ny));
      // Brightness grows from 0.6 at 80 blocks above the layer's floor to 1.0 at 256; 168 blocks
      // up gives 88 / 176 and so 0.8. The slope then adds 0.12 for each block of rise.
      const float lift = 0.6f + 0.4f * std::clamp((static_cast<float>(topY[i]) - floorY - 80.0f) / 176.0f, 0.0f, 1.0f);
      putPixel(sky, i, blockColour(topBlock[i]), std::clamp(lift + 0.12f * slope, 0.3f, 1.5f));
      // More ore turns the pixel from yellow to red: one cell gives green 0.73, six or more give
      // 0.13. Columns without ore stay grey to show the outline.
      if (ore[i] > 0)
        putPixel(orePx, i, {1.0f, 0.85f - 0.12f * static_cast<float>(std::min(ore[i], 6)), 0.1f});
      else
        putPixel(orePx, i, {0.35f, 0.35f, 0.38f});
    }
  // Enlarges by repeating pixels: integer division maps each run of `scale` output pixels to one
  // source pixel. main() keeps scale at 1 or more.
  auto scaled = [&](const std::vector<unsigned char>& src) {
    std::vector<unsigned char> out(src.size() * static_cast<size_t>(scale * scale));
    for (int y = 0; y < h * scale; ++y)
      for (int x = 0; x < w * scale; ++x)
        for (int c = 0; c < 3; ++c)
          out[(static_cast<size_t>(y) * w * scale + x) * 3 + c] = src[(static_cast<size_t>(y / scale) * w + x / scale) * 3 + c];
    return out;
  };
  return writePng(prefix + "_sky.png", w * scale, h * scale, scaled(sky)) &&
                 writePng(prefix + "_ore.png", w * scale, h * scale, scaled(orePx))
             ? 0
             : 1;
}

// A vertical section through one sky layer at world z.
int skySlice(const std::string& prefix, int x0, int x1, int z, int layer, int kScale, int y0, int y1) {
  x0 &= ~15;
  const int w = ((x1 - x0) | 15) + 1;
  std::vector<uint16_t> cells(static_cast<size_t>(w) * 256, kAir);
  parallelRows(w / 16, [&](int col) {
    for (int cy = 0; cy < 16; ++cy) {
      world::Chunk chunk;
      // z & ~15 picks the chunk and z & 15 the row inside it: z = -3 is row 13 of the chunk at
      // -16.
      generateSkyChunk(chunk, 1024 + 256 * layer + cy * 16, x0 + col * 16, z & ~15);
      for (int lx = 0; lx < 16; ++lx)
        for (int ly = 0; ly < 16; ++ly)
          cells[static_cast<size_t>(cy * 16 + ly) * w + col * 16 + lx] = chunk.getBlock(lx, ly, z & 15);
    }
  });
  const int floorY = 1024 + 256 * layer;
  // World heights become offsets within the layer: in layer 0, 1100 to 1150 becomes 76 to 126.
  // There main()'s defaults of 0 and 1 << 20 clamp to 0 and 255, the full layer. hi is kept at lo
  // or above, so the picture has at least one row of blocks.
  const int lo = std::clamp(y0 - floorY, 0, 255), hi = std::clamp(y1 - floorY, lo, 255);
  const int pw = w * kScale, ph = (hi - lo + 1) * kScale;
  std::vector<unsigned char> px(static_cast<size_t>(pw) * ph * 3);
  for (int py = 0; py < ph; ++py)
    for (int pxx = 0; pxx < pw; ++pxx) {
      const uint16_t b = cells[static_cast<size_t>(hi - py / kScale) * w + pxx / kScale];
      putPixel(px, static_cast<size_t>(py) * pw + pxx, b == kAir ? Rgb{0.75f, 0.85f, 1.0f} : blockColour(b));
    }
  return writePng(prefix + "_skyslice.png", pw, ph, px) ? 0 : 1;
}

// Both ends of the cell ranges are included, and a cell without an island prints nothing. The
// biome is taken at the island's centre with the fraction cut off.
int skyIslands(int i0, int j0, int i1, int j1, int layer) {
  for (int j = j0; j <= j1; ++j)
    for (int i = i0; i <= i1; ++i) {
      const SkyIsland is = skyIslandAt(i, j, layer);
      if (!is.present) continue;
      const IslandLakes lakes = islandLakes(is, layer);
      int32_t sx = 0, sz = 0;
      const bool stab = stabilizerSite(is, layer, sx, sz);
      std::printf("cell %4d %4d  centre %9.1f %9.1f  R %5.1f  level %4d  lakes", i, j, is.centerX, is.centerZ,
                  static_cast<double>(is.radius), is.levelY);
      for (int k = 0; k < lakes.count; ++k) {
        const IslandLake& l = lakes.entries[k];
        std::printf(" [%s %.1f %.1f r %.1f y %d d %d]", l.kind ? "spring" : "lake", static_cast<double>(l.x),
                    static_cast<double>(l.z), static_cast<double>(l.radius), l.waterY, l.depth);
      }
      if (stab) std::printf("  stabilizer %d %d", sx, sz);
      float w[kBiomeCount];
      biomeWeightsAt(static_cast<int32_t>(is.centerX), static_cast<int32_t>(is.centerZ), w);
      std::printf("  %s", kBiomes[dominantBiome(w)].name);
      std::printf("  ore %zu\n", traceCloudOre(is, layer).size());
    }
  return 0;
}

// A vertical section through a generated region: x across, y up, at one local z.

// The generated region seen from above: the highest non-air block of every column,
// shaded by its height (brighter is higher) and by the slope to the north-west.
int top(const std::string& prefix, int rx, int ry, int rz) {
  world::Region region;
  generateRegion(region, rx, ry, rz);
  std::vector<int> height(256 * 256, -1);
  std::vector<uint16_t> block(256 * 256, 0);
  for (int x = 0; x < 256; ++x)
    for (int z = 0; z < 256; ++z)
      for (int y = 255; y >= 0; --y) {
        // chunkAt() takes chunk indices, hence the shift by 4, and getBlock() the low four bits. A
        // null chunk reads as id 0.
        const world::Chunk* c = region.chunkAt(x >> 4, y >> 4, z >> 4);
        const uint16_t id = c ? c->getBlock(x & 15, y & 15, z & 15) : 0;
        if (id == kAir) continue;
        height[x * 256 + z] = y;
        block[x * 256 + z] = id;
        break;
      }
  constexpr int kScale = 3, kSide = 256 * kScale;
  std::vector<unsigned char> px(kSide * kSide * 3);
  for (int pz = 0; pz < kSide; ++pz)
    for (int pxx = 0; pxx < kSide; ++pxx) {
      const int x = pxx / kScale, z = pz / kScale;
      const int h = height[x * 256 + z];
      const int west = height[std::max(x - 1, 0) * 256 + z], north = height[x * 256 + std::max(z - 1, 0)];
      // Height alone takes the shade from 0.75 at y 0 to 1.25 at y 255, so flat ground at y 51
      // gets 0.85. Each block of rise from the west or north adds 0.08.
      const float shade = std::clamp(0.75f + 0.5f * static_cast<float>(h) / 255.0f +
                                         0.08f * static_cast<float>((h - west) + (h - north)),
                                     0.45f, 1.4f);
      const Rgb rgb = blockColour(block[x * 256 + z]);
      unsigned char* p = &px[(static_cast<size_t>(pz) * kSide + pxx) * 3];
      p[0] = static_cast<unsigned char>(std::clamp(rgb.r * shade, 0.0f, 1.0f) * 255.0f);
      p[1] = static_cast<unsigned char>(std::clamp(rgb.g * shade, 0.0f, 1.0f) * 255.0f);
      p[2] = static_cast<unsigned char>(std::clamp(rgb.b * shade, 0.0f, 1.0f) * 255.0f);
    }
  const std::string path = prefix + "_top.png";
  if (!stbi_write_png(path.c_str(), kSide, kSide, 3, px.data(), kSide * 3)) return 1;
  std::printf("wrote %s\n", path.c_str());
  return 0;
}

// A vertical section through a generated region: x across, y up, at one local z. The
// window is side x side blocks from local (x0, y0), drawn 768 pixels wide.
int slice(const std::string& prefix, int rx, int ry, int rz, int localZ, int x0, int y0, int side) {
  world::Region region;
  generateRegion(region, rx, ry, rz);
  constexpr int kSide = 768;
  // Whole pixels per block: the default side of 256 gives 3, while 100 gives 7, which fills 700 of
  // the 768 pixels and leaves the rest black.
  const int scale = std::max(1, kSide / side);
  std::vector<unsigned char> px(kSide * kSide * 3);
  for (int py = 0; py < kSide; ++py)
    for (int pxx = 0; pxx < kSide; ++pxx) {
      const int x = x0 + pxx / scale, y = y0 + side - 1 - py / scale;
      // The window may reach past the region, so the position is tested before chunkAt() is asked.
      // Places outside are black, while a null chunk inside is drawn as id 0.
      const bool inside = x >= 0 && x < 256 && y >= 0 && y < 256 && py / scale < side && pxx / scale < side;
      const world::Chunk* c = inside ? region.chunkAt(x >> 4, y >> 4, localZ >> 4) : nullptr;
      const Rgb rgb = inside ? blockColour(c ? c->getBlock(x & 15, y & 15, localZ & 15) : 0) : Rgb{0, 0, 0};
      unsigned char* p = &px[(static_cast<size_t>(py) * kSide + pxx) * 3];
      p[0] = static_cast<unsigned char>(rgb.r * 255.0f);
      p[1] = static_cast<unsigned char>(rgb.g * 255.0f);
      p[2] = static_cast<unsigned char>(rgb.b * 255.0f);
    }
  const std::string path = prefix + "_slice.png";
  if (!stbi_write_png(path.c_str(), kSide, kSide, 3, px.data(), kSide * 3)) return 1;
  std::printf("wrote %s\n", path.c_str());
  return 0;
}

// One line per region of the rectangle, from columns sampled every 8 blocks.
int survey(int rx0, int rz0, int rx1, int rz1) {
  for (int rz = rz0; rz <= rz1; ++rz)
    for (int rx = rx0; rx <= rx1; ++rx) {
      // Steps of 8 make 32 x 32 = 1024 samples per region, so n is not zero in the divisions
      // below. lo and hi start far apart the wrong way round so that the first sample sets both.
      int ocean = 0, deep = 0, river = 0, n = 0;
      float lo = 1e9f, hi = -1e9f, sum = 0;
      float biomes[kBiomeCount] = {};
      for (int x = 0; x < 256; x += 8)
        for (int z = 0; z < 256; z += 8) {
          TerrainColumn col;
          terrainColumn(col, rx * 256 + x, rz * 256 + z);
          const float before = col.height, h = carveRivers(col, rx * 256 + x, rz * 256 + z);
          ++n;
          // A sample below 64 is ocean if the carve left its height exactly as it was; one that
          // the carve lowered is counted under river instead.
          ocean += h < 64.0f && before == h;
          deep += h <= -128.0f;
          river += h < before;
          lo = std::min(lo, h);
          hi = std::max(hi, h);
          sum += h;
          for (int b = 0; b < kBiomeCount; ++b) biomes[b] += col.weights[b];
        }
      // Ocean and deep are percentages with the fraction dropped, so 300 of 1024 prints 29, while
      // rivers is a plain count of samples. The biome figures are mean weights.
      std::printf("region %5d %5d  ocean %3d%%  deep %3d%%  rivers %4d  height %7.1f..%6.1f mean %6.1f  biomes %4.2f %4.2f %4.2f %4.2f\n",
                  rx, rz, 100 * ocean / n, 100 * deep / n, river, lo, hi, sum / n, biomes[0] / n, biomes[1] / n,
                  biomes[2] / n, biomes[3] / n);
    }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  initCoreModule();
  const std::string mode = argc > 1 ? argv[1] : "";
  // argc includes the program name and the mode, so five values after the mode make 7. A wrong
  // mode or count falls through to the usage and status 2, but atoi() reads a word that is no
  // number as 0 without complaint.
  if (mode == "overview" && argc == 7)
    return overview(argv[2], std::atoi(argv[3]), std::atoi(argv[4]), std::atoi(argv[5]), std::atoi(argv[6]));
  if (mode == "regions" && argc == 7)
    return regions(argv[2], std::atoi(argv[3]), std::atoi(argv[4]), std::atoi(argv[5]), std::atoi(argv[6]));
  if (mode == "slice" && (argc == 7 || argc == 10))
    return slice(argv[2], std::atoi(argv[3]), std::atoi(argv[4]), std::atoi(argv[5]), std::atoi(argv[6]),
                 argc == 10 ? std::atoi(argv[7]) : 0, argc == 10 ? std::atoi(argv[8]) : 0,
                 argc == 10 ? std::atoi(argv[9]) : 256);
  if (mode == "top" && argc == 6) return top(argv[2], std::atoi(argv[3]), std::atoi(argv[4]), std::atoi(argv[5]));
  if (mode == "skymap" && (argc == 8 || argc == 9))
    return skyMap(argv[2], std::atoi(argv[3]), std::atoi(argv[4]), std::atoi(argv[5]), std::atoi(argv[6]), std::atoi(argv[7]),
                  argc == 9 ? std::max(1, std::atoi(argv[8])) : 1);
  // The two heights come as a pair, so an argc of 9 is turned down. Without them the bounds are
  // left wide and skySlice() clamps them to the layer.
  if (mode == "skyslice" && (argc == 7 || argc == 8 || argc == 10)) {
    const int layer = std::atoi(argv[6]);
    return skySlice(argv[2], std::atoi(argv[3]), std::atoi(argv[4]), std::atoi(argv[5]), layer,
                    argc >= 8 ? std::max(1, std::atoi(argv[7])) : 2, argc == 10 ? std::atoi(argv[8]) : 0,
                    argc == 10 ? std::atoi(argv[9]) : 1 << 20);
  }
  if (mode == "skyislands" && argc == 7)
    return skyIslands(std::atoi(argv[2]), std::atoi(argv[3]), std::atoi(argv[4]), std::atoi(argv[5]), std::atoi(argv[6]));
  if (mode == "survey" && argc == 6) return survey(std::atoi(argv[2]), std::atoi(argv[3]), std::atoi(argv[4]), std::atoi(argv[5]));
  std::fprintf(stderr,
               "usage: worldgen_map overview <prefix> <x> <z> <blocks per pixel> <pixels>\n"
               "       worldgen_map regions <prefix> <rx0> <rz0> <rx1> <rz1>\n"
               "       worldgen_map survey <rx0> <rz0> <rx1> <rz1>\n"
               "       worldgen_map slice <prefix> <rx> <ry> <rz> <local z> [x0 y0 side]\n"
               "       worldgen_map top <prefix> <rx> <ry> <rz>\n"
               "       worldgen_map skymap <prefix> <x0> <z0> <x1> <z1> <layer> [pixels per block]\n"
               "       worldgen_map skyslice <prefix> <x0> <x1> <z> <layer> [pixels per block [y0 y1]]\n"
               "       worldgen_map skyislands <cell x0> <cell z0> <cell x1> <cell z1> <layer>\n");
  return 2;
}
