// The machines' windows with two bots on one server: an oven cooks while both watch, a
// smeltery melts, moves a layer and casts at its smelting table, and the requests that
// do not fit the open window are refused with the truth.

#include <gtest/gtest.h>

#include <array>
#include <cmath>

#include "machinery/block_update.h"
#include "net/client_messages.h"
#include "net/message_ids.h"
#include "server/players.h"
#include "server/region_tick.h"
#include "server/server.h"
#include "tests/bot/two_bots.h"
#include "world/block_edit.h"

namespace {

using bot::Bot;

constexpr uint16_t kOven = 61, kLitOven = 144, kIronOre = 16, kCoal = 261, kIronIngot = 266;
constexpr uint16_t kDiamondPickaxe = 259;
constexpr uint16_t kSmeltingStone = 148, kController = 149, kLavaTank = 158, kTable = 167;
constexpr uint8_t kIron = 1, kGold = 2;

class Machines : public bottest::TwoBotGame {
 protected:
  Machines() : TwoBotGame(false) {}
  static uint8_t windowKind(const Bot& x) { return x.openContainer() ? x.openContainer()->kind : 0; }
  static uint32_t cellOf(const world::Region& r, core::IVec3 p) {
    return world::cellKey(p.x - r.baseX(), p.y - r.baseY(), p.z - r.baseZ());
  }
  uint64_t refusals() {
    uint64_t n = 0;
    game.onDriver([&] { n = server::playerCounters().refusals; });
    return n;
  }

  // A block with its record, as a placement makes it, told to the rest of the server.
  static void build(world::Region& r, server::RegionState& st, core::IVec3 p, uint16_t id) {
    const uint16_t before = r.blockAtWorld(p.x, p.y, p.z);
    world::BlockEdit e;
    e.x = p.x, e.y = p.y, e.z = p.z;
    e.id = id;
    if (!r.applyBlockEdit(e)) r.setBlock(p.x, p.y, p.z, id);
    server::noteBlockChange(r, st, p, before, id);
  }

  // The smallest smeltery, beside alice: one interior cell on a smelting-stone floor,
  // walled by the controller (+x), a lava tank (-x), a smelting table (+z) and smelting
  // stone (-z). The tank is full.
  void buildSmeltery() {
    const core::IVec3 f = feetBlock(*a);
    inside = {f.x + 2, f.y, f.z + 3};
    controller = {inside.x + 1, inside.y, inside.z};
    table = {inside.x, inside.y, inside.z + 1};
    const core::IVec3 tank{inside.x - 1, inside.y, inside.z};
    ASSERT_TRUE(onRegion(a->regionKey(), [&](world::Region& r, server::RegionState& st) {
      build(r, st, {inside.x, inside.y - 1, inside.z}, kSmeltingStone);
      build(r, st, {inside.x, inside.y, inside.z - 1}, kSmeltingStone);
      build(r, st, tank, kLavaTank);
      build(r, st, table, kTable);
      build(r, st, controller, kController);
      machinery::postBlockUpdateTankPut(tank, 8000);  // after the edits, from the same thread
    }));
  }

