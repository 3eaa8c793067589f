/*
 * Checks the blast values of single blocks, then the job object shared by the parts of one blast.
 * A BlastRegionPart makes a cell map for its region and enters it in the job under the region key,
 * so parts find each other's cells through the job. Parts may register from several threads at
 * once; the test reads the result only after joining them.
 */
#include "sim/explosions.h"

#include <gtest/gtest.h>

#include <thread>

namespace sim {
namespace {

// The kind cannot be told from the numbers: 65 and 22 are solid with 0 and 0, while 5 and 48 have
// resistance but are kBlastNone. Ids such as 434 and 0xFFFF give hardness -1 and kBlastNone, the
// same as 15.
TEST(BlastInfo, Rows) {
  struct Case {
    uint16_t id;
    float hardness, resistance;
    uint8_t kind;
  } cases[] = {
      {0, 0, 0, kBlastNone},          {1, 2.5f, 3.0f, kBlastSolid},   {5, 0, 4.0f, kBlastNone},
      {43, 0, 4.0f, kBlastNone},      {48, 0, 5.0f, kBlastNone},      {55, 0, 5.0f, kBlastNone},
      {188, 0, 4.0f, kBlastNone},     {195, 0, 4.0f, kBlastNone},     {15, -1, 0, kBlastNone},
      {197, -1, 0, kBlastNone},       {66, 0, 0, kBlastExplosive},    {184, 0, 0, kBlastExplosive},
      {65, 0, 0, kBlastSolid},        {22, 0, 0, kBlastSolid},        {27, 1.8f, 1.5f, kBlastSolid},
      {208, 0.2f, 0.2f, kBlastSolid}, {84, 0.6f, 0.6f, kBlastSolid},  {198, 3.0f, 3.5f, kBlastSolid},
      {60, 4.5f, 4.5f, kBlastSolid},  {146, 3.5f, 4.0f, kBlastSolid}, {166, 2.5f, 3.0f, kBlastSolid},
      {142, 2.0f, 2.5f, kBlastSolid}, {240, 1.5f, 1.2f, kBlastSolid}, {172, 0.3f, 0.2f, kBlastSolid},
      {186, 12, 12, kBlastSolid},     {187, 20, 20, kBlastSolid},     {249, 0.8f, 0.8f, kBlastSolid},
      {250, -1, 0, kBlastNone},       {434, -1, 0, kBlastNone},       {0xFFFF, -1, 0, kBlastNone},
  };
  for (const auto& c : cases) {
    const BlastInfo b = blockBlastInfo(c.id);
    EXPECT_EQ(b.hardness, c.hardness) << c.id;
    EXPECT_EQ(b.resistance, c.resistance) << c.id;
    EXPECT_EQ(b.kind, c.kind) << c.id;
  }
}

std::shared_ptr<BlastJob> makeJob() {
  std::array<uint8_t, 16> bytes{};
  for (int i = 0; i < 16; ++i) bytes[i] = static_cast<uint8_t>(i + 1);
  int caller = 0;
  return std::make_shared<BlastJob>(&caller, 7, 9, -3, 1.5f, 2.5f, 4.0f, bytes, 11);
}

TEST(BlastJob, KeepsItsParametersAsGiven) {
  auto job = makeJob();
  EXPECT_EQ(job->u64a, 7u);
  EXPECT_EQ(job->i32a, -3);
  EXPECT_EQ(job->f32c, 4.0f);
  EXPECT_EQ(job->i32b, 11);
  // The bytes run from 1 to 16, and the last four are joined lowest first: 13, 14, 15 and 16 give
  // 0x100F0E0D.
  EXPECT_EQ(job->bytes16Tail, 13 | 14 << 8 | 15 << 16 | 16 << 24);
  EXPECT_EQ(job->regions.max_load_factor(), 1.0f);
  EXPECT_TRUE(job->regions.empty());
}

// A negative coordinate must survive the packing: the part made from -1, 2 and 5 is found under
// regionKey(-1, 2, 5).
TEST(BlastJob, RegionPartsRegisterTheirCellMaps) {
  auto job = makeJob();
  BlastRegionPart a(packBlastRegionXY(-1, 2), 5, job);
  BlastRegionPart b(packBlastRegionXY(0, 0), 0, job);
  ASSERT_EQ(job->regions.size(), 2u);
  EXPECT_EQ(job->regions.at(world::regionKey(-1, 2, 5)), a.cells);
  EXPECT_EQ(a.cellsDirect, a.cells.get());
  EXPECT_TRUE(a.cells->empty());
  EXPECT_EQ(a.flag, 0);
  // A second part for the same region leaves its own map in the job.
  BlastRegionPart again(packBlastRegionXY(-1, 2), 5, job);
  EXPECT_EQ(job->regions.size(), 2u);
  EXPECT_EQ(job->regions.at(world::regionKey(-1, 2, 5)), again.cells);
  EXPECT_NE(again.cells, a.cells);
  // A part can reach a neighbour's cells through the job while both live.
  b.cellsDirect->emplace(world::cellKey(1, 2, 3), BlastCell{});
  EXPECT_EQ(job->regions.at(world::regionKey(0, 0, 0))->count(world::cellKey(1, 2, 3)), 1u);
}

TEST(BlastJob, PartsOnSeveralThreadsRegisterUnderTheMutex) {
  auto job = makeJob();
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([job, t] {
      // Each part is destroyed at the end of its turn but its entry stays in the job, so 4 threads
      // with 50 distinct keys each leave 200.
      for (int i = 0; i < 50; ++i) BlastRegionPart part(packBlastRegionXY(t, i), 0, job);
    });
  for (auto& th : threads) th.join();
  EXPECT_EQ(job->regions.size(), 200u);
}

}  // namespace
}  // namespace sim
