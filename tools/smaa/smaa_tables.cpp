// Turns the two published SMAA lookup tables into compiled-in data for the client. The
// tables come as base64 PNG images inside a script of Debian's three.js package; this
// tool finds them by their functions' names, decodes them, checks their sizes and a
// checksum of their pixels, and writes a C++ source into the build tree:
//
//   quarvel-smaa-tables <SMAAPass.js> <out.cpp>
//
// The area table (160 x 560, the two areas in red and green) keeps red and green. The
// search table ships uncropped (66 x 33, the distance deltas 0..2 as grey levels 0..2);
// the client's 64 x 16 table is its crop as the search lookup reads it: rows 17..32
// (where the top edges of the current pixel are set), upside down, the first 64 columns,
// each delta stored as 127 x delta.

#include <png.h>

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

constexpr uint32_t kAreaW = 160, kAreaH = 560;
constexpr uint32_t kSearchW = 66, kSearchH = 33;
constexpr uint32_t kCropW = 64, kCropH = 16, kCropTop = 17;
// FNV-1a over the decoded pixels (area RGB, search grey) of the package's images.
constexpr uint32_t kAreaChecksum = 0xec2f5393u;
constexpr uint32_t kSearchChecksum = 0x273bd26du;

uint32_t fnv1a(const std::vector<uint8_t>& bytes) {
  uint32_t h = 2166136261u;
  for (uint8_t b : bytes) h = (h ^ b) * 16777619u;
  return h;
}

int fail(const char* what) {
  std::fprintf(stderr, "quarvel-smaa-tables: %s\n", what);
  return 1;
}

// The base64 text of the first PNG data URL after `function`; empty when there is none.
std::string dataUrlAfter(const std::string& script, const std::string& function) {
  const size_t at = script.find(function + ":");
  if (at == std::string::npos) return {};
  const std::string prefix = "data:image/png;base64,";
  const size_t start = script.find(prefix, at);
  if (start == std::string::npos) return {};
  const size_t from = start + prefix.size();
  const size_t end = script.find_first_of("'\"", from);
  if (end == std::string::npos) return {};
  return script.substr(from, end - from);
}

bool base64Decode(const std::string& text, std::vector<uint8_t>& out) {
  out.clear();
  uint32_t bits = 0;
  int count = 0;
  for (char c : text) {
    int v;
    if (c >= 'A' && c <= 'Z') v = c - 'A';
    else if (c >= 'a' && c <= 'z') v = c - 'a' + 26;
    else if (c >= '0' && c <= '9') v = c - '0' + 52;
    else if (c == '+') v = 62;
    else if (c == '/') v = 63;
    else if (c == '=') break;
    else return false;
    bits = (bits << 6) | uint32_t(v);
    count += 6;
    if (count >= 8) {
      count -= 8;
      out.push_back(uint8_t(bits >> count));
    }
  }
  return !out.empty();
}

// The PNG as rows top first in `format`; false when it does not decode to w x h.
bool decodePng(const std::vector<uint8_t>& png, uint32_t format, uint32_t w, uint32_t h, std::vector<uint8_t>& pixels) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_memory(&image, png.data(), png.size())) return false;
  image.format = format;
  if (image.width != w || image.height != h) {
    png_image_free(&image);
    return false;
  }
  pixels.assign(PNG_IMAGE_SIZE(image), 0);
  return png_image_finish_read(&image, nullptr, pixels.data(), 0, nullptr) != 0;
}

void writeArray(std::ostream& out, const char* name, const std::vector<uint8_t>& bytes) {
  out << "alignas(16) const uint8_t " << name << "[" << bytes.size() << "] = {";
  for (size_t i = 0; i < bytes.size(); ++i) out << (i % 32 == 0 ? "\n    " : "") << unsigned(bytes[i]) << ",";
  out << "\n};\n";
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) return fail("usage: quarvel-smaa-tables <SMAAPass.js> <out.cpp>");
  std::ifstream in(argv[1], std::ios::binary);
  if (!in) return fail("cannot read the script");
  std::stringstream text;
  text << in.rdbuf();
  const std::string script = text.str();

  std::vector<uint8_t> areaPng, searchPng, area, search;
  if (!base64Decode(dataUrlAfter(script, "getAreaTexture"), areaPng)) return fail("no area image in the script");
  if (!base64Decode(dataUrlAfter(script, "getSearchTexture"), searchPng)) return fail("no search image in the script");
  if (!decodePng(areaPng, PNG_FORMAT_RGB, kAreaW, kAreaH, area)) return fail("the area image is not a 160 x 560 PNG");
  if (!decodePng(searchPng, PNG_FORMAT_GRAY, kSearchW, kSearchH, search)) return fail("the search image is not a 66 x 33 PNG");
  const uint32_t areaSum = fnv1a(area), searchSum = fnv1a(search);
  if (areaSum != kAreaChecksum) return fail("the area image's pixels are not the published ones");
  if (searchSum != kSearchChecksum) return fail("the search image's pixels are not the published ones");

  std::vector<uint8_t> areaRg;
  areaRg.reserve(kAreaW * kAreaH * 2);
  for (size_t i = 0; i < area.size(); i += 3) {
    if (area[i + 2] != 0) return fail("the area image carries blue");
    areaRg.push_back(area[i]);
    areaRg.push_back(area[i + 1]);
  }
  std::vector<uint8_t> crop;
  crop.reserve(kCropW * kCropH);
  for (uint32_t row = 0; row < kCropH; ++row)
    for (uint32_t x = 0; x < kCropW; ++x) {
      const uint8_t delta = search[(kCropTop + kCropH - 1 - row) * kSearchW + x];
      if (delta > 2) return fail("a search delta above 2");
      crop.push_back(uint8_t(127 * delta));
    }

  std::ostringstream out;
  out << "// Made by quarvel-smaa-tables from " << argv[1] << "; do not edit.\n"
      << "#include \"app/smaa_tables.h\"\n\nnamespace app {\n\n";
  writeArray(out, "kSmaaAreaTable", areaRg);
  writeArray(out, "kSmaaSearchTable", crop);
  out << "\n}  // namespace app\n";
  std::ofstream file(argv[2], std::ios::binary);
  file << out.str();
  if (!file.flush()) return fail("cannot write the source");
  return 0;
}
