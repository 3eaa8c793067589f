// Chunk groups and quad pages on the recording back end: group coordinates, the page
// ownership invariant against a reference model, dirty-run uploads, buffer growth,
// failed buffers, group removal and the layer draws; the block-model buffers of chunks.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <deque>
#include <map>
#include <random>
#include <string>

#include "gfx/gfx.h"
#include "gfx/recording.h"
#include "gfx/shader_table.h"
#include "mesh/chunk_groups.h"
#include "mesh/chunk_models.h"
#include "mesh/visibility_walk.h"

namespace {

using core::IVec3;
using mesh::ChunkGroups;
using mesh::ChunkRenderRecord;
using mesh::QuadRecord;

class RecordedGroups : public ::testing::Test {
 protected:
  void SetUp() override {
    gfx::Init init;
    init.backend = gfx::Backend::Recording;
    ASSERT_TRUE(gfx::init(init));
    ASSERT_TRUE(mesh::createUnitQuad(groups));
  }
  void TearDown() override {
    mesh::setRenderBufferFaultHook(nullptr);
    mesh::destroyChunkGroups(groups);
    gfx::shutdown();
  }
  // The calls of one kind made since mark().
  std::vector<std::string> since(const std::string& what) const {
    std::vector<std::string> out;
    const auto& c = gfx::recording().calls;
    for (size_t i = mark_; i < c.size(); ++i)
      if (c[i].what == what) out.push_back(c[i].detail);
    return out;
  }
  void mark() { mark_ = gfx::recording().calls.size(); }

