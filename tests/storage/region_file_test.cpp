// The region file: a full round trip, the exact bytes of its fixed parts, every older
// format, name-table remapping, and how each kind of damage is read.

#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "storage/region_capture.h"
#include "storage/region_file.h"
#include "tests/storage/region_bytes.h"
#include "tests/storage/sample_region.h"
#include "tests/support/log_capture.h"
#include "world/block_table.h"

namespace {

using storage::RegionReadResult;
using storagetest::regionFileBytes;
using world::RegionSnapshot;

// Copies instead of casting a pointer, since fields in the file fall on unaligned offsets. There
// is no bounds check, and the value is read in the host's byte order.
template <class T>
T at(const std::vector<uint8_t>& b, size_t off) {
  T v;
  std::memcpy(&v, b.data() + off, sizeof v);
  return v;
}

// Overwrites exactly sizeof(T) bytes, so callers name T explicitly to match the field's width; a
// bare 70000 would be deduced as int.
template <class T>
void poke(std::vector<uint8_t>& b, size_t off, T v) {
  std::memcpy(b.data() + off, &v, sizeof v);
}

// Captured on first use and shared by the tests, which copy it before changing anything. Its
// coordinates are why the expected log lines speak of r.3.0.-2.
const RegionSnapshot& sampleSnapshot() {
  static const RegionSnapshot s = [] {
    world::Region r;
    storagetest::fillSampleRegion(r, 3, 0, -2);
    return storage::makeRegionSnapshot(r);
  }();
  return s;
}

// Goes through the module's own writer, which makes the current format; older formats and foreign
// name tables come from regionFileBytes.
std::vector<uint8_t> written(const RegionSnapshot& s) {
  std::vector<uint8_t> out;
  storage::writeRegionFile(s, out);
  return out;
}

TEST(RegionFile, RoundTripKeepsEveryChunkAndRecord) {
  const RegionSnapshot& s = sampleSnapshot();
  // Guards the sample itself: with only a few chunks the comparison below would pass while proving
  // little.
  ASSERT_GT(s.chunks.size(), 60u);
  const auto bytes = written(s);
  RegionSnapshot back;
  testsupport::LogCapture log;
  ASSERT_EQ(storage::readRegionFile(bytes, back), RegionReadResult::Read);
  EXPECT_TRUE(log.lines().empty());
  storagetest::expectSameContent(s, back);
  EXPECT_EQ(back.format, 17);
  // The capture sequence has no place in the file, so a read leaves it at 0 whatever the snapshot
  // held.
  EXPECT_EQ(back.seq, 0u);

  // Each chunk's id set names exactly the ids it holds.
  ASSERT_EQ(back.chunkIdSets.size(), back.chunks.size());
  // The expected set is rebuilt from the cells, so an id missing from the stored set fails as
  // surely as one too many.
  for (size_t i = 0; i < back.chunks.size(); ++i) {
    std::bitset<256> ids;
    for (int c = 0; c < world::kChunkCells; ++c) ids.set(back.chunks[i].getBlock(c / 256, c / 16 % 16, c % 16));
    EXPECT_EQ(back.chunkIdSets[i], ids) << i;
  }

  // A chunk written uniform reads back without an array.
  const auto it = std::find(back.chunkPositions.begin(), back.chunkPositions.end(), world::ChunkCoord{0, 15, 0});
  ASSERT_NE(it, back.chunkPositions.end());
  EXPECT_TRUE(back.chunks[it - back.chunkPositions.begin()].isUniform());

  // The module's writer and the test's layout agree byte for byte.
  EXPECT_EQ(regionFileBytes(s, 17).bytes, bytes);
}

// Checks the writer against literal bytes rather than against the reader, so that a mistake made
// alike in both cannot cancel out.
TEST(RegionFile, HeaderKindMapAndTrailerBytes) {
  RegionSnapshot s;
  s.x = -1;
  s.y = 2;
  s.z = 3;
  s.key = world::regionKey(-1, 2, 3);
  s.tick = 0x0102030405060708ull;
  // Chunk 0 uniform stone, chunk 5 (0, 0, 5) full, chunk 4095 an array of one id.
  world::Chunk uniform;
  uniform.setUniformBlock(1);
  world::Chunk full;
  // One differing cell is enough to keep this chunk from compacting to uniform.
  full.mutableBlocks()[7] = 3;
  world::Chunk flat;
  // Every cell is equal but the chunk still owns an array, so it is stored as uniform only if the
  // writer compacts it first.
  flat.mutableBlocks().fill(2);
  s.chunkPositions = {{0, 0, 0}, {0, 0, 5}, {15, 15, 15}};
  s.chunks = {uniform, full, flat};
  const auto b = written(s);

  const uint8_t header[] = {'L', 'W', 'R', '0', 17, 0, 4, 0, 0xBE, 0xBA, 0xFE, 0xCA, 0xFF, 0xFF, 0xFF, 0xFF,
                            2,   0,   0,   0,   3, 0, 0, 0, 8,    7,    6,    5,    4,    3,    2,    1};
  ASSERT_GT(b.size(), sizeof header);
  EXPECT_EQ(0, std::memcmp(b.data(), header, sizeof header));
  // The fixed header is 32 bytes long, so the name table starts here: a 16-bit count, then a
  // 32-bit length before each name. That puts the first name's characters at 38.
  EXPECT_EQ(at<uint16_t>(b, 32), 250);
  EXPECT_EQ(at<uint32_t>(b, 34), 3u);
  EXPECT_EQ(0, std::memcmp(b.data() + 38, "air", 3));

  // Starts past the 32 header bytes and the 2-byte count, then adds a 4-byte length and the
  // characters for each name.
  size_t kinds = 34;
  for (auto name : world::blockNames) kinds += 4 + name.size();
  EXPECT_EQ(b[kinds + 0], 0x01);  // chunk 0: uniform
  EXPECT_EQ(b[kinds + 1], 0x08);  // chunk 5 = byte 1, bits 2..3: full
  // Slot 4095 is byte 1023, bits 6..7, and the value 1 for uniform gives 1 << 6 = 0x40.
  EXPECT_EQ(b[kinds + 1023], 0x40);  // chunk 4095: compacted to uniform
  for (int i = 2; i < 1023; ++i) ASSERT_EQ(b[kinds + i], 0) << i;
  // The full chunk in slot 5 adds no id here, so slot 4095's id follows slot 0's directly.
  EXPECT_EQ(at<uint16_t>(b, kinds + 1024), 1);  // uniform ids in chunk order
  EXPECT_EQ(at<uint16_t>(b, kinds + 1026), 2);

  const uint32_t crc = static_cast<uint32_t>(crc32(0, b.data(), static_cast<uInt>(b.size() - 4)));
  EXPECT_EQ(at<uint32_t>(b, b.size() - 4), crc);
}

TEST(RegionFile, EmptyRegionAndIncompressiblePayload) {
  RegionSnapshot empty;
  auto b = written(empty);
  const auto layout = regionFileBytes(empty, 17);
  const size_t payload = layout.offsets.at("payload");
  // The payload opens with the raw size, a flag byte and the stored size at offsets 0, 4 and 5. An
  // empty region writes all three as zero rather than leaving them out.
  EXPECT_EQ(at<uint32_t>(b, payload), 0u);
  EXPECT_EQ(b[payload + 4], 0);
  EXPECT_EQ(at<uint32_t>(b, payload + 5), 0u);
  RegionSnapshot back;
  ASSERT_EQ(storage::readRegionFile(b, back), RegionReadResult::Read);
  EXPECT_TRUE(back.chunks.empty());

  // Random bits do not shrink: stored raw with the flag 0.
  std::mt19937 rng(5);
  RegionSnapshot noisy;
  world::Chunk c;
  // The generator has a fixed seed, so the cells, and with them the choice to store raw, are the
  // same on each run.
  for (auto& id : c.mutableBlocks()) id = static_cast<uint16_t>(1 + rng() % 2);
  noisy.chunkPositions = {{1, 2, 3}};
  noisy.chunks = {c};
  b = written(noisy);
  const size_t p = regionFileBytes(noisy, 17).offsets.at("payload");
  EXPECT_EQ(b[p + 4], 0);
  // With the flag at 0 the stored size has to repeat the raw size, since the same bytes follow
  // unpacked.
  EXPECT_EQ(at<uint32_t>(b, p), at<uint32_t>(b, p + 5));
  ASSERT_EQ(storage::readRegionFile(b, back), RegionReadResult::Read);
  storagetest::expectSameContent(noisy, back);
}

// Every format of the file's history is read; what a format lacks stays empty.
TEST(RegionFile, EveryOlderFormatReads) {
  const RegionSnapshot& s = sampleSnapshot();
  for (uint16_t f = 1; f <= 17; ++f) {
    SCOPED_TRACE("format " + std::to_string(f));
    const auto file = regionFileBytes(s, f);
    RegionSnapshot back;
    testsupport::LogCapture log;
    ASSERT_EQ(storage::readRegionFile(file.bytes, back), RegionReadResult::Read);
    EXPECT_TRUE(log.lines().empty());
    EXPECT_EQ(back.format, f);

    // Starts from the full snapshot and strips what format f could not hold, so a new section or
    // field needs its first format added here as well as in regionFileBytes.
    RegionSnapshot expect = s;
    expect.seq = 0;
    if (f < 2) expect.containers.clear();
    // A slot took 4 bytes before format 17 and 6 since. Item and count must survive, and only the
    // extra value reads as 0.
    if (f < 17) {
      for (auto& c : expect.containers)
        for (auto& slot : c.slots) slot.extra = 0;
    }
    if (f < 4) expect.entities.clear();
    for (int p = 0; p < 3; ++p) {
      // The first format that stores each plan: formats 4 to 9 hold one plan, 10 to 12 two, and 13
      // onwards three.
      const uint16_t first[3] = {4, 10, 13};
      if (f < first[p]) expect.mobPlans[p] = {};
    }
    // Those formats stored seven cells per plan, so the eighth reads as 0 while the other fields
    // stay.
    if (f >= 4 && f < 10) expect.mobPlans[0].cells[7] = 0;
    if (f < 6) {
      expect.machineWork.clear();
      expect.fuel.clear();
    }
    if (f < 9) expect.signs.clear();
    if (f < 12) expect.crops.clear();
    if (f < 14) expect.tanks.clear();
    if (f < 15) expect.piles.clear();
    if (f < 16) expect.lastTouched = 0;
    storagetest::expectSameContent(expect, back);

    // Before the compressed payload every chunk's id set is full.
    if (f < 5 && !back.chunkIdSets.empty()) {
      EXPECT_TRUE(back.chunkIdSets.back().all());
    }
  }
}

TEST(RegionFile, FormatNineCarriesSevenCowCellsAndNoLaterParts) {
  RegionSnapshot s = sampleSnapshot();
  // Eight distinct cells make the loss of the last one visible and would show any shift among the
  // other seven.
  s.mobPlans[0] = {1, 8, 3, {1, 2, 3, 4, 5, 6, 7, 8}, 0};
  const auto file = regionFileBytes(s, 9);
  RegionSnapshot back;
  ASSERT_EQ(storage::readRegionFile(file.bytes, back), RegionReadResult::Read);
  const uint8_t cells[8] = {1, 2, 3, 4, 5, 6, 7, 0};
  EXPECT_EQ(0, std::memcmp(back.mobPlans[0].cells, cells, 8));
  EXPECT_EQ(back.mobPlans[1].set, 0);
  EXPECT_EQ(back.mobPlans[2].set, 0);
  EXPECT_TRUE(back.crops.empty());
  EXPECT_FALSE(back.signs.empty());
  EXPECT_EQ(file.offsets.at("crc"), file.bytes.size());  // no trailer
}

TEST(RegionFile, NameTableRemapsAndUnknownNamesReadAsAir) {
  // A build whose table swaps stone and dirt and names a block this build lacks.
  std::vector<std::string> names(world::blockNames.begin(), world::blockNames.end());
  // Ids 1 and 3 change places, so a reader that ignored the stored table would return the two
  // blocks exchanged.
  std::swap(names[1], names[3]);
  names[84] = "obsolete_gravel";
  RegionSnapshot s;
  s.x = 1;
  s.key = world::regionKey(1, 0, 0);
  world::Chunk c;
  auto& cells = c.mutableBlocks();
  cells.fill(1);  // stored 1 = "dirt" in that build
  cells[1] = 3;   // stored 3 = "stone"
  cells[2] = 84;
  cells[3] = 84;
  world::Chunk u;
  u.setUniformBlock(84);
  s.chunkPositions = {{0, 0, 0}, {0, 0, 1}};
  s.chunks = {c, u};
  // Format 4 stores plain 16-bit cells and 17 stores encoded chunks, so the remapping is checked
  // on both ways of reading.
  for (uint16_t format : {4, 17}) {
    SCOPED_TRACE(format);
    testsupport::LogCapture log;
    RegionSnapshot back;
    ASSERT_EQ(storage::readRegionFile(regionFileBytes(s, format, names).bytes, back), RegionReadResult::Read);
    ASSERT_EQ(back.chunks.size(), 2u);
    // The stored 1 is looked up as "dirt" in the file's table, and this build finds that name at
    // 3.
    EXPECT_EQ(back.chunks[0].getBlock(0, 0, 0), 3);
    EXPECT_EQ(back.chunks[0].getBlock(0, 0, 1), 1);
    EXPECT_EQ(back.chunks[0].getBlock(0, 0, 2), 0);
    EXPECT_EQ(back.chunks[1].getBlock(5, 5, 5), 0);
    const auto lines = log.lines();
    // The unknown name stands in two cells and in a uniform chunk, yet it is logged once, not once
    // per use.
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0], "diskio: r.1.0.0 names block 'obsolete_gravel', unknown to this build -- reads as air");
  }
}

