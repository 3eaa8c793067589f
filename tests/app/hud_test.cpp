// The interface composition against a recording UI context: which parts a frame holds in
// each session and menu state, the draw commands it hands over, the click guard, and the
// slot display values.

#include <gtest/gtest.h>

#include <algorithm>

#include "app/camera_motion.h"
#include "app/hud.h"
#include "app/main_loop.h"
#include "app/item_render.h"
#include "app/slot_arrays.h"
#include "tests/app/fake_font.h"
#include "ui/inventory_screen.h"

namespace {

constexpr uint32_t kDimming = 0x60000000, kWaterTint = 0x738c4d0d;

class Hud : public ::testing::Test {
 protected:
  ui::UiContext ctx;
  ui::UiFont font = apptest::fakeFont();
  client::RenderBridge bridge;
  app::HudInput in;
  void SetUp() override {
    app::hudState() = app::HudState{};
    app::resetMainLoopState();
    in.session = 3;
    in.uiScale = 2;
    in.windowW = 1280;
    in.windowH = 720;
    in.seconds = 10;
    in.showVersion = false;
    app::slotIconSource().textureLayer = [](uint16_t id) { return id == 5 ? kMarkerLayer : 1.0f; };
    world::ItemSlot slots[40] = {};
    slots[0] = {5, 1, 0};
    bridge.postInventoryView(slots, 40, 0, 0, {}, client::MachineryView{});
  }
  void TearDown() override {
    ui::inventoryScreen() = ui::InventoryScreen{};
    app::slotIconSource().textureLayer = &app::itemTextureLayer;
  }
  app::HudResult frame() {
    in.seconds += 0.016;
    return app::composeHud(ctx, font, bridge, in);
  }
  // Full-screen quads of one colour.
  int quadsColoured(uint32_t colour) const {
    int n = 0;
    for (size_t i = 0; i + 3 < ctx.vertices.size(); ++i) {
      bool all = true;
      float maxX = 0, maxY = 0;
      for (size_t k = 0; k < 4; ++k) {
        all = all && ctx.vertices[i + k].colour == colour;
        maxX = std::max(maxX, ctx.vertices[i + k].x);
        maxY = std::max(maxY, ctx.vertices[i + k].y);
      }
      if (all && ctx.vertices[i].x == 0 && ctx.vertices[i].y == 0 && maxX == 1280 && maxY == 720) {
        ++n;
        i += 3;
      }
    }
    return n;
  }
  // Vertices within a band of window pixel rows.
  int verticesBetween(float y0, float y1) const {
    return int(std::count_if(ctx.vertices.begin(), ctx.vertices.end(),
                             [&](const ui::UiVertex& v) { return v.y >= y0 && v.y < y1; }));
  }
  // The hotbar's first slot holds an item whose icon layer nothing else uses.
  int hotbarVertices() const {
    return int(std::count_if(ctx.vertices.begin(), ctx.vertices.end(),
                             [](const ui::UiVertex& v) { return v.layer == kMarkerLayer; }));
  }
  // The frame-rate line at (20, 20).
  int statusGlyphs() const {
    return int(std::count_if(ctx.vertices.begin(), ctx.vertices.end(), [](const ui::UiVertex& v) {
      return v.layer == ui::kLayerGlyph && v.x >= 40 && v.x < 60 && v.y >= 20 && v.y < 80;
    }));
  }
  static constexpr float kMarkerLayer = 333;
};

TEST_F(Hud, InPlayOneCommandWithCrosshairHotbarAndStatus) {
  const app::HudResult r = frame();
  EXPECT_TRUE(r.crosshair);
  EXPECT_FALSE(r.earlyHotbar);
  EXPECT_FALSE(r.frosted);
  ASSERT_EQ(r.commandCount, 1u);
  EXPECT_EQ(r.commands[0].view, 8);
  EXPECT_EQ(r.commands[0].first, 0u);
  EXPECT_EQ(r.commands[0].count, ctx.indices.size());
  EXPECT_GT(hotbarVertices(), 0);
  EXPECT_GT(statusGlyphs(), 0);
  EXPECT_EQ(quadsColoured(kDimming), 0);
}

// The frame-rate line with and without the time readout, and " (local)" only while the
// bridge says the time of day is the client's own (glyphs of the fake font; spaces
// have no quad).
TEST_F(Hud, TimeReadoutMarksALocalClock) {
  struct Case {
    bool timeDisplay, localTime;
    int glyphs;  // "0 fps" 4, "0 fps   time 210.0" 13, then "(local)" 7 more
  } const cases[] = {{false, false, 4}, {false, true, 4}, {true, false, 13}, {true, true, 20}};
  for (const Case& c : cases) {
    ctx = ui::UiContext{};
    in.timeDisplay = c.timeDisplay;
    in.localTime = c.localTime;
    in.timeOfDay = 210;
    frame();
    const int glyphs = int(std::count_if(ctx.vertices.begin(), ctx.vertices.end(), [](const ui::UiVertex& v) {
                         return v.layer == ui::kLayerGlyph && v.y >= 20 && v.y < 80;
                       })) / 4;
    EXPECT_EQ(glyphs, c.glyphs) << c.timeDisplay << c.localTime;
  }
}

TEST_F(Hud, NoCrosshairUnderAnyScreen) {
  struct Case {
    const char* screen;
    bool app::HudInput::*flag;
  } cases[] = {{"inventory", &app::HudInput::inventoryOpen},
               {"pause menu", &app::HudInput::pauseOpen},
               {"sign editor", &app::HudInput::signEditorOpen},
               {"death screen", &app::HudInput::dead}};
  for (const Case& c : cases) {
    in.*c.flag = true;
    EXPECT_FALSE(frame().crosshair) << c.screen;
    EXPECT_FALSE(app::crosshairShown(in)) << c.screen;
    in.*c.flag = false;
    EXPECT_TRUE(frame().crosshair) << "after the " << c.screen;
  }
  in.chatOpen = true;  // the chat line covers no aim
  EXPECT_TRUE(frame().crosshair);
}

TEST_F(Hud, HiddenHudKeepsOnlyScreensTintsAndOpenChat) {
  in.hudHidden = true;
  in.showVersion = true;
  bridge.eyeInWater.set(1);
  app::addChatLine(app::mainLoopState().chat, "hello", -1);
  app::HudResult r = frame();
  EXPECT_FALSE(r.crosshair);
  EXPECT_EQ(hotbarVertices(), 0);
  EXPECT_EQ(statusGlyphs(), 0);
  // Only the tint is left: the chat history and the version line are hidden too.
  EXPECT_EQ(quadsColoured(kWaterTint), 1);
  EXPECT_EQ(ctx.vertices.size(), 4u);
  in.chatOpen = true;
  r = frame();
  EXPECT_GT(ctx.vertices.size(), 4u);
  EXPECT_EQ(statusGlyphs(), 0);
}

TEST_F(Hud, MenuPutsTintsAndEarlyHotbarOnTheSceneView) {
  in.pauseOpen = true;
  bridge.pauseMenuOpen.set(1);
  bridge.eyeInWater.set(1);
  const app::HudResult r = frame();
  EXPECT_EQ(r.menuMode, 1);
  EXPECT_TRUE(r.earlyHotbar);
  EXPECT_TRUE(r.frosted);
  EXPECT_FALSE(r.crosshair);  // a menu is no place to aim
  ASSERT_EQ(r.commandCount, 3u);
  EXPECT_EQ(r.commands[0].view, 8);
  EXPECT_EQ(r.commands[1].view, 14);
  EXPECT_EQ(r.commands[2].view, 8);
  EXPECT_EQ(r.commands[0].first, 0u);
  EXPECT_EQ(r.commands[1].first, r.commands[0].count);
  EXPECT_EQ(r.commands[2].first, r.commands[1].first + r.commands[1].count);
  EXPECT_EQ(r.commands[2].first + r.commands[2].count, ctx.indices.size());
  // The scene part is the tint's quad followed by the hotbar; the dimming comes after.
  const uint32_t sceneFirstVertex = ctx.indices[r.commands[1].first];
  EXPECT_EQ(ctx.vertices[sceneFirstVertex].colour, kWaterTint);
  EXPECT_GT(r.commands[1].count, 6u);
  EXPECT_EQ(quadsColoured(kDimming), 1);
  const uint32_t lateFirstVertex = ctx.indices[r.commands[2].first];
  EXPECT_EQ(ctx.vertices[lateFirstVertex].colour, kDimming);
}

TEST_F(Hud, InventoryOverPauseMenuIsDrawnUnderOneDimming) {
  in.inventoryOpen = in.pauseOpen = true;
  world::ItemSlot slots[46] = {};
  slots[0] = {1, 5, 0};
  slots[10] = {5, 1, 0};
  bridge.postInventoryView(slots, 46, 10, 2, {}, client::MachineryView{});
  // Point at container slot 0 of the 9 x 2 storage grid.
  ui::ContainerView probe;
  client::InventoryView v;
  bridge.takeInventoryView(v);
  probe.slotCount = v.slotCount;
  probe.containerSlots = v.containerSlotCount;
  probe.kind = v.windowKind;
  probe.slots = v.slots.data();
  ui::InventoryScreen scratch;
  const ui::ScreenLayout layout = ui::layoutInventoryScreen(ctx, font, probe, scratch, 640, 360);
  ASSERT_GE(layout.count, 1);
  EXPECT_EQ(layout.grids[0].columns, 9);
  EXPECT_EQ(layout.grids[0].rows, 2);
  const ui::UiPoint cell = ui::gridCellOrigin(layout.grids[0], 0);
  in.pointerX = cell.x + 20;
  in.pointerY = cell.y + 20;
  const app::HudResult r = frame();
  EXPECT_EQ(quadsColoured(kDimming), 1);
  EXPECT_EQ(app::hudState().hoveredSlot, 0);
  EXPECT_EQ(app::mainLoopState().hoveredSlot, 0);
  EXPECT_TRUE(r.earlyHotbar);
  // Closing the inventory: nothing is hovered any more.
  in.inventoryOpen = false;
  frame();
  EXPECT_EQ(app::mainLoopState().hoveredSlot, -1);
}

TEST_F(Hud, CapturePendingWithAMenuDrawsNoHotbarAndNoFrost) {
  in.pauseOpen = true;
  in.capturePending = true;
  const app::HudResult r = frame();
  EXPECT_EQ(r.menuMode, 0);
  EXPECT_FALSE(r.earlyHotbar);
  EXPECT_FALSE(r.frosted);
  EXPECT_EQ(r.commandCount, 1u);
  EXPECT_EQ(hotbarVertices(), 0);
}

TEST_F(Hud, VersionLineOnLoginAndUnlessTheHudIsHidden) {
  EXPECT_EQ(app::versionLine(), "Quarvel 0.1.4");
  in.showVersion = true;
  // Its glyphs end 10 units from the right edge, at y 10.
  auto versionGlyphs = [&] {
    return int(std::count_if(ctx.vertices.begin(), ctx.vertices.end(), [](const ui::UiVertex& v) {
      return v.layer == ui::kLayerGlyph && v.x > 1000 && v.y < 60;
    }));
  };
  in.session = 0;
  frame();
  EXPECT_GT(versionGlyphs(), 0);
  in.session = 3;
  frame();
  EXPECT_GT(versionGlyphs(), 0);
  in.hudHidden = true;
  frame();
  EXPECT_EQ(versionGlyphs(), 0);
  in.showVersion = false;
  in.hudHidden = false;
  frame();
  EXPECT_EQ(versionGlyphs(), 0);
}

TEST_F(Hud, PlayerListNeedsTabAndAClosedChat) {
  const char names[2][31] = {"Ann", "Bob"};
  bridge.postPlayerList(names, 2, 2);
  frame();
  const size_t without = ctx.vertices.size();
  in.tabDown = true;
  frame();
  const size_t with = ctx.vertices.size();
  EXPECT_GT(with, without);
  in.chatOpen = true;
  frame();
  in.chatOpen = false;
  in.tabDown = false;
  const size_t typing = ctx.vertices.size();
  // Typing shows the input line but no list: fewer vertices than the list's frame plus the line.
  EXPECT_LT(typing, with + (with - without));
}

TEST_F(Hud, ClickGuardSwallowsClicksUntilTheButtonsAreUp) {
  frame();
  bridge.uiClickGuard.set(0.05f);
  in.left = true;
  frame();
  EXPECT_EQ(ctx.leftDown, 0);
  EXPECT_LT(bridge.uiClickGuard.get(), 0.05f);
  for (int i = 0; i < 6; ++i) frame();  // the guard runs out with the button still held
  EXPECT_EQ(bridge.uiClickGuard.get(), 0.0f);
  EXPECT_EQ(ctx.leftDown, 0);
  in.left = false;
  frame();
  in.left = true;
  frame();
  EXPECT_EQ(ctx.leftDown, 1);
}

TEST_F(Hud, NameTagsUseTheWindowSurfaceNotTheRenderSize) {
  // A 1280 x 720 window at UI scale 2 whose scene is drawn at half size: the frame's
  // surface is 640 x 360 units all the same, and a player straight ahead has a centred tag.
  float view[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
  float proj[16];
  app::perspective(proj, 90, 1280.0f / 720, false);
  client::PlayerFigureRecord p;
  p.position = {0, -2.25f, -5};
  std::snprintf(p.name, sizeof(p.name), "Ann");
  const app::ChunkCopyStore none;
  in.view = view;
  in.proj = proj;
  in.chunks = &none;
  in.players = &p;
  in.playerCount = 1;
  frame();
  // The tag's box is the first quad of the frame.
  ASSERT_GE(ctx.vertices.size(), 4u);
  EXPECT_EQ(ctx.vertices[0].colour >> 24, 128u);
  EXPECT_NEAR((ctx.vertices[0].x + ctx.vertices[1].x) / 2, 640, 0.01f);
  EXPECT_NEAR(ctx.vertices[0].y, (180 - 2) * 2, 0.01f);
  // No tags while a menu is open.
  in.pauseOpen = true;
  frame();
  EXPECT_NE(ctx.vertices[0].colour >> 24, 128u);
}

TEST(SlotArrays, LayerAlphaAndWearRules) {
  app::SlotIconSource src;
  src.textureLayer = [](uint16_t id) { return float(id) + 1; };
  struct Case {
    world::ItemSlot slot;
    float layer, alpha;
  } cases[] = {{{290, 1, 0}, 124, 1}, {{296, 1, 0}, 132, 1}, {{421, 1, 0}, 311, 1},
               {{198, 1, 0}, 199, 0.65f}, {{392, 1, 0}, 393, 0.8f}, {{249, 1, 0}, 250, 0.98f}};
  for (const Case& c : cases) {
    const app::SlotIcon d = app::slotDisplay(c.slot, src);
    EXPECT_FLOAT_EQ(d.layer, c.layer) << c.slot.item;
    EXPECT_FLOAT_EQ(d.alpha, c.alpha) << c.slot.item;
  }
  // Baked icons take over for ids in the icon list.
  src.iconsDone = true;
  src.iconIndex = [](uint16_t id) { return id == 290 ? 7 : -1; };
  EXPECT_FLOAT_EQ(app::slotLayerCode(290, src), 1007);
  EXPECT_FLOAT_EQ(app::slotLayerCode(296, src), 132);
  EXPECT_FLOAT_EQ(app::slotLayerCode(0, src), -1);
  // Wear: Cloudboots wear out at 240; unworn or empty slots show no bar.
  EXPECT_FLOAT_EQ(app::slotDisplay({392, 1, 60}, src).wear, 0.75f);
  EXPECT_FLOAT_EQ(app::slotDisplay({392, 1, 300}, src).wear, 0.0f);
  EXPECT_FLOAT_EQ(app::slotDisplay({392, 1, 0}, src).wear, -1);
  EXPECT_FLOAT_EQ(app::slotDisplay({392, 0, 60}, src).wear, -1);
}

TEST(SlotArrays, EntriesBeyondTheViewAreEmpty) {
  client::InventoryView v;
  v.slotCount = 3;
  v.slots[0] = {296, 4, 0};
  v.slots[5] = {296, 4, 0};  // beyond the count: ignored
  v.held = {290, 2, 0};
  static app::SlotArrays a;
  app::buildSlotArrays(v, app::SlotIconSource{}, a);
  EXPECT_FLOAT_EQ(a.layers[0], 132);
  EXPECT_FLOAT_EQ(a.layers[1], -1);  // empty, inside the count
  EXPECT_EQ(a.counts[0], 4);
  EXPECT_FLOAT_EQ(a.layers[5], -1);
  EXPECT_EQ(a.counts[5], 0);
  EXPECT_FLOAT_EQ(a.alphas[5], 1);
  EXPECT_FLOAT_EQ(a.wears[5], -1);
  EXPECT_FLOAT_EQ(a.layers[1335], -1);
  EXPECT_FLOAT_EQ(a.carried.layer, 124);
  EXPECT_EQ(a.carried.count, 2);
}

}  // namespace
