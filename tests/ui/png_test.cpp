// The PNG writer and reader: files checked by libpng and zlib, libpng-made files of every
// colour type and bit depth read back, and malformed files refused without ending the
// process.

#include <gtest/gtest.h>
#include <png.h>
#include <zlib.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "tests/support/temp_dir.h"
#include "ui/png_reader.h"
#include "ui/png_writer.h"

namespace {

using Bytes = std::vector<uint8_t>;

struct Chunk {
  std::string type;
  Bytes data;
  uint32_t crc;
};

uint32_t be32(const uint8_t* p) { return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | p[3]; }

// The chunks of a well-formed file, by a walk of our own.
std::vector<Chunk> chunksOf(const Bytes& file) {
  std::vector<Chunk> out;
  size_t at = 8;
  while (at + 12 <= file.size()) {
    const uint32_t n = be32(&file[at]);
    if (at + 12 + n > file.size()) break;
    Chunk c{std::string(reinterpret_cast<const char*>(&file[at + 4]), 4), Bytes(file.begin() + at + 8, file.begin() + at + 8 + n),
            be32(&file[at + 8 + n])};
    out.push_back(c);
    at += 12 + n;
  }
  return out;
}

Bytes randomBytes(size_t n, uint32_t seed) {
  std::mt19937 rng(seed);
  Bytes b(n);
  for (auto& x : b) x = uint8_t(rng());
  return b;
}

// libpng's reading of a file as 8-bit RGBA; empty on failure.
Bytes libpngRgba(const Bytes& file, uint32_t& w, uint32_t& h) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_memory(&image, file.data(), file.size())) return {};
  image.format = PNG_FORMAT_RGBA;
  Bytes out(PNG_IMAGE_SIZE(image));
  if (!png_image_finish_read(&image, nullptr, out.data(), 0, nullptr)) return {};
  w = image.width;
  h = image.height;
  return out;
}

Bytes rgbaToRgba(const Bytes& px, uint32_t channels) {
  if (channels == 4) return px;
  Bytes out;
  for (size_t i = 0; i < px.size(); i += 3) out.insert(out.end(), {px[i], px[i + 1], px[i + 2], 255});
  return out;
}

// The length of the zlib stream the writer makes of an image of one row.
size_t streamLength(const Bytes& row) {
  Bytes raw = {0};
  raw.insert(raw.end(), row.begin(), row.end());
  uLongf n = compressBound(uLong(raw.size()));
  Bytes out(n);
  compress2(out.data(), &n, raw.data(), uLong(raw.size()), Z_DEFAULT_COMPRESSION);
  return n;
}

// One RGBA row whose zlib stream is exactly `target` bytes: random pixels, then a run of
// zero bytes that shortens the stream a little at a time.
bool rowWithStream(size_t target, Bytes& row, uint32_t& width) {
  for (uint32_t w = uint32_t(target / 4) - 8; w < target / 4 + 8; ++w) {
    for (size_t zeros = 0; zeros < 64; ++zeros) {
      Bytes r = randomBytes(size_t(w) * 4, 5);
      for (size_t i = 0; i < zeros && i < r.size(); ++i) r[r.size() - 1 - i] = 0;
      if (streamLength(r) == target) {
        row = r;
        width = w;
        return true;
      }
    }
  }
  return false;
}

TEST(PngCrc, MatchesZlib) {
  for (size_t n : {0, 1, 3, 4, 100, 8192}) {
    const Bytes b = randomBytes(n, uint32_t(n));
    EXPECT_EQ(ui::crc32Of(b.data(), n), uint32_t(crc32(0, b.data(), uInt(n)))) << n;
  }
  const uint8_t type[4] = {'I', 'E', 'N', 'D'};
  EXPECT_EQ(ui::chunkCrc(type, nullptr, 0), 0xAE426082u);
}