  ChunkGroups groups;
  size_t mark_ = 0;
};

QuadRecord rec(float tag) {
  QuadRecord q;
  q.x = tag;
  q.packed = tag * 3;
  q.ao = 255;
  return q;
}
std::vector<QuadRecord> recs(int n, float base) {
  std::vector<QuadRecord> v;
  for (int i = 0; i < n; ++i) v.push_back(rec(base + float(i)));
  return v;
}

TEST(ChunkGroupCoords, FloorDivisionAndSlot) {
  struct Case {
    IVec3 chunk, group;
    int slot;
  } cases[] = {
      {{-1, -4, -5}, {-1, -1, -2}, 51}, {{0, 0, 0}, {0, 0, 0}, 0},  {{3, 3, 3}, {0, 0, 0}, 63},
      {{4, 0, 0}, {1, 0, 0}, 0},        {{-4, 0, 0}, {-1, 0, 0}, 0}, {{1, 2, 3}, {0, 0, 0}, 16 + 8 + 3},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(mesh::chunkGroupOf(c.chunk.x, c.chunk.y, c.chunk.z), c.group) << c.chunk.x << "," << c.chunk.y << "," << c.chunk.z;
    EXPECT_EQ(mesh::chunkSlotOf(c.chunk.x, c.chunk.y, c.chunk.z), c.slot);
  }
}

// Reference model: per chunk and layer the list of records it should own, in order.
struct Reference {
  std::map<std::tuple<int, int, int>, std::array<std::vector<QuadRecord>, mesh::kMeshLayerCount>> lists;
};

void checkInvariant(const ChunkGroups& groups, const Reference& ref,
                    const std::map<std::tuple<int, int, int>, ChunkRenderRecord>& records) {
  // Every chunk's list matches the reference, position by position.
  for (const auto& [key, layers] : ref.lists) {
    const auto [cx, cy, cz] = key;
    const ChunkRenderRecord& r = records.at(key);
    const IVec3 gc = mesh::chunkGroupOf(cx, cy, cz);
    const uint32_t slot = uint32_t(mesh::chunkSlotOf(cx, cy, cz));
    bool any = false;
    for (int l = 0; l < mesh::kMeshLayerCount; ++l) {
      ASSERT_EQ(r.quadSlots[l].size(), layers[l].size());
      if (layers[l].empty()) continue;
      any = true;
      auto it = groups.groups.find(gc);
      ASSERT_NE(it, groups.groups.end());
      const mesh::QuadPage& p = it->second.pages[l];
      for (size_t j = 0; j < layers[l].size(); ++j) {
        const uint32_t pos = r.quadSlots[l][j];
        ASSERT_LT(pos, p.records.size());
        ASSERT_EQ(std::memcmp(&p.records[pos], &layers[l][j], sizeof(QuadRecord)), 0);
        ASSERT_EQ(p.owners[pos].slot, slot);
        ASSERT_EQ(p.owners[pos].position, j);
      }
    }
    auto it = groups.groups.find(gc);
    if (it != groups.groups.end()) {
      ASSERT_EQ(bool(it->second.occupied >> slot & 1u), any);
    }
  }
  // Each page's positions are owned exactly once, by a live list.
  for (const auto& [gc, g] : groups.groups) {
    for (int l = 0; l < mesh::kMeshLayerCount; ++l) {
      const mesh::QuadPage& p = g.pages[l];
      ASSERT_EQ(p.records.size(), p.owners.size());
      size_t total = 0;
      for (int s = 0; s < 64; ++s)
        if (g.chunks[s] != nullptr) total += g.chunks[s]->quadSlots[l].size();
      ASSERT_EQ(total, p.records.size());
      for (size_t i = 0; i < p.owners.size(); ++i) {
        const ChunkRenderRecord* owner = g.chunks[p.owners[i].slot];
        ASSERT_NE(owner, nullptr);
        ASSERT_EQ(owner->quadSlots[l].at(p.owners[i].position), i);
      }
    }
  }
}

TEST_F(RecordedGroups, PageInvariantHoldsOverALongRandomSequence) {
  std::mt19937 rng(1234);
  Reference ref;
  std::map<std::tuple<int, int, int>, ChunkRenderRecord> records;
  // Chunks of two groups, negative coordinates included.
  std::vector<std::tuple<int, int, int>> chunks = {{0, 0, 0}, {1, 0, 0}, {3, 3, 3}, {0, 2, 1},
                                                   {-1, -4, -5}, {-2, -4, -5}, {-1, -1, -8}, {-3, -2, -6}};
  for (auto& c : chunks) {
    records[c];
    ref.lists[c];
  }
  float tag = 1;
  for (int step = 0; step < 4000; ++step) {
    auto key = chunks[rng() % chunks.size()];
    const auto [cx, cy, cz] = key;
    ChunkRenderRecord& r = records[key];
    const int op = int(rng() % 10);
    if (op == 0) {
      mesh::evictChunkQuads(groups, {cx, cy, cz}, r);
      for (auto& l : ref.lists[key]) l.clear();
    } else if (op == 1) {
      mesh::uploadQuadPages(groups);
      ASSERT_TRUE(groups.dirty.empty());
      for (const auto& [gc, g] : groups.groups)
        for (const mesh::QuadPage& p : g.pages) {
          ASSERT_EQ(p.drawCount, p.records.size());
          ASSERT_TRUE(p.dirty.empty());
          ASSERT_GE(p.capacity, p.drawCount);
        }
    } else {
      // A re-mesh of one layer: keep, change some, grow or shrink.
      const int layer = int(rng() % 3);
      std::vector<QuadRecord> next = ref.lists[key][layer];
      const int kind = int(rng() % 4);
      if (kind == 0) next.resize(rng() % 40, rec(tag++));
      if (kind == 1 && !next.empty()) next[rng() % next.size()] = rec(tag++);
      if (kind == 2) next = recs(int(rng() % 300), tag += 300);
      if (kind == 3 && !next.empty()) next.erase(next.begin() + long(rng() % next.size()));
      mesh::updateGroupQuads(groups, {cx, cy, cz}, r, layer, next);
      ref.lists[key][layer] = next;
    }
    checkInvariant(groups, ref, records);
    if (HasFatalFailure()) {
      ADD_FAILURE() << "at step " << step;
      return;
    }
  }
}

TEST_F(RecordedGroups, DirtyPositionsUploadInMergedRunsCutAtThePageEnd) {
  ChunkRenderRecord r;
  mesh::updateGroupQuads(groups, {0, 0, 0}, r, 0, recs(10, 1));
  mesh::uploadQuadPages(groups);
  mesh::QuadPage& p = groups.groups.at({0, 0, 0}).pages[0];
  struct Case {
    std::vector<uint32_t> dirty;
    std::vector<std::string> updates;  // byte offset + size
  } cases[] = {
      {{4, 5, 5, 7, 9, 10}, {"128+64", "224+32", "288+32"}},
      {{3, 12}, {"96+32"}},
      {{9, 0, 1, 2}, {"0+96", "288+32"}},
      {{}, {}},
  };
  for (const Case& c : cases) {
    p.dirty = c.dirty;
    groups.dirty.insert({0, 0, 0});
    mark();
    mesh::uploadQuadPages(groups);
    EXPECT_EQ(since("updateBuffer"), c.updates);
    EXPECT_TRUE(p.dirty.empty());
    EXPECT_EQ(p.drawCount, 10u);
  }
}

TEST_F(RecordedGroups, IdenticalRemeshUploadsNothingAndAChangedRecordOnlyItself) {
  ChunkRenderRecord r;
  mesh::updateGroupQuads(groups, {0, 0, 0}, r, 1, recs(20, 1));
  mesh::uploadQuadPages(groups);
  mesh::updateGroupQuads(groups, {0, 0, 0}, r, 1, recs(20, 1));
  EXPECT_TRUE(groups.dirty.empty());
  EXPECT_TRUE(groups.groups.at({0, 0, 0}).pages[1].dirty.empty());
  std::vector<QuadRecord> next = recs(20, 1);
  next[7] = rec(99);
  mesh::updateGroupQuads(groups, {0, 0, 0}, r, 1, next);
  mark();
  mesh::uploadQuadPages(groups);
  EXPECT_EQ(since("updateBuffer"), (std::vector<std::string>{"224+32"}));
}

TEST_F(RecordedGroups, BuffersGrowByDoublingFrom256) {
  ChunkRenderRecord a, b;
  mark();
  mesh::updateGroupQuads(groups, {0, 0, 0}, a, 0, recs(256, 1));
  mesh::uploadQuadPages(groups);
  EXPECT_EQ(since("createBuffer"), (std::vector<std::string>{"8192"}));
  EXPECT_EQ(since("updateBuffer"), (std::vector<std::string>{"0+8192"}));
  mark();
  mesh::updateGroupQuads(groups, {0, 0, 1}, b, 0, recs(1, 1000));  // the 257th record
  mesh::uploadQuadPages(groups);
  EXPECT_EQ(since("createBuffer"), (std::vector<std::string>{"16384"}));
  EXPECT_EQ(since("updateBuffer"), (std::vector<std::string>{"0+8224"}));  // full upload
  gfx::frame();  // destruction waits for the end of the frame
  EXPECT_EQ(since("destroyBuffer").size(), 1u);
  const mesh::QuadPage& p = groups.groups.at({0, 0, 0}).pages[0];
  EXPECT_EQ(p.capacity, 512u);
  EXPECT_EQ(p.drawCount, 257u);
}

TEST_F(RecordedGroups, ShrinkingMovesThePageEndIntoTheHoles) {
  ChunkRenderRecord a, b;
  mesh::updateGroupQuads(groups, {0, 0, 0}, a, 0, recs(5, 0));   // positions 0..4
  mesh::updateGroupQuads(groups, {0, 0, 1}, b, 0, recs(5, 10));  // positions 5..9
  mesh::uploadQuadPages(groups);
  mesh::updateGroupQuads(groups, {0, 0, 0}, a, 0, recs(2, 0));
  const mesh::QuadPage& p = groups.groups.at({0, 0, 0}).pages[0];
  ASSERT_EQ(p.records.size(), 7u);
  EXPECT_EQ(a.quadSlots[0], (std::vector<uint32_t>{0, 1}));
  EXPECT_EQ(b.quadSlots[0], (std::vector<uint32_t>{5, 6, 2, 3, 4}));
  for (int j = 0; j < 5; ++j) EXPECT_EQ(p.records[b.quadSlots[0][j]].x, 10 + j);
  std::vector<uint32_t> dirty = p.dirty;
  std::sort(dirty.begin(), dirty.end());
  EXPECT_EQ(dirty, (std::vector<uint32_t>{2, 3, 4}));
  // Shrinking the chunk at the end of the page moves nothing.
  mesh::updateGroupQuads(groups, {0, 0, 0}, a, 0, recs(2, 0));
  mesh::uploadQuadPages(groups);
  std::vector<uint32_t> before = a.quadSlots[0];
  mesh::updateGroupQuads(groups, {0, 0, 1}, b, 0, recs(4, 10));
  EXPECT_EQ(a.quadSlots[0], before);
}

TEST_F(RecordedGroups, FailedBufferIsRetriedAndTheOldOneDrawsMeanwhile) {
  static bool fail = false;
  mesh::setRenderBufferFaultHook([](mesh::RenderBufferKind k) { return fail && k == mesh::RenderBufferKind::Page; });
  ChunkRenderRecord a, b;
  mesh::updateGroupQuads(groups, {0, 0, 0}, a, 0, recs(200, 1));
  mesh::uploadQuadPages(groups);
  const IVec3 g{0, 0, 0};
  mesh::QuadPage& p = groups.groups.at(g).pages[0];
  const gfx::DynamicVertexBufferHandle old = p.buffer;
  ASSERT_TRUE(old.valid());

  fail = true;
  mesh::updateGroupQuads(groups, {1, 0, 0}, b, 0, recs(100, 500));  // 300 records: needs 512
  mesh::updateGroupQuads(groups, {1, 0, 0}, b, 3, recs(3, 900));     // a new page fails too
  mesh::uploadQuadPages(groups);
  EXPECT_TRUE(groups.dirty.count(g));
  EXPECT_EQ(p.buffer, old);
  EXPECT_EQ(p.drawCount, 200u);
  EXPECT_EQ(p.capacity, 256u);
  EXPECT_EQ(p.dirty.size(), 100u);
  EXPECT_EQ(groups.groups.at(g).pages[3].drawCount, 0u);
  mesh::uploadQuadPages(groups);  // still failing: still dirty
  EXPECT_TRUE(groups.dirty.count(g));

  fail = false;
  mark();
  mesh::uploadQuadPages(groups);
  EXPECT_TRUE(groups.dirty.empty());
  EXPECT_EQ(p.capacity, 512u);
  EXPECT_EQ(p.drawCount, 300u);
  EXPECT_EQ(since("updateBuffer"), (std::vector<std::string>{"0+9600", "0+96"}));
  EXPECT_EQ(groups.groups.at(g).pages[3].drawCount, 3u);
}

TEST_F(RecordedGroups, EmptiedGroupsLoseTheirBuffersAndAreRemoved) {
  ChunkRenderRecord a, b;
  mesh::updateGroupQuads(groups, {-1, -4, -5}, a, 0, recs(3, 1));
  mesh::updateGroupQuads(groups, {-1, -4, -5}, a, 2, recs(3, 1));
  mesh::updateGroupQuads(groups, {-2, -4, -5}, b, 2, recs(3, 1));
  mesh::uploadQuadPages(groups);
  const IVec3 g{-1, -1, -2};
  ASSERT_EQ(groups.groups.count(g), 1u);
  EXPECT_EQ(groups.groups.at(g).occupied, (uint64_t(1) << 51) | (uint64_t(1) << 35));
  EXPECT_EQ(groups.groups.at(g).chunks[51], &a);

  mesh::evictChunkQuads(groups, {-1, -4, -5}, a);
  mark();
  mesh::uploadQuadPages(groups);
  gfx::frame();
  EXPECT_EQ(since("destroyBuffer").size(), 1u);  // layer 0; layer 2 keeps b's records
  ASSERT_EQ(groups.groups.count(g), 1u);
  EXPECT_EQ(groups.groups.at(g).occupied, uint64_t(1) << 35);
  EXPECT_EQ(groups.groups.at(g).chunks[51], nullptr);

  mesh::evictChunkQuads(groups, {-2, -4, -5}, b);
  mesh::uploadQuadPages(groups);
  EXPECT_EQ(groups.groups.count(g), 0u);
  EXPECT_TRUE(groups.dirty.empty());
  // A chunk that never had records creates no group.
  ChunkRenderRecord c;
  mesh::updateGroupQuads(groups, {9, 9, 9}, c, 0, {});
  EXPECT_TRUE(groups.groups.empty());
  EXPECT_TRUE(groups.dirty.empty());
}

TEST_F(RecordedGroups, LayerDrawsOnePerVisibleGroupWithinTheDistance) {
  gfx::ProgramHandle prog = gfx::loadProgram("vs_flat", "fs_flat");
  ASSERT_TRUE(prog.valid());
  ChunkRenderRecord a, b, c, d;
  mesh::updateGroupQuads(groups, {0, 0, 0}, a, 4, recs(3, 1));
  mesh::updateGroupQuads(groups, {1, 0, 0}, b, 4, recs(4, 1));  // same group, one draw
  mesh::updateGroupQuads(groups, {4, 0, 0}, c, 4, recs(5, 1));  // group (1, 0, 0)
  mesh::updateGroupQuads(groups, {-4, 0, 0}, d, 4, recs(6, 1)); // group (-1, 0, 0), hidden
  mesh::uploadQuadPages(groups);
  groups.groups.at({-1, 0, 0}).visible = 0;
  // The eye 48 blocks short of group (1, 0, 0)'s box: drawn at 48, skipped below.
  const core::Vec3 eye{64 - 48, 32, 32};
  struct Case {
    float maxDistance;
    uint32_t draws;
  } cases[] = {{0, 2}, {48, 2}, {47.99f, 1}};
  for (const Case& k : cases) {
    EXPECT_EQ(mesh::drawQuadLayer(groups, 4, {0, 0, 0}, 1, prog, {}, {}, k.maxDistance, eye), k.draws) << k.maxDistance;
  }
  EXPECT_EQ(mesh::drawQuadLayer(groups, 0, {0, 0, 0}, 1, prog, {}, {}, 0, eye), 0u);
  // A far origin: one instance per record, drawn from the page's buffer.
  mesh::drawQuadLayer(groups, 4, {1 << 20, 0, 0}, 1, prog, {}, {}, 0, eye);
  gfx::frame();
  std::vector<uint32_t> inst;
  for (const auto& it : gfx::recording().frames.back().items)
    if (it.kind == gfx::TracedItem::Draw) {
      inst.push_back(it.numInstances);
      EXPECT_EQ(it.numIndices, 6u);
    }
  std::sort(inst.begin(), inst.end());
  // 0: both groups; 48: both; 47.99: the eye's own; the far origin: both.
  EXPECT_EQ(inst, (std::vector<uint32_t>{5, 5, 5, 7, 7, 7, 7}));
  gfx::destroy(prog);
}

// Nearest group first, whatever the table's order: what lies behind is then turned away
// by the depth test instead of shaded and shaded over.
TEST_F(RecordedGroups, LayerDrawsTheNearestGroupFirst) {
  gfx::ProgramHandle prog = gfx::loadProgram("vs_flat", "fs_flat");
  ASSERT_TRUE(prog.valid());
  ChunkRenderRecord a, b, c;
  mesh::updateGroupQuads(groups, {8, 0, 0}, a, 0, recs(3, 1));   // group (2, 0, 0): x 128 .. 192
  mesh::updateGroupQuads(groups, {-4, 0, 0}, b, 0, recs(4, 1));  // group (-1, 0, 0): x -64 .. 0
  mesh::updateGroupQuads(groups, {4, 0, 0}, c, 0, recs(5, 1));   // group (1, 0, 0): x 64 .. 128
  mesh::uploadQuadPages(groups);
  const core::Vec3 eye{100, 32, 32};  // inside group 1; 28 from group 2, 100 from group -1
  EXPECT_EQ(mesh::drawQuadLayer(groups, 0, {0, 0, 0}, 1, prog, {}, {}, 0, eye), 3u);
  gfx::frame();
  std::vector<uint32_t> inst;
  for (const auto& it : gfx::recording().frames.back().items)
    if (it.kind == gfx::TracedItem::Draw) inst.push_back(it.numInstances);
  EXPECT_EQ(inst, (std::vector<uint32_t>{5, 3, 4}));
  gfx::destroy(prog);
}

// A page knows the texture layers of the records it draws, as of its last upload, and a
// pass may pick each group's program by them (an invalid pick leaves the group out).
TEST_F(RecordedGroups, APageTellsItsTextureLayersAndAPassPicksEachGroupsProgramByThem) {
  gfx::ProgramHandle plain = gfx::loadProgram("vs_flat", "fs_flat"), other = gfx::loadProgram("vs_quads", "fs_forward");
  ASSERT_TRUE(plain.valid() && other.valid());
  auto withLayer = [](int n, float base, uint32_t layer) {
    std::vector<QuadRecord> v = recs(n, base);
    for (QuadRecord& q : v) q.packed = float(layer << 11 | 5u);
    return v;
  };
  ChunkRenderRecord a, b, c;
  mesh::updateGroupQuads(groups, {0, 0, 0}, a, 0, withLayer(3, 1, 2));
  mesh::updateGroupQuads(groups, {1, 0, 0}, b, 0, withLayer(2, 9, 89));  // same group (0, 0, 0)
  mesh::updateGroupQuads(groups, {4, 0, 0}, c, 0, withLayer(4, 1, 341));  // group (1, 0, 0)
  EXPECT_TRUE(groups.groups.at({0, 0, 0}).pages[0].layers.none()) << "known only once uploaded";
  mesh::uploadQuadPages(groups);
  const mesh::QuadPage& first = groups.groups.at({0, 0, 0}).pages[0];
  EXPECT_EQ(first.layers.count(), 2u);
  EXPECT_TRUE(first.layers.test(2) && first.layers.test(89));
  EXPECT_EQ(groups.groups.at({1, 0, 0}).pages[0].layers.count(), 1u);
  EXPECT_TRUE(groups.groups.at({1, 0, 0}).pages[0].layers.test(341));

  // The chunk with layer 89 loses it: the page forgets it at the next upload.
  mesh::updateGroupQuads(groups, {1, 0, 0}, b, 0, withLayer(1, 9, 2));
  mesh::uploadQuadPages(groups);
  EXPECT_FALSE(first.layers.test(89));
  EXPECT_TRUE(first.layers.test(2));
  // Records dropped off the page's end alone (no record rewritten) still count.
  mesh::updateGroupQuads(groups, {1, 0, 0}, b, 0, {});
  mesh::updateGroupQuads(groups, {0, 0, 0}, a, 0, withLayer(3, 1, 7));
  mesh::uploadQuadPages(groups);
  EXPECT_EQ(first.layers.count(), 1u);
  EXPECT_TRUE(first.layers.test(7));

  // The pick: group (1, 0, 0) (layer 341) takes the other program, group (0, 0, 0) none.
  struct Picks {
    gfx::ProgramHandle other;
    std::vector<float> boxes;
  } picks{other, {}};
  const mesh::GroupProgramPick pick{[](void* user, const mesh::QuadPage& page, const float boxMin[3]) {
                                      Picks& p = *static_cast<Picks*>(user);
                                      p.boxes.push_back(boxMin[0]);
                                      return page.layers.test(341) ? p.other : gfx::ProgramHandle{};
                                    },
                                    &picks};
  mark();
  EXPECT_EQ(mesh::drawQuadLayer(groups, 0, {0, 0, 0}, 1, plain, {}, {}, 0, {8, 8, 8}, &pick), 1u);
  std::sort(picks.boxes.begin(), picks.boxes.end());
  EXPECT_EQ(picks.boxes, (std::vector<float>{0, 64}));
  gfx::frame();
  std::vector<uint32_t> inst;
  for (const auto& it : gfx::recording().frames.back().items)
    if (it.kind == gfx::TracedItem::Draw) {
      inst.push_back(it.numInstances);
      EXPECT_EQ(it.program, other.idx);
    }
  EXPECT_EQ(inst, (std::vector<uint32_t>{4}));
  gfx::destroy(plain);
  gfx::destroy(other);
}

// The plant layers draw per chunk: a far chunk of a near group and a chunk out of view
// cost nothing, which a group-wide draw could not leave out.
TEST_F(RecordedGroups, PlantLayerDrawsOnePerChunkInReachAndInView) {
  gfx::ProgramHandle prog = gfx::loadProgram("vs_flat", "fs_flat");
  ASSERT_TRUE(prog.valid());
  std::deque<ChunkRenderRecord> r(5);
  // Group (0, 0, 0) holds chunks 0, 2 and 3 along x (boxes from x -1, 31 and 47 with the
  // margin); group (-1, 0, 0) chunk -2 (x -33 .. -15), behind the eye.
  mesh::updateGroupQuads(groups, {0, 0, 0}, r[0], 4, recs(3, 1));
  mesh::updateGroupQuads(groups, {2, 0, 0}, r[1], 4, recs(4, 1));
  mesh::updateGroupQuads(groups, {3, 0, 0}, r[2], 4, recs(5, 1));
  mesh::updateGroupQuads(groups, {-2, 0, 0}, r[3], 4, recs(6, 1));
  mesh::updateGroupQuads(groups, {1, 0, 0}, r[4], 0, recs(2, 1));  // a block layer: no plant buffer
  mesh::uploadQuadPages(groups);
  EXPECT_FALSE(r[4].plants[0].buffer.valid());
  EXPECT_EQ(r[2].plants[0].drawCount, 5u);
  const core::Vec3 eye{2, 8, 8};
  // Only x >= 0 is in view.
  mesh::Frustum ahead;
  for (auto& p : ahead.planes) p[3] = 1;
  ahead.planes[0][0] = 1;
  ahead.planes[0][3] = 0;
  struct Case {
    float maxDistance;
    const mesh::Frustum* frustum;
    uint32_t draws;
  } cases[] = {{0, nullptr, 4}, {48, nullptr, 4}, {36, nullptr, 3}, {0, &ahead, 3}, {36, &ahead, 2}, {20, &ahead, 1}};
  for (const Case& k : cases) {
    EXPECT_EQ(mesh::drawPlantLayer(groups, 4, {0, 0, 0}, 1, prog, {}, {}, k.maxDistance, eye, k.frustum), k.draws)
        << k.maxDistance << (k.frustum ? " in view" : "");
  }
  gfx::frame();
  std::vector<uint32_t> inst;
  for (const auto& it : gfx::recording().frames.back().items)
    if (it.kind == gfx::TracedItem::Draw) inst.push_back(it.numInstances);
  std::sort(inst.begin(), inst.end());
  EXPECT_EQ(inst, (std::vector<uint32_t>{3, 3, 3, 3, 3, 3, 4, 4, 4, 4, 4, 5, 5, 5, 6, 6, 6}));
  EXPECT_EQ(mesh::drawPlantLayer(groups, 0, {0, 0, 0}, 1, prog, {}, {}, 0, eye, nullptr), 0u);

  // A re-meshed chunk draws its new records; an evicted one is gone with its buffer.
  mesh::updateGroupQuads(groups, {3, 0, 0}, r[2], 4, recs(2, 7));
  mesh::evictChunkQuads(groups, {2, 0, 0}, r[1]);
  EXPECT_FALSE(r[1].plants[0].buffer.valid());
  mesh::uploadQuadPages(groups);
  EXPECT_EQ(r[2].plants[0].drawCount, 2u);
  EXPECT_EQ(mesh::drawPlantLayer(groups, 4, {0, 0, 0}, 1, prog, {}, {}, 0, eye, &ahead), 2u);
  gfx::frame();
  inst.clear();
  for (const auto& it : gfx::recording().frames.back().items)
    if (it.kind == gfx::TracedItem::Draw) inst.push_back(it.numInstances);
  std::sort(inst.begin(), inst.end());
  EXPECT_EQ(inst, (std::vector<uint32_t>{2, 3}));
  gfx::destroy(prog);
}

// A thinning mesh weighs each tuft alone: a tuft draws with the blades its own distance
// leaves standing, one draw per blade count with the most blades (the nearest) first, and
// a tuft past the reach or out of view is left out though its chunk is drawn.
TEST_F(RecordedGroups, GrassTuftsDrawWithTheBladesTheirOwnDistanceLeaves) {
  gfx::ProgramHandle prog = gfx::loadProgram("vs_flat", "fs_flat");
  ASSERT_TRUE(prog.valid());
  auto at = [](std::initializer_list<float> xs) {
    std::vector<QuadRecord> v;
    for (float x : xs) v.push_back(rec(x));
    return v;
  };
  // Tufts on the x axis, records relative to their group: group 0 holds x 3, 10 (chunk
  // 0), 40, 44, 47 (chunk 2) and 50 (chunk 3); group -1 holds x -20 (its x 44).
  std::deque<ChunkRenderRecord> r(4);
  mesh::updateGroupQuads(groups, {0, 0, 0}, r[0], 4, at({3, 10}));
  mesh::updateGroupQuads(groups, {2, 0, 0}, r[1], 4, at({40, 44, 47}));
  mesh::updateGroupQuads(groups, {3, 0, 0}, r[2], 4, at({50}));
  mesh::updateGroupQuads(groups, {-2, 0, 0}, r[3], 4, at({44}));
  mesh::uploadQuadPages(groups);
  const float thresholds[5] = {0.1f, 0.3f, 0.5f, 0.7f, 0.9f};
  const mesh::PlantThinning thinning{thresholds, 5, 15, 48, 16};
  struct Fade {
    float d;
    uint32_t blades;
  } fades[] = {{0, 5}, {32, 5}, {40, 3}, {44.8f, 1}, {46.5f, 0}, {48, 0}, {60, 0}};
  for (const Fade& f : fades) EXPECT_EQ(mesh::bladesShown(thinning, f.d), f.blades) << f.d;
  EXPECT_EQ(mesh::bladesShown({nullptr, 5, 15, 48, 16}, 100), 5u) << "no thresholds: nothing thins";

  // Five blades of 15 indices, blade b on corner b % 4 alone.
  std::vector<uint16_t> bladeList(75);
  for (size_t i = 0; i < bladeList.size(); ++i) bladeList[i] = uint16_t(i / 15 % 4);
  const gfx::IndexBufferHandle blades =
      gfx::createIndexBuffer(gfx::copy(bladeList.data(), uint32_t(bladeList.size() * sizeof(uint16_t))));
  // The eye over the cell centres' line: tuft x stands x away (-20: 20.5; F 0.5 at 40, 0.25 at 44).
  const core::Vec3 eye{0.5f, 0, 0.5f};
  mesh::Frustum ahead;  // x >= 0
  for (auto& p : ahead.planes) p[3] = 1;
  ahead.planes[0][0] = 1;
  ahead.planes[0][3] = 0;
  struct Case {
    const mesh::Frustum* frustum;
    std::vector<std::pair<uint32_t, uint32_t>> draws;  // (instances, indices) in submission order
  } cases[] = {{nullptr, {{3, 75}, {1, 45}, {1, 15}}}, {&ahead, {{2, 75}, {1, 45}, {1, 15}}}};
  for (const Case& k : cases) {
    EXPECT_EQ(mesh::drawPlantLayer(groups, 4, {0, 0, 0}, 1, prog, {}, blades, 0, eye, k.frustum, &thinning),
              k.draws.size());
    gfx::frame();
    std::vector<std::pair<uint32_t, uint32_t>> draws;
    for (const auto& it : gfx::recording().frames.back().items)
      if (it.kind == gfx::TracedItem::Draw) {
        draws.push_back({it.numInstances, it.numIndices});
        EXPECT_EQ(it.transform[12], 0.0f) << "the tufts are placed from the render origin";
      }
    EXPECT_EQ(draws, k.draws) << (k.frustum ? "in view" : "all around");
  }
  // Without thinning a chunk draws whole, as the crops do.
  EXPECT_EQ(mesh::drawPlantLayer(groups, 4, {0, 0, 0}, 1, prog, {}, blades, 0, eye, nullptr), 4u);
  gfx::frame();
  gfx::destroy(blades);
  gfx::destroy(prog);
}

// Block models.

mesh::MeshLayer torchLayer(float x, float y, float z) {
  mesh::MeshLayer l;
  for (int i = 0; i < 4; ++i) {
    mesh::ChunkVertex v;
    v.position[0] = x + (i & 1) * 0.125f;
    v.position[1] = y + (i >> 1) * 0.625f;
    v.position[2] = z;
    l.vertices.push_back(v);
  }
  l.indices = {0, 1, 2, 2, 1, 3};
  return l;
}

TEST_F(RecordedGroups, ModelUploadKeepsOldModelsWhenABufferFails) {
  static mesh::RenderBufferKind failing = mesh::RenderBufferKind::Page;
  mesh::setRenderBufferFaultHook([](mesh::RenderBufferKind k) { return k == failing; });
  mesh::ModelChunkSet set;
  ChunkRenderRecord r;
  const IVec3 c{2, 3, -4};
  mesh::uploadChunkModels(set, c, r, torchLayer(7, 1, 8));
  ASSERT_EQ(r.hasModels, 1);
  EXPECT_EQ(set.count(c), 1u);
  EXPECT_FLOAT_EQ(r.modelBoundsMin[0], 7);
  EXPECT_FLOAT_EQ(r.modelBoundsMax[0], 7.125f);
  EXPECT_FLOAT_EQ(r.modelBoundsMax[1], 1.625f);
  const auto vb = r.modelVertexBuffer;
  const auto ib = r.modelIndexBuffer;

  // The index buffer fails: the new vertex buffer goes, the old models stay.
  failing = mesh::RenderBufferKind::ModelIndices;
  mark();
  mesh::uploadChunkModels(set, c, r, torchLayer(1, 1, 1));
  EXPECT_EQ(since("createBuffer").size(), 1u);
  EXPECT_EQ(since("destroyBuffer").size(), 0u);  // deferred to the frame's end
  gfx::frame();
  EXPECT_EQ(since("destroyBuffer").size(), 1u);
  EXPECT_EQ(r.modelVertexBuffer, vb);
  EXPECT_EQ(r.modelIndexBuffer, ib);
  EXPECT_FLOAT_EQ(r.modelBoundsMin[0], 7);
  EXPECT_EQ(set.count(c), 1u);

  // Vertices without indices: no models.
  failing = mesh::RenderBufferKind::Page;
  mesh::MeshLayer noIndices = torchLayer(1, 1, 1);
  noIndices.indices.clear();
  mesh::uploadChunkModels(set, c, r, noIndices);
  EXPECT_EQ(r.hasModels, 0);
  EXPECT_FALSE(r.modelVertexBuffer.valid());
  EXPECT_FALSE(r.modelIndexBuffer.valid());
  EXPECT_EQ(set.count(c), 0u);
}

TEST_F(RecordedGroups, ModelDrawIsCulledByTheModelBoundsNotTheChunkBox) {
  mesh::ModelChunkSet set;
  ChunkRenderRecord r;
  mesh::uploadChunkModels(set, {0, 0, 0}, r, torchLayer(12, 1, 8));  // x 12 .. 12.125
  // Keep x <= 8: the chunk's box reaches in, the torch does not.
  mesh::ChunkExtrasContext ctx;
  ctx.frustum.planes[0][0] = -1;
  ctx.frustum.planes[0][3] = 8;
  for (int p = 1; p < 6; ++p) ctx.frustum.planes[p][3] = 1e6f;
  EXPECT_TRUE(mesh::boxInFrustum(ctx.frustum, {0, 0, 0}, {16, 16, 16}));
  ctx.program = gfx::loadProgram("vs_flat", "fs_flat");
  mesh::submitChunkExtras(ctx, {0, 0, 0}, r);
  EXPECT_EQ(ctx.draws, 0u);
  ctx.frustum.planes[0][3] = 12.1f;
  mesh::submitChunkExtras(ctx, {0, 0, 0}, r);
  EXPECT_EQ(ctx.draws, 1u);
  // A chunk's offset moves its box: chunk -1 puts the torch at x -4.
  ctx.frustum.planes[0][3] = 0;
  mesh::submitChunkExtras(ctx, {-1, 0, 0}, r);
  EXPECT_EQ(ctx.draws, 2u);
  gfx::frame();
  size_t draws = 0;
  for (const auto& it : gfx::recording().frames.back().items)
    if (it.kind == gfx::TracedItem::Draw) {
      ++draws;
      EXPECT_EQ(it.view, 1);
      EXPECT_EQ(it.numIndices, 6u);
    }
  EXPECT_EQ(draws, 2u);
  // The pass skips chunks of the set that have no record any more.
  mesh::uploadChunkModels(set, {5, 0, 0}, r, torchLayer(12, 1, 8));
  ctx.frustum = {};
  for (int p = 0; p < 6; ++p) ctx.frustum.planes[p][3] = 1e6f;
  static ChunkRenderRecord* only = &r;
  EXPECT_EQ(mesh::submitModelPass(ctx, set, [](void*, IVec3 c) -> const ChunkRenderRecord* {
    return c == IVec3{5, 0, 0} ? only : nullptr;
  }, nullptr), 1u);
  set.erase({5, 0, 0});
  mesh::destroyChunkModels(set, {0, 0, 0}, r);
  EXPECT_TRUE(set.empty());
  gfx::destroy(ctx.program);
}

}  // namespace
