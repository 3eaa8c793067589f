// The greedy mesher against the one-face-per-cell reference on generated terrain.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>

#include "mesh/mesh_workers.h"
#include "reference_mesher.h"
#include "tests/mesh/region_mesh_job.h"
#include "world/region.h"
#include "worldgen/generate.h"

namespace {

// A generated block of chunks: columns 2..5 by 2..5 of region (0, 0, 0), heights cy0..cy1.
struct Terrain {
  std::unique_ptr<world::Region> region = std::make_unique<world::Region>();
  Terrain(int cy0, int cy1) {
    region->setCoords(0, 0, 0);
    // Generates one chunk more on each side than the tests mesh, so a meshed chunk's 26 neighbours
    // have been through the generator too. Terrain(1, 7) covers cy 0..8.
    for (int cx = 1; cx <= 6; ++cx)
      for (int cz = 1; cz <= 6; ++cz)
        for (int cy = cy0 - 1; cy <= cy1 + 1; ++cy) worldgen::generateRegionChunk(*region, cx, cy, cz);
  }
  mesh::MeshJob job(int cx, int cy, int cz) const { return meshtest::regionMeshJob(*region, cx, cy, cz); }
};

// Deterministic light bytes, so corner sums and their merge keys vary everywhere.
void scrambleLight(world::Chunk& c, uint32_t seed) {
  world::ChunkLight& l = c.mutableLight();
  for (int i = 0; i < world::kChunkCells; ++i) {
    uint32_t v = (static_cast<uint32_t>(i) + seed) * 2654435761u;
    v ^= v >> 13;
    // The high four bits are sky light, the low four block light. When the low two bits of v are
    // zero the cell gets full sky, 15, which keeps that level common: the corner sums treat it
    // apart from lower levels.
    l[i] = static_cast<uint8_t>((v & 3) == 0 ? 0xF0 : (v >> 8) & 0xFF);
  }
}

// Meshes the job, splits its quads back into unit faces and compares them with the reference's.
// The ASSERT macros return from this function only, so callers test HasFatalFailure() to stop
// their loops. facesSeen grows by the expected faces, so callers can check that something was
// compared; a job without a centre adds nothing.
void expectSameFaces(const mesh::MeshJob& job, int& facesSeen) {
  if (!job.centre) return;
  mesh::MeshResult r;
  ASSERT_TRUE(mesh::meshJobInto(job, r));
  const world::Chunk* n[27];
  for (int i = 0; i < 27; ++i) n[i] = job.neighbours[i].get();
  mesh::MeshGrid grid;
  mesh::gatherMeshGrid(*job.centre, n, mesh::faceRuleTable(), grid);
  const meshtest::FaceMap expected = meshtest::referenceFaces(grid);
  meshtest::FaceMap covered;
  ASSERT_TRUE(meshtest::coveredFaces(r, covered)) << "a face covered twice in " << job.x << "," << job.y << "," << job.z;
  facesSeen += static_cast<int>(expected.size());
  // Equal sizes, together with each expected key being found below, rule out extra faces as well
  // as missing ones.
  ASSERT_EQ(covered.size(), expected.size()) << job.x << "," << job.y << "," << job.z;
  for (const auto& [key, value] : expected) {
    auto it = covered.find(key);
    ASSERT_NE(it, covered.end()) << "missing face";
    ASSERT_EQ(it->second, value) << "axis " << std::get<0>(key) << " side " << std::get<1>(key) << " plane "
                                 << std::get<2>(key) << " at " << std::get<3>(key) << "," << std::get<4>(key);
  }
}

TEST(GreedyAgainstReference, GeneratedSurfaceCaveAndSkyChunks) {
  const Terrain terrain(1, 7);  // caves low, the surface in between, open sky above
  int faces = 0, chunks = 0;
  for (int cx = 2; cx <= 5; ++cx)
    for (int cz = 2; cz <= 5; ++cz)
      for (int cy = 1; cy <= 7; ++cy) {
        expectSameFaces(terrain.job(cx, cy, cz), faces);
        ++chunks;
        if (HasFatalFailure()) return;
      }
  EXPECT_GT(faces, 5000);
  // 4 x 4 x 7 chunks. A job without a centre is counted too, so the face total above is what shows
  // that faces were compared.
  EXPECT_EQ(chunks, 112);
}

TEST(GreedyAgainstReference, ScrambledLightAndGrassModes) {
  const Terrain terrain(3, 5);
  int faces = 0;
  for (int mode = 0; mode <= 4; ++mode) {
    // The reference reads this setting back through grassSides(), so it has to be in place before
    // the job is compared.
    mesh::setGrassSides(mode);
    for (int cx = 2; cx <= 5; ++cx)
      for (int cy = 3; cy <= 5; ++cy) {
        mesh::MeshJob job = terrain.job(cx, cy, 3 + mode % 2);
        for (int i = 0; i < 27; ++i)
          if (job.neighbours[i]) {
            auto copy = std::make_shared<world::Chunk>(*job.neighbours[i]);
            scrambleLight(*copy, static_cast<uint32_t>(i * 977 + cx * 31 + cy));
            job.neighbours[i] = copy;
          }
        // centre still points at the unscrambled copy; without this line it would disagree with
        // neighbours[13].
        job.centre = job.neighbours[13];
        expectSameFaces(job, faces);
        // Leaves by break, not return, so that control still reaches setGrassSides(2) after the
        // loops and later tests don't inherit this mode.
        if (HasFatalFailure()) break;
      }
  }
  mesh::setGrassSides(2);
  EXPECT_GT(faces, 1000);
}

TEST(GreedyAgainstReference, HandBuiltMixOfSpecialBlocks) {
  // Fluids, tilled soil, tanks, logs, direca blocks and glass in a noisy jumble.
  const uint16_t palette[] = {0, 0, 0, 1, 2, 5, 42, 48, 51, 95, 158, 26, 27, 30, 157, 7, 188, 190, 65, 62, 146, 85};
  for (uint32_t seed = 1; seed <= 6; ++seed) {
    auto centre = std::make_shared<world::Chunk>();
    world::ChunkBlocks& b = centre->mutableBlocks();
    scrambleLight(*centre, seed);
    for (int i = 0; i < world::kChunkCells; ++i) {
      uint32_t v = (static_cast<uint32_t>(i) * 40503u + seed * 977u) * 2246822519u;
      v ^= v >> 15;
      // Id 0 holds three of the palette's 22 entries, so it turns up roughly three times as often
      // as each other id.
      b[i] = palette[v % (sizeof palette / sizeof palette[0])];
    }
    mesh::MeshJob job;
    job.centre = centre;
    // The other 26 neighbours stay null, so faces on the chunk border depend on what the gather
    // step supplies for absent chunks.
    job.neighbours[13] = centre;
    int faces = 0;
    expectSameFaces(job, faces);
    if (HasFatalFailure()) return;
    EXPECT_GT(faces, 1000);
  }
}

TEST(MeshDeterminism, SameInputSameBytes) {
  const Terrain terrain(3, 5);
  const mesh::MeshJob job = terrain.job(3, 4, 3);
  mesh::MeshResult a, b;
  ASSERT_TRUE(mesh::meshJobInto(job, a));
  ASSERT_TRUE(mesh::meshJobInto(job, b));
  for (int l = 0; l < mesh::kMeshLayerCount; ++l) {
    ASSERT_EQ(a.layers[l].quads.size(), b.layers[l].quads.size());
    // An empty vector's data() may be null, which memcmp must not be given even for zero bytes.
    if (a.layers[l].quads.empty()) continue;
    EXPECT_EQ(std::memcmp(a.layers[l].quads.data(), b.layers[l].quads.data(),
                          a.layers[l].quads.size() * sizeof(mesh::QuadRecord)),
              0);
  }
  EXPECT_EQ(a.topBlockingY, b.topBlockingY);
  EXPECT_EQ(a.connectivity, b.connectivity);
}

// Every byte the mesher writes for generated chunks (plain and with scrambled light),
// folded into one digest taken from the straightforward mesher: faster paths must
// reproduce it exactly.
TEST(MeshDeterminism, GeneratedChunksKeepTheirDigest) {
  const Terrain terrain(1, 7);
  uint64_t h = 1469598103934665603ull;
  auto bytes = [&](const void* p, size_t n) {
    const auto* b = static_cast<const unsigned char*>(p);
    // Each byte is mixed in before the multiply, so order counts: reordering the bytes() calls
    // below, or changing the layout of a hashed struct, changes the digest.
    for (size_t i = 0; i < n; ++i) h = (h ^ b[i]) * 1099511628211ull;
  };
  int quads = 0, fluidQuads = 0;
  for (int scrambled = 0; scrambled < 2; ++scrambled)
    for (int cx = 2; cx <= 5; ++cx)
      for (int cz = 2; cz <= 5; ++cz)
        for (int cy = 1; cy <= 7; ++cy) {
          mesh::MeshJob job = terrain.job(cx, cy, cz);
          if (!job.centre) continue;
          if (scrambled) {
            // Only the centre is scrambled here; the neighbours keep their generated light. Both
            // references to the centre are replaced so that they stay the same chunk.
            auto c = std::make_shared<world::Chunk>(*job.centre);
            scrambleLight(*c, static_cast<uint32_t>(cx * 64 + cy * 8 + cz));
            job.centre = c;
            job.neighbours[13] = c;
          }
          mesh::MeshResult r;
          ASSERT_TRUE(mesh::meshJobInto(job, r));
          for (const auto& l : r.layers) {
            bytes(l.quads.data(), l.quads.size() * sizeof(mesh::QuadRecord));
            bytes(l.indices.data(), l.indices.size() * sizeof(l.indices[0]));
            // The sizes mark where each layer ends, so records moving from one layer to the next
            // change the digest even if the joined bytes are equal. Vertices enter by count only.
            const size_t counts[3] = {l.quads.size(), l.indices.size(), l.vertices.size()};
            bytes(counts, sizeof counts);
            quads += static_cast<int>(l.quads.size());
          }
          fluidQuads += static_cast<int>(r.layers[2].quads.size());
          for (const auto& d : r.doors) bytes(&d, sizeof d);
          bytes(r.topBlockingY.data(), r.topBlockingY.size());
          bytes(r.runBottomY.data(), r.runBottomY.size());
          bytes(r.tilledTopMask.data(), sizeof r.tilledTopMask);
          bytes(r.halfTopMask.data(), sizeof r.halfTopMask);
          bytes(&r.connectivity, sizeof r.connectivity);
        }
  EXPECT_GT(quads, 2000);
  EXPECT_GT(fluidQuads, 0);  // water surfaces with their corner heights are in it
  // A mismatch prints the computed digest in hex. The chunks come from the generator, so a change
  // in terrain moves this value as well as a change in meshing.
  EXPECT_EQ(h, 0x9e4be0e23d109ad3ull) << std::hex << "0x" << h;
}

}  // namespace
