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
#include "worldgen/rivers.h"
#include "worldgen/terrain.h"

namespace {

using namespace worldgen;

struct Sample {
  float height = 0;
  uint16_t surface = 0;
  int biome = -1;   // -1 in the ocean
  uint8_t river = 0;  // carved by a river
};

struct Rgb {
  float r, g, b;
};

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

void writeMaps(const std::string& prefix, int w, int h, const std::vector<Sample>& s, float metresPerPixel) {
  std::vector<unsigned char> grey(static_cast<size_t>(w) * h), colour(static_cast<size_t>(w) * h * 3);
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      const Sample& c = s[static_cast<size_t>(y) * w + x];
      const float g = std::clamp((c.height + 128.0f) / 448.0f, 0.0f, 1.0f);
      grey[static_cast<size_t>(y) * w + x] = static_cast<unsigned char>(g * 255.0f + 0.5f);
      // Hill shade from the north-west.
      const Sample& west = s[static_cast<size_t>(y) * w + std::max(x - 1, 0)];
      const Sample& north = s[static_cast<size_t>(std::max(y - 1, 0)) * w + x];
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

int overview(const std::string& prefix, int cx, int cz, int step, int size) {
  std::vector<Sample> s(static_cast<size_t>(size) * size);
  parallelRows(size, [&](int py) {
    for (int px = 0; px < size; ++px) {
      const int32_t x = cx + (px - size / 2) * step, z = cz + (py - size / 2) * step;
      TerrainColumn col;
      terrainColumn(col, x, z);
      const float before = col.height;
      const float after = carveRivers(col, x, z);
      Sample& out = s[static_cast<size_t>(py) * size + px];
      out.height = after;
      out.river = after < before ? 1 : 0;
      out.biome = col.weights[0] + col.weights[1] + col.weights[2] + col.weights[3] > 0.0f ? dominantBiome(col.weights) : -1;
      out.surface = col.bedBlock ? col.bedBlock : (after >= 64.0f && out.biome >= 0 ? kBiomes[out.biome].surfaceBlock : kGravel);
    }
  });
  writeMaps(prefix, size, size, s, static_cast<float>(step));
  return 0;
}

int regions(const std::string& prefix, int rx0, int rz0, int rx1, int rz1) {
  const int w = (rx1 - rx0 + 1) * 256, h = (rz1 - rz0 + 1) * 256;
  std::vector<Sample> s(static_cast<size_t>(w) * h);
  const int columnsX = w / 16, columnsZ = h / 16;
  parallelRows(columnsZ, [&](int cz) {
    for (int cx = 0; cx < columnsX; ++cx) {
      const int rx = rx0 + cx / 16, rz = rz0 + cz / 16;
      auto f = genFeaturesFor(rx, rz, cx % 16, cz % 16);
      for (int lx = 0; lx < 16; ++lx)
        for (int lz = 0; lz < 16; ++lz) {
          const int i = lx * 16 + lz;
          Sample& out = s[static_cast<size_t>(cz * 16 + lz) * w + cx * 16 + lx];
          out.height = f->height[i];
          out.surface = f->surfaceBlock[i];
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
    default: return {1.0f, 0.0f, 0.0f};
  }
}

// A vertical section through a generated region: x across, y up, at one local z.
int slice(const std::string& prefix, int rx, int ry, int rz, int localZ) {
  world::Region region;
  generateRegion(region, rx, ry, rz);
  constexpr int kScale = 3, kSide = 256 * kScale;  // three pixels per block
  std::vector<unsigned char> px(kSide * kSide * 3);
  for (int py = 0; py < kSide; ++py)
    for (int pxx = 0; pxx < kSide; ++pxx) {
      const int x = pxx / kScale, y = 255 - py / kScale;
      const world::Chunk* c = region.chunkAt(x >> 4, y >> 4, localZ >> 4);
      const Rgb rgb = blockColour(c ? c->getBlock(x & 15, y & 15, localZ & 15) : 0);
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
      int ocean = 0, deep = 0, river = 0, n = 0;
      float lo = 1e9f, hi = -1e9f, sum = 0;
      float biomes[kBiomeCount] = {};
      for (int x = 0; x < 256; x += 8)
        for (int z = 0; z < 256; z += 8) {
          TerrainColumn col;
          terrainColumn(col, rx * 256 + x, rz * 256 + z);
          const float before = col.height, h = carveRivers(col, rx * 256 + x, rz * 256 + z);
          ++n;
          ocean += h < 64.0f && before == h;
          deep += h <= -128.0f;
          river += h < before;
          lo = std::min(lo, h);
          hi = std::max(hi, h);
          sum += h;
          for (int b = 0; b < kBiomeCount; ++b) biomes[b] += col.weights[b];
        }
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
  if (mode == "overview" && argc == 7)
    return overview(argv[2], std::atoi(argv[3]), std::atoi(argv[4]), std::atoi(argv[5]), std::atoi(argv[6]));
  if (mode == "regions" && argc == 7)
    return regions(argv[2], std::atoi(argv[3]), std::atoi(argv[4]), std::atoi(argv[5]), std::atoi(argv[6]));
  if (mode == "slice" && argc == 7)
    return slice(argv[2], std::atoi(argv[3]), std::atoi(argv[4]), std::atoi(argv[5]), std::atoi(argv[6]));
  if (mode == "survey" && argc == 6) return survey(std::atoi(argv[2]), std::atoi(argv[3]), std::atoi(argv[4]), std::atoi(argv[5]));
  std::fprintf(stderr,
               "usage: worldgen_map overview <prefix> <x> <z> <blocks per pixel> <pixels>\n"
               "       worldgen_map regions <prefix> <rx0> <rz0> <rx1> <rz1>\n"
               "       worldgen_map survey <rx0> <rz0> <rx1> <rz1>\n"
               "       worldgen_map slice <prefix> <rx> <ry> <rz> <local z>\n");
  return 2;
}