  core::IVec3 inside, controller, table;
};

TEST_F(Machines, AnOvenCooksWhileBothWatchAndClosesWhenBroken) {
  const core::IVec3 f = feetBlock(*a);
  const core::IVec3 oven{f.x + 2, f.y, f.z};
  ASSERT_TRUE(onRegion(a->regionKey(), [&](world::Region& r, server::RegionState&) {
    world::ItemContainer& inv = r.inventoryPool.get(a->entityId()).container;
    inv.slots[2] = {kOven, 1, 0};
    inv.slots[3] = {kIronOre, 2, 0};
    inv.slots[4] = {kCoal, 1, 0};
    inv.slots[5] = {kDiamondPickaxe, 1, 0};
    r.changedInventories.push_back(a->entityId());
  }));
  ASSERT_TRUE(run([&] { return count(*a, kOven) == 1; }));
  a->placeBlock(oven, 2, 1);
  ASSERT_TRUE(run([&] { return b->blockAt(oven) >= kOven && b->blockAt(oven) <= kOven + 3; }));
  a->useBlock(oven, 0);
  b->useBlock(oven, 0);
  ASSERT_TRUE(run([&] { return windowKind(*a) == 3 && windowKind(*b) == 3; }));
  const uint16_t split = a->openContainer()->split;
  ASSERT_EQ(split, 3);
  EXPECT_EQ(a->openContainer()->slotCount, 3 + 36 + 4);

  // Shift clicks route the ore to the input and the coal to the fuel slot; the oven
  // lights, and bob sees both the lit block and the burning fuel.
  a->slotClick(uint16_t(split + 3), 2);
  a->slotClick(uint16_t(split + 4), 2);
  ASSERT_TRUE(run([&] {
    const auto& v = b->openContainer();
    return v && v->slots[0] == world::ItemSlot{kIronOre, 2, 0} && v->slots[1].empty() && v->extra.count > 0 &&
           b->blockAt(oven) >= kLitOven && b->blockAt(oven) <= kLitOven + 3;
  }));
  EXPECT_EQ(b->openContainer()->extra.extra, 8 * 300);  // coal burns eight items long

  // Nearly cooked: the first ingot comes out and both views show it.
  ASSERT_TRUE(onRegion(a->regionKey(),
                       [&](world::Region& r, server::RegionState&) { r.machineWork[cellOf(r, oven)] = 290; }));
  for (Bot* x : {a.get(), b.get()})
    ASSERT_TRUE(run([&] {
      const auto& v = x->openContainer();
      return v && v->slots[2] == world::ItemSlot{kIronIngot, 1, 0} && v->slots[0].count == 1;
    })) << x->name();

  // Nothing goes into the output slot; taking from it works.
  a->slotClick(uint16_t(split + 0), 0);  // the dirt of the kit onto the pointer
  ASSERT_TRUE(run([&] { return !a->openContainer()->cursor.empty(); }));
  const uint64_t before = refusals();
  a->slotClick(2, 0);
  ASSERT_TRUE(run([&] { return refusals() == before + 1; }));
  a->slotClick(uint16_t(split + 0), 0);  // the dirt back
  ASSERT_TRUE(run([&] { return a->openContainer()->cursor.empty(); }));
  a->slotClick(2, 2);
  ASSERT_TRUE(run([&] { return count(*a, kIronIngot) == 1 && b->openContainer()->slots[2].empty(); }));

  // The oven broken while bob has it open: his window closes (the plain inventory view).
  a->closeContainer();
  a->selectHotbar(5);
  ticks(5);
  a->dig(oven, 5);
  ASSERT_TRUE(run([&] { return b->blockAt(oven) == 0 && windowKind(*b) == 0; }));
}

TEST_F(Machines, ASmelteryMeltsMovesALayerAndCastsAtItsTable) {
  buildSmeltery();
  // Its state reaches both bots, who see its column.
  for (Bot* x : {a.get(), b.get()})
    ASSERT_TRUE(run([&] { return x->smelteryState() && x->smelteryState()->present == 1; })) << x->name();
  EXPECT_EQ(a->smelteryState()->position, controller);
  EXPECT_EQ(a->smelteryState()->interiorMin, inside);
  EXPECT_EQ(a->smelteryState()->interiorMax, inside);

  ASSERT_TRUE(onRegion(a->regionKey(), [&](world::Region& r, server::RegionState&) {
    r.inventoryPool.get(a->entityId()).container.slots[3] = {kIronOre, 2, 0};
    r.changedInventories.push_back(a->entityId());
  }));
  a->useBlock(controller, 0);
  ASSERT_TRUE(run([&] {
    const auto& v = a->openContainer();
    return v && v->kind == 4 && v->machinery.panelA == 8000 && count(*a, kIronOre) == 2;
  }));
  const uint16_t split = a->openContainer()->split;
  EXPECT_EQ(split, 1296);
  EXPECT_EQ(a->openContainer()->sentPrefix, 1);  // one interior cell: one melting slot
  EXPECT_EQ(a->openContainer()->machinery.width, 1);
  EXPECT_EQ(a->openContainer()->machinery.height, 1);
  EXPECT_EQ(a->openContainer()->machinery.metalTotal, 81u);

  // A shift click puts one ore into the melting slot; nearly melted, it becomes the
  // pool's first layer.
  a->slotClick(uint16_t(split + 3), 2);
  ASSERT_TRUE(run([&] { return a->openContainer()->slots[0] == world::ItemSlot{kIronOre, 1, 0}; }));
  EXPECT_EQ(count(*a, kIronOre), 1);
  ASSERT_TRUE(onRegion(a->regionKey(), [&](world::Region& r, server::RegionState&) {
    r.cellListMap[cellOf(r, controller)] = {295};
  }));
  ASSERT_TRUE(run([&] {
    const auto& m = a->openContainer()->machinery;
    // The melt burned lava too.
    return m.layers.size() == 1 && m.layers[0] == net::MoltenLayer{kIron, 18} && a->openContainer()->slots[0].empty() &&
           m.panelA < 8000;
  }));

  // Gold on top; picking the bottom layer moves it up.
  machinery::postBlockUpdateMelt(controller, kGold, 18, 0);
  ASSERT_TRUE(run([&] { return a->openContainer()->machinery.layers.size() == 2; }));
  a->pickMoltenLayer(0);
  ASSERT_TRUE(run([&] {
    const auto& l = a->openContainer()->machinery.layers;
    return l.size() == 2 && l[0].kind == kGold && l[1].kind == kIron;
  }));

  // Bob casts one iron cell at the table: two ingots for the iron layer's 18 units.
  b->useBlock(table, 0);
  ASSERT_TRUE(run([&] {
    const auto& v = b->openContainer();
    return v && v->kind == 5 && v->machinery.layers.size() == 2;
  }));
  EXPECT_EQ(b->openContainer()->split, 1);
  std::array<uint8_t, 16> cells{};
  cells[5] = kIron;
  const uint16_t ingots = count(*b, kIronIngot);
  b->castRequest(false, cells);
  ASSERT_TRUE(run([&] { return count(*b, kIronIngot) == ingots + 2; }));
  // The iron layer is used up, for both windows.
  for (Bot* x : {a.get(), b.get()})
    ASSERT_TRUE(run([&] {
      const auto& l = x->openContainer()->machinery.layers;
      return l.size() == 1 && l[0].kind == kGold;
    })) << x->name();
}

TEST_F(Machines, RequestsThatDoNotFitTheWindowAreRefused) {
  buildSmeltery();
  ASSERT_TRUE(run([&] { return a->smelteryState() && a->smelteryState()->present == 1; }));
  machinery::postBlockUpdateMelt(controller, kIron, 18, 0);
  machinery::postBlockUpdateMelt(controller, kGold, 18, 0);
  std::array<uint8_t, 16> iron{};
  iron[0] = kIron;

  // A pick with no smeltery window open: refused, the view sent again.
  uint64_t views = a->containerViews(), before = refusals();
  a->pickMoltenLayer(0);
  ASSERT_TRUE(run([&] { return refusals() == before + 1 && a->containerViews() > views; }));
  EXPECT_EQ(windowKind(*a), 0);

  // A cast at the smeltery's own window: only a smelting table casts.
  a->useBlock(controller, 0);
  ASSERT_TRUE(run([&] { return windowKind(*a) == 4 && a->openContainer()->machinery.layers.size() == 2; }));
  const std::vector<net::MoltenLayer> layers = a->openContainer()->machinery.layers;
  views = a->containerViews(), before = refusals();
  a->castRequest(true, iron);
  ASSERT_TRUE(run([&] { return refusals() == before + 1 && a->containerViews() > views; }));
  // A layer past the top is no layer to move.
  before = refusals();
  a->pickMoltenLayer(5);
  ASSERT_TRUE(run([&] { return refusals() == before + 1; }));

  // At the table: a pattern that casts nothing, and a cell of 11, which the decoder
  // drops ("Invalid packet!") before any handler sees it.
  a->useBlock(table, 0);
  ASSERT_TRUE(run([&] { return windowKind(*a) == 5; }));
  std::array<uint8_t, 16> mixed{};
  mixed[0] = kIron, mixed[1] = kGold;
  before = refusals();
  a->castRequest(false, mixed);
  ASSERT_TRUE(run([&] { return refusals() == before + 1; }));
  testing::internal::CaptureStderr();
  std::array<uint8_t, 16> eleven = iron;
  eleven[0] = 11;
  before = refusals();
  a->castRequest(false, eleven);
  a->pickMoltenLayer(9);  // refused after it, in order: the cast left no trace
  ASSERT_TRUE(run([&] { return refusals() == before + 1; }));
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("Invalid packet!"), std::string::npos);
  ticks(10);
  EXPECT_EQ(refusals(), before + 1);
  EXPECT_EQ(count(*a, kIronIngot), 0);
  EXPECT_EQ(a->openContainer()->machinery.layers, layers);
  EXPECT_FALSE(a->disconnected());
}

}  // namespace
