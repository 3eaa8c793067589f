// The layer's front end on the recording back end: handles, the shader table lookup,
// the sort of a frame, discards, deferred destruction, read-back ownership, transient
// memory.

#include <gtest/gtest.h>

#include <algorithm>
#include <tuple>
#include <vector>

#include "gfx/embedded_shader.h"
#include "gfx/gfx.h"
#include "gfx/recording.h"
#include "gfx/shader_table.h"

namespace {

// Runs the gfx front end on the recording back end and checks what came through by reading
// gfx::recording(): the item list, views run and read count of the last frame, and the list of
// back-end calls. The fixture starts the layer and loads one program before a test, and shuts the
// layer down after it. Submits and destroys only gather until gfx::frame(), so most checks on
// draws or destruction come after that call. Draws are identified by view and submission number,
// which lets a test compare the sorted order with the order it submitted in.
class Recorded : public ::testing::Test {
 protected:
  void SetUp() override {
    gfx::Init init;
    init.backend = gfx::Backend::Recording;
    // The pools are this small so that a test can use them up: 4096 bytes hold 256 vertices of 16
    // bytes, and 1024 bytes hold 512 indices of 16 bits.
    init.transientVbBytes = 4096;
    init.transientIbBytes = 1024;
    ASSERT_TRUE(gfx::init(init));
    prog_ = gfx::loadProgram("vs_flat", "fs_flat");
    // A fatal failure in SetUp keeps the test body from running, so the tests use prog_ without
    // checking it again.
    ASSERT_TRUE(prog_.valid());
  }
  void TearDown() override { gfx::shutdown(); }

  // Gives the last frame's draws in the order they ran, as view and submission number, leaving out
  // the items that mark a view. It reads frames.back(), so at least one gfx::frame() has to come
  // first.
  std::vector<std::pair<gfx::ViewId, uint32_t>> draws() const {
    std::vector<std::pair<gfx::ViewId, uint32_t>> out;
    for (const auto& it : gfx::recording().frames.back().items) {
      if (it.kind != gfx::TracedItem::View) out.emplace_back(it.view, it.seq);
    }
    return out;
  }
  // Counts over the whole call list, not per frame. A test that needs only its own calls takes a
  // count beforehand and compares with that.
  size_t calls(const std::string& what) const {
    const auto& c = gfx::recording().calls;
    return size_t(std::count_if(c.begin(), c.end(), [&](const gfx::RecordedCall& r) { return r.what == what; }));
  }

