// One frame of the game screens on the recording renderer (only our own work): the
// smeltery controller's screen with a full page of melting slots, the lava gauge, an
// eleven-layer molten column and the tooltip of a hovered layer, split into building
// the draw list and flushing it; and the smelting table's screen with a painted cast.

#include <benchmark/benchmark.h>

#include <array>

#include "bench/bench_renderer.h"
#include "gfx/gfx.h"
#include "gfx/shader_table.h"
#include "ui/inventory_screen.h"
#include "ui/smeltery_screen.h"

namespace {

// Measures frames of the container screens: kind 4 with 100 container slots and kind 5 with one.
// Setup invents the contents and puts them in a ContainerView, which screenFrame draws over a
// full-screen quad, followed by the pointer. Each benchmark keeps one InventoryScreen across its
// iterations, so screen state carries over from frame to frame. The bridge ignores every request,
// so nothing the screen sends has an effect. Setup also starts and shuts down the renderer, so it
// must outlive the flushing.
class NullBridge : public ui::ScreenBridge {
 public:
  void pushSlotClick(uint16_t, uint8_t, uint8_t) override {}
  void postSlotDrag(const uint16_t*, int) override {}
  void postSmelteryRequest(const uint8_t*, uint8_t) override {}
  void pickMoltenLayer(int32_t) override {}
  void pushChatLogLine(const char*) override {}
  void postSignEdit(int32_t, int32_t, int32_t, const ui::SignText&) override {}
  void setChatInputOpen(bool) override {}
  void setSignEditorOpen(bool) override {}
  void releasePointer() override {}
  void capturePointer() override {}
};

// view keeps raw pointers into the arrays beside it, so a Setup must stay where it was built: the
// view in a copy would still point into the first object.
struct Setup {
  ui::UiFont font;
  gfx::ProgramHandle program;
  gfx::VertexLayout layout = ui::uiVertexLayout();
  bool ok = false;
  std::array<world::ItemSlot, ui::kMaxSlots> slots{};
  std::array<float, ui::kMaxSlots> icons{}, wears{};
  std::array<uint16_t, ui::kMaxSlots> counts{};
  std::array<uint16_t, 100> progress{};
  ui::ContainerView view;
  Setup(uint8_t kind) {
    if (!benchsupport::startRecording()) return;
    program = gfx::loadProgram("vs_ui_array", "fs_ui_array");
    ok = ui::buildFontAtlas(font, QUARVEL_FONT_SOURCE, ui::kUiFontSizes, 3, 1.0f);
    // The container's C slots come first and 36 more follow, so kind 4 fills 136 entries and any
    // other kind 37.
    const uint16_t C = kind == 4 ? 100 : 1;
    for (int k = 0; k < C + 36; ++k) {
      // Slot 135, the last one for kind 4, gets item 16 and count 8.
      slots[size_t(k)] = {uint16_t(1 + k % 40), uint16_t(1 + k % 64), 0};
      icons[size_t(k)] = float(1000 + k % 188);
      counts[size_t(k)] = slots[size_t(k)].count;
      wears[size_t(k)] = k % 5 == 0 ? 0.4f : -1.0f;
    }
    for (size_t i = 0; i < progress.size(); ++i) progress[i] = uint16_t(i * 3);
    view.slots = slots.data();
    view.slotCount = uint16_t(C + 36);
    view.containerSlots = C;
    view.kind = kind;
    view.display = {icons.data(), counts.data(), nullptr, wears.data()};
    view.lavaAmount = 6500;
    view.lavaCapacity = 16000;
    view.interior[0] = view.interior[1] = 5;
    view.interior[2] = 4;
    view.meltProgress = progress.data();
    view.meltProgressCount = int32_t(progress.size());
    view.smelteryPresent = 1;
    view.poolCapacity = 8100;
    view.layerCount = 11;
    // The amounts rise by 90 from 40 to 940 and add up to 5390, within poolCapacity. The eleventh
    // layer starts with 1 again, as 10 % 10 is 0.
    for (int i = 0; i < 11; ++i) view.layers[i] = {uint8_t(1 + i % 10), uint32_t(40 + 90 * i)};
    // Goes by item number, whereas the icons array above goes by slot index: item 16 gives 1016.
    view.itemIcon = [](uint16_t item) { return float(1000 + item % 188); };
  }
  ~Setup() { gfx::shutdown(); }
  void flush(ui::UiContext& ctx) const {
    const ui::UiDrawCommand all{8, 0, uint32_t(ctx.indices.size())};
    ui::flushUi(ctx, &all, 1, program, {}, {}, {}, gfx::TextureHandle{font.texture}, {}, {}, layout, nullptr, nullptr);
    gfx::frame();
  }
};

void screenFrame(ui::UiContext& ctx, Setup& s, NullBridge& bridge, ui::InventoryScreen& state, float px, float py) {
  ui::beginUiFrame(ctx, false, false, false, px, py, 1);
  ui::addUiQuad(ctx, 0x60000000, 0, 0, 1280, 720, 0, 0, 0, 0, ui::kLayerFlat);
  // No scrolling: the screen gets a pointer to this zero, which lives until the frame is drawn.
  float wheel = 0;
  ui::drawInventoryScreen(ctx, s.font, bridge, state, s.view, 1280, 720, 1, {&wheel, false});
  ui::drawInventoryPointer(ctx, s.font, state, s.view, 1280, 720);
}

// The pointer over the molten column (a layer tooltip every frame).
ui::UiPoint overColumn(const ui::UiContext& ctx, Setup& s, ui::InventoryScreen& state) {
  const ui::ScreenLayout l = ui::layoutInventoryScreen(ctx, s.font, s.view, state, 1280, 720);
  const ui::UiRect box = ui::gridsBounds(l.grids, l.playerGrid, 2);
  // 40 to the right of the grids' left edge and 76 above their top. The layout has to use the same
  // 1280 × 720 as screenFrame, or the point could miss the column.
  return {box.x + 40, box.y - 16 - 60};
}

void BM_SmelteryScreenBuild(benchmark::State& state) {
  Setup s(4);
  if (!s.ok) return state.SkipWithError("no font or renderer");
  NullBridge bridge;
  ui::InventoryScreen screen;
  ui::UiContext ctx;
  const ui::UiPoint p = overColumn(ctx, s, screen);
  for (auto _ : state) {
    screenFrame(ctx, s, bridge, screen, p.x, p.y);
    benchmark::DoNotOptimize(ctx.vertices.data());
  }
  state.counters["vertices"] = double(ctx.vertices.size());
}

void BM_SmelteryScreenFlush(benchmark::State& state) {
  Setup s(4);
  if (!s.ok) return state.SkipWithError("no font or renderer");
  NullBridge bridge;
  ui::InventoryScreen screen;
  ui::UiContext ctx;
  const ui::UiPoint p = overColumn(ctx, s, screen);
  for (auto _ : state) {
    // The frame is rebuilt in each iteration, so this time covers building plus flushing; the
    // difference from BM_SmelteryScreenBuild is the cost of the flush.
    screenFrame(ctx, s, bridge, screen, p.x, p.y);
    s.flush(ctx);
  }
}

void BM_SmeltingTableBuild(benchmark::State& state) {
  Setup s(5);
  if (!s.ok) return state.SkipWithError("no font or renderer");
  NullBridge bridge;
  ui::InventoryScreen screen;
  // Marks seven cells before the loop, so painting the pattern is not timed.
  for (int i : {1, 5, 9, 4, 6, 8, 10}) screen.pattern[i] = 1;  // a chestplate
  ui::UiContext ctx;
  for (auto _ : state) {
    screenFrame(ctx, s, bridge, screen, 640, 200);
    benchmark::DoNotOptimize(ctx.vertices.data());
  }
}

}  // namespace

BENCHMARK(BM_SmelteryScreenBuild)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SmelteryScreenFlush)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SmeltingTableBuild)->Unit(benchmark::kMicrosecond);
