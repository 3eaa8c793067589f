// The inventory screen drawn by the real UI program on Mesa's software rasteriser, against
// a reference image kept in the tree, within a tolerance. With QUARVEL_UPDATE_REFERENCES=1
// the test writes the reference anew (look at it before committing it). Every run leaves
// the picture it drew as inventory_screen_actual.png in the working directory.

#include "tests/support/build_paths.h"
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "gfx/gfx.h"
#include "gfx/shader_table.h"
#include "screen_fixture.h"
#include "tests/gfx/gl_fixture.h"
#include "ui_canvas.h"
#include "ui/inventory_screen.h"

namespace {

constexpr uint16_t kW = 480, kH = 420;
const std::string kReference = std::string(QUARVEL_SOURCE_DIR) + "/tests/ui/reference/inventory_screen.png";

using InventoryPixels = gfxtest::GlTestOf<kW, kH>;

// Rows top first.
std::vector<uint8_t> drawInventory() {
  uitest::UiCanvas canvas(kW, kH);
  const ui::UiFont& font = canvas.font;

  // The player's own screen: stacks with counts, two worn tools, a worn helmet and the
  // other three armour slots empty, the pointer over a stack (tooltip).
  uitest::ViewFixture f(0, 5);
  f.set(0, 5, 3);
  f.set(5 + 0, 1, 64);
  f.set(5 + 1, 257, 1, 30);
  f.set(5 + 2, 4, 12);
  f.set(5 + 20, 12, 100);
  f.set(5 + 30, 258, 1, 200);
  f.set(5 + 36, 350, 1);
  std::array<float, ui::kMaxSlots> wears;
  wears.fill(-1);
  wears[6] = 0.75f;
  wears[35] = 0.1f;
  f.view.display.wears = wears.data();
  f.view.display.icons = nullptr;  // no icon textures here: flat slots with their numbers
  uitest::RecordingScreenBridge bridge;
  ui::InventoryScreen state;
  ui::UiContext ctx;
  const ui::ScreenLayout lay = ui::layoutInventoryScreen(ctx, font, f.view, state, kW, kH);
  const ui::UiPoint cell = ui::gridCellOrigin(lay.grids[lay.playerGrid + 1], 2);
  const ui::UiPoint over{cell.x + 30, cell.y + 10};
  ui::beginUiFrame(ctx, false, false, false, over.x, over.y, 1.0f);
  ui::addUiQuad(ctx, 0xff302418, 0, 0, kW, kH, 0, 0, 0, 0, ui::kLayerFlat);
  ui::addUiQuad(ctx, 0x60000000, 0, 0, kW, kH, 0, 0, 0, 0, ui::kLayerFlat);
  ui::drawInventoryScreen(ctx, font, bridge, state, f.view, kW, kH, 1, {});
  ui::drawInventoryPointer(ctx, font, state, f.view, kW, kH);

  return canvas.read(ctx);
}

TEST_F(InventoryPixels, InventoryScreenMatchesTheReferenceImage) {
  const std::vector<uint8_t> image = drawInventory();
  ASSERT_EQ(image.size(), size_t(kW) * kH * 4);
  testsupport::writeRgbaPng("inventory_screen_actual.png", kW, kH, image);
  if (testsupport::updatingReference(kReference, kW, kH, image)) GTEST_SKIP() << "reference written to " << kReference;
  EXPECT_TRUE(testsupport::matchesReference(image, kW, kH, kReference, uitest::kUiReferenceLimits));
}

}  // namespace
