// What the entity pass and the view model submit, on the recording renderer with the
// generated asset set: one armoured player's parts, armour and held item in the forward,
// translucent and shadow views; a figure out of view still casting; the smoothing tables
// pruned; 512 players drawn; and the view model's arm, block faces and translucent items.

#include "tests/support/build_paths.h"
#include <gtest/gtest.h>

#include <map>
#include <memory>

#include "app/client_assets.h"
#include "app/display.h"
#include "app/entity_draw.h"
#include "app/frame_begin.h"
#include "app/frame_phases.h"
#include "app/hud.h"
#include "app/item_render.h"
#include "app/render_view.h"
#include "app/screenshot.h"
#include "app/view_model.h"
#include "app/world_passes.h"
#include "gfx/recording.h"
#include "scene/block_textures.h"
#include "tests/app/recording_assets.h"

namespace {

struct Submit {
  gfx::ViewId view;
  uint16_t program;
  uint64_t state;
};

class FigureSubmits : public apptest::RecordingAssets {
 protected:
  void SetUp() override {
    RecordingAssets::SetUp();
    if (HasFatalFailure()) return;
    scene::setAssetRoot(QUARVEL_ASSET_DIR);
    app::loadClientAssets();
    gfx::setFrameTrace(true);
    snap = std::make_unique<client::FrameSnapshot>();
    app::entityDrawState() = {};
  }
  void TearDown() override {
    gfx::setFrameTrace(false);
    RecordingAssets::TearDown();
  }
  uint16_t program(int n) const { return app::clientAssets().programs[static_cast<size_t>(n)].idx; }

  // The draws of one pass, in submission order.
  std::vector<Submit> pass(double now, app::EntityDrawCounts* counts = nullptr) {
    const app::EntityDrawCounts c = app::drawEntities(*snap, frame, false, 1, app::entityDrawState(), now);
    if (counts) *counts = c;
    return submits();
  }
  static std::vector<Submit> submits() {
    gfx::frame();
    std::vector<const gfx::TracedItem*> items;
    for (const gfx::TracedItem& i : gfx::lastFrameTrace().items)
      if (i.kind == gfx::TracedItem::Draw) items.push_back(&i);
    std::sort(items.begin(), items.end(), [](auto* a, auto* b) { return a->seq < b->seq; });
    std::vector<Submit> out;
    for (const gfx::TracedItem* i : items) out.push_back({i->view, i->program, i->state});
    return out;
  }
  static std::map<gfx::ViewId, int> perView(const std::vector<Submit>& s, uint16_t prog) {
    std::map<gfx::ViewId, int> n;
    for (const Submit& x : s)
      if (x.program == prog) ++n[x.view];
    return n;
  }
  client::PlayerFigureRecord& player(int i, core::Vec3 p) {
    client::PlayerFigureRecord& r = snap->figuresKind1.records[static_cast<size_t>(i)];
    r.position = p;
    r.entityId = 100 + static_cast<uint64_t>(i);
    r.cellLight = 0xf0;
    snap->figuresKind1.count = static_cast<uint16_t>(std::max<int>(snap->figuresKind1.count, i + 1));
    return r;
  }
  // The first tool id whose descriptor draws in the hand with an outline.
  static uint16_t toolWithOutline() {
    for (uint16_t id = 256; id < 1024; ++id) {
      const app::ItemRenderInfo info = app::itemRenderInfo(id);
      if (info.valid && info.kind == app::kKindTool && info.outlineVertexBuffer.valid() && info.alpha >= 1) return id;
    }
    return 0;
  }