TEST(RegionFile, StoredIdsPastTheTableAreAirBeforeFormatFiveAndUnreadableAfter) {
  // Ten names make 0 to 9 the valid stored ids, so 12 and 200 both lie past the table although
  // this build has blocks with those numbers.
  std::vector<std::string> names(world::blockNames.begin(), world::blockNames.begin() + 10);
  RegionSnapshot s;
  world::Chunk c;
  auto& cells = c.mutableBlocks();
  cells.fill(2);
  cells[0] = 12;
  cells[1] = 200;
  cells[2] = 200;
  s.chunkPositions = {{0, 0, 0}};
  s.chunks = {c};

  testsupport::LogCapture log;
  RegionSnapshot back;
  ASSERT_EQ(storage::readRegionFile(regionFileBytes(s, 4, names).bytes, back), RegionReadResult::Read);
  EXPECT_EQ(back.chunks[0].getBlock(0, 0, 0), 0);
  EXPECT_EQ(back.chunks[0].getBlock(0, 0, 2), 0);
  EXPECT_EQ(back.chunks[0].getBlock(0, 0, 3), 2);
  // The count is of cells, not of distinct ids: one 12 and two 200s make 3.
  EXPECT_TRUE(log.contains("diskio: r.0.0.0 (format 4) held 3 voxel ids this build cannot use -- read as air"));

  EXPECT_EQ(storage::readRegionFile(regionFileBytes(s, 5, names).bytes, back), RegionReadResult::Unreadable);
  // back still held the chunk from the format 4 read, so this also shows that a refused file
  // clears the result.
  EXPECT_TRUE(back.chunks.empty());

  // Files before the table: ids below 250 stand as they are.
  EXPECT_EQ(storage::readRegionFile(regionFileBytes(s, 2).bytes, back), RegionReadResult::Read);
  EXPECT_EQ(back.chunks[0].getBlock(0, 0, 1), 200);
}

