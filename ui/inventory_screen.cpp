// Sections: state; layout; drag distribution; gestures; armour outlines; the screen;
// the pointer layer.

#include "ui/inventory_screen.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "ui/smeltery_screen.h"
#include "ui/ui_shapes.h"
#include "world/display_name.h"
#include "world/item_table.h"
#include "world/melt.h"

namespace ui {

// State.

InventoryScreen& inventoryScreen() {
  // One instance lives for the whole run, so the page row and the last click carry over between
  // frames.
  static InventoryScreen s;
  return s;
}

// Only the hover is dropped; without this the pointer layer could still show a tooltip for the
// slot last pointed at.
void inventoryScreenClosed(InventoryScreen& state) { state.hoveredSlot = -1; }

namespace {

// True only in the frame where the button goes down, so holding it does not repeat the action.
bool leftPressedNow(const UiContext& ctx) { return ctx.leftDown && !ctx.leftWasDown; }
bool rightPressedNow(const UiContext& ctx) { return ctx.rightDown && !ctx.rightWasDown; }

SlotGridLayout grid(float x, float y, int columns, int rows, int32_t first, int32_t count, float cut = 2,
                    uint8_t everyCell = 0) {
  SlotGridLayout g;
  g.x = x;
  g.y = y;
  g.columns = columns;
  g.rows = rows;
  g.cellSize = 40;
  g.gap = 4;
  g.cornerCut = cut;
  g.chamferEveryCell = everyCell;
  g.cornerMask = 15;
  g.firstSlot = first;
  g.slotCount = count;
  return g;
}

// The crafting result slot, -1 for screens without one.
int32_t craftingResult(const ContainerView& v) {
  if (v.containerSlots == 0) return -1;
  if (v.kind == 0) return 4;
  if (v.kind == 1) return 16;
  return -1;
}

// An index outside the view, including the -1 used for no slot, yields a default slot, so callers
// need no range check of their own.
world::ItemSlot slotAt(const ContainerView& v, int32_t k) {
  if (k < 0 || k >= v.slotCount || v.slots == nullptr) return {};
  return v.slots[k];
}

// The right and bottom edges are excluded, so a point on a shared edge belongs to one rectangle
// only.
bool inside(const UiRect& r, float x, float y) { return r.x <= x && x < r.x + r.w && r.y <= y && y < r.y + r.h; }

}  // namespace

// The first grid seeds the box. Starting from zeros would wrongly pull the origin into a box whose
// grids all lie away from it. A count of 0 gives an empty rectangle at the origin.
UiRect gridsBounds(const SlotGridLayout* grids, int first, int count) {
  float x0 = 0, y0 = 0, x1 = 0, y1 = 0;
  bool any = false;
  for (int i = first; i < first + count; ++i) {
    const SlotGridLayout& g = grids[i];
    const float gx1 = g.x + gridPanelWidth(g), gy1 = g.y + gridPanelHeight(g);
    if (!any) {
      x0 = g.x;
      y0 = g.y;
      x1 = gx1;
      y1 = gy1;
      any = true;
    } else {
      x0 = std::min(x0, g.x);
      y0 = std::min(y0, g.y);
      x1 = std::max(x1, gx1);
      y1 = std::max(y1, gy1);
    }
  }
  return {x0, y0, x1 - x0, y1 - y0};
}

// Layout.

ScreenLayout layoutInventoryScreen(const UiContext& ctx, const UiFont& font, const ContainerView& v,
                                   InventoryScreen& state, float W, float H) {
  ScreenLayout out;
  const int32_t C = v.containerSlots;
  SlotGridLayout* g = out.grids;
  int& n = out.count;
  if (C > 0) {
    switch (v.kind) {
      case 0:
        // Positions here are relative and are centred later. Slots 0 to 3 are the inputs and slot
        // 4 is the result, as craftingResult expects. The armour column must stay third, because
        // drawInventoryScreen finds it as g[2]; its slots C + 36 to C + 39 follow the 36 player
        // slots.
        g[n++] = grid(122, 44, 2, 2, 0, 4, 6, 1);
        g[n++] = grid(238, 66, 1, 1, 4, 1, 6, 1);
        g[n++] = grid(0, 0, 1, 4, C + 36, 4);
        break;
      case 1:
        g[n++] = grid(78, 0, 4, 4, 0, 16, 6, 1);
        g[n++] = grid(282, 66, 1, 1, 16, 1, 6, 1);
        break;
      case 2:
        // The row count rounds up: 30 slots give four rows, the last with three cells.
        g[n++] = grid(0, 0, 9, (C + 8) / 9, 0, C);
        break;
      case 3:
        // Input, fuel and output must keep this order, since the progress and fuel bars read them
        // as g[0], g[1] and g[2].
        g[n++] = grid(136, 0, 1, 1, 0, 1);
        g[n++] = grid(136, 56, 1, 1, 1, 1);
        g[n++] = grid(216, 28, 1, 1, 2, 1);
        break;
      default:
        break;
    }
  }
  out.containerGrids = n;
  float playerY = 0;
  if (n > 0) {
    const UiRect box = gridsBounds(g, 0, n);
    playerY = box.h + 16;
  }
  // Later code takes the two grids starting at this index as the player's, for the bounds and for
  // placing the side panels.
  out.playerGrid = n;
  n += layoutInventoryGrids(g + n, C, v.hotbarSlot, 0, playerY, 40, 4);

  // The smeltery's melting grid, paged by rows.
  const bool smeltery = v.kind == 4 && C > 0;
  if (smeltery) {
    // The melting grid never shows more cells than the container has slots, even when the interior
    // volume is larger.
    const int32_t cells = int32_t(v.interior[0]) * v.interior[1] * v.interior[2];
    const int32_t N = std::min<int32_t>(cells, C);
    out.meltSlots = std::max(N, 0);
    if (N > 0) {
      // With N = 20 there are nine columns and three rows, all visible. With N = 50 there are six
      // rows, four of them visible, so the page row may run from 0 to 2.
      out.meltColumns = std::min(N, 9);
      out.meltRows = (N + out.meltColumns - 1) / out.meltColumns;
      out.meltVisible = std::min(out.meltRows, 4);
      const int32_t highest = out.meltRows >= 5 ? out.meltRows - out.meltVisible : 0;
      // The row is kept from earlier frames, so it is clamped again in case the grid now has fewer
      // rows.
      state.pageRow = std::clamp(state.pageRow, 0, highest);
      out.meltGrid = n;
      n += layoutContainerGrid(g, out.playerGrid, 2, N, state.pageRow, 40, 4, nullptr);
    } else {
      state.pageRow = 0;
    }
  } else {
    state.pageRow = 0;
  }

  // T is the room kept above the grids for a side panel: a title line plus 4, the panel height of
  // 120 or 180, and a gap of 16. These numbers must agree with where drawInventoryScreen puts the
  // panel.
  const float L4 = lineHeight(ctx, font, 1) + 4;
  float T = 0;
  if (v.kind == 4 && C > 0) T = L4 + 120 + 16;
  if (v.kind == 5 && C > 0) T = L4 + 180 + 16;
  const UiRect all = gridsBounds(g, 0, n);
  // Horizontally a fixed width of 400 is centred, so a melting grid beside the player grids does
  // not move them. Vertically the panel and grids are centred as one block: with H = 720, T = 160
  // and grids 200 high, dy is 340 and the block runs from 180 to 540.
  const float dx = (W - 400) * 0.5f, dy = (H + T - all.h) * 0.5f;
  for (int i = 0; i < n; ++i) {
    g[i].x += dx;
    g[i].y += dy;
  }
  if (out.meltGrid >= 0) {
    const SlotGridLayout& m = g[out.meltGrid];
    // A melting grid running past the right margin moves everything left, but only until the space
    // 82 units left of the player grids reaches x = 16. An overflow of 50 with gaugeLeft at 40
    // therefore shifts by 24.
    const float overflow = m.x + gridPanelWidth(m) + 8 - (W - 16);
    if (overflow > 0) {
      const float gaugeLeft = gridsBounds(g, out.playerGrid, 2).x - 82;
      const float shift = std::min(overflow, std::max(0.0f, gaugeLeft - 16));
      for (int i = 0; i < n; ++i) g[i].x -= shift;
    }
  }
  return out;
}

// Drag distribution.

namespace {

struct DragPlan {
  bool active = false;  // a stack is carried and the drag crossed two slots or more
  bool valid = false;   // enough items for every eligible slot
  uint16_t slots[255] = {};
  uint16_t added[255] = {};
  int n = 0;
  uint32_t remaining = 0;
};

// A limit of 0 marks a slot that cannot take the item. Container slots of kind 4 hold a single
// item, and only one that melts into a metal; other slots use the item's stack size.
uint16_t slotLimit(const ContainerView& v, int32_t k, uint16_t item) {
  const uint16_t stack = world::maxStack(item);
  if (k < v.containerSlots && v.kind == 4) return world::meltValue(item).metal != world::kMetalNone ? 1 : 0;
  return stack;
}

// Works in two passes: it first gathers the slots that can accept the carried item, then gives
// each an equal share. Ten items over three empty slots put 3 in each and leave 1 carried. If one
// slot has room for only 1, the other two still get 3 and 3 stay carried, because the surplus is
// not shared out again.
DragPlan planDrag(const UiContext& ctx, const ContainerView& v) {
  DragPlan p;
  p.remaining = v.carried.count;
  if (v.carried.item == 0 || v.carried.count == 0 || ctx.leftDragCount < 2) return p;
  p.active = true;
  const int32_t result = craftingResult(v);
  uint16_t limits[255] = {};
  for (int i = 0; i < ctx.leftDragCount && p.n < 255; ++i) {
    const int32_t k = ctx.leftDragSlots[i];
    // The result slot and anything from C + 36 on, such as the armour column, take no part in a
    // drag.
    if (k < 0 || k >= v.slotCount || k >= int32_t(v.containerSlots) + 36 || k == result) continue;
    const uint16_t limit = slotLimit(v, k, v.carried.item);
    if (limit == 0) continue;
    const world::ItemSlot s = slotAt(v, k);
    const bool empty = s.item == 0 || s.count == 0;
    if (!empty && (s.item != v.carried.item || s.count >= limit)) continue;
    // The limit is stored before p.n advances, so limits, slots and added all share one index.
    limits[p.n] = limit;
    p.slots[p.n++] = uint16_t(k);
  }
  // With fewer items than slots the share would be 0. The plan then stays active but not valid,
  // which still suppresses the click on release.
  if (p.n == 0 || v.carried.count < uint32_t(p.n)) return p;
  p.valid = true;
  const uint32_t share = v.carried.count / uint32_t(p.n);
  for (int i = 0; i < p.n; ++i) {
    const world::ItemSlot s = slotAt(v, p.slots[i]);
    const uint32_t have = s.item == 0 ? 0 : s.count;
    // The subtraction cannot wrap, because the first pass admitted only empty slots and slots
    // below their limit.
    const uint32_t add = std::min({share, p.remaining, uint32_t(limits[i]) - have});
    p.added[i] = uint16_t(add);
    p.remaining -= add;
  }
  return p;
}

// The display values with a previewed drag written over them.
SlotDisplay previewDisplay(InventoryScreen& st, const ContainerView& v, const DragPlan& p) {
  const SlotDisplay& d = v.display;
  // The arrays are copied whole, so the slots outside the drag look unchanged. They live in the
  // screen state, which keeps the returned pointers usable after this call. A missing array is
  // replaced by plain defaults, and one that is present must hold kMaxSlots entries.
  for (int k = 0; k < kMaxSlots; ++k) {
    st.previewCounts[k] = d.counts != nullptr ? d.counts[k] : 0;
    st.previewIcons[k] = d.icons != nullptr ? d.icons[k] : -1.0f;
    st.previewAlphas[k] = d.alphas != nullptr ? d.alphas[k] : 1.0f;
    st.previewWears[k] = d.wears != nullptr ? d.wears[k] : -1.0f;
  }
  for (int i = 0; i < p.n; ++i) {
    const int k = p.slots[i];
    const world::ItemSlot s = slotAt(v, k);
    st.previewCounts[k] = uint16_t((s.item == 0 ? 0 : s.count) + p.added[i]);
    // The carried icon fits every planned slot, since each is either empty or already holds the
    // same item.
    st.previewIcons[k] = v.carriedIcon;
    st.previewAlphas[k] = v.carriedAlpha;
    st.previewWears[k] = v.carriedWear;
  }
  return {st.previewIcons, st.previewCounts, st.previewAlphas, st.previewWears};
}

// Gestures.

void handleSlotEvent(const UiContext& ctx, ScreenBridge& bridge, InventoryScreen& st, const ContainerView& v,
                     const SlotEvents& ev, float now) {
  const int32_t k = ev.eventSlot;
  const int32_t C = v.containerSlots;
  const bool leftClick = !ev.rightButton && !ev.rightDrag;
  const bool shift = ctx.shift != 0;
  const int32_t result = craftingResult(v);
  // A double click is a second left click on the same slot within 0.25 seconds. Each double-click
  // branch resets lastSlot to -1, so a third quick click starts afresh.
  const bool twice = k == st.lastSlot && leftClick && now - st.lastTime < 0.25f;
  if (twice && shift && st.lastShift && st.lastItem != 0) {
    // The item comes from the first click, because that click may already have moved the stack and
    // left this slot empty.
    const uint16_t item = st.lastItem;
    // In a container of kind 2 or above, only the first slot holding the item is sent, with action
    // 9.
    if (C > 0 && v.kind >= 2 && k < C) {
      const int32_t end = std::min<int32_t>(C, v.slotCount);
      for (int32_t j = 0; j < end; ++j) {
        if (slotAt(v, j).item == item) {
          bridge.pushSlotClick(uint16_t(j), 9, 0);
          break;
        }
      }
    } else if (!(result >= 0 && k >= result && k < C)) {
      // Otherwise every matching slot in the clicked group gets the same action as a plain
      // shift-click. The groups are the crafting inputs, the nine hotbar slots or the 27 others;
      // for kinds above 1 all 36 player slots form one group. With C = 5, clicking slot 7 gives 7
      // - 5 = 2, so the range is 5 to 13. A click on the result slot sends nothing here.
      int32_t from = 0, to = -1;
      if (result >= 0 && k < result) {
        from = 0;
        to = result - 1;
      } else if (C == 0 || v.kind <= 1) {
        if (k - C < 9) {
          from = C;
          to = C + 8;
        } else {
          from = C + 9;
          to = C + 35;
        }
      } else {
        from = C;
        to = C + 35;
      }
      for (int32_t j = from; j <= to && j < v.slotCount; ++j) {
        if (slotAt(v, j).item == item) bridge.pushSlotClick(uint16_t(j), 2, 0);
      }
    }
    st.lastSlot = -1;
    return;
  }
  // The result slot is left out, so quick repeated clicks there each go through as ordinary
  // clicks.
  if (twice && !shift && k != result) {
    bridge.pushSlotClick(uint16_t(k), 10, 0);
    st.lastSlot = -1;
    return;
  }
  uint8_t action = 0;
  // On kind 4 a shifted right click sends 9 for a container slot and 2 for a player slot, while a
  // right drag keeps its usual action 3.
  if (v.kind == 4 && shift && ev.rightButton) {
    action = ev.rightDrag ? 3 : k < C ? 9 : 2;
  } else if (shift || ev.rightDrag) {
    // A right drag takes precedence over shift; without either, the button alone selects 0 or 1.
    action = ev.rightDrag ? 3 : 2;
  } else {
    action = ev.rightButton ? 1 : 0;
  }
  bridge.pushSlotClick(uint16_t(k), action, 0);
  // A right click or drag clears the memory, so it cannot serve as the first half of a double
  // click.
  st.lastSlot = leftClick ? k : -1;
  st.lastTime = now;
  st.lastShift = shift ? 1 : 0;
  st.lastItem = slotAt(v, k).item;
}

}  // namespace

int durabilityPercent(uint16_t maxDurability, uint16_t wear) {
  if (maxDurability == 0) return 100;
  // Wear beyond the maximum is capped, as the unsigned difference would otherwise wrap to a huge
  // number.
  const uint32_t left = maxDurability - std::min(maxDurability, wear);
  int d = int(std::lround(double(left) * 100.0 / double(maxDurability)));
  // A worn item never reads as 100 or 0: wear 1 of 1000 rounds to 100 but shows 99, and full wear
  // shows 1.
  if (wear != 0) d = std::clamp(d, 1, 99);
  return d;
}

// Armour outlines: segments in unit coordinates of the cell.

namespace {
// Coordinates run from 0 to 1 with y pointing down, so one table fits any cell size.
struct Segment {
  float x0, y0, x1, y1;
};
// A helmet: dome, brim and the cheek guards.
constexpr Segment kHelmet[] = {
    {0.15f, 0.55f, 0.15f, 0.35f}, {0.15f, 0.35f, 0.22f, 0.2f},  {0.22f, 0.2f, 0.35f, 0.1f},   {0.35f, 0.1f, 0.5f, 0.07f},
    {0.5f, 0.07f, 0.65f, 0.1f},   {0.65f, 0.1f, 0.78f, 0.2f},   {0.78f, 0.2f, 0.85f, 0.35f},  {0.85f, 0.35f, 0.85f, 0.55f},
    {0.05f, 0.55f, 0.15f, 0.55f}, {0.85f, 0.55f, 0.95f, 0.55f}, {0.05f, 0.55f, 0.05f, 0.62f}, {0.95f, 0.55f, 0.95f, 0.62f},
    {0.05f, 0.62f, 0.22f, 0.62f}, {0.78f, 0.62f, 0.95f, 0.62f}, {0.22f, 0.62f, 0.22f, 0.85f}, {0.78f, 0.62f, 0.78f, 0.85f},
    {0.22f, 0.85f, 0.32f, 0.85f}, {0.68f, 0.85f, 0.78f, 0.85f}, {0.32f, 0.85f, 0.32f, 0.62f}, {0.68f, 0.85f, 0.68f, 0.62f},
    {0.32f, 0.62f, 0.68f, 0.62f}, {0.3f, 0.3f, 0.7f, 0.3f},     {0.3f, 0.3f, 0.3f, 0.45f},    {0.7f, 0.3f, 0.7f, 0.45f},
    {0.3f, 0.45f, 0.7f, 0.45f},   {0.5f, 0.07f, 0.5f, 0.3f},
};
// A chestplate: shoulders, arm holes, the body and a neck line.
constexpr Segment kChestplate[] = {
    {0.05f, 0.15f, 0.3f, 0.05f},  {0.3f, 0.05f, 0.38f, 0.05f},   {0.38f, 0.05f, 0.42f, 0.14f}, {0.42f, 0.14f, 0.5f, 0.18f},
    {0.5f, 0.18f, 0.58f, 0.14f},  {0.58f, 0.14f, 0.62f, 0.05f},  {0.62f, 0.05f, 0.7f, 0.05f},  {0.7f, 0.05f, 0.95f, 0.15f},
    {0.95f, 0.15f, 0.95f, 0.45f}, {0.95f, 0.45f, 0.8f, 0.45f},   {0.8f, 0.45f, 0.8f, 0.95f},   {0.8f, 0.95f, 0.2f, 0.95f},
    {0.2f, 0.95f, 0.2f, 0.45f},   {0.2f, 0.45f, 0.05f, 0.45f},   {0.05f, 0.45f, 0.05f, 0.15f}, {0.2f, 0.3f, 0.2f, 0.45f},
    {0.8f, 0.3f, 0.8f, 0.45f},    {0.3f, 0.35f, 0.45f, 0.4f},    {0.45f, 0.4f, 0.5f, 0.4f},    {0.5f, 0.4f, 0.55f, 0.4f},
    {0.55f, 0.4f, 0.7f, 0.35f},   {0.3f, 0.55f, 0.7f, 0.55f},    {0.3f, 0.7f, 0.7f, 0.7f},     {0.3f, 0.82f, 0.7f, 0.82f},
    {0.5f, 0.4f, 0.5f, 0.95f},    {0.1f, 0.2f, 0.18f, 0.2f},     {0.82f, 0.2f, 0.9f, 0.2f},    {0.1f, 0.3f, 0.18f, 0.3f},
    {0.82f, 0.3f, 0.9f, 0.3f},    {0.1f, 0.4f, 0.18f, 0.4f},     {0.82f, 0.4f, 0.9f, 0.4f},    {0.25f, 0.95f, 0.25f, 0.9f},
    {0.75f, 0.95f, 0.75f, 0.9f},  {0.38f, 0.05f, 0.62f, 0.05f},  {0.2f, 0.45f, 0.3f, 0.35f},   {0.8f, 0.45f, 0.7f, 0.35f},
};
// Two tubes with chamfered top outer corners.
constexpr Segment kLeggings[] = {
    {0.1036f, 0.05f, 0.4635f, 0.05f},   {0.4635f, 0.05f, 0.4635f, 0.95f},   {0.4635f, 0.95f, 0.0536f, 0.95f},
    {0.0536f, 0.95f, 0.0536f, 0.1f},    {0.0536f, 0.1f, 0.1036f, 0.05f},    {0.5365f, 0.05f, 0.8964f, 0.05f},
    {0.8964f, 0.05f, 0.9464f, 0.1f},    {0.9464f, 0.1f, 0.9464f, 0.95f},    {0.9464f, 0.95f, 0.5365f, 0.95f},
    {0.5365f, 0.95f, 0.5365f, 0.05f},   {0.0536f, 0.25f, 0.4635f, 0.25f},   {0.5365f, 0.25f, 0.9464f, 0.25f},
    {0.4635f, 0.05f, 0.5365f, 0.05f},   {0.15f, 0.6f, 0.35f, 0.6f},         {0.65f, 0.6f, 0.85f, 0.6f},
    {0.4635f, 0.15f, 0.5365f, 0.15f},
};
// Two shoes.
constexpr Segment kBoots[] = {
    {0.05f, 0.7173f, 0.28f, 0.7173f},   {0.28f, 0.7173f, 0.28f, 0.82f},     {0.28f, 0.82f, 0.4691f, 0.86f},
    {0.4691f, 0.86f, 0.4691f, 0.95f},   {0.4691f, 0.95f, 0.05f, 0.95f},     {0.05f, 0.95f, 0.05f, 0.7173f},
    {0.05f, 0.88f, 0.4691f, 0.88f},     {0.5374f, 0.7173f, 0.72f, 0.7173f}, {0.72f, 0.7173f, 0.72f, 0.82f},
    {0.72f, 0.82f, 0.95f, 0.86f},       {0.95f, 0.86f, 0.95f, 0.95f},       {0.95f, 0.95f, 0.5374f, 0.95f},
    {0.5374f, 0.95f, 0.5374f, 0.7173f}, {0.5374f, 0.88f, 0.95f, 0.88f},     {0.15f, 0.7173f, 0.15f, 0.8f},
    {0.6374f, 0.7173f, 0.6374f, 0.8f},
};
// Adding or dropping a segment fails the build until the expected count is changed too.
static_assert(std::size(kHelmet) == 26 && std::size(kChestplate) == 36);
static_assert(std::size(kLeggings) == 16 && std::size(kBoots) == 16);
}  // namespace

void drawArmorSlotShape(UiContext& ctx, int piece, float x, float y, float w, float h) {
  const Segment* segs = nullptr;
  size_t n = 0;
  switch (piece) {
    case 0: segs = kHelmet, n = std::size(kHelmet); break;
    case 1: segs = kChestplate, n = std::size(kChestplate); break;
    case 2: segs = kLeggings, n = std::size(kLeggings); break;
    case 3: segs = kBoots, n = std::size(kBoots); break;
    default: return;
  }
  // The inset is a tenth of the width on all four sides, so a 40-unit cell leaves a 32 by 32
  // drawing area.
  const float ix = x + 0.1f * w, iy = y + 0.1f * w, iw = w - 0.2f * w, ih = h - 0.2f * w;
  for (size_t i = 0; i < n; ++i) {
    const float ax = ix + segs[i].x0 * iw, ay = iy + segs[i].y0 * ih;
    const float bx = ix + segs[i].x1 * iw, by = iy + segs[i].y1 * ih;
    const float dx = bx - ax, dy = by - ay, len = std::sqrt(dx * dx + dy * dy);
    if (len < 0.0001f) continue;
    // Half a unit to each side of the segment makes the line one unit thick.
    const float nx = -dy / len * 0.5f, ny = dx / len * 0.5f;
    const UiPoint quad[4] = {{ax + nx, ay + ny}, {bx + nx, by + ny}, {bx - nx, by - ny}, {ax - nx, ay - ny}};
    fillConvexPolygon(ctx, quad, 4, 0xff4a4a4a, kLayerFlat);
  }
}

// The screen.

void drawInventoryScreen(UiContext& ctx, const UiFont& font, ScreenBridge& bridge, InventoryScreen& st,
                         const ContainerView& v, float W, float H, float now, WheelInput wheel) {
  // Cleared before the panels are drawn, so text from an earlier frame cannot reach the pointer
  // layer.
  st.panelText[0] = 0;
  // The held metal and the pattern belong to kind 5 alone. Resetting them for other kinds stops
  // the pointer layer from drawing a metal swatch there.
  if (v.kind != 5) {
    st.carriedMetal = 0;
    st.painting = 0;
    std::fill(std::begin(st.pattern), std::end(st.pattern), uint8_t(0));
  }
  ScreenLayout lay = layoutInventoryScreen(ctx, font, v, st, W, H);
  SlotGridLayout* g = lay.grids;
  const int32_t C = v.containerSlots;

  // The melting grid takes the wheel while the pointer is over it.
  bool wheelUsed = false;
  if (lay.meltGrid >= 0 && lay.meltRows > lay.meltVisible && wheel.accumulator != nullptr) {
    SlotGridLayout& m = g[lay.meltGrid];
    // The extra 12 units include a strip to the right of the cells, so the wheel also works there.
    const UiRect over{m.x, m.y, gridPanelWidth(m) + 12, gridPanelHeight(m)};
    if (inside(over, ctx.pointerX, ctx.pointerY)) {
      wheelUsed = true;
      const float step = wheel.fractional ? 2.5f : 1.0f;
      // Only whole steps are consumed and the remainder stays for the next frame: a fractional
      // accumulator of 6.0 moves two rows and keeps 1.0. A positive value moves towards the first
      // row.
      const int steps = int(std::trunc(*wheel.accumulator / step));
      *wheel.accumulator -= float(steps) * step;
      st.pageRow = std::clamp(st.pageRow - steps, 0, lay.meltRows - lay.meltVisible);
      // The layout was made with the old page row, so the grid's range has to be updated before
      // the slots are drawn. For 50 slots at row 2, it starts at slot 18 and covers the remaining
      // 32.
      m.firstSlot = st.pageRow * lay.meltColumns;
      m.slotCount = std::min(lay.meltSlots - m.firstSlot, lay.meltColumns * lay.meltVisible);
    }
  }
  // Scrolling done elsewhere is discarded, so it cannot make the grid jump when the pointer enters
  // it later.
  if (!wheelUsed && wheel.accumulator != nullptr) *wheel.accumulator = 0;

  // Machine panels.
  UiRect sidePanel{0, 0, 0, 0};
  if (v.kind == 3 && C > 0 && lay.containerGrids == 3) {
    const SlotGridLayout &in = g[0], &fuel = g[1], &outg = g[2];
    const float tx = in.x + gridPanelWidth(in), tw = outg.x - tx;
    const float ty = outg.y + gridPanelHeight(outg) / 2 - 2;
    addUiQuad(ctx, 0xff5a5a5a, tx, ty, tw, 4, 0, 0, 0, 0, kLayerFlat);
    // 300 is a full bar, so a progress of 150 fills half the track between input and output.
    const float progress = std::min(1.0f, float(v.cookProgress) / 300.0f);
    if (progress > 0) addUiQuad(ctx, 0xffd8d8d8, tx, ty, tw * progress, 4, 0, 0, 0, 0, kLayerFlat);
    // Testing fuelMax avoids a division by zero, and the cap keeps the bar within the fuel slot's
    // width.
    if (v.fuelLeft != 0 && v.fuelMax != 0) {
      const float f = std::min(1.0f, float(v.fuelLeft) / float(v.fuelMax));
      addUiQuad(ctx, 0xffd87f2a, fuel.x, fuel.y + gridPanelHeight(fuel) + 2, gridPanelWidth(fuel) * f, 3, 0, 0, 0, 0,
                kLayerFlat);
    }
  }
  const UiRect playerBox = gridsBounds(g, lay.playerGrid, 2);
  if (v.kind == 4 && C > 0) {
    drawTankGauge(ctx, font, g, lay.playerGrid, 2, lay.meltGrid >= 0 ? &g[lay.meltGrid] : nullptr, v, 40,
                  lay.meltRows, lay.meltVisible, st.pageRow);
    // Uses the gap of 16 and height of 120 that layoutInventoryScreen reserved, with the title one
    // L4 above.
    sidePanel = {playerBox.x, playerBox.y - 16 - 120, playerBox.w, 120};
    const float L4 = lineHeight(ctx, font, 1) + 4;
    drawText(ctx, font, 1, "Molten", 0xff9a9a9a, kTextShadow, sidePanel.x, sidePanel.y - L4, 0, 1.0f);
    const int32_t pick = drawMoltenColumn(ctx, st, sidePanel, v);
    if (pick >= 0) bridge.pickMoltenLayer(pick);
    if (int32_t(v.interior[0]) * v.interior[1] * v.interior[2] == 0) drawNoSmeltery(ctx, font, sidePanel);
  } else if (v.kind == 5 && C > 0) {
    sidePanel = drawSmelteryPanel(ctx, font, bridge, st, playerBox, v, v.carried.item == 0, 40, 4);
  }

  // Drag preview, then the slots.
  const DragPlan plan = planDrag(ctx, v);
  // The preview shows only while the button is down. On the release frame the plan is still built,
  // so it can be sent below, but the slots already show their real contents. The pointer layer
  // later reads carriedShown.
  st.carriedShown = plan.valid && ctx.leftDown ? plan.remaining : v.carried.count;
  const SlotDisplay display = plan.valid && ctx.leftDown ? previewDisplay(st, v, plan) : v.display;
  // All grids go through one call, so a frame yields one hovered slot and one event for the whole
  // screen.
  const SlotEvents ev = slotGridGroup(ctx, font, 1, kIdGridSlot, g, lay.count, display);
  st.hoveredSlot = ev.hoveredSlot;

  // Drawn after the slots so that the bars lie on top. In a 40-unit cell a full bar is 34 wide, so
  // progress 150 gives 17.
  if (lay.meltGrid >= 0 && v.meltProgress != nullptr) {
    const SlotGridLayout& m = g[lay.meltGrid];
    for (int j = 0; j < m.slotCount; ++j) {
      const int k = m.firstSlot + j;
      if (k >= v.meltProgressCount || v.meltProgress[k] == 0) continue;
      const UiPoint p = gridCellOrigin(m, j);
      const float f = std::min(1.0f, float(v.meltProgress[k]) / 300.0f);
      addUiQuad(ctx, 0xff3182ef, p.x + 3, p.y + m.cellSize - 3 - 3, (m.cellSize - 6) * f, 3, 0, 0, 0, 0, kLayerFlat);
    }
  }
  if (v.kind == 0 && C > 0) {
    const SlotGridLayout& armour = g[2];
    for (int piece = 0; piece < 4; ++piece) {
      const int32_t k = C + 36 + piece;
      // Only empty armour slots get an outline; a worn piece shows its own icon.
      if (k >= v.slotCount || slotAt(v, k).item != 0) continue;
      const UiPoint p = gridCellOrigin(armour, piece);
      drawArmorSlotShape(ctx, piece, p.x, p.y, armour.cellSize, armour.cellSize);
    }
  }

  // Gestures.
  const bool released = ctx.leftWasDown && !ctx.leftDown;
  // Releasing after a drag across slots never counts as a click, even when the plan was not valid
  // and nothing is sent.
  if (released && plan.active) {
    if (plan.valid) bridge.postSlotDrag(plan.slots, plan.n);
    st.lastSlot = -1;
  } else if (ev.eventSlot >= 0) {
    handleSlotEvent(ctx, bridge, st, v, ev, now);
  }
  if (v.carried.item != 0 && v.carried.count != 0) {
    const UiRect all = gridsBounds(g, 0, lay.count);
    // With a stack in hand, a press outside the grids' common box sends action 4 or 5 with slot 0
    // as filler. Gaps between grids count as inside. The side panel is tested separately, because
    // it lies above that box and presses on it must not count as outside.
    const bool outside = !inside(all, ctx.pointerX, ctx.pointerY) &&
                         !(sidePanel.w > 0 && inside(sidePanel, ctx.pointerX, ctx.pointerY));
    if (outside) {
      if (leftPressedNow(ctx)) {
        bridge.pushSlotClick(0, 4, 0);
      } else if (rightPressedNow(ctx)) {
        bridge.pushSlotClick(0, 5, 0);
      }
    }
  }
}

// The pointer layer.

void drawInventoryPointer(UiContext& ctx, const UiFont& font, InventoryScreen& st, const ContainerView& v, float W,
                          float H) {
  // This must run after drawInventoryScreen in the same frame, since it reads the hovered slot,
  // the panel text and the carried count set there.
  const bool carrying = v.carried.item != 0 && v.carried.count != 0;
  const world::ItemSlot hovered = slotAt(v, st.hoveredSlot);
  if (!carrying && st.hoveredSlot >= 0 && hovered.item != 0) {
    char subtitle[32] = {};
    const uint16_t maxWear = world::maxDurability(hovered.item);
    // Items 350 to 389 get the durability line even with a maximum of 0, which durabilityPercent
    // reports as 100.
    const bool armour = hovered.item >= 350 && hovered.item <= 389;
    if (maxWear > 0 || armour) {
      std::snprintf(subtitle, sizeof subtitle, "Durability: %d%%", durabilityPercent(maxWear, hovered.extra));
    }
    drawTooltip(ctx, font, 1, world::blockDisplayName(hovered.item), subtitle, W, H);
  } else if (!carrying && st.panelText[0] != 0) {
    drawTooltip(ctx, font, 1, st.panelText, nullptr, W, H);
  }
  // Cleared again after use, so the text appears only in frames where it is written anew.
  st.panelText[0] = 0;
  if (carrying) drawItemStack(ctx, font, 1, st.carriedShown, 40, v.carriedIcon, v.carriedAlpha, v.carriedWear);
  if (st.carriedMetal >= 1 && st.carriedMetal <= 10) {
    const float x = ctx.pointerX - 16, y = ctx.pointerY - 16;
    // Texture coordinates follow the screen position, growing by 1 every 160 units, so the pattern
    // stays still while the swatch moves over it. The metal selects the layer: metal 3 gives -13.
    addUiQuad(ctx, 0xffffffff, x, y, 32, 32, 0.00625f * x, 0.00625f * y, 0.00625f * (x + 32), 0.00625f * (y + 32),
              -10.0f - float(st.carriedMetal));
  }
}

}  // namespace ui
