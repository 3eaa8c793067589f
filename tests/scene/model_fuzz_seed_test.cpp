// The model file fuzz target over a fixed seed: random bytes and a small self-contained
// glTF (buffer inside as a data URI) whole, cut short and mutated.

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <random>
#include <sstream>

#include "scene/model_loader.h"
#include "tests/support/fuzz_replay.h"
#include "tests/support/gltf_fixture.h"
#include "tests/support/temp_dir.h"

extern "C" int scene_model_entry(const uint8_t* data, size_t size);

namespace {

std::string base64(const std::string& in) {
  static const char* k = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  size_t i = 0;
  for (; i + 2 < in.size(); i += 3) {
    const uint32_t n = uint32_t(uint8_t(in[i])) << 16 | uint32_t(uint8_t(in[i + 1])) << 8 | uint8_t(in[i + 2]);
    for (int s = 18; s >= 0; s -= 6) out += k[(n >> s) & 63];
  }
  if (i < in.size()) {
    uint32_t n = uint32_t(uint8_t(in[i])) << 16;
    if (i + 1 < in.size()) n |= uint32_t(uint8_t(in[i + 1])) << 8;
    out += k[(n >> 18) & 63];
    out += k[(n >> 12) & 63];
    out += i + 1 < in.size() ? k[(n >> 6) & 63] : '=';
    out += '=';
  }
  return out;
}

std::string read(const std::filesystem::path& p) {
  std::ifstream f(p, std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

TEST(ModelFuzzSeed, ReplaysWithoutFaults) {
  testsupport::TempWorkDir dir;
  testsupport::GltfDoc d;
  d.materials = {std::array<float, 3>{0.5f, 0.25f, 1.0f}};
  d.nodes = {testsupport::GltfNode{"root", {0, 1, 0}, {1, 1, 1}, {}, {1}},
             testsupport::GltfNode{"arm.R", {1, 0, 0}, {1, 2, 1}, {testsupport::gltfQuad(0, 0, 1, 1, 0)}, {}}};
  ASSERT_TRUE(testsupport::writeGltf(dir.path().string(), "m", d));
  std::string text = read(dir.path() / "m.gltf");
  const std::string uri = "\"m.bin\"";
  const size_t at = text.find(uri);
  ASSERT_NE(at, std::string::npos);
  text.replace(at, uri.size(), "\"data:application/octet-stream;base64," + base64(read(dir.path() / "m.bin")) + "\"");
  testsupport::replayTextSeed(scene_model_entry, {text}, 31, 20);
}

// The same model as a binary glTF, whole, cut at every chunk boundary and around it, and
// with bytes changed in the header, the chunk heads and the buffer.
TEST(ModelFuzzSeed, BinaryGltfReplaysWithoutFaults) {
  testsupport::GltfDoc d;
  d.nodes = {testsupport::GltfNode{"root", {0, 1, 0}, {1, 1, 1}, {testsupport::gltfQuad(0, 0, 1, 1)}, {}}};
  const std::vector<uint8_t> glb = testsupport::glbBytes(d);
  {
    // The fixture itself loads, so the replay reaches the binary reader's whole path.
    testsupport::TempWorkDir dir;
    testsupport::putFileBytes(dir.path() / "m.glb", glb);
    std::vector<scene::ModelVertex> v;
    std::vector<uint32_t> i;
    ASSERT_TRUE(scene::loadModel((dir.path() / "m.glb").string(), v, i, nullptr, nullptr, nullptr));
    EXPECT_EQ(v.size(), 4u);
  }
  testsupport::SilencedStdout quietOut;
  testsupport::SilencedStderr quietErr;
  std::mt19937 rng(77);
  const size_t json = 20 + (uint32_t(glb[12]) | uint32_t(glb[13]) << 8);
  for (size_t cut : {size_t{0}, size_t{4}, size_t{11}, size_t{12}, size_t{19}, size_t{20}, json - 1, json, json + 7,
                     json + 8, glb.size() - 1})
    testsupport::replayExact(scene_model_entry, std::vector<uint8_t>(glb.begin(), glb.begin() + long(cut)));
  {
    // The fuzzer's find: a total of 0 and a json chunk of 3.7 GB, which Assimp allocated.
    std::vector<uint8_t> b = glb;
    const uint8_t lengths[8] = {0, 0, 0, 0, 0, 0, 0x03, 0xdc};
    std::copy(lengths, lengths + 8, b.begin() + 8);
    testsupport::replayExact(scene_model_entry, b);
  }
  {
    // The fuzzer's other find: bytes no glTF reader takes, which another of Assimp's
    // readers overran a buffer on.
    const std::string found = "indexarrayv ";
    testsupport::replayExact(scene_model_entry, std::vector<uint8_t>(found.begin(), found.end()));
  }
  for (int i = 0; i < 60; ++i) {
    std::vector<uint8_t> b = glb;
    const size_t at = i % 3 == 0 ? rng() % 20 : i % 3 == 1 ? json + rng() % 8 : json + 8 + rng() % (glb.size() - json - 8);
    b[at] = uint8_t(rng());
    if (i % 5 == 0) b[at] = 0xff, b[at | 3] = 0xff;  // a length near the u32 range
    testsupport::replayExact(scene_model_entry, b);
  }
}

}  // namespace