// Damage inside sections: what survives, the result, and the log line.
TEST(RegionFile, DamagedSectionsDropTheRestAndKeepTheBlocks) {
  const RegionSnapshot& s = sampleSnapshot();
  const auto layout = regionFileBytes(s, 17);
  struct Case {
    const char* what;
    // A plain function pointer is enough because the lambdas in the table capture nothing; the
    // offsets are passed in instead.
    void (*damage)(std::vector<uint8_t>&, const std::map<std::string, size_t>&);
    // True makes the trailer match the damaged bytes, so the failure can come from the section
    // alone. The sign count case leaves it stale and still expects just the section's line.
    bool fixCrc;
    RegionReadResult result;
    const char* line;
    // Sections are read in file order and dropped from the damaged one on, so one number describes
    // the outcome: 5 keeps containers through fuel and loses signs and all after them.
    int keptSections;  // how many of containers, plans, entities, work, fuel, signs, crops, piles, touched stay
  };
  // Offsets are built from field widths. In signs, 4 + 4 + 4 skips the record count, the cell and
  // the first line's length to reach its first character; in entities, 8 skips the count and the
  // first mask to reach the byte length.
  const Case cases[] = {
      {"a sign character changed, crc stale",
       [](auto& b, const auto& o) { b[o.at("signs") + 4 + 4 + 4] = 'X'; }, false, RegionReadResult::Damaged,
       "diskio: r.3.0.-2 CHECKSUM MISMATCH -- every section parsed, loading it anyway", 9},
      {"sign count beyond the limit", [](auto& b, const auto& o) { poke<uint32_t>(b, o.at("signs"), 70000); }, false,
       RegionReadResult::Damaged, "diskio: r.3.0.-2 DAMAGED at its signs -- blocks kept, the rest of the file dropped",
       5},
      {"a pile of nine", [](auto& b, const auto& o) { b[o.at("piles") + 4 + 4 + 1] = 9; }, true,
       RegionReadResult::Damaged, "diskio: r.3.0.-2 DAMAGED at its piles -- blocks kept, the rest of the file dropped",
       7},
      {"entity length past the end", [](auto& b, const auto& o) { poke<uint32_t>(b, o.at("entities") + 8, 60000); },
       true, RegionReadResult::Damaged,
       "diskio: r.3.0.-2 DAMAGED at its entities -- blocks kept, the rest of the file dropped", 2},
      {"container slot count beyond 1296",
       [](auto& b, const auto& o) { poke<uint16_t>(b, o.at("containers") + 4 + 4 + 2, 1297); }, true,
       RegionReadResult::Damaged,
       "diskio: r.3.0.-2 DAMAGED at its containers -- blocks kept, the rest of the file dropped", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A fresh copy for each case keeps one kind of damage from leaking into the next.
    auto bytes = layout.bytes;
    c.damage(bytes, layout.offsets);
    if (c.fixCrc) storagetest::fixChecksum(bytes);
    testsupport::LogCapture log;
    RegionSnapshot back;
    ASSERT_EQ(storage::readRegionFile(bytes, back), c.result);
    ASSERT_EQ(log.lines().size(), 1u);
    EXPECT_EQ(log.lines()[0], c.line);
    EXPECT_EQ(back.chunks.size(), s.chunks.size());
    // Listed in file order, as the prefix check below requires. Tanks are absent because the
    // sample region has none; the plan entry relies on the sample's first plan having a count of
    // 3.
    const bool kept[9] = {!back.containers.empty(),  back.mobPlans[0].count == 3, !back.entities.empty(),
                          !back.machineWork.empty(), !back.fuel.empty(),          !back.signs.empty(),
                          !back.crops.empty(),       !back.piles.empty(),         back.lastTouched != 0};
    for (int i = 0; i < 9; ++i) EXPECT_EQ(kept[i], i < c.keptSections) << "section " << i;
  }
}

TEST(RegionFile, TrailingByteAndUnusablePlan) {
  const RegionSnapshot& s = sampleSnapshot();
  auto layout = regionFileBytes(s, 17);
  auto bytes = layout.bytes;
  // The extra byte goes in front of the four trailer bytes, after the last section, and the
  // checksum is then redone to cover it. All sections still parse, and just the leftover byte is
  // wrong.
  bytes.insert(bytes.end() - 4, 0);
  storagetest::fixChecksum(bytes);
  testsupport::LogCapture log;
  RegionSnapshot back;
  EXPECT_EQ(storage::readRegionFile(bytes, back), RegionReadResult::Damaged);
  EXPECT_TRUE(log.contains("DAMAGED at its trailing bytes"));
  // The last section was already read when the extra byte was found, so its value is kept.
  EXPECT_EQ(back.lastTouched, s.lastTouched);

  // A cow plan with side 4: reset and logged, nothing else lost.
  log.clear();
  bytes = layout.bytes;
  // The side is the third byte of a plan, after set and count, and the first plan sits directly at
  // the section's start.
  bytes[layout.offsets.at("mob plans") + 2] = 4;
  storagetest::fixChecksum(bytes);
  ASSERT_EQ(storage::readRegionFile(bytes, back), RegionReadResult::Read);
  ASSERT_EQ(log.lines().size(), 1u);
  EXPECT_EQ(log.lines()[0], "diskio: r.3.0.-2 has an unusable cow plan, no further spawns there");
  // The reset plan stays marked as set with a count of 0; clearing the mark too would make it look
  // like a region that never had a plan.
  const world::MobPlan reset{1, 0, 2, {}, 0};
  EXPECT_EQ(0, std::memcmp(&back.mobPlans[0], &reset, sizeof reset));
  EXPECT_EQ(back.mobPlans[2].count, 4);
  EXPECT_EQ(back.piles.size(), s.piles.size());
}

TEST(RegionFile, FallingBlockIdsAreRemappedAndCheckedByFormat) {
  std::vector<std::string> names(world::blockNames.begin(), world::blockNames.end());
  std::swap(names[9], names[84]);  // that build's 9 is gravel
  RegionSnapshot s;
  world::SavedEntity falling;
  falling.mask = 1u << 0 | 1u << 21;
  // Nineteen bytes: three floats (1, 2, 3) and then seven bytes for bit 21, which open with the
  // block id. 19 - 7 = 12 is where the remapped id is looked up below.
  falling.bytes = {0, 0, 128, 63, 0, 0, 0, 64, 0, 0, 64, 64, 9, 0, 0, 0, 0, 0, 0};  // id 9 at length - 7
  world::SavedEntity timed;
  timed.mask = 1u << 22;
  timed.bytes = {1, 2, 3, 4, 5, 6, 7, 8, 0};
  s.entities = {falling};

  RegionSnapshot back;
  ASSERT_EQ(storage::readRegionFile(regionFileBytes(s, 17, names).bytes, back), RegionReadResult::Read);
  ASSERT_EQ(back.entities.size(), 1u);
  // The stored 9 is the name this build keeps at 84, so the id inside the entity's bytes is
  // rewritten like a cell's.
  EXPECT_EQ(at<uint16_t>(back.entities[0].bytes, 12), 84);

  // Too old for the component, or too short to hold it.
  testsupport::LogCapture log;
  EXPECT_EQ(storage::readRegionFile(regionFileBytes(s, 6).bytes, back), RegionReadResult::Damaged);
  EXPECT_TRUE(back.entities.empty());
  // Six bytes cannot hold the seven that bit 21 needs, so the id's place would lie before the
  // start of the data.
  s.entities[0].bytes.resize(6);
  EXPECT_EQ(storage::readRegionFile(regionFileBytes(s, 17).bytes, back), RegionReadResult::Damaged);
  s.entities = {timed};
  // Bit 22 is refused in format 7 and accepted in 8, which pins the first format allowed to carry
  // it. The nine bytes are an 8-byte value and a flag.
  EXPECT_EQ(storage::readRegionFile(regionFileBytes(s, 7).bytes, back), RegionReadResult::Damaged);
  EXPECT_EQ(storage::readRegionFile(regionFileBytes(s, 8).bytes, back), RegionReadResult::Read);
  EXPECT_EQ(back.entities.size(), 1u);
}

TEST(RegionFile, SignLinesAreCleanedOnRead) {
  RegionSnapshot s;
  world::SavedSign sign;
  std::strcpy(sign.text.lines[0], "a|b\\c");
  // The literal is split because a hex escape takes every hex digit after it: joined up, the c of
  // clean would become part of the character code.
  std::strcpy(sign.text.lines[1], "\x01" "clean");
  s.signs = {sign};
  auto layout = regionFileBytes(s, 17);
  RegionSnapshot back;
  ASSERT_EQ(storage::readRegionFile(layout.bytes, back), RegionReadResult::Read);
  ASSERT_EQ(back.signs.size(), 1u);
  EXPECT_STREQ(back.signs[0].text.lines[0], "abc");
  EXPECT_STREQ(back.signs[0].text.lines[1], "clean");
}

TEST(RegionFile, HeaderLevelFailures) {
  const auto good = written(sampleSnapshot());
  auto expectResult = [](std::vector<uint8_t> b, RegionReadResult r) {
    RegionSnapshot back;
    // A value no failed read should leave behind: finding 0 afterwards proves that the result was
    // reset, not merely left untouched.
    back.x = 99;
    EXPECT_EQ(storage::readRegionFile(b, back), r);
    if (r == RegionReadResult::Unreadable || r == RegionReadResult::Newer) {
      EXPECT_EQ(back.x, 0);
      EXPECT_TRUE(back.chunks.empty());
    }
  };
  expectResult({}, RegionReadResult::Unreadable);
  expectResult({'L', 'W', 'R', '0', 17}, RegionReadResult::Unreadable);
  auto b = good;
  b[0] = 'X';
  expectResult(b, RegionReadResult::Unreadable);
  b = good;
  // Byte 4 is the low byte of the format. 18 is one past the newest and gets a result of its own,
  // while 0 is below the first format and counts as unreadable.
  b[4] = 18;
  expectResult(b, RegionReadResult::Newer);
  b = good;
  b[4] = 0;
  expectResult(b, RegionReadResult::Unreadable);
  // Nine bytes hold the magic, the format and the next 16-bit field, and end one byte into the
  // field after them.
  b = std::vector<uint8_t>(good.begin(), good.begin() + 9);
  expectResult(b, RegionReadResult::Unreadable);
  // Cut inside the header, names, kinds or chunks: unreadable. Cut inside the sections:
  // the blocks survive.
  const auto layout = regionFileBytes(sampleSnapshot(), 17);
  // Offsets from the test's own layout fit these bytes because both writers produce the same file
  // for this snapshot. 40 falls inside the first name, and the last cut falls in the chunk data.
  for (size_t cut : {size_t{40}, size_t{2000}, layout.offsets.at("payload") + 100}) {
    b = std::vector<uint8_t>(good.begin(), good.begin() + cut);
    expectResult(b, RegionReadResult::Unreadable);
  }
  // Ends halfway through the 32-bit sign count, after the chunks and the earlier sections were
  // complete.
  b = std::vector<uint8_t>(good.begin(), good.begin() + layout.offsets.at("signs") + 2);
  expectResult(b, RegionReadResult::Damaged);
}

TEST(RegionFile, RegionsOutsideTheWorldAreRefused) {
  // No key names these regions: their contents would land in another region.
  struct Case {
    // The cases pin both ends of the range: (1 << 20) - 1 and -(1 << 20) are accepted, and one
    // step beyond either is refused.
    int32_t x, y, z;
    bool inside;
  } cases[] = {{(1 << 20) - 1, 0, -(1 << 20), true},
               {1 << 20, 0, 0, false},
               {0, 0, -(1 << 20) - 1, false},
               {0, 1 << 20, 0, false},
               {INT32_MIN, 0, 0, false}};
  for (const Case& c : cases) {
    world::Region r;
    r.setCoords(c.x, c.y, c.z);
    r.getOrCreateChunk(0, 0, 0).setUniformBlock(1);
    RegionSnapshot s = storage::makeRegionSnapshot(r);
    // Capturing starts before the file is written, so the checks below also require the writer to
    // log nothing of its own.
    testsupport::LogCapture log;
    RegionSnapshot back;
    const RegionReadResult result = storage::readRegionFile(written(s), back);
    if (c.inside) {
      EXPECT_EQ(result, RegionReadResult::Read) << c.x;
      EXPECT_EQ(back.x, c.x);
      EXPECT_TRUE(log.lines().empty());
    } else {
      EXPECT_EQ(result, RegionReadResult::Unreadable) << c.x;
      EXPECT_TRUE(back.chunks.empty());
      const std::string line = "diskio: r." + std::to_string(c.x) + "." + std::to_string(c.y) + "." +
                               std::to_string(c.z) + " lies outside the world -- file refused";
      // Comparing the whole list demands this one line and no other, such as a second complaint
      // about the contents.
      EXPECT_EQ(log.lines(), std::vector<std::string>{line});
    }
  }
}

}  // namespace

