// Hand-computed meshes of small scenes.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <memory>
#include <vector>

#include "gfx/chunk_vertex_layout.h"
#include "mesh/face_rules.h"
#include "mesh/mesh_chunk.h"
#include "mesh/face_textures.h"
#include "mesh_fixture.h"
#include "reference_mesher.h"

namespace {

using mesh::decodePacked;
using mesh::QuadRecord;
using meshtest::Scene;

uint32_t u(float f) { return static_cast<uint32_t>(f); }

TEST(MeshQuads, StoneWallInOpenAirIsOneQuadPerSide) {
  Scene s;
  for (int y = 0; y < 16; ++y)
    for (int z = 0; z < 16; ++z) s.set(8, y, z, 1);
  const mesh::MeshResult r = s.mesh();
  ASSERT_EQ(r.layers[0].quads.size(), 6u);
  int big = 0;
  for (const QuadRecord& q : r.layers[0].quads) {
    const auto f = decodePacked(q);
    EXPECT_EQ(f.textureLayer, 36);
    EXPECT_EQ(u(q.ao), 255u);
    for (int c = 0; c < 4; ++c) EXPECT_EQ(mesh::cornerField(q.sky, c), 60);
    EXPECT_EQ(u(q.block), 0u);
    if (f.axis == 0) {
      ++big;
      EXPECT_EQ(f.w, 16);
      EXPECT_EQ(f.h, 16);
      EXPECT_EQ(q.x, f.side ? 9.0f : 8.0f);
    } else {
      EXPECT_EQ(q.x, 8.0f);
      EXPECT_EQ(f.w, 1);
      EXPECT_EQ(f.h, 16);
    }
  }
  EXPECT_EQ(big, 2);
  for (int l = 1; l < mesh::kMeshLayerCount; ++l) EXPECT_TRUE(r.layers[l].quads.empty());
}

TEST(MeshQuads, LightGradientAndOcclusionSplitQuads) {
  Scene s;
  for (int x = 0; x < 16; ++x)
    for (int z = 0; z < 16; ++z) s.set(x, 4, z, 1);
  s.light(3, 5, 3, 0xF7);  // a torch glow above one cell of the floor
  s.set(10, 5, 10, 1);     // a block on the floor darkens the corners around it
  const mesh::MeshResult r = s.mesh();
  int top = 0;
  for (const QuadRecord& q : r.layers[0].quads)
    if (decodePacked(q).axis == 1 && decodePacked(q).side == 1 && q.y == 5.0f) ++top;
  EXPECT_GT(top, 1);
  // Every cell next to the lit one carries its block light on the shared corners.
  bool litCorner = false;
  for (const QuadRecord& q : r.layers[0].quads)
    if (q.y == 5.0f && q.x == 3.0f && q.z == 3.0f) litCorner = mesh::cornerField(q.block, 0) == 7;
  EXPECT_TRUE(litCorner);
}

// In the dark only lit cells that let light pass add to a corner; full sky counts as the
// front's own value, and a face in full sky sums 60 whatever surrounds it.
TEST(MeshQuads, DarkFloorTakesLightFromLitCellsOnly) {
  Scene s(0x00);
  for (int x = 0; x < 16; ++x)
    for (int z = 0; z < 16; ++z) s.set(x, 4, z, 1);
  s.light(3, 5, 3, 0x50);    // dim sky light over one cell
  s.light(10, 5, 10, 0xF0);  // full sky over another
  s.light(6, 5, 12, 0x03);   // and a little block light
  s.set(7, 5, 12, 1);        // beside a block, which holds light back
  meshtest::FaceMap faces;
  ASSERT_TRUE(meshtest::coveredFaces(s.mesh(), faces));
  EXPECT_EQ(faces, meshtest::referenceFaces(s.grid()));
  auto top = [&](int x, int z) { return faces.at({1, 1, 5, x, z}); };
  auto corners = [](uint32_t sums) {
    return std::array<uint32_t, 4>{sums & 63, sums >> 6 & 63, sums >> 12 & 63, sums >> 18 & 63};
  };
  using Sums = std::array<uint32_t, 4>;
  EXPECT_EQ(corners(top(3, 3).sky), (Sums{5, 5, 5, 5}));
  EXPECT_EQ(corners(top(4, 3).sky), (Sums{5, 5, 0, 0}));  // corners 0, 1 touch the lit cell
  EXPECT_EQ(corners(top(10, 10).sky), (Sums{60, 60, 60, 60}));
  EXPECT_EQ(corners(top(11, 10).sky), (Sums{0, 0, 0, 0}));
  EXPECT_EQ(corners(top(8, 8).sky), (Sums{0, 0, 0, 0}));
  EXPECT_EQ(top(8, 8).ao, 255u);
  // Block light spreads to the corners of the faces beside it; the block's own cell,
  // which holds light back, takes the front's block value.
  EXPECT_EQ(corners(top(6, 12).block), (Sums{3, 3, 6, 6}));  // the block at +x counts 3 too
  EXPECT_EQ(corners(top(5, 12).block), (Sums{0, 0, 3, 3}));
  EXPECT_EQ(corners(top(6, 11).block), (Sums{0, 3, 3, 0}));
}

TEST(MeshQuads, UniformChunks) {
  world::Chunk air;
  mesh::MeshResult r;
  mesh::meshChunk(air, nullptr, r, 0, 0, 0);
  for (const auto& l : r.layers) EXPECT_TRUE(l.quads.empty());
  EXPECT_TRUE(std::all_of(r.topBlockingY.begin(), r.topBlockingY.end(), [](uint8_t v) { return v == 255; }));
  EXPECT_TRUE(std::all_of(r.runBottomY.begin(), r.runBottomY.end(), [](uint8_t v) { return v == 255; }));
  EXPECT_EQ(r.connectivity, 0x7fff);

  world::Chunk stone;
  stone.setUniformBlock(1);
  stone.setUniformLight(0);
  const world::Chunk* n[27] = {};
  constexpr int kFaces[6] = {4, 22, 10, 16, 12, 14};
  for (int i : kFaces) n[i] = &stone;
  n[13] = &stone;
  mesh::MeshResult hidden;
  mesh::meshChunk(stone, n, hidden, 0, 0, 0);
  EXPECT_TRUE(hidden.layers[0].quads.empty());
  EXPECT_EQ(hidden.connectivity, 0);
  EXPECT_EQ(hidden.topBlockingY[0], 15);

  n[16] = nullptr;  // the chunk above is absent: its top shows as one quad
  mesh::MeshResult open;
  mesh::meshChunk(stone, n, open, 0, 0, 0);
  ASSERT_EQ(open.layers[0].quads.size(), 1u);
  const auto f = decodePacked(open.layers[0].quads[0]);
  EXPECT_EQ(f.axis, 1);
  EXPECT_EQ(f.side, 1);
  EXPECT_EQ(f.w, 16);
  EXPECT_EQ(f.h, 16);

  world::Chunk water, lava;
  water.setUniformBlock(5);
  lava.setUniformBlock(48);
  mesh::MeshResult rw, rl;
  mesh::uniformChunkSummary(5, rw);
  mesh::uniformChunkSummary(48, rl);
  EXPECT_EQ(rw.connectivity, 0x7fff);
  EXPECT_EQ(rl.connectivity, 0);
}

TEST(MeshQuads, WaterCornerHeights) {
  Scene s(0xF0);
  // Four sources around lattice (2, 2) at y 1; one source alone at (8, 1, 8); water_1 in a
  // stone pocket at (12, 1, 12); stone all around (4..5, 1, 4..5).
  for (int x = 1; x <= 2; ++x)
    for (int z = 1; z <= 2; ++z) s.set(x, 1, z, 5);
  s.set(8, 1, 8, 5);
  for (int x = 11; x <= 12; ++x)
    for (int z = 11; z <= 12; ++z) s.set(x, 1, z, 1);
  s.set(12, 1, 12, 40);
  for (int x = 4; x <= 5; ++x)
    for (int z = 4; z <= 5; ++z) s.set(x, 1, z, 1);
  const mesh::MeshGrid g = s.grid();
  EXPECT_EQ(mesh::waterCornerHeight(g, 2, 1, 2, false), 1);
  EXPECT_EQ(mesh::waterCornerHeight(g, 8, 1, 8, false), 3);
  EXPECT_EQ(mesh::waterCornerHeight(g, 12, 1, 12, false), 8);
  EXPECT_EQ(mesh::waterCornerHeight(g, 5, 1, 5, false), 0);

  Scene above(0xF0);
  above.set(8, 1, 8, 5);
  above.set(8, 2, 8, 5);
  EXPECT_EQ(mesh::waterCornerHeight(above.grid(), 8, 1, 8, false), 0);

  // The lone source's top: all four corners three ninths down, drawn in the water layer.
  Scene lone(0xF0);
  lone.set(8, 1, 8, 5);
  lone.set(8, 0, 8, 1);
  const mesh::MeshResult r = lone.mesh();
  int tops = 0;
  for (const QuadRecord& q : r.layers[2].quads) {
    const auto f = decodePacked(q);
    EXPECT_EQ(f.textureLayer, 5);
    EXPECT_EQ(u(q.ao), 255u);
    if (f.axis == 1 && f.side == 1) {
      ++tops;
      EXPECT_EQ(u(q.flags), 0x3333u << 2);
    } else if (f.axis != 1) {
      EXPECT_EQ(u(q.flags), 0x330u << 2);
    }
  }
  EXPECT_EQ(tops, 1);
  EXPECT_EQ(r.layers[2].quads.size(), 5u);  // no bottom against the stone
}

TEST(MeshQuads, LavaTopUnderStoneIsDrawn) {
  Scene s;
  s.set(3, 3, 3, 48);
  s.set(3, 4, 3, 1);
  bool top = false;
  for (const QuadRecord& q : meshtest::quadsOf(s, 0)) {
    const auto f = decodePacked(q);
    if (f.textureLayer == 89 && f.axis == 1 && f.side == 1) top = true;
  }
  EXPECT_TRUE(top);
}

TEST(MeshQuads, SlabOnStone) {
  Scene s;
  s.set(5, 4, 5, 1);
  s.set(5, 5, 5, 120);
  const mesh::MeshResult r = s.mesh();
  int midTop = 0, halfSides = 0, slabBottom = 0;
  for (const QuadRecord& q : r.layers[0].quads) {
    const auto f = decodePacked(q);
    const uint32_t flags = u(q.flags);
    if (f.axis == 1 && f.side == 1 && q.y == 5.5f) {
      ++midTop;
      EXPECT_EQ(flags, 0u);
      EXPECT_EQ(q.x, 5.0f);
      EXPECT_EQ(q.z, 5.0f);
    }
    if (flags == mesh::kQuadHalfHeight) {
      ++halfSides;
      EXPECT_EQ(q.y, 5.0f);
      EXPECT_NE(f.axis, 1);
    }
    if (f.axis == 1 && q.y == 5.0f && q.x == 5.0f && q.z == 5.0f) ++slabBottom;  // neither face between them
  }
  EXPECT_EQ(midTop, 1);
  EXPECT_EQ(halfSides, 4);
  EXPECT_EQ(slabBottom, 0);
  // The slab took its open sides' light; a top slab on a block above it shows no bottom.
  const mesh::MeshGrid g = s.grid();
  EXPECT_EQ(g.light[mesh::gridIndex(5, 5, 5)], 0xF0);
}

TEST(MeshQuads, SlabLightAndOpenSides) {
  Scene s(0x00);
  s.set(5, 5, 5, 120);
  s.light(6, 5, 5, 0x39);  // +x side: open lower half counts
  s.light(5, 4, 5, 0xC2);  // under the lower half: covered, does not count
  s.light(5, 6, 5, 0x14);  // above: open
  const mesh::MeshGrid g = s.grid();
  EXPECT_EQ(g.light[mesh::gridIndex(5, 5, 5)], 0x39);
  Scene pair(0x00);
  pair.set(5, 5, 5, 120);
  pair.set(6, 5, 5, 120);
  pair.set(7, 5, 5, 1);
  pair.light(4, 5, 5, 0x0C);
  for (int x = 5; x <= 6; ++x) pair.light(x, 6, 5, 0x00);
  const mesh::MeshGrid pg = pair.grid();
  EXPECT_EQ(pg.light[mesh::gridIndex(5, 5, 5)] & 15, 12);
  EXPECT_EQ(pg.light[mesh::gridIndex(6, 5, 5)] & 15, 11);  // one less through the shared side
}

TEST(MeshQuads, LogLyingAlongX) {
  Scene s;
  for (int x = 0; x < 16; ++x)
    for (int z = 0; z < 16; ++z) s.set(x, 8, z, 26);
  const mesh::MeshResult r = s.mesh();
  int tops = 0, ends = 0;
  for (const QuadRecord& q : r.layers[0].quads) {
    const auto f = decodePacked(q);
    if (f.axis == 1) {
      ++tops;
      EXPECT_EQ(f.w, 1);
      EXPECT_EQ(f.h, 1);
      EXPECT_EQ(f.textureLayer, 6);
      EXPECT_EQ(u(q.flags) & 3u, 1u);
    }
    if (f.axis == 0) {
      ++ends;
      EXPECT_EQ(f.textureLayer, 7);
      EXPECT_EQ(u(q.flags), 0u);
    }
  }
  EXPECT_EQ(tops, 512);
  EXPECT_EQ(ends, 2);

  Scene upright;
  for (int x = 0; x < 16; ++x)
    for (int z = 0; z < 16; ++z) upright.set(x, 8, z, 6);
  int uprightTops = 0;
  for (const QuadRecord& q : meshtest::quadsOf(upright, 0))
    if (decodePacked(q).axis == 1) {
      ++uprightTops;
      EXPECT_EQ(decodePacked(q).textureLayer, 7);
    }
  EXPECT_EQ(uprightTops, 2);
}

TEST(MeshQuads, LavaTankPairConnects) {
  Scene s;
  s.set(4, 4, 4, 158);
  s.set(5, 4, 4, 158);
  const mesh::MeshResult r = s.mesh();
  EXPECT_TRUE(r.layers[0].quads.empty());
  int checked = 0;
  for (const QuadRecord& q : r.layers[1].quads) {
    const auto f = decodePacked(q);
    EXPECT_EQ(f.w, 1);
    const bool first = q.x == 4.0f || (f.axis == 0 && q.x == 4.0f);
    int expected = 147;
    if (f.axis == 1) expected = first ? 161 : 162;
    if (f.axis == 2) expected = first ? 145 : 146;
    EXPECT_EQ(f.textureLayer, expected) << f.axis << " " << q.x;
    ++checked;
  }
  EXPECT_EQ(checked, 10);  // no face between the two tanks
  Scene single;
  single.set(4, 4, 4, 158);
  for (const QuadRecord& q : meshtest::quadsOf(single, 1))
    EXPECT_EQ(decodePacked(q).textureLayer, decodePacked(q).axis == 1 ? 163 : 147);
}

TEST(MeshConnectivity, FloorAndPocket) {
  Scene floor;
  for (int x = 0; x < 16; ++x)
    for (int z = 0; z < 16; ++z) floor.set(x, 8, z, 1);
  const mesh::MeshResult r = floor.mesh();
  EXPECT_FALSE(r.connectivity & (1 << mesh::facePairBit(2, 3)));
  for (int side : {0, 1, 4, 5}) {
    EXPECT_TRUE(r.connectivity & (1 << mesh::facePairBit(std::min(side, 3), std::max(side, 3))));
    EXPECT_TRUE(r.connectivity & (1 << mesh::facePairBit(std::min(side, 2), std::max(side, 2))));
  }
  EXPECT_TRUE(r.connectivity & (1 << mesh::facePairBit(0, 1)));
  EXPECT_EQ(r.topBlockingY[0], 8);
  EXPECT_EQ(r.runBottomY[0], 8);

  Scene pocket;
  for (int x = 0; x < 16; ++x)
    for (int y = 0; y < 16; ++y)
      for (int z = 0; z < 16; ++z) pocket.set(x, y, z, 1);
  pocket.set(4, 8, 4, 0);
  const mesh::MeshResult p = pocket.mesh();
  EXPECT_EQ(p.connectivity, 0);
  EXPECT_EQ(p.topBlockingY[4 * 16 + 4], 15);
  EXPECT_EQ(p.runBottomY[4 * 16 + 4], 9);
  EXPECT_EQ(p.topBlockingY[0], 15);
  EXPECT_EQ(p.runBottomY[0], 255);
}

TEST(MeshColumns, BottomCellAndHalfTops) {
  Scene s;
  s.set(0, 0, 0, 1);
  s.set(1, 3, 0, 120);
  s.set(2, 3, 0, 121);
  s.set(3, 3, 0, 95);
  const mesh::MeshResult r = s.mesh();
  EXPECT_EQ(r.topBlockingY[0], 0);
  EXPECT_EQ(r.runBottomY[0], 255);
  EXPECT_EQ(r.halfTopMask[1], 1);
  EXPECT_EQ(r.halfTopMask[2], 0);
  EXPECT_EQ(r.tilledTopMask[3], 1);
  EXPECT_EQ(r.topBlockingY[3 * 16], 3);
  EXPECT_EQ(r.runBottomY[3 * 16], 3);
}

struct RuleCase {
  uint16_t a, b;
  int d;
  bool shows;
};

TEST(FaceRules, Table) {
  const RuleCase cases[] = {
      {157, 157, 1, false}, {7, 7, 1, true},   {5, 1, 3, true},    {5, 1, 0, false}, {5, 42, 0, false},
      {48, 5, 1, true},     {5, 48, 1, false}, {1, 95, 0, true},   {1, 95, 2, true}, {1, 120, 1, true},
      {1, 121, 2, false},   {1, 121, 3, true}, {48, 1, 3, true},   {0, 1, 0, false}, {65, 1, 4, true},
      {188, 5, 0, true},    {5, 188, 0, false}, {95, 1, 3, true},  {1, 1, 0, false}, {1, 0, 5, true},
  };
  const mesh::FaceRuleTable& t = mesh::faceRuleTable();
  for (const RuleCase& c : cases) {
    EXPECT_EQ(mesh::faceRule(c.a, c.b, c.d), c.shows) << c.a << " vs " << c.b << " d " << c.d;
    EXPECT_EQ(mesh::faceShows(t, c.a, c.b, c.d), c.shows);
  }
  EXPECT_EQ(t.shortcut, 1);
}

// The face masks decide these pairs from flag rows alone, so the table must agree on
// every pair: plain against see-through blocks other than stairs and slabs shows all six
// faces; plants, block models, stairs and slabs draw no cube face against anything.
TEST(FaceRules, FlagRowRulesAgreeWithTheTable) {
  const mesh::FaceRuleTable& t = mesh::faceRuleTable();
  for (uint32_t i = 0; i < 256; ++i)
    for (uint32_t j = 0; j < 256; ++j) {
      const uint16_t fi = static_cast<uint16_t>(t.flags[i]), fj = static_cast<uint16_t>(t.flags[j]);
      if ((fi & mesh::kFlagPlain) && (fj & mesh::kFlagSeeThrough) && !(fj & mesh::kFlagShaped)) {
        EXPECT_EQ(t.faces[i][j], 63) << i << " vs " << j;
      }
      if (fi & (mesh::kFlagPlant | mesh::kFlagModel | mesh::kFlagShaped)) {
        EXPECT_EQ(t.faces[i][j], 0) << i << " vs " << j;
      }
    }
}

TEST(FaceTextures, LayersAndFlags) {
  EXPECT_EQ(mesh::faceTextureLayer(62, 0, 0, -1), 107);  // oven_nx front
  EXPECT_EQ(mesh::faceTextureLayer(62, 0, 1, -1), 106);
  EXPECT_EQ(mesh::faceTextureLayer(62, 1, 1, -1), 104);
  EXPECT_EQ(mesh::faceTextureLayer(62, 1, 0, -1), 105);
  EXPECT_EQ(mesh::faceTextureLayer(26, 0, 1, -1), 7);
  EXPECT_EQ(mesh::faceOrientation(26, 1), 1u);
  EXPECT_EQ(mesh::faceOrientation(26, 0), 0u);
  EXPECT_EQ(mesh::faceOrientation(27, 0), 1u);
  EXPECT_EQ(mesh::faceOrientation(30, 1) & 2u, 0u);  // _nx on y: flip = 1 xor 1
  EXPECT_EQ(mesh::faceOrientation(28, 1) & 2u, 2u);
  EXPECT_EQ(mesh::orientOcclusion(0b11100100, 1), 0b01101100u);
  EXPECT_EQ(mesh::orientOcclusion(0x1E, 2), 0xE1u);
  EXPECT_EQ(mesh::faceTexturesOf(300).side, 0);
  EXPECT_EQ(mesh::faceTexturesOf(166).side, 171);
}

TEST(FaceTextures, GrassSidesAndTilledSoil) {
  struct Case {
    int mode, plainSide, besideGrassBelow;
  };
  const Case cases[] = {{0, 47, 31}, {1, 31, 31}, {2, 47, 47}, {3, 55, 55}, {4, 55, 31}};
  for (const Case& c : cases) {
    mesh::setGrassSides(c.mode);
    Scene s;
    s.set(4, 4, 4, 2);  // its -x face looks at air over air
    s.set(8, 4, 8, 2);
    s.set(7, 3, 8, 2);  // below the -x front cell of this one: grass
    int plain = -1, beside = -1;
    for (const QuadRecord& q : meshtest::quadsOf(s, 0)) {
      const auto f = decodePacked(q);
      if (f.axis == 0 && f.side == 0 && q.x == 4.0f && q.y == 4.0f) plain = f.textureLayer;
      if (f.axis == 0 && f.side == 0 && q.x == 8.0f && q.y == 4.0f) beside = f.textureLayer;
    }
    EXPECT_EQ(plain, c.plainSide) << c.mode;
    EXPECT_EQ(beside, c.besideGrassBelow) << c.mode;
  }
  mesh::setGrassSides(2);

  Scene soil;
  soil.set(3, 3, 3, 95);
  soil.set(9, 3, 9, 95);
  soil.set(10, 3, 9, 42);
  int dry = -1, wet = -1;
  for (const QuadRecord& q : meshtest::quadsOf(soil, 0)) {
    const auto f = decodePacked(q);
    if (f.axis == 1 && f.side == 1 && q.x == 3.0f) dry = f.textureLayer;
    if (f.axis == 1 && f.side == 1 && q.x == 9.0f) {
      wet = f.textureLayer;
      EXPECT_EQ(u(q.flags), 0x1111u << 2);
    }
  }
  EXPECT_EQ(dry, 133);
  EXPECT_EQ(wet, 125);
}

TEST(MeshPlants, RecordsAndTufts) {
  Scene s;
  s.set(2, 3, 2, 95);
  s.set(2, 4, 2, 88);  // wheat on tilled soil: lowered
  s.set(5, 3, 5, 3);
  s.set(5, 4, 5, 243);  // cotton on dirt: not lowered
  s.set(7, 4, 7, 85);
  const mesh::MeshResult r = s.mesh();
  ASSERT_EQ(r.layers[8].quads.size(), 1u);
  EXPECT_FLOAT_EQ(r.layers[8].quads[0].y, 4.0f - 1.0f / 9.0f);
  EXPECT_EQ(r.layers[8].quads[0].ao, 2.0f);
  ASSERT_EQ(r.layers[9].quads.size(), 1u);
  EXPECT_EQ(r.layers[9].quads[0].y, 4.0f);
  const mesh::TuftChoice t = mesh::grassTuftOf(7, 4, 7);
  ASSERT_EQ(r.layers[t.layer].quads.size(), 1u);
  EXPECT_EQ(r.layers[t.layer].quads[0].packed, static_cast<float>(t.variant));
  // The same world cell meshed from another chunk position gets the same tuft.
  world::Chunk c = s.centre;
  mesh::MeshResult other;
  const world::Chunk* n[27] = {};
  mesh::meshChunk(c, n, other, 0, 0, 0);
  EXPECT_EQ(other.layers[t.layer].quads.size(), 1u);
  const mesh::TuftChoice shifted = mesh::grassTuftOf(16 + 7, 4, 7);
  EXPECT_EQ(shifted.layer, mesh::grassTuftOf(16 + 7, 4, 7).layer);
}

TEST(MeshModels, DoorsAndModelLimit) {
  Scene s;
  s.set(1, 1, 1, 209);
  s.set(1, 2, 1, 225);
  s.light(1, 1, 1, 0x5A);
  const mesh::MeshResult r = s.mesh();
  ASSERT_EQ(r.doors.size(), 1u);
  EXPECT_EQ(r.doors[0].light, 0x5A);
  EXPECT_EQ(r.doors[0].id, 209);

  mesh::BlockModel quad;
  quad.vertices.resize(4);
  quad.indices = {0, 1, 2, 0, 2, 3};
  quad.vertices[1].position[0] = 1.0f;
  mesh::MeshLayer layer;
  for (int i = 0; i < 20000; ++i) mesh::appendModelInstance(quad, 4, 0, 0, 0, 15, 14, layer);
  EXPECT_EQ(layer.vertices.size(), 65532u);  // the instance that would pass 65,535 is dropped
  EXPECT_EQ(layer.indices.back(), 65531u);
  // A quarter turn maps (1, z 0) to (1 - 0, 1) exactly.
  EXPECT_FLOAT_EQ(layer.vertices[1].position[0], 1.0f);
  EXPECT_FLOAT_EQ(layer.vertices[1].position[2], 1.0f);
  EXPECT_EQ(layer.vertices[1].blockLight, 14.0f);
}

}  // namespace