  std::unique_ptr<client::FrameSnapshot> snap;
  app::FigureFrame frame = [] {
    app::FigureFrame f;
    f.cull = false;
    return f;
  }();
};

TEST_F(FigureSubmits, AnArmouredPlayerDrawsPartsArmourItemAndShadowsInOrder) {
  ASSERT_TRUE(app::clientAssets().entityModels[app::kArmorModel].loaded());
  client::PlayerFigureRecord& r = player(0, {2, 65, 3});
  r.armour = {1, 11, 3, 0};  // helmet 0, chest of material 10 (translucent), leggings 2
  const uint16_t tool = toolWithOutline();
  ASSERT_NE(tool, 0);
  r.heldItem = tool;
  const std::vector<Submit> s = pass(1.0);

  std::vector<Submit> forward, blendDepth, blend, shadow[3];
  for (const Submit& x : s) {
    if (x.view == app::kViewForward) forward.push_back(x);
    else if (x.view == app::kViewItemBlendDepth) blendDepth.push_back(x);
    else if (x.view == app::kViewItemBlend) blend.push_back(x);
    else if (x.view >= app::kViewShadow0 && x.view <= app::kViewShadow2) shadow[x.view - app::kViewShadow0].push_back(x);
    else ADD_FAILURE() << "a draw in view " << x.view;
  }
  // Forward: six parts, the helmet and the two leggings, then the item and its outline.
  ASSERT_EQ(forward.size(), 11u);
  for (int i = 0; i < 6; ++i) EXPECT_EQ(forward[static_cast<size_t>(i)].program, program(15)) << i;
  for (int i = 6; i < 10; ++i) EXPECT_EQ(forward[static_cast<size_t>(i)].program, program(17)) << i;
  EXPECT_EQ(forward[10].program, program(20));
  for (int i = 0; i < 9; ++i) EXPECT_EQ(forward[static_cast<size_t>(i)].state & gfx::kStateCullMask, gfx::kStateCullCw);
  // The three chest pieces: a depth pre-pass, then blended at equal depth.
  ASSERT_EQ(blendDepth.size(), 3u);
  ASSERT_EQ(blend.size(), 3u);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(blendDepth[static_cast<size_t>(i)].program, program(18));
    EXPECT_EQ(blendDepth[static_cast<size_t>(i)].state & (gfx::kStateWriteRgb | gfx::kStateWriteZ), gfx::kStateWriteZ);
    EXPECT_EQ(blend[static_cast<size_t>(i)].program, program(18));
    EXPECT_EQ(blend[static_cast<size_t>(i)].state & gfx::kStateDepthTestMask, gfx::kStateDepthTestEqual);
    EXPECT_EQ(blend[static_cast<size_t>(i)].state & gfx::kStateBlendMask, gfx::kStateBlendAlpha);
    EXPECT_EQ(blend[static_cast<size_t>(i)].state & gfx::kStateWriteZ, 0u);
  }
  // Each cascade: the six parts and the item; no armour.
  for (const auto& v : shadow) {
    ASSERT_EQ(v.size(), 7u);
    for (const Submit& x : v) {
      EXPECT_EQ(x.program, program(28));
      EXPECT_EQ(x.state & gfx::kStateWriteRgb, 0u);
    }
  }
}

TEST_F(FigureSubmits, FiguresOutOfViewStillCastShadows) {
  player(0, {2, 65, 3}).armour = {1, 1, 1, 1};
  client::BasicFigureRecord& cow = snap->figuresKind3.records[0];
  cow.position = {5, 64, 5};
  cow.entityId = 9;
  snap->figuresKind3.count = 1;
  client::Kind5FigureRecord& boat = snap->figuresKind5.records[0];
  boat.position = {8, 63, 5};
  boat.entityId = 10;
  snap->figuresKind5.count = 1;
  // Only what lies at x >= 1000 is in view.
  frame.cull = true;
  frame.frustum.planes[0][0] = 1, frame.frustum.planes[0][3] = -1000;
  for (int i = 1; i < 6; ++i) frame.frustum.planes[i][3] = 1;
  const std::vector<Submit> s = pass(1.0);
  int forward = 0, shadows = 0;
  for (const Submit& x : s) forward += x.view == app::kViewForward, shadows += x.view >= app::kViewShadow0 && x.view <= app::kViewShadow2;
  EXPECT_EQ(forward, 0);
  EXPECT_EQ(shadows, 3 * (6 + 1 + 1));
  // In view again: everything is drawn.
  frame.cull = false;
  const std::map<gfx::ViewId, int> n = perView(pass(1.1), program(15));
  EXPECT_EQ(n.at(app::kViewForward), 6 + 1 + 1);
}

TEST_F(FigureSubmits, SmoothingStateIsPrunedWhenAnEntityLeavesAndStartsAfreshOnReturn) {
  auto cow = [&](int i, uint64_t id, float y) {
    client::BasicFigureRecord& r = snap->figuresKind3.records[static_cast<size_t>(i)];
    r.position = {float(i) * 3, y, 0};
    r.entityId = id;
    r.yaw = 30;
  };
  cow(0, 1, 64), cow(1, 2, 64);
  snap->figuresKind3.count = 2;
  player(0, {0, 64, 0});
  player(1, {3, 64, 0});
  pass(1.0);
  app::EntityDrawState& st = app::entityDrawState();
  EXPECT_EQ(st.cowHeight.size(), 2u);
  EXPECT_EQ(st.players.size(), 2u);
  // Cow 2 and the second player leave.
  snap->figuresKind3.count = 1;
  snap->figuresKind1.count = 1;
  pass(1.05);
  EXPECT_EQ(st.cowHeight.size(), 1u);
  EXPECT_EQ(st.cowYaw.size(), 1u);
  EXPECT_EQ(st.players.size(), 1u);
  EXPECT_EQ(st.cowHeight.count(1), 1u);
  // Cow 2 comes back one block higher: no easing from its old height.
  cow(1, 2, 65);
  snap->figuresKind3.count = 2;
  pass(1.1);
  EXPECT_EQ(st.cowHeight.at(2), 65.0f);
  // While cow 1 climbs one block it is eased.
  cow(0, 1, 65);
  pass(1.15);
  EXPECT_GT(st.cowHeight.at(1), 64.0f);
  EXPECT_LT(st.cowHeight.at(1), 65.0f);
}