// A 1 × 1 image, an RGB image with several rows, and the two images whose streams fill two
// chunks exactly and overflow one by a byte: each read back by libpng and by our reader,
// the chunk layout as promised and every CRC the standard one.
TEST(PngWriter, FilesDecodeAndHaveTheChunkLayout) {
  testsupport::TempWorkDir dir;
  struct Case {
    const char* name;
    Bytes pixels;
    uint32_t w, h, channels;
    std::vector<size_t> idat;  // expected IDAT sizes; empty: only "one or more of at most 8,192"
  };
  std::vector<Case> cases;
  cases.push_back({"one_pixel", {10, 20, 30, 40}, 1, 1, 4, {}});
  cases.push_back({"rgb", randomBytes(37 * 11 * 3, 2), 37, 11, 3, {}});
  for (size_t target : {size_t(16384), size_t(8193)}) {
    Bytes row;
    uint32_t w = 0;
    ASSERT_TRUE(rowWithStream(target, row, w)) << target;
    cases.push_back({target == 16384 ? "two_full_chunks" : "one_byte_over", row, w, 1, 4,
                     target == 16384 ? std::vector<size_t>{8192, 8192} : std::vector<size_t>{8192, 1}});
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = std::string(c.name) + ".png";
    // A screenshot is written without a word on standard output.
    ::testing::internal::CaptureStdout();
    const int written = ui::writePng(path.c_str(), c.pixels.data(), c.w, c.h, c.channels);
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
    ASSERT_EQ(written, 0);
    const Bytes file = testsupport::fileBytes(path);
    ASSERT_GT(file.size(), 8u);
    const Bytes signature = {137, 80, 78, 71, 13, 10, 26, 10};
    EXPECT_TRUE(std::equal(signature.begin(), signature.end(), file.begin()));
    const std::vector<Chunk> chunks = chunksOf(file);
    ASSERT_GE(chunks.size(), 3u);
    EXPECT_EQ(chunks.front().type, "IHDR");
    ASSERT_EQ(chunks.front().data.size(), 13u);
    EXPECT_EQ(be32(&chunks.front().data[0]), c.w);
    EXPECT_EQ(be32(&chunks.front().data[4]), c.h);
    EXPECT_EQ(chunks.front().data[8], 8);
    EXPECT_EQ(chunks.front().data[9], c.channels == 4 ? 6 : 2);
    const Bytes iend = {0, 0, 0, 0, 'I', 'E', 'N', 'D', 0xAE, 0x42, 0x60, 0x82};
    EXPECT_TRUE(std::equal(iend.begin(), iend.end(), file.end() - 12)) << "IEND is the last 12 bytes";
    std::vector<size_t> idat;
    for (size_t i = 0; i < chunks.size(); ++i) {
      Bytes typed(chunks[i].type.begin(), chunks[i].type.end());
      typed.insert(typed.end(), chunks[i].data.begin(), chunks[i].data.end());
      EXPECT_EQ(chunks[i].crc, uint32_t(crc32(0, typed.data(), uInt(typed.size())))) << chunks[i].type;
      if (chunks[i].type == "IDAT") {
        EXPECT_TRUE(i > 0 && i + 1 < chunks.size());
        EXPECT_LE(chunks[i].data.size(), 8192u);
        idat.push_back(chunks[i].data.size());
      }
    }
    if (!c.idat.empty()) {
      EXPECT_EQ(idat, c.idat);
    }
    if (c.w * c.h == 1) {
      EXPECT_EQ(idat.size(), 1u);
    }
    const Bytes want = rgbaToRgba(c.pixels, c.channels);
    uint32_t w = 0, h = 0;
    EXPECT_EQ(libpngRgba(file, w, h), want);
    Bytes ours;
    w = h = 0;
    ASSERT_TRUE(ui::decodePngBytes(file.data(), file.size(), ours, w, h));
    EXPECT_EQ(w, c.w);
    EXPECT_EQ(h, c.h);
    EXPECT_EQ(ours, want);
    ui::PngImage image;
    ASSERT_EQ(ui::loadPng(path.c_str(), image), 0);
    EXPECT_EQ(Bytes(image.pixels.data, image.pixels.data + image.pixels.size), want);
    ui::releasePngImage(image);
  }
}