namespace {

// The cell-by-cell flood: which faces each open component touches, every pair of them.
int16_t floodConnectivity(const mesh::MeshGrid& g) {
  std::vector<uint8_t> seen(4096, 0);
  uint32_t result = 0;
  for (int start = 0; start < 4096; ++start) {
    auto closed = [&](int c) { return (g.flags[mesh::gridIndex(c >> 8, (c >> 4) & 15, c & 15)] & mesh::kFlagClosed) != 0; };
    if (seen[start] || closed(start)) continue;
    std::vector<int> stack{start};
    seen[start] = 1;
    uint32_t faces = 0;
    while (!stack.empty()) {
      const int c = stack.back();
      stack.pop_back();
      const int p[3] = {c >> 8, (c >> 4) & 15, c & 15};
      for (int a = 0; a < 3; ++a) {
        if (p[a] == 0) faces |= 1u << (2 * a);
        if (p[a] == 15) faces |= 2u << (2 * a);
        for (int d : {-1, 1}) {
          int q[3] = {p[0], p[1], p[2]};
          q[a] += d;
          if (q[a] < 0 || q[a] > 15) continue;
          const int n = q[0] << 8 | q[1] << 4 | q[2];
          if (!seen[n] && !closed(n)) seen[n] = 1, stack.push_back(n);
        }
      }
    }
    for (int i = 0; i < 6; ++i)
      for (int j = i + 1; j < 6; ++j)
        if ((faces >> i & 1) && (faces >> j & 1)) result |= 1u << mesh::facePairBit(i, j);
  }
  return static_cast<int16_t>(result);
}

// Random closed cells at many densities (around the percolation threshold most of all),
// walls with holes, winding tubes, and stacks of layers each wholly open, random or
// closed but for a few holes (the air above the ground, which the flood takes a layer at
// a time): the run-wise flood agrees with the cell flood.
TEST(MeshConnectivity, AgreesWithACellByCellFlood) {
  uint64_t state = 0x2545F4914F6CDD1Dull;
  auto next = [&] {
    state ^= state << 13, state ^= state >> 7, state ^= state << 17;
    return state;
  };
  auto grid = std::make_unique<mesh::MeshGrid>();
  int distinct = 0;
  int16_t last = -1;
  for (int round = 0; round < 600; ++round) {
    grid->flags.fill(0);
    const bool layered = round >= 400;
    const uint64_t closedPer1024 = round < 300 || layered ? 200 + (round % 30) * 25 : 1024;
    auto closeAt = [&](int x, int y, int z) { grid->flags[mesh::gridIndex(x, y, z)] = mesh::kFlagClosed; };
    if (!layered) {
      for (int x = 0; x < 16; ++x)
        for (int y = 0; y < 16; ++y)
          for (int z = 0; z < 16; ++z)
            if (next() % 1024 < closedPer1024) closeAt(x, y, z);
    } else {
      for (int y = 0; y < 16; ++y) {
        const uint64_t kind = next() % 3;  // 0 open, 1 random, 2 closed but for a few holes
        for (int x = 0; x < 16; ++x)
          for (int z = 0; z < 16; ++z)
            if (kind == 2 || (kind == 1 && next() % 1024 < closedPer1024)) closeAt(x, y, z);
        for (uint64_t h = kind == 2 ? next() % 4 : 0; h > 0; --h)
          grid->flags[mesh::gridIndex(static_cast<int>(next() % 16), y, static_cast<int>(next() % 16))] = 0;
      }
    }
    if (round >= 300 && !layered) {  // solid with a random walk carved through it
      int p[3] = {static_cast<int>(next() % 16), static_cast<int>(next() % 16), static_cast<int>(next() % 16)};
      for (int s = 0; s < 300; ++s) {
        grid->flags[mesh::gridIndex(p[0], p[1], p[2])] = 0;
        const int a = static_cast<int>(next() % 3);
        p[a] = std::clamp(p[a] + (next() & 1 ? 1 : -1), 0, 15);
      }
    }
    const int16_t want = floodConnectivity(*grid);
    ASSERT_EQ(mesh::chunkConnectivity(*grid), want) << "round " << round;
    distinct += want != last;
    last = want;
  }
  EXPECT_GT(distinct, 50);  // the cases cover many different answers
}

}  // namespace

// The one chunk vertex layout the GPU copies use must read the mesher's vertex as laid
// out in memory (the block models' own vertices have the same 44 bytes).
TEST(ChunkVertexLayout, MatchesTheMeshersVertex) {
  const gfx::VertexLayout& l = gfx::chunkVertexLayout();
  EXPECT_EQ(l.stride(), sizeof(mesh::ChunkVertex));
  EXPECT_EQ(l.offset(gfx::Attrib::Position), offsetof(mesh::ChunkVertex, position));
  EXPECT_EQ(l.offset(gfx::Attrib::Normal), offsetof(mesh::ChunkVertex, normal));
  EXPECT_EQ(l.offset(gfx::Attrib::Tangent), offsetof(mesh::ChunkVertex, tangent));
  EXPECT_EQ(l.offset(gfx::Attrib::TexCoord0), offsetof(mesh::ChunkVertex, uv));
  EXPECT_EQ(l.offset(gfx::Attrib::TexCoord1), offsetof(mesh::ChunkVertex, textureLayer));
}
