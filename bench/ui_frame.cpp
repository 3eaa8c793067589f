// The interface's cost per frame on the recording renderer (only our own work): the
// login screen and a full inventory-sized screen (two slot grids of 90 slots with icons,
// counts, wear bars and a tooltip), each split into building the draw list and flushing
// it; and the font bake at UI scales 1 and 2.

#include <benchmark/benchmark.h>

#include <cstdio>

#include "bench/bench_renderer.h"
#include "gfx/gfx.h"
#include "gfx/shader_table.h"
#include "ui/login_screen.h"
#include "ui/ui_controls.h"
#include "ui/ui_font.h"
#include "ui/ui_shapes.h"

namespace {

// Measures building and submitting two interface frames, and baking the font, on the recording
// renderer. A Setup starts the recorder, loads the program and bakes the atlas, and shuts gfx down
// when it goes, so it has to live as long as anything is flushed. loginFrame and inventoryFrame
// fill a UiContext with vertices and indices; the build benchmarks call them in every iteration,
// the flush ones once before the loop, submitting that one frame repeatedly. The bridge drops the
// credentials and answers with a fixed status text, so no login takes place.
class NullBridge : public ui::LoginBridge {
 public:
  void submitCredentials(const char*, const char*) override {}
  void copyStatusText(char* out, size_t size) override { std::snprintf(out, size, "%s", "Wrong password"); }
};

// ok turns true only if the recorder started and the atlas was baked; the benchmarks test it
// before they use the font.
struct Setup {
  ui::UiFont font;
  gfx::ProgramHandle program;
  gfx::VertexLayout layout = ui::uiVertexLayout();
  bool ok = false;
  Setup() {
    if (!benchsupport::startRecording()) return;
    program = gfx::loadProgram("vs_ui_array", "fs_ui_array");
    ok = ui::buildFontAtlas(font, QUARVEL_FONT_SOURCE, ui::kUiFontSizes, 3, 1.0f);
  }
  ~Setup() { gfx::shutdown(); }
  void flush(ui::UiContext& ctx) const {
    // A single command spans the whole index list, so the frame is submitted as one range,
    // whatever parts it was built from.
    const ui::UiDrawCommand all{8, 0, uint32_t(ctx.indices.size())};
    ui::flushUi(ctx, &all, 1, program, {}, {}, {}, gfx::TextureHandle{font.texture}, {}, {}, layout, nullptr, nullptr);
    gfx::frame();
  }
};

void loginFrame(ui::UiContext& ctx, const ui::UiFont& font, ui::LoginForm& form, NullBridge& bridge) {
  ui::beginUiFrame(ctx, false, false, false, 400, 330, 1);
  ui::drawLoginScreen(ctx, font, form, bridge, 0, 1280, 720, 0);
}

void inventoryFrame(ui::UiContext& ctx, const ui::UiFont& font) {
  ui::beginUiFrame(ctx, false, false, false, 500, 300, 1);
  ui::addUiQuad(ctx, 0x60000000, 0, 0, 1280, 720, 0, 0, 0, 0, ui::kLayerFlat);
  for (int grid = 0; grid < 2; ++grid) {
    ui::SlotGridLayout l;
    l.x = 240;
    l.y = 60 + float(grid) * 330;
    l.columns = 9;
    l.rows = 10;
    l.cellSize = 28;
    l.gap = 4;
    l.cornerCut = 3;
    l.slotCount = 90;
    ui::drawGridPanel(ctx, l, 90, 0xe0202024);
    for (int s = 0; s < 90; ++s) {
      // The step of 32 is cellSize 28 plus gap 4 and has to change with them. Slot 13 of the first
      // grid is column 4, row 1: x = 240 + 4 + 128 = 372, y = 60 + 4 + 32 = 96.
      const float x = l.x + l.gap + float(s % 9) * 32, y = l.y + l.gap + float(s / 9) * 32;
      // Offsetting by 90 per grid keeps the 180 ids distinct: the second grid starts where the
      // first ends.
      const uint64_t id = ui::kIdGridSlot + uint64_t(grid * 90 + s);
      ui::uiHitTest(ctx, id, x, y, 28, 28);
      ui::addUiQuad(ctx, 0xffffffff, x + 2, y + 2, 24, 24, 0, 0, 1, 1, 1000.0f + float(s % 188));
      ui::drawText(ctx, font, 1, "64", 0xffffffff, ui::kTextShadow, x + 14, y + 14, 0, 1.0f);
      if (s % 7 == 0) ui::addUiQuad(ctx, 0xff00ff00, x + 3, y + 24, 20, 2, 0, 0, 0, 0, ui::kLayerFlat);
    }
  }
  // Outlines the first slot of the first grid, whose corner lies at 240 + 4 and 60 + 4.
  ui::strokeChamferedRect(ctx, 15, 244, 64, 28, 28, 3);
  ui::drawTooltip(ctx, font, 2, "Iron Pickaxe", "Durability 120 / 250", 1280, 720);
}

void BM_LoginScreenBuild(benchmark::State& state) {
  Setup s;
  if (!s.ok) return state.SkipWithError("no font or renderer");
  ui::UiContext ctx;
  ui::LoginForm form;
  NullBridge bridge;
  ui::loginTextInput(form, "alice@example.org");
  for (auto _ : state) {
    loginFrame(ctx, s.font, form, bridge);
    benchmark::DoNotOptimize(ctx.vertices.data());
  }
  state.counters["vertices"] = double(ctx.vertices.size());
}

void BM_LoginScreenFlush(benchmark::State& state) {
  Setup s;
  if (!s.ok) return state.SkipWithError("no font or renderer");
  ui::UiContext ctx;
  ui::LoginForm form;
  NullBridge bridge;
  loginFrame(ctx, s.font, form, bridge);
  for (auto _ : state) s.flush(ctx);
}

void BM_InventoryBuild(benchmark::State& state) {
  Setup s;
  if (!s.ok) return state.SkipWithError("no font or renderer");
  ui::UiContext ctx;
  for (auto _ : state) {
    inventoryFrame(ctx, s.font);
    benchmark::DoNotOptimize(ctx.vertices.data());
  }
  state.counters["vertices"] = double(ctx.vertices.size());
}

void BM_InventoryFlush(benchmark::State& state) {
  Setup s;
  if (!s.ok) return state.SkipWithError("no font or renderer");
  ui::UiContext ctx;
  inventoryFrame(ctx, s.font);
  for (auto _ : state) s.flush(ctx);
}

void BM_FontBake(benchmark::State& state) {
  // Starts the recorder directly, since a Setup would also bake a font at scale 1; the matching
  // gfx::shutdown is therefore called by hand below.
  if (!benchsupport::startRecording()) return state.SkipWithError("no renderer");
  const float scale = float(state.range(0));
  int side = 0;
  for (auto _ : state) {
    ui::UiFont f;
    if (!ui::buildFontAtlas(f, QUARVEL_FONT_SOURCE, ui::kUiFontSizes, 3, scale)) {
      state.SkipWithError("bake failed");
      // Leaves only the loop, so the shutdown at the end still runs.
      break;
    }
    // Read before destroyFont gives the font up.
    side = f.atlasSize;
    ui::destroyFont(f);
    gfx::frame();
  }
  state.counters["atlas"] = double(side);
  gfx::shutdown();
}

}  // namespace

BENCHMARK(BM_LoginScreenBuild)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_LoginScreenFlush)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_InventoryBuild)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_InventoryFlush)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_FontBake)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);
