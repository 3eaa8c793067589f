// Instanced model batches on the recording renderer: keys and the shadow flag, which views
// each kind of batch reaches, truncation to the frame's instance memory, and the record.

#include <gtest/gtest.h>

#include <cstddef>

#include "app/model_batches.h"
#include "gfx/recording.h"
#include "gfx/shader_table.h"

namespace {

class ModelBatches : public ::testing::Test {
 protected:
  void start(uint32_t transientBytes = 6u << 20) {
    gfx::Init init;
    init.backend = gfx::Backend::Recording;
    init.transientVbBytes = transientBytes;
    ASSERT_TRUE(gfx::init(init));
    app::createInstanceBatchUniforms();
    ctx.opaque = gfx::loadProgram("vs_bump_inst", "fs_forward_inst");
    ctx.blend = gfx::loadProgram("vs_bump_inst", "fs_forward_inst_blend");
    ctx.outline = gfx::loadProgram("vs_tool_outline_inst", "fs_tool_outline");
    ctx.shadow = gfx::loadProgram("vs_shadow_map_inst", "fs_shadow_map");
    ASSERT_TRUE(ctx.opaque.valid() && ctx.blend.valid() && ctx.outline.valid() && ctx.shadow.valid());
    app::instanceBatches().clear();
  }
  void TearDown() override {
    app::instanceBatches().clear();
    if (gfx::isInitialized()) gfx::shutdown();
  }
  // The draws of the last frame, by view.
  std::vector<gfx::TracedItem> draws() const {
    std::vector<gfx::TracedItem> out;
    for (const gfx::TracedItem& i : gfx::recording().frames.back().items)
      if (i.kind == gfx::TracedItem::Draw) out.push_back(i);
    return out;
  }
  static void add(uint16_t vb, float alpha, uint16_t outline, bool shadow, int count = 1) {
    for (int i = 0; i < count; ++i) {
      app::InstanceBatch& b = app::findInstanceBatch(vb, 1, 1, 0, outline, alpha);
      app::ModelInstance& m = app::addInstance(b, shadow);
      m.row0[3] = float(i);
    }
  }
  app::InstanceSubmitContext ctx;
};

TEST_F(ModelBatches, TheRecordHasTheLayoutTheVertexProgramReads) {
  EXPECT_EQ(offsetof(app::ModelInstance, row1), 16u);
  EXPECT_EQ(offsetof(app::ModelInstance, skyLight), 48u);
  EXPECT_EQ(offsetof(app::ModelInstance, blockLight), 52u);
  EXPECT_EQ(offsetof(app::ModelInstance, useVertexLayers), 56u);
  EXPECT_EQ(offsetof(app::ModelInstance, faceLayers), 64u);
  // A new instance is zero-filled, even where a previous frame left values.
  app::InstanceBatch b;
  app::addInstance(b, false).faceLayers[5] = 7;
  b.instances.clear();
  EXPECT_EQ(app::addInstance(b, false).faceLayers[5], 0.0f);
}

TEST_F(ModelBatches, KeysShareBatchesAndTheShadowFlagIsOred) {
  start();
  app::InstanceBatch& a = app::findInstanceBatch(10, 11, 1, 0, 0xffff, 1.0f);
  app::addInstance(a, false);
  app::addInstance(app::findInstanceBatch(10, 11, 1, 0, 0xffff, 1.0f), true);
  app::addInstance(app::findInstanceBatch(10, 11, 1, 0, 0xffff, 1.0f), false);
  ASSERT_EQ(app::instanceBatches().size(), 1u);
  EXPECT_EQ(app::instanceBatches()[0].instances.size(), 3u);
  EXPECT_EQ(app::instanceBatches()[0].castsShadow, 1);
  // Every other field of the key makes a batch of its own, appended in first-use order.
  app::findInstanceBatch(12, 11, 1, 0, 0xffff, 1.0f);
  app::findInstanceBatch(10, 12, 1, 0, 0xffff, 1.0f);
  app::findInstanceBatch(10, 11, 0, 0, 0xffff, 1.0f);
  app::findInstanceBatch(10, 11, 1, 1, 0xffff, 1.0f);
  app::findInstanceBatch(10, 11, 1, 0, 5, 1.0f);
  app::findInstanceBatch(10, 11, 1, 0, 0xffff, 0.8f);
  ASSERT_EQ(app::instanceBatches().size(), 7u);
  EXPECT_EQ(app::instanceBatches()[1].vertexBuffer, 12);
  EXPECT_EQ(app::instanceBatches()[6].alpha, 0.8f);

  // The next frame starts empty and without shadows; the batches and their capacity stay.
  const size_t capacity = app::instanceBatches()[0].instances.capacity();
  app::resetInstanceBatches();
  ASSERT_EQ(app::instanceBatches().size(), 7u);
  EXPECT_TRUE(app::instanceBatches()[0].instances.empty());
  EXPECT_EQ(app::instanceBatches()[0].instances.capacity(), capacity);
  EXPECT_EQ(app::instanceBatches()[0].castsShadow, 0);
  // Nothing to draw: nothing submitted.
  const app::InstanceSubmitCounts n = app::submitInstanceBatches(ctx);
  EXPECT_EQ(n.opaque + n.translucent + n.shadow + n.outlines, 0u);
  gfx::frame();
  EXPECT_TRUE(draws().empty());
}

TEST_F(ModelBatches, OpaqueOutlinedTranslucentAndCastingBatchesReachTheirViews) {
  start();
  add(20, 1.0f, 30, false, 2);  // opaque with an outline: view 1 twice
  add(21, 0.8f, 30, false, 3);  // the same outline at 0.8: views 16 and 17, no outline
  add(22, 1.0f, 0xffff, true);  // a caster: view 1 and the three cascades
  const app::InstanceSubmitCounts n = app::submitInstanceBatches(ctx);
  EXPECT_EQ(n.opaque, 2u);
  EXPECT_EQ(n.outlines, 1u);
  EXPECT_EQ(n.translucent, 2u);
  EXPECT_EQ(n.shadow, 3u);
  EXPECT_EQ(n.instances, 6u);
  gfx::frame();
  const std::vector<gfx::TracedItem> d = draws();
  struct Seen {
    gfx::ViewId view;
    uint16_t program;
    uint32_t instances;
  };
  std::vector<Seen> seen;
  for (const gfx::TracedItem& i : d) seen.push_back({i.view, i.program, i.numInstances});
  auto count = [&](gfx::ViewId v, gfx::ProgramHandle p) {
    int c = 0;
    for (const Seen& s : seen) c += s.view == v && s.program == p.idx;
    return c;
  };
  EXPECT_EQ(count(1, ctx.opaque), 2);
  EXPECT_EQ(count(1, ctx.outline), 1);
  EXPECT_EQ(count(16, ctx.blend), 1);
  EXPECT_EQ(count(17, ctx.blend), 1);
  for (gfx::ViewId v : {21, 22, 23}) EXPECT_EQ(count(v, ctx.shadow), 1) << v;
  for (const gfx::TracedItem& i : d) {
    if (i.view == 17) {
      EXPECT_EQ(i.state & gfx::kStateDepthTestMask, gfx::kStateDepthTestEqual);
      EXPECT_EQ(i.state & gfx::kStateWriteZ, 0u);
      EXPECT_NE(i.state & gfx::kStateBlendMask, 0u);
      EXPECT_EQ(i.numInstances, 3u);
    }
    if (i.view == 16) {
      EXPECT_EQ(i.state & gfx::kStateWriteRgb, 0u);
    }
    if (i.program == ctx.outline.idx) {
      EXPECT_EQ(i.state & gfx::kStateCullMask, gfx::kStateCullCcw);
      EXPECT_EQ(i.numInstances, 2u);
    }
    if (i.program == ctx.opaque.idx) {
      EXPECT_EQ(i.state & gfx::kStateCullMask, gfx::kStateCullCw);
    }
  }
}

TEST_F(ModelBatches, ShortInstanceMemoryDrawsTheFirstInstancesOrSkipsTheBatch) {
  // Room for five instances in the frame.
  start(5 * sizeof(app::ModelInstance));
  add(40, 1.0f, 0xffff, true, 4);
  add(41, 1.0f, 0xffff, true, 3);  // one fits
  add(42, 1.0f, 0xffff, false, 2);  // none left
  const app::InstanceSubmitCounts n = app::submitInstanceBatches(ctx);
  EXPECT_EQ(n.instances, 5u);
  EXPECT_EQ(n.opaque, 2u);
  EXPECT_EQ(n.shadow, 6u);
  gfx::frame();
  std::vector<uint32_t> forward, shadow;
  for (const gfx::TracedItem& i : draws()) (i.view == 1 ? forward : shadow).push_back(i.numInstances);
  EXPECT_EQ(forward, (std::vector<uint32_t>{4, 1}));
  // The frame runs view by view: each cascade draws both casters.
  EXPECT_EQ(shadow, (std::vector<uint32_t>{4, 1, 4, 1, 4, 1}));
}

TEST(MoltenRamp, FortyColoursFourPerMetalInExactSteps) {
  const auto& t = app::moltenRampColors();
  // Blue steel (kind 8), colour 2 = #6a88bc; the last kind's brightest = #7a746c.
  EXPECT_FLOAT_EQ(t[4 * 7 + 2][0], 0x6a / 255.0f);
  EXPECT_FLOAT_EQ(t[4 * 7 + 2][1], 0x88 / 255.0f);
  EXPECT_FLOAT_EQ(t[4 * 7 + 2][2], 0xbc / 255.0f);
  EXPECT_FLOAT_EQ(t[39][0], 0x7a / 255.0f);
  for (const auto& c : t) EXPECT_EQ(c[3], 1.0f);
  // Each kind runs from dark to bright.
  for (int k = 0; k < 10; ++k)
    for (int i = 0; i < 3; ++i) {
      const auto &a = t[size_t(4 * k + i)], &b = t[size_t(4 * k + i + 1)];
      EXPECT_LT(a[0] + a[1] + a[2], b[0] + b[1] + b[2]) << k << " " << i;
    }
}

}  // namespace