// Chunks listed out of slot order still read back at their own positions, and a second
// chunk at one position is left out with a line instead of making the file unreadable.
TEST(RegionFile, WriterSortsChunkPositionsAndRefusesDuplicates) {
  const auto uniformChunk = [](uint16_t id) {
    world::Chunk c;
    c.setUniformBlock(id);
    return c;
  };
  world::Chunk mixed;
  mixed.setUniformBlock(1);
  // Changing one cell turns the uniform chunk into a full one, so the list mixes both kinds and
  // sorting has to keep ids and payload each with their own slot.
  mixed.setBlock(3, 4, 5, 8);
  world::RegionSnapshot s;
  s.x = 2, s.y = 0, s.z = -1;
  s.key = world::regionKey(2, 0, -1);
  // Neither sorted nor unique: (9, 2, 3) comes before lower slots, and (1, 0, 0) appears once as
  // the mixed chunk and again as uniform 2.
  s.chunkPositions = {{9, 2, 3}, {1, 0, 0}, {4, 4, 4}, {1, 0, 0}};
  s.chunks = {uniformChunk(47), mixed, uniformChunk(5), uniformChunk(2)};
  testsupport::LogCapture log;
  std::vector<uint8_t> bytes;
  storage::writeRegionFile(s, bytes);
  EXPECT_TRUE(log.contains("lists chunk (1,0,0) twice"));
  world::RegionSnapshot back;
  ASSERT_EQ(storage::readRegionFile(bytes, back), storage::RegionReadResult::Read);
  ASSERT_EQ(back.chunkPositions.size(), 3u);
  // Searches by position because the order read back differs from the order listed. The int result
  // leaves -1 free to mean that no chunk is there.
  const auto idAt = [&](world::ChunkCoord p, int x, int y, int z) -> int {
    for (size_t i = 0; i < back.chunkPositions.size(); ++i)
      if (back.chunkPositions[i] == p) return back.chunks[i].getBlock(x, y, z);
    return -1;
  };
  EXPECT_EQ(idAt({9, 2, 3}, 0, 0, 0), 47);
  EXPECT_EQ(idAt({4, 4, 4}, 0, 0, 0), 5);
  EXPECT_EQ(idAt({1, 0, 0}, 3, 4, 5), 8);  // the first chunk listed at the position
  // The second chunk listed here was uniform 2, so a 1 shows that it neither replaced the first
  // nor was merged into it.
  EXPECT_EQ(idAt({1, 0, 0}, 0, 0, 0), 1);
}

