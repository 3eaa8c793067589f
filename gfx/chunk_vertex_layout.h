#pragma once
// The layout of the 44-byte chunk vertex: the mesher's block-model triangles and the
// block models' own GPU copies share it (position 3 f32, normal and tangent 4 normalised
// bytes, texcoord0 2 f32, texcoord1 4 f32).

#include "gfx/vertex_layout.h"

namespace gfx {

const VertexLayout& chunkVertexLayout();

}  // namespace gfx
