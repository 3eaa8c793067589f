#pragma once
// Small chunk scenes for the mesher tests: a centre chunk with optional neighbours.

#include <array>
#include <memory>
#include <vector>

#include "mesh/mesh_chunk.h"
#include "world/chunk.h"

namespace meshtest {

struct Scene {
  world::Chunk centre;
  std::array<std::unique_ptr<world::Chunk>, 27> neighbours;

  explicit Scene(uint8_t light = world::kFullSky) {
    centre.setUniformBlock(0);
    centre.mutableBlocks();
    centre.setUniformLight(light);
    centre.mutableLight();
  }
  void set(int x, int y, int z, uint16_t id) { centre.mutableBlocks()[world::cellIndex(x, y, z)] = id; }
  void light(int x, int y, int z, uint8_t v) { centre.mutableLight()[world::cellIndex(x, y, z)] = v; }
  mesh::MeshResult mesh() const {
    const world::Chunk* n[27];
    for (int i = 0; i < 27; ++i) n[i] = neighbours[i].get();
    n[13] = &centre;
    mesh::MeshResult r;
    mesh::meshChunk(centre, n, r, 0, 0, 0);
    return r;
  }
  mesh::MeshGrid grid() const {
    const world::Chunk* n[27];
    for (int i = 0; i < 27; ++i) n[i] = neighbours[i].get();
    n[13] = &centre;
    mesh::MeshGrid g;
    mesh::gatherMeshGrid(centre, n, mesh::faceRuleTable(), g);
    return g;
  }
};

// The quads of one layer of the scene's mesh, by value.
inline std::vector<mesh::QuadRecord> quadsOf(const Scene& s, int layer) { return s.mesh().layers[layer].quads; }

}  // namespace meshtest
