// Ovens and smeltery controllers ticking in one region, without a server around them.

#include <gtest/gtest.h>

#include <vector>

#include "machinery/block_update.h"
#include "server/machines.h"
#include "server/region_tick.h"
#include "storage/region_capture.h"
#include "storage/region_file.h"
#include "storage/region_install.h"
#include "world/block_edit.h"
#include "world/item_table.h"
#include "world/region.h"

namespace {

constexpr core::IVec3 kAt{5, 64, 5};

struct MachineRegion {
  world::Region r;
  server::RegionState st;
  uint32_t cell = world::cellKey(kAt.x, kAt.y, kAt.z);
  explicit MachineRegion(uint16_t block) {
    r.setCoords(0, 0, 0);
    r.getOrCreateChunk(kAt.x >> 4, kAt.y >> 4, kAt.z >> 4);
    world::BlockEdit e;
    e.x = kAt.x, e.y = kAt.y, e.z = kAt.z;
    e.id = block;
    EXPECT_TRUE(r.applyBlockEdit(e));
  }
  world::ItemContainer& slots() { return r.containers.at(cell).slots; }
  // Ticks n times; how many ticks reported news.
  int step(int n) {
    int news = 0;
    for (int i = 0; i < n; ++i) {
      std::vector<core::IVec3> changed;
      server::stepMachines(r, st, changed);
      news += int(!changed.empty());
    }
    return news;
  }
  uint16_t block() const { return r.blockAtWorld(kAt.x, kAt.y, kAt.z); }
};

TEST(Ovens, CookWhileFuelBurnsAndTheOutputHasRoom) {
  constexpr uint16_t kOre = 16, kIngot = 266, kCoal = 261, kPlanks = 14, kDirt = 3;
  struct Case {
    const char* what;
    world::ItemSlot input, fuel, output;
    int ticks;
    world::ItemSlot wantInput, wantFuel, wantOutput;
    bool lit;
  };
  const uint16_t full = world::maxStack(kIngot);
  const Case cases[] = {
      {"one item cooked by coal", {kOre, 2, 0}, {kCoal, 1, 0}, {}, 300, {kOre, 1, 0}, {}, {kIngot, 1, 0}, true},
      {"onto a stack of the same", {kOre, 1, 0}, {kCoal, 1, 0}, {kIngot, 5, 0}, 300, {}, {}, {kIngot, 6, 0}, true},
      {"a full output burns no fuel", {kOre, 1, 0}, {kCoal, 1, 0}, {kIngot, full, 0}, 300, {kOre, 1, 0}, {kCoal, 1, 0}, {kIngot, full, 0}, false},
      {"another item in the output", {kOre, 1, 0}, {kCoal, 1, 0}, {kDirt, 1, 0}, 300, {kOre, 1, 0}, {kCoal, 1, 0}, {kDirt, 1, 0}, false},
      {"what does not cook burns no fuel", {kDirt, 4, 0}, {kCoal, 1, 0}, {}, 300, {kDirt, 4, 0}, {kCoal, 1, 0}, {}, false},
      {"no fuel, no cooking", {kOre, 1, 0}, {}, {}, 300, {kOre, 1, 0}, {}, {}, false},
      // Planks burn one item's time: the second ore waits, and the oven goes out.
      {"fuel runs out", {kOre, 2, 0}, {kPlanks, 1, 0}, {}, 450, {kOre, 1, 0}, {}, {kIngot, 1, 0}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    MachineRegion m(61);
    m.slots().slots[0] = c.input;
    m.slots().slots[1] = c.fuel;
    m.slots().slots[2] = c.output;
    m.step(c.ticks);
    EXPECT_EQ(m.slots().slots[0], c.wantInput);
    EXPECT_EQ(m.slots().slots[1], c.wantFuel);
    EXPECT_EQ(m.slots().slots[2], c.wantOutput);
    EXPECT_EQ(server::isLitOven(m.block()), c.lit) << m.block();
    const server::OvenState s = server::ovenStateAt(m.r, m.cell);
    if (!c.lit) {
      EXPECT_EQ(s.fuelLeft, 0);
    }
    if (c.fuel.empty() || c.lit) {
      EXPECT_EQ(s.progress, 0);
    }
  }
}

TEST(Ovens, TellTheirWindowsOnlyWhatChanges) {
  MachineRegion m(62);
  m.slots().slots[0] = {9, 1, 0};    // sand
  m.slots().slots[1] = {261, 1, 0};  // coal
  // Lit (the fuel taken, the cook started), then the glass 300 ticks later, then the
  // cook stopping for want of input: not every tick.
  EXPECT_EQ(m.step(1), 1);
  EXPECT_EQ(m.block(), 145);  // lit, facing kept
  EXPECT_EQ(m.step(298), 0);
  EXPECT_EQ(m.step(1), 1);
  EXPECT_EQ(m.slots().slots[2], (world::ItemSlot{157, 1, 0}));
  EXPECT_EQ(m.step(50), 0);
  const server::OvenState s = server::ovenStateAt(m.r, m.cell);
  EXPECT_EQ(s.fuelMax, 2400);
  EXPECT_EQ(s.fuelLeft, 2400 - 350);
  EXPECT_FALSE(m.st.blockNews.empty());  // the lit look went to the players
}

class Controllers : public ::testing::Test {
 protected:
  void SetUp() override {
    machinery::initBlockupdateModule();
    machinery::clearBlockUpdateState();
  }
  void TearDown() override {
    machinery::clearBlockUpdateState();
    server::clearMachineryReports();
  }
  static void report(uint32_t lava, uint32_t units, uint32_t capacity) {
    machinery::BlockUpdateRegion news;
    machinery::SmelteryReport s;
    s.position = kAt;
    s.formed = 1;
    s.shape = {6, 64, 5, 6, 64, 5};
    s.lava = lava;
    s.units = units;
    s.capacity = capacity;
    news.smelteries.push_back(s);
    server::noteMachineryReports(news);
  }
  static std::vector<machinery::BlockUpdateMsg> posted() {
    std::vector<machinery::BlockUpdateMsg> out;
    machinery::BlockUpdateMsg m;
    while (machinery::blockUpdateQueues().inbound.try_dequeue(m)) out.push_back(m);
    return out;
  }
};

TEST_F(Controllers, MeltWhenHeatedAndHoldTheMeltUntilThePoolHasRoom) {
  MachineRegion m(149);
  posted();  // the placement's own messages
  m.slots().slots[0] = {16, 1, 0};  // iron ore: 18 units
  m.slots().slots[1] = {3, 1, 0};   // past the interior's one cell: not a melting slot
  // No lava: nothing heats.
  report(0, 0, 81);
  m.step(400);
  EXPECT_EQ(m.slots().slots[0].count, 1);
  // Lava, but a pool too full for 18 more units: melted, held at the full mark.
  report(8000, 70, 81);
  m.step(400);
  EXPECT_EQ(m.slots().slots[0].count, 1);
  ASSERT_NE(server::meltProgressAt(m.r, m.cell), nullptr);
  EXPECT_EQ(server::meltProgressAt(m.r, m.cell)->at(0), server::kCookTicks);
  EXPECT_TRUE(posted().empty());
  // Room: it goes into the pool at once, its lava cost with it.
  report(8000, 10, 81);
  m.step(1);
  EXPECT_TRUE(m.slots().slots[0].empty());
  EXPECT_EQ(m.slots().slots[1].count, 1);
  const std::vector<machinery::BlockUpdateMsg> melts = posted();
  ASSERT_EQ(melts.size(), 1u);
  EXPECT_EQ(melts[0].kind, machinery::kUpdateMelt);
  EXPECT_EQ(melts[0].pos, kAt);
  EXPECT_EQ(melts[0].metal, 1);
  EXPECT_EQ(melts[0].units, 18u);
  EXPECT_EQ(melts[0].lavaCost, 18u * server::kLavaPerNugget);
}

TEST_F(Controllers, AHalfMeltedItemGoesOnAfterTheRegionIsSavedAndLoaded) {
  MachineRegion m(149);
  posted();
  m.slots().slots[0] = {16, 1, 0};  // iron ore
  report(8000, 0, 81);
  m.step(120);
  ASSERT_EQ(server::meltProgressAt(m.r, m.cell)->at(0), 120u);
  // Through the region file, into a region loaded afresh.
  server::stageMeltProgress(m.r);
  std::vector<uint8_t> file;
  storage::writeRegionFile(storage::makeRegionSnapshot(m.r), file);
  world::RegionSnapshot read;
  ASSERT_EQ(storage::readRegionFile(file, read), storage::RegionReadResult::Read);
  MachineRegion loaded(149);
  ASSERT_TRUE(storage::installRegionSnapshot(loaded.r, read, [] { return uint64_t{77}; }).installed);
  // Until its smeltery is reported the controller waits; a save meanwhile keeps the work.
  server::clearMachineryReports();
  loaded.step(5);
  server::stageMeltProgress(loaded.r);
  EXPECT_EQ(server::meltProgressAt(loaded.r, loaded.cell), nullptr);
  report(8000, 0, 81);
  loaded.step(1);
  ASSERT_NE(server::meltProgressAt(loaded.r, loaded.cell), nullptr);
  EXPECT_EQ(server::meltProgressAt(loaded.r, loaded.cell)->at(0), 121u);
  // It melts after the rest of its time, not a whole melt again.
  posted();
  loaded.step(int(server::kCookTicks) - 121);
  EXPECT_TRUE(loaded.slots().slots[0].empty());
  EXPECT_EQ(posted().size(), 1u);
  // No melt records are left to start another item part-way.
  server::stageMeltProgress(loaded.r);
  for (const auto& [key, work] : loaded.r.machineWork) EXPECT_LE(key, 0xffffffu) << work;
}

}  // namespace
