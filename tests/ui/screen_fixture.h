#pragma once
// What the game screens' tests share: a ScreenBridge that records every request, a
// scripted frame (pointer, buttons, shift) and a small inventory view.

#include <array>
#include <string>
#include <vector>

#include "ui/inventory_screen.h"
#include "ui/screen_bridge.h"
#include "ui_fixture.h"

namespace uitest {

class RecordingScreenBridge : public ui::ScreenBridge {
 public:
  struct Click {
    uint16_t slot;
    uint8_t action, argument;
    bool operator==(const Click&) const = default;
  };
  struct Cast {
    std::array<uint8_t, 16> pattern;
    uint8_t flag;
  };
  struct Sign {
    int32_t x, y, z;
    ui::SignText text;
  };
  std::vector<Click> clicks;
  std::vector<std::vector<uint16_t>> drags;
  std::vector<Cast> casts;
  std::vector<int32_t> picks;
  std::vector<std::string> logLines;
  std::vector<Sign> signs;
  bool chatOpen = false, signOpen = false;
  int released = 0, captured = 0;

  void pushSlotClick(uint16_t slot, uint8_t action, uint8_t argument) override {
    clicks.push_back({slot, action, argument});
  }
  void postSlotDrag(const uint16_t* slots, int n) override { drags.emplace_back(slots, slots + n); }
  void postSmelteryRequest(const uint8_t pattern[16], uint8_t flag) override {
    Cast c{};
    std::copy(pattern, pattern + 16, c.pattern.begin());
    c.flag = flag;
    casts.push_back(c);
  }
  void pickMoltenLayer(int32_t layer) override { picks.push_back(layer); }
  void pushChatLogLine(const char* text) override { logLines.emplace_back(text); }
  void postSignEdit(int32_t x, int32_t y, int32_t z, const ui::SignText& text) override {
    signs.push_back({x, y, z, text});
  }
  void setChatInputOpen(bool open) override { chatOpen = open; }
  void setSignEditorOpen(bool open) override { signOpen = open; }
  void releasePointer() override { ++released; }
  void capturePointer() override { ++captured; }
};

// An inventory view of kind and container slot count, with plain display values: every
// slot holding an item shows icon 1 and its count.
struct ViewFixture {
  std::array<world::ItemSlot, ui::kMaxSlots> slots{};
  std::array<float, ui::kMaxSlots> icons{};
  std::array<uint16_t, ui::kMaxSlots> counts{};
  ui::ContainerView view;
  ViewFixture(uint8_t kind, uint16_t containerSlots, uint16_t total = 0) {
    view.kind = kind;
    view.containerSlots = containerSlots;
    view.slotCount = total != 0 ? total : uint16_t(containerSlots + 36 + (kind == 0 ? 4 : 0));
    view.slots = slots.data();
    refresh();
  }
  void set(int k, uint16_t item, uint16_t count, uint16_t wear = 0) {
    slots[k] = {item, count, wear};
    refresh();
  }
  void carry(uint16_t item, uint16_t count) {
    view.carried = {item, count, 0};
    view.carriedIcon = item != 0 ? 1.0f : -1.0f;
  }
  void refresh() {
    for (int k = 0; k < ui::kMaxSlots; ++k) {
      icons[k] = slots[k].item != 0 ? 1.0f : -1.0f;
      counts[k] = slots[k].count;
    }
    view.display.icons = icons.data();
    view.display.counts = counts.data();
  }
};

constexpr float kScreenW = 800, kScreenH = 600;

// One scripted frame of the inventory screen: the pointer at (x, y) with the buttons.
struct ScreenDriver {
  ui::UiContext ctx;
  ui::UiFont font = monoFont();
  RecordingScreenBridge bridge;
  ui::InventoryScreen state;
  float wheel = 0;
  bool fractional = false;
  void frame(ViewFixture& f, float x, float y, bool left, bool right = false, bool shift = false, float now = 1) {
    ui::beginUiFrame(ctx, left, right, shift, x, y, 1.0f);
    ui::drawInventoryScreen(ctx, font, bridge, state, f.view, kScreenW, kScreenH, now, {&wheel, fractional});
    ui::drawInventoryPointer(ctx, font, state, f.view, kScreenW, kScreenH);
  }
  // Centre of slot k's cell in this frame's layout.
  ui::UiPoint slotCentre(ViewFixture& f, int k) {
    const ui::ScreenLayout l = ui::layoutInventoryScreen(ctx, font, f.view, state, kScreenW, kScreenH);
    for (int g = 0; g < l.count; ++g) {
      const ui::SlotGridLayout& grid = l.grids[g];
      const int j = k - grid.firstSlot;
      if (j < 0 || j >= grid.slotCount) continue;
      const ui::UiPoint p = ui::gridCellOrigin(grid, j);
      return {p.x + grid.cellSize / 2, p.y + grid.cellSize / 2};
    }
    return {-100, -100};
  }
  // A press and release on slot k at time now.
  void click(ViewFixture& f, int k, float now, bool shift = false) {
    const ui::UiPoint p = slotCentre(f, k);
    frame(f, p.x, p.y, true, false, shift, now);
    frame(f, p.x, p.y, false, false, shift, now);
  }
};

}  // namespace uitest
