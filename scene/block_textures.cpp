/*
 * Loads textures and the two block texture arrays from the asset root, and computes two tiling
 * water textures. loadTextureArray takes its format from the first readable file, then fills each
 * layer from its file or a solid block where the format allows. The colour array should be loaded
 * before the normal array, which may borrow its size, and before anything that adds solid colours
 * through colourArrayInfo. The water functions build level 0 in memory, append the smaller levels
 * and upload the chain.
 */
#include "scene/block_textures.h"

#include <algorithm>
#include <cmath>

#include "core/log.h"
#include "scene/block_texture_layers.h"
#include "scene/image_file.h"

namespace scene {

namespace {

std::string g_root;
TextureArrayReport g_reports[2];
// When set, it sees each level sent through uploadLevel, just before the upload. Textures made by
// loadTexture and the water textures do not pass through it.
LayerUploadHook g_hook = nullptr;

// The default pitch stands for tightly packed rows; a real pitch is passed only for uncompressed
// files with padded rows.
void uploadLevel(bool normalMaps, gfx::TextureHandle array, uint16_t layer, uint8_t mip, uint16_t w, uint16_t h,
                 const uint8_t* data, uint32_t size, uint16_t pitch = UINT16_MAX) {
  if (g_hook) g_hook(normalMaps, layer, mip, w, h, data, size);
  gfx::updateTexture2D(array, layer, mip, 0, 0, w, h, gfx::copy(data, size), pitch);
}

// Every level of one layer as copies of one compressed block.
template <size_t N>
void fillLayer(bool normalMaps, gfx::TextureHandle array, uint16_t layer, const std::array<uint8_t, N>& block,
               uint16_t width, uint16_t height, uint8_t mipCount) {
  std::vector<uint8_t> buf;
  for (uint8_t mip = 0; mip < mipCount; ++mip) {
    const uint32_t w = mipDimension(width, mip), h = mipDimension(height, mip);
    // Compressed sizes count whole 4 x 4 blocks, rounded up: a 16 x 16 level has 16 blocks, and a
    // 2 x 2 or 1 x 1 level still has one.
    const size_t blocks = size_t{(w + 3) / 4} * ((h + 3) / 4);
    buf.resize(blocks * N);
    for (size_t i = 0; i < blocks; ++i) std::copy(block.begin(), block.end(), buf.begin() + i * N);
    uploadLevel(normalMaps, array, layer, mip, static_cast<uint16_t>(w), static_cast<uint16_t>(h), buf.data(),
                static_cast<uint32_t>(buf.size()));
  }
}

const char* layerStem(const TextureLayerRow& row, bool normalMaps) { return normalMaps ? row.normalStem : row.colourStem; }

bool readImage(const std::string& path, ParsedImage& image) {
  return parseImage(readFileBytes(g_root + path), image);
}

}  // namespace

ColourArrayInfo& colourArrayInfo() {
  static ColourArrayInfo info;
  return info;
}

// Keeps the root either empty or ending in a slash, so paths can simply be appended: "assets"
// becomes "assets/". An empty root leaves paths relative to the working directory.
void setAssetRoot(const std::string& root) { g_root = root.empty() || root.back() == '/' ? root : root + "/"; }
const std::string& assetRoot() { return g_root; }

const TextureArrayReport& textureArrayReport(bool normalMaps) { return g_reports[normalMaps ? 1 : 0]; }
void setLayerUploadHook(LayerUploadHook hook) { g_hook = hook; }

// Packs the colour to 5-6-5 bits with rounding and stores it, low byte first, as the block's first
// endpoint. The index bits are all 0, which selects that endpoint for all 16 texels. For 0xC79A63
// the parts are 24, 38 and 12, giving 0xC4CC.
std::array<uint8_t, 8> solidColorBlock(uint32_t rgb) {
  const uint32_t r = (rgb >> 16) & 0xff, g = (rgb >> 8) & 0xff, b = rgb & 0xff;
  const uint32_t r5 = (r * 31 + 127) / 255, g6 = (g * 63 + 127) / 255, b5 = (b * 31 + 127) / 255;
  const uint32_t c = r5 << 11 | g6 << 5 | b5;
  return {static_cast<uint8_t>(c & 0xff), static_cast<uint8_t>(c >> 8), 0, 0, 0, 0, 0, 0};
}

// The two 8-byte halves are the two channels of a BC5 block. They are identical, so x and y get
// the same value in each texel.
std::array<uint8_t, 16> flatNormalBlock() {
  return {0x80, 0x80, 0, 0, 0, 0, 0, 0, 0x80, 0x80, 0, 0, 0, 0, 0, 0};
}

gfx::TextureHandle loadTexture(const std::string& path) {
  ParsedImage image;
  if (!readImage(path, image)) return {};
  const bool mips = image.mips >= 2;
  gfx::TextureHandle t;
  if (image.cubeMap) {
    t = gfx::createTextureCube(static_cast<uint16_t>(image.width), mips, static_cast<uint16_t>(image.layers), image.format);
  } else {
    const gfx::Caps* caps = gfx::getCaps();
    // A format the device can't sample as a 2D texture gives an invalid handle, the same result as
    // an unreadable file.
    if (!caps || !(caps->formats[static_cast<int>(image.format)] & gfx::kCapsFormatTexture2D)) return {};
    t = gfx::createTexture2D(static_cast<uint16_t>(image.width), static_cast<uint16_t>(image.height), mips,
                             static_cast<uint16_t>(image.layers), image.format);
  }
  if (!t.valid()) return t;
  const uint32_t bytesPer = gfx::formatBytes(image.format);
  for (uint32_t mip = 0; mip < image.mips; ++mip) {
    const auto w = static_cast<uint16_t>(mipDimension(image.width, mip));
    const auto h = static_cast<uint16_t>(mipDimension(image.height, mip));
    const uint32_t pitch = image.pitches[mip];
    // Compressed data has no row padding to describe. Otherwise the file's row length is compared
    // with width times bytes per texel, and only a padded row needs its pitch passed on.
    const bool tight = gfx::isCompressedFormat(image.format) || pitch == uint32_t{w} * bytesPer;
    for (uint32_t layer = 0; layer < image.layers; ++layer) {
      for (uint32_t face = 0; face < image.faces; ++face) {
        uint32_t size = 0;
        const uint8_t* data = imageData(image, mip, layer, face, &size);
        const auto slot = static_cast<uint16_t>(image.cubeMap ? face : layer);
        gfx::updateTexture2D(t, slot, static_cast<uint8_t>(mip), 0, 0, w, h, gfx::makeRef(data, size),
                             tight ? UINT16_MAX : static_cast<uint16_t>(pitch));
      }
    }
  }
  return t;
}

// Works in two passes: the first finds the array's format and size, the second fills the layers.
// The report is reset first, so after an early return it holds no handle from an earlier load.
gfx::TextureHandle loadTextureArray(bool normalMaps) {
  const auto& table = textureLayerTable();
  TextureArrayReport& report = g_reports[normalMaps ? 1 : 0];
  report = TextureArrayReport{};
  ColourArrayInfo& info = colourArrayInfo();

  // The first file that parses gives the array its format, size and levels.
  gfx::TextureFormat format = gfx::TextureFormat::Count;
  uint32_t width = 0, height = 0, mipCount = 0;
  for (const TextureLayerRow& row : table) {
    const char* stem = layerStem(row, normalMaps);
    if (!stem) continue;
    ParsedImage image;
    if (!readImage(textureLayerPath(stem), image)) continue;
    format = image.format;
    width = image.width;
    height = image.height;
    mipCount = image.mips;
    break;
  }
  if (format == gfx::TextureFormat::Count) {
    // With no readable normal map, the array takes the colour array's size and levels and becomes
    // BC5, so that it can be filled with flat normals. A colour array has nothing to borrow from
    // and needs at least one readable file.
    if (!normalMaps || info.format == gfx::TextureFormat::Count) return {};
    format = gfx::TextureFormat::BC5;
    width = info.width;
    height = info.height;
    mipCount = info.mipCount;
  }
  // Only the colour load records these values; the normal load and the block models read them
  // later.
  if (!normalMaps) {
    info.format = format;
    info.width = static_cast<uint16_t>(width);
    info.height = static_cast<uint16_t>(height);
    info.mipCount = static_cast<uint8_t>(mipCount);
  }
  const gfx::TextureHandle array = gfx::createTexture2D(static_cast<uint16_t>(width), static_cast<uint16_t>(height),
                                                        mipCount >= 2, kTextureLayerCount, format);
  report.handle = array;
  report.format = format;
  report.width = static_cast<uint16_t>(width);
  report.height = static_cast<uint16_t>(height);
  report.mipCount = static_cast<uint8_t>(mipCount);

  for (int layer = 0; layer < kTextureLayerCount; ++layer) {
    const TextureLayerRow& row = table[layer];
    const char* stem = layerStem(row, normalMaps);
    const auto l = static_cast<uint16_t>(layer);
    bool written = false;
    if (stem) {
      ParsedImage image;
      const std::string path = textureLayerPath(stem);
      if (readImage(path, image)) {
        // A file unlike the array would be written past its layer or in the wrong
        // layout: it is treated as missing.
        if (image.format != format || image.width != width || image.height != height || image.mips != mipCount ||
            image.cubeMap || image.layers != 1) {
          core::logLine("textures: %s is %s %ux%u with %u mips, unlike the array's %s %ux%u with %u: skipped",
                        path.c_str(), gfx::formatName(image.format), image.width, image.height, unsigned{image.mips},
                        gfx::formatName(format), width, height, mipCount);
        } else {
          for (uint32_t mip = 0; mip < mipCount; ++mip) {
            uint32_t size = 0;
            const uint8_t* data = imageData(image, mip, 0, 0, &size);
            if (!data) break;
            const uint32_t pitch = image.pitches[mip];
            const auto w = static_cast<uint16_t>(mipDimension(width, mip));
            const bool tight = gfx::isCompressedFormat(format) || pitch == w * gfx::formatBytes(format);
            uploadLevel(normalMaps, array, l, static_cast<uint8_t>(mip), w,
                        static_cast<uint16_t>(mipDimension(height, mip)), data, size,
                        tight ? UINT16_MAX : static_cast<uint16_t>(pitch));
          }
          report.sources[layer] = LayerSource::File;
          written = true;
        }
      }
    }
    // Reached without a usable file. The substitute blocks are BC5 for normals and BC1 for
    // colours, so an array in another format leaves the layer unwritten, as does a colour row
    // whose fallback is 0. The report then keeps its default source.
    if (written) continue;
    if (normalMaps) {
      if (format == gfx::TextureFormat::BC5 && mipCount >= 1) {
        fillLayer(true, array, l, flatNormalBlock(), static_cast<uint16_t>(width), static_cast<uint16_t>(height),
                  static_cast<uint8_t>(mipCount));
        report.sources[layer] = LayerSource::Flat;
      }
    } else if (format == gfx::TextureFormat::BC1 && row.fallback != 0) {
      fillLayer(false, array, l, solidColorBlock(row.fallback), static_cast<uint16_t>(width),
                static_cast<uint16_t>(height), static_cast<uint8_t>(mipCount));
      report.sources[layer] = LayerSource::Fallback;
    }
  }
  return array;
}

// Overwrites all levels of one layer. The size and level count must be those of the array, since
// the block counts follow from them. A format other than BC1 is ignored, because the block built
// here is in BC1 layout.
void solidColorTexture(gfx::TextureHandle array, uint16_t layer, uint32_t rgb, uint16_t width, uint16_t height,
                       uint8_t mipCount, gfx::TextureFormat format) {
  if (format != gfx::TextureFormat::BC1 || !array.valid()) return;
  fillLayer(false, array, layer, solidColorBlock(rgb), width, height, mipCount);
}

// ---- water textures ----

namespace {

// The circles of the pattern: the first is the pattern's anchor; the rest come from a
// fixed xorshift32 sequence under the same rule (centres anywhere in the unit square,
// radii between 0.027 and 0.173), so the field is the same on every client.
std::array<WaterCircle, 75> makeCircles() {
  std::array<WaterCircle, 75> c{};
  // The third value is a squared radius, as for the circles below: 0.0268181 is a radius of about
  // 0.164.
  c[0] = {0.37378f, 0.277169f, 0.0268181f};
  uint32_t s = 0x2F6B1C3Du;
  auto next = [&] {
    s ^= s << 13;
    s ^= s >> 17;
    s ^= s << 5;
    // Keeps the top 24 bits, which a float holds exactly, so the result lies in [0, 1) and never
    // rounds up to 1.
    return static_cast<float>(s >> 8) / 16777216.0f;
  };
  for (size_t i = 1; i < c.size(); ++i) {
    // The draws must stay in the order x, y, radius: swapping or adding one changes all the
    // circles that follow.
    const float x = next(), y = next();
    const float r = 0.027f + (0.173f - 0.027f) * next();
    c[i] = {x, y, r * r};
  }
  return c;
}

// Appends levels 1..9 of a chain whose level 0 is already in out (channels per texel).
void appendMips(std::vector<uint8_t>& out, int channels) {
  size_t src = 0;
  int w = kWaterTextureSize;
  for (int level = 1; level < kWaterTextureMips; ++level) {
    const int n = w / 2;
    const size_t dst = out.size();
    // The resize may move the buffer, so both levels are reached by index into out and not by
    // pointers kept across it.
    out.resize(dst + static_cast<size_t>(n) * n * channels);
    for (int y = 0; y < n; ++y)
      for (int x = 0; x < n; ++x)
        for (int c = 0; c < channels; ++c) {
          auto at = [&](int xx, int yy) { return uint32_t{out[src + (static_cast<size_t>(yy) * w + xx) * channels + c]}; };
          // Averages a 2 x 2 group for each channel; the added 2 rounds to nearest. Values 1, 2,
          // 2, 2 sum to 7, and (7 + 2) >> 2 is 2.
          out[dst + (static_cast<size_t>(y) * n + x) * channels + c] =
              static_cast<uint8_t>((at(2 * x, 2 * y) + at(2 * x + 1, 2 * y) + at(2 * x, 2 * y + 1) + at(2 * x + 1, 2 * y + 1) + 2) >> 2);
        }
    src = dst;
    w = n;
  }
}

// The C++ remainder keeps the sign of v, so it is shifted up once more: -1 with period 4 gives -1,
// then 3. Cells left of the tile thus wrap to its right edge.
uint32_t positiveMod(int32_t v, int32_t p) { return static_cast<uint32_t>(((v % p) + p) % p); }

// Gives a lattice point a repeatable value in [0, 1). Coordinates wrap at the period first, so
// point 4 of a period of 4 equals point 0 and the noise tiles. Different s or t give different
// fields over the same lattice.
float latticeHash(int32_t ix, int32_t iy, int32_t period, uint32_t s, uint32_t t) {
  uint32_t h = positiveMod(ix, period) * 374761393u ^ positiveMod(iy, period) * 668265263u ^ s;
  h ^= h >> 13;
  h = (h ^ t) * 1274126177u;
  return static_cast<float>((h ^ (h >> 16)) & 0xFFFFFFu) / 16777216.0f;
}

// Blends the hashes of the four lattice points around (u, v), with period cells across the unit
// square. Because the hash wraps, the values meet at the square's edges.
float valueNoise(float u, float v, int32_t period, uint32_t s, uint32_t t) {
  const float x = u * static_cast<float>(period), y = v * static_cast<float>(period);
  const float fx0 = std::floor(x), fy0 = std::floor(y);
  const auto ix = static_cast<int32_t>(fx0), iy = static_cast<int32_t>(fy0);
  float fx = x - fx0, fy = y - fy0;
  // Smooths the blend so that its slope is 0 at lattice points, which hides the grid: 0.25 becomes
  // 2.5 * 0.0625 = 0.156.
  fx = (3 - 2 * fx) * fx * fx;
  fy = (3 - 2 * fy) * fy * fy;
  const float a = latticeHash(ix, iy, period, s, t), b = latticeHash(ix + 1, iy, period, s, t);
  const float c = latticeHash(ix, iy + 1, period, s, t), d = latticeHash(ix + 1, iy + 1, period, s, t);
  return (a + (b - a) * fx) + ((c + (d - c) * fx) - (a + (b - a) * fx)) * fy;
}

}  // namespace

const std::array<WaterCircle, 75>& waterCircles() {
  static const std::array<WaterCircle, 75> circles = makeCircles();
  return circles;
}

// Stores the signed distance from each texel to the nearest circle edge, negative inside a circle.
// An edge gives 128; 0.05 or more outside gives 255, and 0.05 or more inside gives 0.
std::vector<uint8_t> waterPatternPixels() {
  const int n = kWaterTextureSize;
  const auto& circles = waterCircles();
  float radius[75];
  for (size_t i = 0; i < circles.size(); ++i) radius[i] = std::sqrt(circles[i].radiusSquared);
  std::vector<uint8_t> out(static_cast<size_t>(n) * n);
  for (int y = 0; y < n; ++y)
    for (int x = 0; x < n; ++x) {
      const float px = (x + 0.5f) / n, py = (y + 0.5f) / n;
      float best = 1e9f;
      for (size_t i = 0; i < circles.size(); ++i) {
        float dx = std::fabs(px - circles[i].x), dy = std::fabs(py - circles[i].y);
        // Takes the shorter way round the tile, so circles continue across its edges: 0.95 and
        // 0.05 are 0.1 apart, not 0.9.
        dx = std::min(dx, 1 - dx);
        dy = std::min(dy, 1 - dy);
        best = std::min(best, std::sqrt(dx * dx + dy * dy) - radius[i]);
      }
      const float v = std::clamp(best / 0.05f * 0.5f + 0.5f, 0.0f, 1.0f);
      out[static_cast<size_t>(y) * n + x] = static_cast<uint8_t>(static_cast<int>(v * 255 + 0.5f));
    }
  appendMips(out, 1);
  return out;
}

// Writes two channels per texel: red grows with the distance to the nearest cell border, green is
// layered noise. Points, warp and noise all repeat over the unit square, so the texture tiles.
std::vector<uint8_t> waterVoronoiPixels() {
  const int n = kWaterTextureSize;
  std::vector<uint8_t> out(static_cast<size_t>(n) * n * 2);
  // The jittered points of the 4 x 4 cells.
  float pointX[4][4], pointY[4][4];
  for (int j = 0; j < 4; ++j)
    for (int i = 0; i < 4; ++i) {
      // The jitter is at most 0.425 of a cell either way, so a point stays between 0.075 and 0.925
      // of its own cell.
      pointX[j][i] = (i + 0.5f + 0.85f * (latticeHash(i, j, 4, 0, 1) - 0.5f)) / 4;
      pointY[j][i] = (j + 0.5f + 0.85f * (latticeHash(i, j, 4, 0, 2) - 0.5f)) / 4;
    }
  for (int y = 0; y < n; ++y)
    for (int x = 0; x < n; ++x) {
      const float u = (x + 0.5f) / n, v = (y + 0.5f) / n;
      // Bends the lookup position by up to 0.06 in each direction, so that cell borders come out
      // wavy. The noise periods are whole numbers, so the bend matches at the tile edges.
      const float wu = u + 0.08f * (valueNoise(u, v, 6, 0, 0xb) - 0.5f) + 0.04f * (valueNoise(u, v, 12, 0, 0xd) - 0.5f);
      const float wv = v + 0.08f * (valueNoise(u, v, 6, 0, 0x11) - 0.5f) + 0.04f * (valueNoise(u, v, 12, 0, 0x13) - 0.5f);
      const auto cx = static_cast<int32_t>(std::floor(wu * 4)), cy = static_cast<int32_t>(std::floor(wv * 4));
      float px[25], py[25];
      int count = 0, nearest = 0;
      float nearestD = 1e9f;
      for (int dj = -2; dj <= 2; ++dj)
        for (int di = -2; di <= 2; ++di) {
          const int32_t i = cx + di, j = cy + dj;
          const uint32_t mi = positiveMod(i, 4), mj = positiveMod(j, 4);
          // The point of a neighbouring tile: the cell's point moved by whole tiles.
          const float ox = static_cast<float>(i - static_cast<int32_t>(mi)) / 4, oy = static_cast<float>(j - static_cast<int32_t>(mj)) / 4;
          px[count] = pointX[mj][mi] + ox - wu;
          py[count] = pointY[mj][mi] + oy - wv;
          const float d = px[count] * px[count] + py[count] * py[count];
          if (d < nearestD) {
            nearestD = d;
            nearest = count;
          }
          ++count;
        }
      float border = 1e9f;
      const float ax = px[nearest], ay = py[nearest];
      for (int k = 0; k < count; ++k) {
        if (k == nearest) continue;
        const float ex = px[k] - ax, ey = py[k] - ay;
        const float len = std::sqrt(ex * ex + ey * ey);
        if (len < 1e-7f) continue;
        // Points are relative to the texel, so the midpoint projected on the direction between
        // them is the distance to their bisector. With the nearest at (0.1, 0) and another at
        // (-0.3, 0), the midpoint is (-0.1, 0) and the distance 0.1. The smallest over all
        // neighbours is the cell border.
        border = std::min(border, ((ax + px[k]) * 0.5f * ex + (ay + py[k]) * 0.5f * ey) / len);
      }
      const float n10 = valueNoise(u, v, 10, 0x9e3779b9u, 0);
      // Red reaches 255 at a distance of 0.05. Where the noise exceeds 0.62 up to 0.035 is added,
      // which thins or breaks the dark border lines in patches.
      const float red = std::clamp((border + 0.035f * std::clamp((n10 - 0.62f) / 0.38f, 0.0f, 1.0f)) / 0.05f, 0.0f, 1.0f);
      const float a7 = valueNoise(u, v, 7, 101, 0), a14 = valueNoise(u, v, 14, 108, 0), a28 = valueNoise(u, v, 28, 115, 0);
      // The weights add up to 0.875, so the division brings the sum back to the range 0 to 1.
      const float green = (0.5f * a7 + 0.25f * a14 + 0.125f * a28) / 0.875f;
      uint8_t* d = &out[(static_cast<size_t>(y) * n + x) * 2];
      d[0] = static_cast<uint8_t>(static_cast<int>(255 * red + 0.5f));
      d[1] = static_cast<uint8_t>(static_cast<int>(255 * green + 0.5f));
    }
  appendMips(out, 2);
  return out;
}

namespace {
// The offset walks the levels in the order appendMips wrote them, largest first and without gaps.
// The channel count must match both the pixels and the format, or later levels would be read from
// the wrong place.
gfx::TextureHandle uploadChain(const std::vector<uint8_t>& pixels, gfx::TextureFormat format, int channels) {
  const gfx::TextureHandle t =
      gfx::createTexture2D(kWaterTextureSize, kWaterTextureSize, true, 1, format);
  size_t offset = 0;
  for (int mip = 0; mip < kWaterTextureMips; ++mip) {
    const auto w = static_cast<uint16_t>(kWaterTextureSize >> mip);
    const size_t size = size_t{w} * w * channels;
    gfx::updateTexture2D(t, 0, static_cast<uint8_t>(mip), 0, 0, w, w, gfx::copy(pixels.data() + offset, static_cast<uint32_t>(size)));
    offset += size;
  }
  return t;
}
}  // namespace

gfx::TextureHandle createWaterPatternTexture() { return uploadChain(waterPatternPixels(), gfx::TextureFormat::R8, 1); }
gfx::TextureHandle createWaterVoronoiTexture() { return uploadChain(waterVoronoiPixels(), gfx::TextureFormat::RG8, 2); }

}  // namespace scene