// Every record the file cannot hold is named in the log, not only entities and drops.
TEST(RegionFile, WriterLogsEveryRecordLeftOutForALimit) {
  world::RegionSnapshot s;
  s.x = 0, s.y = 0, s.z = 0;
  world::SavedContainer big;
  big.cell = 0x010203;
  big.blockId = 8;
  // One slot over the limit of 1296, which gives the 1297 in the expected line. The whole
  // container is left out, not cut down to fit.
  big.slots.resize(storage::kMaxContainerSlots + 1);
  world::SavedContainer fine;
  fine.cell = 0x010204;
  fine.blockId = 8;
  fine.slots.resize(27);
  s.containers = {big, fine};
  // Two records over the limit: here the section is cut to what fits, and the log counts just the
  // surplus.
  s.signs.resize(storage::kMaxSmallSection + 2);
  testsupport::LogCapture log;
  std::vector<uint8_t> bytes;
  storage::writeRegionFile(s, bytes);
  EXPECT_TRUE(log.contains("container at cell 010203 has 1297 slots"));
  EXPECT_TRUE(log.contains("sign records, more than the file holds -- 2 not saved"));
  world::RegionSnapshot back;
  ASSERT_EQ(storage::readRegionFile(bytes, back), storage::RegionReadResult::Read);
  // The oversized container came first in the list, so this shows that skipping it does not cost
  // the one behind it.
  ASSERT_EQ(back.containers.size(), 1u);
  EXPECT_EQ(back.containers[0].cell, 0x010204u);
  // A section filled exactly to the limit must be accepted on reading, or the writer would produce
  // files the reader calls damaged.
  EXPECT_EQ(back.signs.size(), storage::kMaxSmallSection);
}