  gfx::ProgramHandle prog_;
};

TEST_F(Recorded, InvalidHandlesAreAcceptedEverywhere) {
  const gfx::TextureHandle none;
  EXPECT_EQ(none.idx, 0xffff);
  gfx::setTexture(0, gfx::UniformHandle{}, none);
  gfx::setVertexBuffer(0, gfx::VertexBufferHandle{});
  gfx::setIndexBuffer(gfx::IndexBufferHandle{});
  gfx::submit(1, gfx::ProgramHandle{});
  gfx::destroy(none);
  gfx::destroy(gfx::FrameBufferHandle{});
  EXPECT_FALSE(gfx::readTexture(none).valid());
  // The frame has to run even though nothing valid was submitted, since draws() looks at the last
  // recorded frame.
  gfx::frame();
  EXPECT_TRUE(draws().empty());  // a submit with the invalid program draws nothing
}

TEST_F(Recorded, ShaderTableLookup) {
  // The recording back end reports itself as Noop, so Noop is the renderer type whose blobs the
  // lookups below must find.
  const gfx::RendererType t = gfx::getRendererType();
  EXPECT_EQ(t, gfx::RendererType::Noop);
  EXPECT_TRUE(gfx::createEmbeddedShader(gfx::shaderTable(), t, "vs_flat").valid());
  EXPECT_FALSE(gfx::createEmbeddedShader(gfx::shaderTable(), t, "vs_no_such_shader").valid());
  // One missing stage is enough to make the whole program invalid.
  EXPECT_FALSE(gfx::loadProgram("vs_flat", "fs_no_such_shader").valid());

  // A shader with no blob for the renderer, a one-byte blob, and an entry past the end.
  static const uint8_t blob[] = {'x', 'y'};
  static const uint8_t one[] = {'x'};
  // Two end marks are in play: a blob list ends with a Count entry, and the table itself ends with
  // a null name.
  const gfx::EmbeddedShader table[] = {
      {"vs_gl_only", {{gfx::RendererType::OpenGL, blob, 2}, {gfx::RendererType::Count, nullptr, 0}}},
      {"vs_tiny", {{gfx::RendererType::Noop, one, 1}, {gfx::RendererType::Count, nullptr, 0}}},
      {nullptr, {}},
      {"vs_after_end", {{gfx::RendererType::Noop, blob, 2}, {gfx::RendererType::Count, nullptr, 0}}},
  };
  EXPECT_FALSE(gfx::createEmbeddedShader(table, t, "vs_gl_only").valid());
  EXPECT_FALSE(gfx::createEmbeddedShader(table, t, "vs_tiny").valid());
  // This row does have a Noop blob, but it stands behind the null name, where the search has
  // already stopped.
  EXPECT_FALSE(gfx::createEmbeddedShader(table, t, "vs_after_end").valid());
}

TEST_F(Recorded, EachProgramCreatesItsOwnShaders) {
  // Taken after SetUp, so the shaders of prog_ are already in the count and the sums below concern
  // a and b alone.
  const uint32_t before = gfx::liveShaderCount();
  gfx::ProgramHandle a = gfx::loadProgram("vs_flat", "fs_flat");
  gfx::ProgramHandle b = gfx::loadProgram("vs_flat", "fs_flat");
  ASSERT_TRUE(a.valid() && b.valid());
  EXPECT_NE(a.idx, b.idx);
  // Two programs of two shaders each, although both were loaded from the same names.
  EXPECT_EQ(gfx::liveShaderCount(), before + 4);
  gfx::destroy(a);
  // Destruction waits for the frame, so the count is read again only after it.
  gfx::frame();
  EXPECT_EQ(gfx::liveShaderCount(), before + 2);
  gfx::submit(1, b);  // the second program still draws
  gfx::frame();
  EXPECT_EQ(draws().size(), 1u);
}

// Creating a uniform under a name that exists returns the same index and adds a reference. The
// destroy takes one of the two references away, so the third create still finds the uniform alive.
TEST_F(Recorded, UniformsAreSharedByName) {
  gfx::UniformHandle a = gfx::createUniform("u_tint", gfx::UniformType::Vec4);
  gfx::UniformHandle b = gfx::createUniform("u_tint", gfx::UniformType::Vec4);
  EXPECT_TRUE(a.valid());
  EXPECT_EQ(a.idx, b.idx);
  gfx::destroy(a);
  gfx::UniformHandle c = gfx::createUniform("u_tint", gfx::UniformType::Vec4);
  EXPECT_EQ(c.idx, b.idx);  // one reference was left
}

// The frame's sort: views by the order, then per view by its mode.
TEST_F(Recorded, SubmitsAreSortedPerViewAtTheFrame) {
  gfx::ProgramHandle p2 = gfx::loadProgram("vs_flat", "fs_flat");
  // Default mode sorts by program index, so the expected order for view 2 holds only if p2 has the
  // larger one.
  ASSERT_GT(p2.idx, prog_.idx);
  gfx::setViewMode(1, gfx::ViewMode::Sequential);
  gfx::setViewMode(2, gfx::ViewMode::Default);
  gfx::setViewMode(3, gfx::ViewMode::DepthAscending);
  gfx::setViewMode(4, gfx::ViewMode::DepthDescending);
  struct S {
    gfx::ViewId view;
    bool second;
    uint32_t depth;
  };
  // The position in this array is the submission number that draws() reports. View 4, for example,
  // gets number 3 with depth 1 and number 7 with depth 7, so descending depth puts 7 first. View 1
  // submits p2 before prog_, which sorting by program would swap and Sequential must not.
  const S subs[] = {{2, true, 0}, {1, true, 0}, {3, false, 9}, {4, false, 1}, {2, false, 0},
                    {1, false, 0}, {3, false, 2}, {4, false, 7}, {9, false, 0}};
  for (const S& sub : subs) gfx::submit(sub.view, sub.second ? p2 : prog_, sub.depth);
  const gfx::ViewId order[] = {4, 3, 2, 1};
  // Set after the submits on purpose: views are ranked when the frame is sorted, not when a draw
  // is submitted.
  gfx::setViewOrder(0, 4, order);
  gfx::frame();
  const std::vector<std::pair<gfx::ViewId, uint32_t>> want = {
      {4, 7}, {4, 3},  // depth descending
      {3, 6}, {3, 2},  // depth ascending
      {2, 4}, {2, 0},  // by program
      {1, 1}, {1, 5},  // as submitted
      {9, 8},          // left out of the order: after it
  };
  EXPECT_EQ(draws(), want);
  EXPECT_EQ(gfx::recording().frames.back().viewsRun, (std::vector<gfx::ViewId>{4, 3, 2, 1, 9}));
}

// A frame of thousands of submits over views of every mode, with depths that differ in
// high and low bits and several programs: the draws run ordered by view rank, then by
// the view's key, then as submitted.
TEST_F(Recorded, LargeFramesKeepTheFullOrder) {
  gfx::ProgramHandle progs[3] = {prog_, gfx::loadProgram("vs_flat", "fs_flat"), gfx::loadProgram("vs_flat", "fs_flat")};
  const gfx::ViewMode modes[4] = {gfx::ViewMode::Default, gfx::ViewMode::Sequential, gfx::ViewMode::DepthAscending,
                                  gfx::ViewMode::DepthDescending};
  for (gfx::ViewId v = 0; v < 12; ++v) gfx::setViewMode(v, modes[v % 4]);
  const gfx::ViewId order[] = {7, 3, 11, 0, 5, 9, 1, 10, 2, 8, 4, 6};
  // All twelve views are listed, so each has a rank and none falls behind the order.
  gfx::setViewOrder(0, 12, order);
  struct Sub {
    gfx::ViewId view;
    int prog;
    uint32_t depth;
  };
  std::vector<Sub> subs;
  // A fixed seed and unsigned wrap-around give the same submits on every run, so a failure can be
  // repeated.
  uint32_t x = 12345;
  for (int i = 0; i < 5000; ++i) {
    x = x * 1664525u + 1013904223u;
    // About one depth in seven keeps all 32 bits, and the others fall in 0 to 15. The narrow ones
    // produce many equal keys, which must then stay in submission order.
    const uint32_t depth = (x >> 8) % 7 == 0 ? x : (x >> 20) & 15;  // ties and wide values
    subs.push_back({static_cast<gfx::ViewId>((x >> 4) % 12), static_cast<int>((x >> 12) % 3), depth});
  }
  for (const Sub& sub : subs) gfx::submit(sub.view, progs[sub.prog], sub.depth);
  gfx::frame();

  // Inverts the order: order[0] is 7, so rank[7] is 0 and view 7 comes first.
  int rank[12];
  for (int r = 0; r < 12; ++r) rank[order[r]] = r;
  // The expected sort key, worked out independently of the layer. The cases must match the modes
  // array above, since both pick by view modulo 4.
  auto key = [&](uint32_t i) {
    const Sub& sub = subs[i];
    uint64_t mid = 0;
    switch (sub.view % 4) {
      case 0: mid = progs[sub.prog].idx; break;
      case 1: mid = 0; break;
      case 2: mid = sub.depth; break;
      // The complement turns descending into ascending: depth 0 becomes 0xffffffff and depth 15
      // becomes 0xfffffff0, so the greater depth sorts first.
      default: mid = ~sub.depth & 0xffffffffu; break;
    }
    // The submission number as last part makes every key distinct, so std::sort, which is not
    // stable, still has only one possible result.
    return std::make_tuple(rank[sub.view], mid, i);
  };
  std::vector<uint32_t> want(subs.size());
  for (uint32_t i = 0; i < want.size(); ++i) want[i] = i;
  std::sort(want.begin(), want.end(), [&](uint32_t a, uint32_t b) { return key(a) < key(b); });
  std::vector<std::pair<gfx::ViewId, uint32_t>> expected;
  for (uint32_t i : want) expected.emplace_back(subs[i].view, i);
  const auto got = draws();
  // Must stop the test on a mismatch, because the loop indexes expected by positions in got.
  ASSERT_EQ(got.size(), expected.size());
  for (size_t i = 0; i < got.size(); ++i)
    ASSERT_EQ(got[i], expected[i]) << "at " << i << " depth " << subs[got[i].second].depth << " vs "
                                   << subs[expected[i].second].depth << " prog " << subs[got[i].second].prog << " vs "
                                   << subs[expected[i].second].prog;
}

TEST_F(Recorded, TouchedViewsRunEmptyOnesDoNot) {
  gfx::setViewClear(5, gfx::kClearColor, 0xff);
  gfx::setViewClear(6, gfx::kClearColor, 0xff);
  // View 5 has a clear set just like view 6, but neither a touch nor a draw, so only view 6 runs.
  gfx::touch(6);
  gfx::frame();
  EXPECT_EQ(gfx::recording().frames.back().viewsRun, (std::vector<gfx::ViewId>{6}));
  gfx::frame();  // a touch lasts one frame
  EXPECT_TRUE(gfx::recording().frames.back().viewsRun.empty());
}

TEST_F(Recorded, DiscardFlagsDecideWhatTheNextSubmitKeeps) {
  const uint16_t idx[6] = {0, 1, 2, 0, 2, 3};
  gfx::IndexBufferHandle ib = gfx::createIndexBuffer(gfx::copy(idx, sizeof(idx)));
  gfx::TextureHandle tex = gfx::createTexture2D(4, 4, false, 1, gfx::TextureFormat::RGBA8);
  gfx::UniformHandle smp = gfx::createUniform("s_tex", gfx::UniformType::Sampler);
  // Three of the six indices, so the count recorded with a draw shows that the range was kept too.
  gfx::setIndexBuffer(ib, 0, 3);
  gfx::setTexture(2, smp, tex);
  gfx::setState(gfx::kStateWriteRgb);
  // Flags act after their own draw. The first submit keeps everything, the second still draws with
  // the set state and then drops it, the third draws with the default state and then drops the
  // rest, and the fourth has nothing left.
  gfx::submit(1, prog_, 0, gfx::kDiscardNone);
  gfx::submit(1, prog_, 0, gfx::kDiscardState);
  gfx::submit(1, prog_);
  gfx::submit(1, prog_);
  // Keeps the draws in submission order, so items[1] to items[4] are the four submits above.
  gfx::setViewMode(1, gfx::ViewMode::Sequential);
  gfx::frame();
  const auto& items = gfx::recording().frames.back().items;
  ASSERT_EQ(items.size(), 5u);  // the view and four draws
  EXPECT_EQ(items[1].numIndices, 3u);
  EXPECT_EQ(items[1].textures[2], tex.idx);
  EXPECT_EQ(items[1].state, gfx::kStateWriteRgb);
  EXPECT_EQ(items[2].numIndices, 3u);  // kept by kDiscardNone
  EXPECT_EQ(items[3].numIndices, 3u);  // kDiscardState keeps the buffers
  EXPECT_EQ(items[3].textures[2], tex.idx);
  EXPECT_EQ(items[3].state, gfx::kStateDefault);
  EXPECT_EQ(items[4].numIndices, 0u);  // everything went with the third
  EXPECT_EQ(items[4].textures[2], 0xffff);
}

TEST_F(Recorded, DestroyedResourcesLiveUntilTheFrameEnds) {
  gfx::TextureHandle tex = gfx::createTexture2D(4, 4, false, 1, gfx::TextureFormat::RGBA8);
  gfx::UniformHandle smp = gfx::createUniform("s_tex", gfx::UniformType::Sampler);
  gfx::setTexture(0, smp, tex);
  gfx::submit(1, prog_);
  gfx::destroy(tex);
  // The freed index is not handed out again within the frame.
  gfx::TextureHandle other = gfx::createTexture2D(4, 4, false, 1, gfx::TextureFormat::RGBA8);
  EXPECT_NE(other.idx, tex.idx);
  // The back end must not see the destroy yet, because the draw submitted above still refers to
  // the texture.
  EXPECT_EQ(calls("destroyTexture"), 0u);
  gfx::frame();
  EXPECT_EQ(gfx::recording().frames.back().items[1].textures[0], tex.idx);
  EXPECT_EQ(calls("destroyTexture"), 1u);
}

// The layer owns read-back memory: a released read-back is cancelled, never written.
TEST_F(Recorded, ReadbackMemoryBelongsToTheLayer) {
  gfx::TextureHandle tex = gfx::createTexture2D(8, 4, false, 1, gfx::TextureFormat::RGBA8, gfx::kTextureReadBack);
  uint32_t ready = 0;
  gfx::ReadbackHandle a = gfx::readTexture(tex, 0, &ready);
  // The data is due two frames after the request: still null after the first gfx::frame(), there
  // after the second.
  EXPECT_EQ(ready, gfx::frameNumber() + 2);
  gfx::ReadbackHandle queued = gfx::readTexture(tex);
  gfx::releaseReadback(queued);  // released before its frame ran: never started
  gfx::frame();
  // Two read-backs were requested, but only a was started.
  EXPECT_EQ(gfx::recording().frames.back().reads, 1u);
  EXPECT_EQ(gfx::readbackData(a), nullptr);
  // Requested one frame after a, so at the next frame a is finished while b has started and is not
  // yet due. That is the state in which a release has to cancel.
  gfx::ReadbackHandle b = gfx::readTexture(tex);
  gfx::frame();
  uint32_t size = 0;
  EXPECT_NE(gfx::readbackData(a, &size), nullptr);
  EXPECT_EQ(size, 8u * 4u * 4u);
  gfx::releaseReadback(b);  // under way: cancelled
  EXPECT_EQ(calls("cancelReadback"), 1u);
  // Neither counts any longer: a has its data and b was cancelled.
  EXPECT_EQ(gfx::pendingReadbacks(), 0u);
  gfx::frame();
  EXPECT_EQ(gfx::readbackData(b), nullptr);
  gfx::releaseReadback(a);
  gfx::releaseReadback(a);  // twice is harmless
  EXPECT_FALSE(gfx::readTexture(gfx::createTexture2D(4, 4, false, 1, gfx::TextureFormat::D32F)).valid());
}

TEST_F(Recorded, TransientMemoryRunsOutAndComesBackNextFrame) {
  gfx::VertexLayout l;
  l.begin().add(gfx::Attrib::Position, 4, gfx::AttribType::Float).end();  // 16 bytes
  EXPECT_EQ(gfx::getAvailTransientVertexBuffer(1000, l), 256u);
  gfx::TransientVertexBuffer tvb;
  // A failed allocation must take nothing: the 200 vertices asked for next still fit, and 256 -
  // 200 leaves 56.
  EXPECT_FALSE(gfx::allocTransientVertexBuffer(&tvb, 257, l));
  EXPECT_TRUE(gfx::allocTransientVertexBuffer(&tvb, 200, l));
  EXPECT_EQ(gfx::getAvailTransientVertexBuffer(1000, l), 56u);
  gfx::InstanceDataBuffer idb;
  // Instance data comes out of the same memory as transient vertices: 57 entries of 16 bytes are
  // 912, and only 56 * 16 = 896 are left.
  EXPECT_FALSE(gfx::allocInstanceDataBuffer(&idb, 57, 16));
  EXPECT_EQ(gfx::getAvailTransientIndexBuffer(1000), 512u);
  // With 32-bit indices the same 1024 bytes hold half as many.
  EXPECT_EQ(gfx::getAvailTransientIndexBuffer(1000, true), 256u);
  gfx::frame();
  EXPECT_EQ(gfx::getAvailTransientVertexBuffer(1000, l), 256u);
}

TEST_F(Recorded, FrameBuffersNeedTexturesAndTellTheirSize) {
  gfx::TextureHandle c = gfx::createTexture2D(32, 16, false, 1, gfx::TextureFormat::RGBA8, gfx::kTextureRt);
  gfx::TextureHandle d = gfx::createTexture2D(32, 16, false, 1, gfx::TextureFormat::D32F, gfx::kTextureRtWriteOnly);
  const gfx::TextureHandle both[2] = {c, d};
  // The last argument hands both textures to the frame buffer, so the test does not destroy c and
  // d itself.
  gfx::FrameBufferHandle fb = gfx::createFrameBuffer(2, both, true);
  ASSERT_TRUE(fb.valid());
  EXPECT_EQ(gfx::getTexture(fb, 1).idx, d.idx);
  const gfx::TextureHandle bad[2] = {c, gfx::TextureHandle{}};
  // One invalid attachment is enough to refuse the whole frame buffer.
  EXPECT_FALSE(gfx::createFrameBuffer(2, bad).valid());
  gfx::destroy(fb);  // takes its textures along
  gfx::frame();
  EXPECT_EQ(calls("destroyTexture"), 2u);
  gfx::TextureInfo info;
  EXPECT_FALSE(gfx::getTextureInfo(c, info));
}

}  // namespace