TEST_F(FigureSubmits, AllFiveHundredTwelvePlayersAreDrawn) {
  for (int i = 0; i < 512; ++i) player(i, {float(i % 32) * 2, 64, float(i / 32) * 2});
  app::EntityDrawCounts n;
  const std::map<gfx::ViewId, int> parts = perView(pass(1.0, &n), program(15));
  EXPECT_EQ(n.players, 512u);
  EXPECT_EQ(parts.at(app::kViewForward), 512 * 6);
  EXPECT_EQ(app::entityDrawState().players.size(), 512u);
}

// The view model's draws of one frame.
class ViewModelSubmits : public FigureSubmits {
 protected:
  // Draws of the view model's two opaque programs in view 25: the whole model program,
  // and the plain one that ordinary surfaces take (the arm, tools, stone).
  int modelDraws(const std::vector<Submit>& s) const {
    return perView(s, program(17))[app::kViewViewModel] + perView(s, program(37))[app::kViewViewModel];
  }
  std::vector<Submit> drawn(client::RenderBridge& bridge, uint16_t item, bool hudHidden = false) {
    client::InventoryView& v = app::frameInventoryView();
    v = {};
    v.slotCount = 45;
    v.containerSlotCount = 9;
    v.slots[9 + 2].item = item;
    v.slots[9 + 2].count = item ? 1 : 0;
    bridge.hotbarSlot.set(2);
    client::Camera camera;
    camera.init(160, 90);
    app::drawViewModel(camera, bridge, hudHidden);
    return submits();
  }
};

TEST_F(ViewModelSubmits, TheBareArmInGameWhileAliveAndItemsOtherwise) {
  client::RenderBridge bridge;
  bridge.sessionState.set(3);
  const std::vector<Submit> arm = drawn(bridge, 0);
  EXPECT_EQ(modelDraws(arm), 1);  // the arm: one face range, no outline
  EXPECT_EQ(perView(arm, program(37))[app::kViewViewModel], 1) << "the skin is an ordinary surface";
  bridge.dead.set(1);
  EXPECT_TRUE(drawn(bridge, 0).empty());
  // Dead with a tool in the slot: the tool and its outline are still drawn.
  const uint16_t tool = toolWithOutline();
  const std::vector<Submit> t = drawn(bridge, tool);
  EXPECT_EQ(modelDraws(t), 1);
  EXPECT_EQ(perView(t, program(20))[app::kViewViewModel], 1);
  bridge.dead.set(0);
  bridge.sessionState.set(2);
  EXPECT_TRUE(drawn(bridge, 0).empty());  // outside the game: never the arm
}

TEST_F(ViewModelSubmits, BlocksDrawByFaceAndTranslucentItemsThroughTheBlendViews) {
  client::RenderBridge bridge;
  bridge.sessionState.set(3);
  const std::vector<Submit> stone = drawn(bridge, 1);
  EXPECT_EQ(modelDraws(stone), 6);
  EXPECT_EQ(perView(stone, program(20)).size(), 0u);
  // Cloudboots (392): alpha 0.8, through views 18 and 19 only.
  const std::vector<Submit> boots = drawn(bridge, 392);
  if (!app::itemRenderInfo(392).valid) GTEST_SKIP() << "no mesh for item 392";
  ASSERT_FALSE(boots.empty());
  for (const Submit& x : boots) {
    EXPECT_TRUE(x.view == app::kViewViewModelBlendDepth || x.view == app::kViewViewModelBlend) << x.view;
    EXPECT_EQ(x.program, program(18));
  }
}

TEST_F(ViewModelSubmits, WithTheHudHiddenNothingIsDrawnButTheSwingRuns) {
  client::RenderBridge bridge;
  bridge.sessionState.set(3);
  app::viewModelSwing() = {};
  bridge.swingCounter.set(1);
  EXPECT_TRUE(drawn(bridge, 0, true).empty());
  EXPECT_EQ(app::viewModelSwing().active, 1);
  EXPECT_EQ(app::viewModelSwing().lastCount, 1u);
}

}  // namespace
