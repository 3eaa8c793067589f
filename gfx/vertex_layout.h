#pragma once
// The attributes of a vertex stream: layout.begin().add(...).end(). The attribute names
// of the shader sources (a_position, a_texcoord0, i_data0, ...) bind to these.

#include <cstdint>

namespace gfx {

enum class Attrib : uint8_t {
  Position = 0, Normal, Tangent, Bitangent, Color0, Color1, Color2, Color3, Indices, Weight,
  TexCoord0, TexCoord1, TexCoord2, TexCoord3, TexCoord4, TexCoord5, TexCoord6, TexCoord7,
  Count
};
enum class AttribType : uint8_t { Uint8 = 0, Int16, Half, Float, Count };

class VertexLayout {
 public:
  VertexLayout& begin();
  // normalized: integer types read as 0..1 / -1..1; asInt: handed to the shader as
  // integers (unless normalized, which still hands floats, as with the bump vertices).
  VertexLayout& add(Attrib attrib, uint8_t num, AttribType type, bool normalized = false, bool asInt = false);
  VertexLayout& skip(uint8_t bytes);
  void end();

  bool has(Attrib attrib) const { return offset_[static_cast<int>(attrib)] != 0xffff; }
  uint16_t offset(Attrib attrib) const { return offset_[static_cast<int>(attrib)]; }
  uint16_t stride() const { return stride_; }
  uint32_t size(uint32_t num) const { return num * stride_; }
  // num, type, normalized, asInt of an attribute.
  void decode(Attrib attrib, uint8_t& num, AttribType& type, bool& normalized, bool& asInt) const;
  uint32_t hash() const { return hash_; }

 private:
  uint16_t stride_ = 0;
  uint16_t offset_[static_cast<int>(Attrib::Count)] = {};
  uint8_t attr_[static_cast<int>(Attrib::Count)] = {};
  uint32_t hash_ = 0;
};

const char* attribName(Attrib attrib);  // "a_position", ...

}  // namespace gfx