namespace {

TEST_F(Recorded, CompressedLevelUpdatesReachTheRendererWhenWhole) {
  // A 64 x 64 BC1 array of two layers with its mips: level 0 is 16 x 16 blocks of 8 bytes.
  gfx::TextureHandle t = gfx::createTexture2D(64, 64, true, 2, gfx::TextureFormat::BC1);
  ASSERT_TRUE(t.valid());
  // Level 6 is a single texel (64 >> 6 = 1), but BC1 stores whole 4 x 4 blocks, so it still takes
  // 8 bytes.
  std::vector<uint8_t> level0(16 * 16 * 8, 0x55), level6(8, 0x55);
  const size_t before = calls("updateTexture");
  gfx::updateTexture2D(t, 1, 0, 0, 0, 64, 64, gfx::copy(level0.data(), uint32_t(level0.size())));
  gfx::updateTexture2D(t, 1, 6, 0, 0, 1, 1, gfx::copy(level6.data(), uint32_t(level6.size())));
  // Updates are recorded at once, with no gfx::frame() in between, unlike destroys.
  EXPECT_EQ(calls("updateTexture"), before + 2);
  // Short of a block row: ignored.
  gfx::updateTexture2D(t, 0, 0, 0, 0, 64, 64, gfx::copy(level0.data(), uint32_t(level0.size() - 8)));
  // The data was one 8-byte block short, 2040 bytes where the level needs 2048, so no call was
  // added.
  EXPECT_EQ(calls("updateTexture"), before + 2);
  gfx::destroy(t);
}

}  // namespace
