/*
 * Builds the layout on the first call and returns the same object from then on; 12 + 4 + 4 + 8 +
 * 16 bytes make the 44.
 */
#include "gfx/chunk_vertex_layout.h"

namespace gfx {

const VertexLayout& chunkVertexLayout() {
  static const VertexLayout layout = [] {
    VertexLayout l;
    l.begin()
        .add(Attrib::Position, 3, AttribType::Float)
        .add(Attrib::Normal, 4, AttribType::Uint8, true, true)
        .add(Attrib::Tangent, 4, AttribType::Uint8, true, true)
        .add(Attrib::TexCoord0, 2, AttribType::Float)
        .add(Attrib::TexCoord1, 4, AttribType::Float)
        .end();
    return l;
  }();
  return layout;
}

}  // namespace gfx
