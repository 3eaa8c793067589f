// The UI frame: the hit-test state machine, quads and their indices, blur bounds, image
// uv, the draw list's 16-bit limit and the submission through the recording renderer.

#include <gtest/gtest.h>

#include <cmath>

#include "ui/ui_context.h"
#include "ui_fixture.h"

namespace {

using ui::UiContext;

// One frame of a script: the input for that frame, then the state expected once the widget has
// been tested. The fields keep this order because the scripts fill them by position.
struct Step {
  bool left;
  float x;          // pointer x; the button spans 10..20 (y always inside)
  uint64_t active;  // activeId after the test
  bool hot, hovered, pressed, clicked;
};

// Plays one script on a single context, so the active id and the earlier button state carry over
// from step to step. A new context per script keeps the scripts apart. The one widget has id 7 and
// covers x 10..20, y 0..10.
void runScript(const char* name, const std::vector<Step>& steps) {
  UiContext ctx;
  for (size_t i = 0; i < steps.size(); ++i) {
    const Step& s = steps[i];
    // The frame has to begin before the hit test, since it hands over the button and pointer that
    // the test reads. The pointer's y of 5 stays inside, so x alone decides hovering.
    ui::beginUiFrame(ctx, s.left, false, false, s.x, 5, 1);
    const ui::UiHit h = ui::uiHitTest(ctx, 7, 10, 0, 10, 10);
    EXPECT_EQ(ctx.activeId, s.active) << name << " step " << i;
    EXPECT_EQ(h.hot(), s.hot) << name << " step " << i;
    EXPECT_EQ(h.hovered(), s.hovered) << name << " step " << i;
    EXPECT_EQ(h.pressed(), s.pressed) << name << " step " << i;
    EXPECT_EQ(h.clicked(), s.clicked) << name << " step " << i;
  }
}

TEST(UiHitTest, StateMachineScripts) {
  // A press is reported in the first held frame only, and a click in the release frame only. The
  // active id is already back to 0 in the step that reports the click.
  runScript("press and release over it clicks once",
            {{false, 15, 0, true, true, false, false},
             {true, 15, 7, true, true, true, false},
             {true, 15, 7, true, true, false, false},
             {false, 15, 0, true, true, false, true},
             {false, 15, 0, true, true, false, false}});
  // While the button is held, the widget stays active at x 30 though it is no longer hovered. The
  // release must clear it there too, or it would go on blocking other widgets.
  runScript("drag off and release: no click, active cleared",
            {{true, 15, 7, true, true, true, false},
             {true, 30, 7, false, false, false, false},
             {false, 30, 0, false, false, false, false}});
  // The button is already down when the pointer arrives in step 1, so there is no new press and
  // nothing becomes active. The release then has no active widget to click.
  runScript("press outside, release over it: no click",
            {{true, 30, 0, false, false, false, false},
             {true, 15, 0, true, true, false, false},
             {false, 15, 0, true, true, false, false}});
  // The span is half open, 10 <= x < 20, so two widgets that share an edge are never both hovered.
  runScript("edges: left inside, right outside",
            {{false, 10, 0, true, true, false, false}, {false, 20, 0, false, false, false, false}});
  // Every ordered comparison with NaN is false. Hovering must therefore be proved by comparisons
  // that hold; a test that only rejects x < 10 or x >= 20 would let NaN through.
  runScript("NaN never hovers", {{true, std::nanf(""), 0, false, false, false, false}});
}

// Widget 1 is pressed and then no longer tested. Its id is released by its own hit test, not by
// the start of a frame, so it stays active through both later frames.
TEST(UiHitTest, AnActiveWidgetBlocksOthersUntilItSeesTheRelease) {
  UiContext ctx;
  ui::beginUiFrame(ctx, true, false, false, 5, 5, 1);
  ui::uiHitTest(ctx, 1, 0, 0, 10, 10);
  ASSERT_EQ(ctx.activeId, 1u);
  // Released over widget 2 while widget 1 is not drawn: 2 neither clicks nor becomes hot.
  ui::beginUiFrame(ctx, false, false, false, 25, 5, 1);
  ui::UiHit h = ui::uiHitTest(ctx, 2, 20, 0, 10, 10);
  EXPECT_FALSE(h.hot());
  EXPECT_FALSE(h.clicked());
  ui::beginUiFrame(ctx, true, false, false, 25, 5, 1);
  h = ui::uiHitTest(ctx, 2, 20, 0, 10, 10);
  EXPECT_FALSE(h.pressed());
  EXPECT_EQ(ctx.activeId, 1u);
  // The two ids can differ: hotId names the widget under the pointer while activeId still names
  // the one that holds the press.
  EXPECT_EQ(ctx.hotId, 2u);
}

TEST(UiHitTest, RightDragReportsEveryWidgetOnceAndTheListHasRoomFor1336) {
  UiContext ctx;
  // The widgets cover 0..10, 10..20 and 20..30, so the right drag visits 1, 2, 3 and then 2 again.
  const float xs[] = {5, 15, 25, 15};
  int pressed = 0, dragged = 0;
  for (int f = 0; f < 4; ++f) {
    ui::beginUiFrame(ctx, false, true, false, xs[f], 5, 1);
    for (uint64_t id = 1; id <= 3; ++id) {
      const ui::UiHit h = ui::uiHitTest(ctx, id, float(id - 1) * 10, 0, 10, 10);
      if (h.rightPressed()) {
        ++pressed;
        EXPECT_EQ(id, 1u);
      }
      if (h.rightDragged()) ++dragged;
    }
  }
  // Widget 1 reports the press, 2 and 3 each report one drag, and the return to 2 reports nothing.
  // The list holds three entries because the pressed widget is recorded as well.
  EXPECT_EQ(pressed, 1);
  EXPECT_EQ(dragged, 2);
  EXPECT_EQ(ctx.rightDragCount, 3);
  // With the right button up, beginning the frame empties the list before any widget is tested.
  ui::beginUiFrame(ctx, false, false, false, 5, 5, 1);
  EXPECT_EQ(ctx.rightDragCount, 0);

  ui::beginUiFrame(ctx, false, true, false, 5, 5, 1);
  // All the widgets lie under the pointer, so each test adds one entry until the list is full.
  for (uint64_t id = 1; id <= 1336; ++id) ui::uiHitTest(ctx, id, 0, 0, 10, 10);
  EXPECT_EQ(ctx.rightDragCount, 1336);
  // A widget that finds no room reports neither flag. Without an entry, nothing could stop it from
  // reporting again in the next frame.
  const ui::UiHit h = ui::uiHitTest(ctx, 5000, 0, 0, 10, 10);
  EXPECT_FALSE(h.rightPressed());
  EXPECT_FALSE(h.rightDragged());
}

TEST(UiHitTest, FlagsPackOneAByteFromTheLowest) {
  UiContext ctx;
  ui::beginUiFrame(ctx, true, true, false, 5, 5, 1);
  const ui::UiHit h = ui::uiHitTest(ctx, 1, 0, 0, 10, 10);
  // Bytes 0, 1, 2 and 4 hold 1 and byte 3 stays zero, so code that reads the packed value depends
  // on this order.
  EXPECT_EQ(h.bits, 0x0000'0001'0001'0101ull);  // hot, hovered, pressed, rightPressed
}

TEST(UiQuads, VerticesAndIndicesAtTheScale) {
  UiContext ctx;
  ui::beginUiFrame(ctx, false, false, false, 0, 0, 1.5f);
  ui::addUiQuad(ctx, 0xff00ff00, 1, 2, 10, 20, 0.1f, 0.2f, 0.3f, 0.4f, 7);
  ui::addUiQuad(ctx, 0xff0000ff, 0, 0, 2, 2, 0, 0, 1, 1, -1);
  ASSERT_EQ(ctx.vertices.size(), 8u);
  // Positions are multiplied by the scale after the size is added: x runs from 1 * 1.5 = 1.5 to (1
  // + 10) * 1.5 = 16.5, y from 3 to 33. The uv, layer and colour pass unscaled. The corners go top
  // left, top right, bottom right, bottom left.
  const ui::UiVertex want[4] = {{1.5f, 3, 0.1f, 0.2f, 7, 0xff00ff00},
                                {16.5f, 3, 0.3f, 0.2f, 7, 0xff00ff00},
                                {16.5f, 33, 0.3f, 0.4f, 7, 0xff00ff00},
                                {1.5f, 33, 0.1f, 0.4f, 7, 0xff00ff00}};
  for (int i = 0; i < 4; ++i) {
    EXPECT_FLOAT_EQ(ctx.vertices[i].x, want[i].x) << i;
    EXPECT_FLOAT_EQ(ctx.vertices[i].y, want[i].y) << i;
    EXPECT_FLOAT_EQ(ctx.vertices[i].u, want[i].u) << i;
    EXPECT_FLOAT_EQ(ctx.vertices[i].v, want[i].v) << i;
    EXPECT_EQ(ctx.vertices[i].layer, 7.0f);
    EXPECT_EQ(ctx.vertices[i].colour, 0xff00ff00u);
  }
  // Each quad repeats 0, 1, 2, 0, 2, 3 from its own first vertex, which is 4 for the second one.
  const std::vector<uint16_t> idx = {0, 1, 2, 0, 2, 3, 4, 5, 6, 4, 6, 7};
  EXPECT_EQ(ctx.indices, idx);
  // The next frame starts empty but keeps the storage.
  const size_t cap = ctx.vertices.capacity();
  ui::beginUiFrame(ctx, false, false, false, 0, 0, 1);
  EXPECT_TRUE(ctx.vertices.empty());
  EXPECT_EQ(ctx.vertices.capacity(), cap);
}

TEST(UiQuads, DrawUiImageShowsOneBlockOfATilingTexture) {
  // A uvMax of 0.25 shows one of 4 × 4 blocks, 0.5 one of 2 × 2, and 1 the whole texture. The
  // pairs 30 and 31, 46 and 47 sit on both sides of a change.
  const struct {
    float layer, uvMax;
  } cases[] = {{33, 0.25f}, {31, 0.25f}, {35, 0.25f}, {40, 0.5f}, {2, 0.5f}, {46, 0.5f},
               {47, 1}, {50, 1}, {100, 1}, {30, 1}, {-1, 1}, {-5, 1}};
  for (const auto& c : cases) {
    UiContext ctx;
    ui::drawUiImage(ctx, 0xffffffff, 0, 0, 4, 4, c.layer);
    ASSERT_EQ(ctx.vertices.size(), 4u);
    EXPECT_EQ(ctx.vertices[0].u, 0.0f);
    EXPECT_EQ(ctx.vertices[2].u, c.uvMax) << c.layer;
    EXPECT_EQ(ctx.vertices[2].v, c.uvMax) << c.layer;
    EXPECT_EQ(ctx.vertices[0].layer, c.layer);
  }
}

TEST(UiQuads, BlurBoundsCoverOnlyFrostedVertices) {
  UiContext ctx;
  // The value 9 marks the outputs, so a write made despite a false result would show.
  float a = 9, b = 9, c = 9, d = 9;
  EXPECT_FALSE(ui::uiBlurBounds(ctx, a, b, c, d));
  ui::addUiQuad(ctx, 0, 0, 0, 100, 100, 0, 0, 1, 1, -4);
  ui::addUiQuad(ctx, 0, 0, 0, 100, 100, 0, 0, 1, 1, -6);
  EXPECT_FALSE(ui::uiBlurBounds(ctx, a, b, c, d));
  EXPECT_EQ(a, 9.0f);  // untouched
  // Layer -5 alone counts; its neighbours -4 and -6 did not. The union of x 10..15 and 30..31 is
  // 10..31, that of y 20..25 and 2..3 is 2..25, returned as min x, min y, max x, max y.
  ui::addUiQuad(ctx, 0, 10, 20, 5, 5, 0, 0, 1, 1, -5);
  ui::addUiQuad(ctx, 0, 30, 2, 1, 1, 0, 0, 1, 1, -5);
  ASSERT_TRUE(ui::uiBlurBounds(ctx, a, b, c, d));
  EXPECT_EQ(a, 10.0f);
  EXPECT_EQ(b, 2.0f);
  EXPECT_EQ(c, 31.0f);
  EXPECT_EQ(d, 25.0f);
}

TEST(UiQuads, AFrameOverTheSixteenBitLimitRefusesShapesInsteadOfWrapping) {
  UiContext ctx;
  ui::beginUiFrame(ctx, false, false, false, 0, 0, 1);
  // 16384 quads of 4 vertices make 65536, whose last index 65535 is the largest a uint16_t holds.
  // The next quad would start at 65536 and wrap to 0.
  for (int i = 0; i < 16384; ++i) ui::addUiQuad(ctx, 0xffffffff, float(i), 0, 1, 1, 0, 0, 1, 1, -1);
  ASSERT_EQ(ctx.vertices.size(), 65536u);
  EXPECT_EQ(ctx.droppedShapes, 0u);
  ui::addUiQuad(ctx, 0xffffffff, 0, 0, 1, 1, 0, 0, 1, 1, -1);
  ui::drawUiImage(ctx, 0xffffffff, 0, 0, 1, 1, 5);
  EXPECT_EQ(ctx.vertices.size(), 65536u);
  EXPECT_EQ(ctx.indices.size(), 16384u * 6u);
  // Each refused call counts once, whether it came directly or through drawUiImage, and leaves
  // both lists as they were.
  EXPECT_EQ(ctx.droppedShapes, 2u);
  for (uint16_t i : ctx.indices) ASSERT_LT(uint32_t(i), ctx.vertices.size());
  EXPECT_EQ(ctx.indices.back(), 65535);
  ui::beginUiFrame(ctx, false, false, false, 0, 0, 1);
  EXPECT_EQ(ctx.droppedShapes, 0u);
}

class UiFlush : public uitest::Recorded {
 protected:
  // Reads the last recorded frame, so flush() has to run first: it ends the frame that this looks
  // at.
  std::vector<gfx::TracedItem> draws() {
    std::vector<gfx::TracedItem> out;
    for (const auto& it : gfx::recording().frames.back().items) {
      if (it.kind == gfx::TracedItem::Draw) out.push_back(it);
    }
    return out;
  }
  void flush(UiContext& ctx, const std::vector<ui::UiDrawCommand>& cmds, gfx::TextureHandle glyph = {}) {
    const gfx::UniformHandle s0 = gfx::createUniform("s_texUI", gfx::UniformType::Sampler);
    const gfx::UniformHandle s1 = gfx::createUniform("s_texGlyph", gfx::UniformType::Sampler);
    const gfx::UniformHandle s2 = gfx::createUniform("s_texIcon", gfx::UniformType::Sampler);
    ui::flushUi(ctx, cmds.data(), uint32_t(cmds.size()), prog, s0, {}, s1, glyph, s2, {}, ui::uiVertexLayout(), nullptr,
                nullptr);
    gfx::frame();
  }
  void SetUp() override {
    uitest::Recorded::SetUp();
    prog = gfx::loadProgram("vs_ui_array", "fs_ui_array");
    ASSERT_TRUE(prog.valid());
  }
  gfx::ProgramHandle prog;
};

TEST_F(UiFlush, AFrameWithoutQuadsSubmitsNothing) {
  UiContext ctx;
  flush(ctx, {{8, 0, 0}});
  EXPECT_TRUE(draws().empty());
}

TEST_F(UiFlush, CommandsPastTheIndexListAreSkippedOneByOne) {
  UiContext ctx;
  for (int i = 0; i < 3; ++i) ui::addUiQuad(ctx, 0xffffffff, float(i), 0, 1, 1, 0, 0, 1, 1, -1);
  const gfx::TextureHandle glyph = gfx::createTexture2D(4, 4, false, 1, gfx::TextureFormat::RGBA8);
  // A command is view, first index, count, and the three quads give 18 indices. The third command
  // would end at 24 and the fourth is empty, so both are skipped; the last ends at exactly 18 and
  // is drawn.
  flush(ctx, {{8, 0, 6}, {14, 6, 6}, {8, 12, 12}, {8, 12, 0}, {8, 12, 6}}, glyph);
  const auto d = draws();
  ASSERT_EQ(d.size(), 3u);
  // The draws come back ordered by view, so the command for view 14 is last although it was given
  // second.
  EXPECT_EQ(d[0].view, 8);
  EXPECT_EQ(d[1].view, 8);
  EXPECT_EQ(d[2].view, 14);
  for (const auto& it : d) {
    EXPECT_EQ(it.numIndices, 6u);
    EXPECT_EQ(it.state, ui::kUiState);
    EXPECT_EQ(it.program, prog.idx);
    EXPECT_EQ(it.textures[ui::kStageGlyph], glyph.idx);
  }
}

TEST_F(UiFlush, ALargeFrameThatFitsTheTransientMemoryIsOneDraw) {
  UiContext ctx;
  for (int i = 0; i < 16384; ++i) ui::addUiQuad(ctx, 0xffffffff, 0, 0, 1, 1, 0, 0, 1, 1, -1);
  flush(ctx, {{8, 0, uint32_t(ctx.indices.size())}});
  const auto d = draws();
  ASSERT_EQ(d.size(), 1u);
  // The count of 98304 exceeds 16 bits, which is fine: only the index values are limited to 65535.
  EXPECT_EQ(d[0].numIndices, 16384u * 6u);
}

TEST(UiFlushMemory, ATransientShortageDrawsNoUiThatFrame) {
  // This test starts the renderer itself, because the vertex budget has to be set before init.
  gfx::Init init;
  init.backend = gfx::Backend::Recording;
  init.transientVbBytes = 1024;
  ASSERT_TRUE(gfx::init(init));
  const gfx::ProgramHandle prog = gfx::loadProgram("vs_ui_array", "fs_ui_array");
  UiContext ctx;
  // 400 vertices share 1024 bytes, less than 3 bytes each, so the allocation cannot be met.
  for (int i = 0; i < 100; ++i) ui::addUiQuad(ctx, 0xffffffff, 0, 0, 1, 1, 0, 0, 1, 1, -1);
  const ui::UiDrawCommand all{8, 0, uint32_t(ctx.indices.size())};
  ui::flushUi(ctx, &all, 1, prog, {}, {}, {}, {}, {}, {}, ui::uiVertexLayout(), nullptr, nullptr);
  gfx::frame();
  size_t n = 0;
  for (const auto& it : gfx::recording().frames.back().items) n += it.kind == gfx::TracedItem::Draw;
  // The checks after init do not abort the test, so a failure still reaches the shutdown below.
  EXPECT_EQ(n, 0u);
  gfx::shutdown();
}

}  // namespace
