/*
 * Builds a vertex format one attribute at a time. Each add places its attribute at the running
 * stride and packs its format into one byte, and end folds the stride and both tables into a hash.
 * Call begin first, as it marks the attributes absent, and end last, as later adds leave the hash
 * unchanged.
 */
#include "gfx/vertex_layout.h"

namespace gfx {

namespace {
constexpr uint8_t kTypeSize[] = {1, 2, 2, 4};
const char* const kAttribNames[] = {"a_position", "a_normal", "a_tangent", "a_bitangent", "a_color0",
                                    "a_color1", "a_color2", "a_color3", "a_indices", "a_weight",
                                    "a_texcoord0", "a_texcoord1", "a_texcoord2", "a_texcoord3",
                                    "a_texcoord4", "a_texcoord5", "a_texcoord6", "a_texcoord7"};
}  // namespace

VertexLayout& VertexLayout::begin() {
  stride_ = 0;
  hash_ = 0;
  // 0xffff is what has() takes as absent. The member initialiser is 0, so without this pass an
  // attribute never added would look present at offset 0.
  for (auto& o : offset_) o = 0xffff;
  for (auto& a : attr_) a = 0;
  return *this;
}

VertexLayout& VertexLayout::add(Attrib attrib, uint8_t num, AttribType type, bool normalized, bool asInt) {
  const int i = static_cast<int>(attrib);
  offset_[i] = stride_;
  // num 1..4 in bits 0..1, type in bits 2..3, flags in 4 and 5.
  attr_[i] = static_cast<uint8_t>(((num - 1) & 3) | (static_cast<int>(type) & 3) << 2 | (normalized ? 16 : 0) |
                                  (asInt ? 32 : 0));
  // No padding is inserted: three Floats and then four Uint8 land at offsets 0 and 12 and give a
  // stride of 16.
  stride_ = static_cast<uint16_t>(stride_ + num * kTypeSize[static_cast<int>(type)]);
  return *this;
}

VertexLayout& VertexLayout::skip(uint8_t bytes) {
  stride_ = static_cast<uint16_t>(stride_ + bytes);
  return *this;
}

void VertexLayout::end() {
  uint32_t h = 2166136261u;
  auto mix = [&h](uint32_t v) { h = (h ^ v) * 16777619u; };
  mix(stride_);
  for (int i = 0; i < static_cast<int>(Attrib::Count); ++i) {
    mix(offset_[i]);
    mix(attr_[i]);
  }
  hash_ = h;
}

void VertexLayout::decode(Attrib attrib, uint8_t& num, AttribType& type, bool& normalized, bool& asInt) const {
  const uint8_t a = attr_[static_cast<int>(attrib)];
  num = static_cast<uint8_t>((a & 3) + 1);
  type = static_cast<AttribType>((a >> 2) & 3);
  normalized = (a & 16) != 0;
  asInt = (a & 32) != 0;
}

const char* attribName(Attrib attrib) {
  const int i = static_cast<int>(attrib);
  return i < static_cast<int>(Attrib::Count) ? kAttribNames[i] : "";
}

}  // namespace gfx