TEST(PngWriter, RefusesWhatItCannotWrite) {
  testsupport::TempWorkDir dir;
  const Bytes px(5 * 4 * 3 * 5, 7);
  for (uint32_t channels : {0u, 1u, 2u, 5u}) {
    EXPECT_EQ(ui::writePng("c.png", px.data(), 4, 3, channels), -1) << channels;
    EXPECT_FALSE(std::filesystem::exists("c.png")) << channels;
  }
  EXPECT_EQ(ui::writePng("z.png", px.data(), 0, 3, 4), -1);
  EXPECT_EQ(ui::writePng("z.png", px.data(), 4, 0, 4), -1);
  EXPECT_FALSE(std::filesystem::exists("z.png"));
  EXPECT_EQ(ui::writePng("no-such-dir/a.png", px.data(), 4, 3, 4), -1);
}

// A full disk shows at the write (more than the stream buffer) or only at the close (a
// file small enough to stay buffered); either way the screenshot is not reported written.
TEST(PngWriter, ReportsShortWritesAndFailedCloses) {
  if (!std::filesystem::exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
  const Bytes big = randomBytes(256 * 256 * 4, 9);
  EXPECT_EQ(ui::writePng("/dev/full", big.data(), 256, 256, 4), -1) << "short write";
  const Bytes one = {1, 2, 3, 4};
  EXPECT_EQ(ui::writePng("/dev/full", one.data(), 1, 1, 4), -1) << "failed close";
}

int failingDeflate(int) { return Z_STREAM_ERROR; }

TEST(PngWriter, ReportsACompressionError) {
  testsupport::TempWorkDir dir;
  const Bytes px = randomBytes(64 * 64 * 4, 3);
  ui::setPngDeflateHook(&failingDeflate);
  const int result = ui::writePng("broken.png", px.data(), 64, 64, 4);
  ui::setPngDeflateHook(nullptr);
  EXPECT_EQ(result, -1);
  EXPECT_EQ(ui::writePng("fine.png", px.data(), 64, 64, 4), 0);
}

// ---- Reader: libpng-made files of every colour type and depth ----

struct Fixture {
  int colorType;
  int depth;
  bool transparency;
  int filter = PNG_ALL_FILTERS;
  bool interlace = false;
};

void toVector(png_structp png, png_bytep data, png_size_t n) {
  auto* out = static_cast<Bytes*>(png_get_io_ptr(png));
  out->insert(out->end(), data, data + n);
}

// Writes a libpng file of random samples and returns it, with the RGBA the format's rules
// give for those samples.
Bytes makeFixture(const Fixture& f, uint32_t w, uint32_t h, Bytes& expected, uint32_t seed) {
  std::mt19937 rng(seed);
  const int channels = f.colorType == 0 ? 1 : f.colorType == 2 ? 3 : f.colorType == 3 ? 1 : f.colorType == 4 ? 2 : 4;
  const uint32_t maxv = (1u << f.depth) - 1;
  const uint32_t entries = f.colorType == 3 ? std::min<uint32_t>(maxv + 1, 7) : 0;
  std::vector<png_color> palette(entries);
  for (auto& c : palette) c = {uint8_t(rng()), uint8_t(rng()), uint8_t(rng())};
  const Bytes paletteAlpha = {17, 200};
  const uint32_t trnsCount = std::min<uint32_t>(2, entries);
  std::vector<std::vector<uint32_t>> samples(size_t(w) * h, std::vector<uint32_t>(channels));
  for (auto& s : samples)
    for (auto& v : s) v = f.colorType == 3 ? rng() % entries : rng() & maxv;
  // The transparent key is the first pixel's colour, so it occurs.
  const std::vector<uint32_t> key = samples[0];
  // The rule for samples of fewer or more than 8 bits, done in integers.
  auto to8 = [&](uint32_t v) { return f.depth == 8 ? uint8_t(v) : uint8_t((v * 255u + maxv / 2) / maxv); };
  expected.clear();
  for (const auto& s : samples) {
    switch (f.colorType) {
      case 0:
        expected.insert(expected.end(), {to8(s[0]), to8(s[0]), to8(s[0]), uint8_t(f.transparency && s == key ? 0 : 255)});
        break;
      case 2:
        expected.insert(expected.end(), {to8(s[0]), to8(s[1]), to8(s[2]), uint8_t(f.transparency && s == key ? 0 : 255)});
        break;
      case 3: {
        const png_color c = palette[s[0]];
        const uint8_t a = f.transparency && s[0] < trnsCount ? paletteAlpha[s[0]] : 255;
        expected.insert(expected.end(), {c.red, c.green, c.blue, a});
        break;
      }
      case 4:
        expected.insert(expected.end(), {to8(s[0]), to8(s[0]), to8(s[0]), to8(s[1])});
        break;
      default:
        expected.insert(expected.end(), {to8(s[0]), to8(s[1]), to8(s[2]), to8(s[3])});
    }
  }
  // Rows packed as the file stores them: most significant bits first, 16 bits big-endian.
  const size_t rowBytes = (size_t(w) * channels * f.depth + 7) / 8;
  std::vector<Bytes> rows(h, Bytes(rowBytes, 0));
  for (uint32_t y = 0; y < h; ++y) {
    size_t bit = 0;
    for (uint32_t x = 0; x < w; ++x) {
      for (uint32_t v : samples[size_t(y) * w + x]) {
        if (f.depth == 16) {
          rows[y][bit / 8] = uint8_t(v >> 8);
          rows[y][bit / 8 + 1] = uint8_t(v);
        } else {
          rows[y][bit / 8] |= uint8_t(v << (8 - f.depth - bit % 8));
        }
        bit += f.depth;
      }
    }
  }
  Bytes file;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    return {};
  }
  png_set_write_fn(png, &file, &toVector, nullptr);
  png_set_IHDR(png, info, w, h, f.depth, f.colorType, f.interlace ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_set_filter(png, PNG_FILTER_TYPE_BASE, f.filter);
  if (f.colorType == 3) png_set_PLTE(png, info, palette.data(), int(entries));
  if (f.transparency) {
    png_color_16 colour{};
    if (f.colorType == 0) colour.gray = uint16_t(key[0]);
    if (f.colorType == 2) {
      colour.red = uint16_t(key[0]);
      colour.green = uint16_t(key[1]);
      colour.blue = uint16_t(key[2]);
    }
    png_set_tRNS(png, info, f.colorType == 3 ? paletteAlpha.data() : nullptr, f.colorType == 3 ? int(trnsCount) : 0,
                 f.colorType == 3 ? nullptr : &colour);
  }
  png_write_info(png, info);
  std::vector<png_bytep> pointers;
  for (auto& r : rows) pointers.push_back(r.data());
  png_write_image(png, pointers.data());
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  return file;
}

std::vector<Fixture> everyFormat() {
  std::vector<Fixture> fixtures;
  for (int d : {1, 2, 4, 8, 16}) fixtures.push_back({0, d, false});
  for (int d : {1, 2, 4, 8, 16}) fixtures.push_back({0, d, true});
  for (int d : {8, 16}) fixtures.push_back({2, d, false});
  for (int d : {8, 16}) fixtures.push_back({2, d, true});
  for (int d : {1, 2, 4, 8}) fixtures.push_back({3, d, false});
  for (int d : {1, 2, 4, 8}) fixtures.push_back({3, d, true});
  for (int d : {8, 16}) fixtures.push_back({4, d, false});
  for (int d : {8, 16}) fixtures.push_back({6, d, false});
  // Each row filter on its own, on whole bytes and on two-byte samples.
  for (int filter : {PNG_FILTER_NONE, PNG_FILTER_SUB, PNG_FILTER_UP, PNG_FILTER_AVG, PNG_FILTER_PAETH}) {
    fixtures.push_back({6, 8, false, filter});
    fixtures.push_back({0, 16, false, filter});
    fixtures.push_back({3, 2, false, filter});
  }
  return fixtures;
}

// A libpng file of the fixture decodes to the pixels the format's rules give.
void expectDecodes(const Fixture& f, uint32_t w, uint32_t h, uint32_t seed) {
  SCOPED_TRACE("type " + std::to_string(f.colorType) + " depth " + std::to_string(f.depth) + " trns " +
               std::to_string(f.transparency) + " filter " + std::to_string(f.filter) + " interlace " +
               std::to_string(f.interlace) + " " + std::to_string(w) + "x" + std::to_string(h));
  Bytes expected;
  const Bytes file = makeFixture(f, w, h, expected, seed);
  ASSERT_FALSE(file.empty());
  Bytes rgba;
  uint32_t gw = 0, gh = 0;
  ASSERT_TRUE(ui::decodePngBytes(file.data(), file.size(), rgba, gw, gh));
  EXPECT_EQ(gw, w);
  EXPECT_EQ(gh, h);
  EXPECT_EQ(rgba, expected);
}

TEST(PngReader, DecodesEveryColourTypeAndDepth) {
  const std::vector<Fixture> fixtures = everyFormat();
  uint32_t seed = 1;
  for (const Fixture& f : fixtures) {
    for (auto [w, h] : {std::pair<uint32_t, uint32_t>{3, 2}, {13, 7}, {61, 40}}) {
      expectDecodes(f, w, h, seed++);
    }
  }
}

TEST(PngReader, SampleRules) {
  EXPECT_EQ(ui::scaleSample(0x8080, 16, 8), 128);
  EXPECT_EQ(ui::scaleSample(0xFFFF, 16, 8), 255);
  EXPECT_EQ(ui::scaleSample(2, 2, 8), 0xAA);
  EXPECT_EQ(ui::scaleSample(1, 1, 8), 255);
  // a left, b above, c upper left; ties go to a, then b.
  EXPECT_EQ(ui::paethPredictor(10, 20, 10), 20);
  EXPECT_EQ(ui::paethPredictor(20, 10, 10), 20);
  EXPECT_EQ(ui::paethPredictor(10, 10, 10), 10);
  EXPECT_EQ(ui::paethPredictor(50, 60, 100), 50);
  EXPECT_EQ(ui::paethPredictor(100, 60, 50), 100);
}

// ---- Reader: files that are not what they claim ----

Bytes chunk(const char* type, const Bytes& data) {
  Bytes out = {uint8_t(data.size() >> 24), uint8_t(data.size() >> 16), uint8_t(data.size() >> 8), uint8_t(data.size())};
  Bytes typed(type, type + 4);
  typed.insert(typed.end(), data.begin(), data.end());
  out.insert(out.end(), typed.begin(), typed.end());
  const uint32_t crc = uint32_t(crc32(0, typed.data(), uInt(typed.size())));
  out.insert(out.end(), {uint8_t(crc >> 24), uint8_t(crc >> 16), uint8_t(crc >> 8), uint8_t(crc)});
  return out;
}

Bytes header(uint32_t w, uint32_t h, uint8_t depth, uint8_t type) {
  return {uint8_t(w >> 24), uint8_t(w >> 16), uint8_t(w >> 8), uint8_t(w), uint8_t(h >> 24), uint8_t(h >> 16), uint8_t(h >> 8),
          uint8_t(h), depth, type, 0, 0, 0};
}

Bytes deflated(const Bytes& raw) {
  uLongf n = compressBound(uLong(raw.size()));
  Bytes out(n);
  compress2(out.data(), &n, raw.data(), uLong(raw.size()), 9);
  out.resize(n);
  return out;
}

// A grey 8-bit file of the given header size over the given raw (filtered) image bytes.
Bytes greyFile(uint32_t w, uint32_t h, const Bytes& raw) {
  Bytes f = {137, 80, 78, 71, 13, 10, 26, 10};
  for (const Bytes& c : {chunk("IHDR", header(w, h, 8, 0)), chunk("IDAT", deflated(raw)), chunk("IEND", {})})
    f.insert(f.end(), c.begin(), c.end());
  return f;
}

int decode(const Bytes& file, ui::PngImage& image) {
  image.file.create(file.size());
  std::memcpy(image.file.data, file.data(), file.size());
  return ui::decodePng(image);
}

TEST(PngReader, RefusesMalformedFiles) {
  const Bytes good = greyFile(4, 2, {0, 1, 2, 3, 4, 0, 5, 6, 7, 8});
  Bytes rgba;
  uint32_t w = 0, h = 0;
  ASSERT_TRUE(ui::decodePngBytes(good.data(), good.size(), rgba, w, h));
  EXPECT_EQ(rgba[4 * 4], 5);
  std::vector<std::pair<const char*, Bytes>> bad;
  // Every cut of a file, inside or between its chunks.
  for (size_t n = 0; n < good.size() - 12; ++n) bad.push_back({"cut", Bytes(good.begin(), good.begin() + n)});
  bad.push_back({"fewer rows than the header", greyFile(4, 3, {0, 1, 2, 3, 4, 0, 5, 6, 7, 8})});
  bad.push_back({"more rows than the header", greyFile(4, 1, {0, 1, 2, 3, 4, 0, 5, 6, 7, 8})});
  bad.push_back({"filter type 5", greyFile(4, 1, {5, 1, 2, 3, 4})});
  bad.push_back({"not a zlib stream", [] {
                   Bytes f = {137, 80, 78, 71, 13, 10, 26, 10};
                   for (const Bytes& c : {chunk("IHDR", header(1, 1, 8, 0)), chunk("IDAT", {1, 2, 3, 4, 5}), chunk("IEND", {})})
                     f.insert(f.end(), c.begin(), c.end());
                   return f;
                 }()});
  bad.push_back({"palette without PLTE", [] {
                   Bytes f = {137, 80, 78, 71, 13, 10, 26, 10};
                   for (const Bytes& c : {chunk("IHDR", header(1, 1, 8, 3)), chunk("IDAT", deflated({0, 0})), chunk("IEND", {})})
                     f.insert(f.end(), c.begin(), c.end());
                   return f;
                 }()});
  for (auto [w, h, depth, type] : std::vector<std::tuple<uint32_t, uint32_t, uint8_t, uint8_t>>{
           {0, 1, 8, 0}, {1, 0, 8, 0}, {10000, 10001, 8, 0}, {1, 1, 3, 0}, {1, 1, 4, 2}, {1, 1, 16, 3}, {1, 1, 8, 1}, {1, 1, 8, 5}, {1, 1, 8, 7}}) {
    Bytes f = {137, 80, 78, 71, 13, 10, 26, 10};
    for (const Bytes& c : {chunk("IHDR", header(w, h, depth, type)), chunk("IDAT", deflated({0, 0})), chunk("IEND", {})})
      f.insert(f.end(), c.begin(), c.end());
    bad.push_back({"bad header", f});
  }
  for (const auto& [what, file] : bad) {
    SCOPED_TRACE(std::string(what) + " (" + std::to_string(file.size()) + " bytes)");
    EXPECT_FALSE(ui::decodePngBytes(file.data(), file.size(), rgba, w, h));
  }
}

TEST(PngReader, TheHeaderSizeLimitIsAHundredMillionPixels) {
  for (auto [w, h, ok] : {std::tuple<uint32_t, uint32_t, int>{10000, 10000, 0}, {10000, 10001, -1}, {1, 100000000, 0}, {0x7FFFFFFF, 2, -1}}) {
    ui::PngImage image;
    const Bytes c = chunk("IHDR", header(w, h, 8, 0));
    image.file.create(c.size());
    std::memcpy(image.file.data, c.data(), c.size());
    image.file.index = 0;
    ui::readPngChunks(image);
    EXPECT_EQ(ui::readPngHeader(image), ok) << w << "x" << h;
    ui::releasePngImage(image);
  }
}

// Inflation stops one byte past what the header allows, and a small file that claims a huge
// image costs memory only for what its data really unpacks to.
TEST(PngReader, InflationStaysWithinTheHeader) {
  const Bytes zeros(20'000'000, 0);
  ui::PngImage bomb;
  EXPECT_EQ(decode(greyFile(100, 100, zeros), bomb), -1);
  EXPECT_LE(bomb.inflated.size, 100u * 101u + 1u);
  ui::releasePngImage(bomb);
  ui::PngImage claim;
  EXPECT_EQ(decode(greyFile(10000, 10000, Bytes(1000, 0)), claim), -1);
  EXPECT_LT(claim.inflated.size, 1u << 20);
  ui::releasePngImage(claim);
}

TEST(PngReader, ToleratesADamagedAncillaryChunk) {
  Bytes f = {137, 80, 78, 71, 13, 10, 26, 10};
  Bytes text = chunk("tEXt", {'a', 0, 'b'});
  text.back() ^= 1;
  for (const Bytes& c : {chunk("IHDR", header(2, 1, 8, 0)), text, chunk("IDAT", deflated({0, 9, 200})), chunk("IEND", {})})
    f.insert(f.end(), c.begin(), c.end());
  Bytes rgba;
  uint32_t w = 0, h = 0;
  ASSERT_TRUE(ui::decodePngBytes(f.data(), f.size(), rgba, w, h));
  EXPECT_EQ(rgba, (Bytes{9, 9, 9, 255, 200, 200, 200, 255}));
}

// Adam7 files, which our writer never makes: every format, on sizes where some of the
// seven passes are empty (1 x 1 has only the first, a width under 5 no second).
TEST(PngReader, DecodesInterlacedImages) {
  uint32_t seed = 500;
  for (Fixture f : everyFormat()) {
    f.interlace = true;
    for (auto [w, h] : {std::pair<uint32_t, uint32_t>{1, 1}, {3, 2}, {2, 9}, {9, 9}, {13, 7}, {61, 40}}) {
      expectDecodes(f, w, h, seed++);
    }
  }
}

// An interlaced file whose data is one row short, or claims the size of the image without
// interlacing, is refused like any file whose data does not fit its header.
TEST(PngReader, RefusesInterlacedDataOfTheWrongSize) {
  Bytes expected;
  const Bytes interlaced = makeFixture({6, 8, false, PNG_FILTER_NONE, true}, 9, 9, expected, 4);
  const Bytes plain = makeFixture({6, 8, false, PNG_FILTER_NONE, false}, 9, 9, expected, 4);
  ASSERT_FALSE(interlaced.empty());
  ASSERT_FALSE(plain.empty());
  Bytes rgba;
  uint32_t w = 0, h = 0;
  // The plain file's header marked interlaced (CRC fixed): its data is the wrong size for
  // seven passes.
  Bytes relabelled = plain;
  relabelled[8 + 8 + 12] = 1;
  const uint32_t crc = ui::chunkCrc(relabelled.data() + 12, relabelled.data() + 16, 13);
  for (int i = 0; i < 4; ++i) relabelled[8 + 8 + 13 + i] = uint8_t(crc >> (24 - 8 * i));
  EXPECT_FALSE(ui::decodePngBytes(relabelled.data(), relabelled.size(), rgba, w, h));
  // And the interlaced file's header marked plain.
  Bytes unlabelled = interlaced;
  unlabelled[8 + 8 + 12] = 0;
  EXPECT_FALSE(ui::decodePngBytes(unlabelled.data(), unlabelled.size(), rgba, w, h));
}

TEST(PngReader, LoadFileOfAMissingFileFails) {
  ui::PngImage image;
  EXPECT_EQ(ui::loadPng("/nonexistent/quarvel.png", image), -1);
  EXPECT_EQ(image.file.data, nullptr);
}

}  // namespace
