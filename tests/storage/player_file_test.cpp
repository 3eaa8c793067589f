// Player files: names and paths, the format and its limits, every older format, and
// the load policy over the file and its two backups.

#include <gtest/gtest.h>
#include <zlib.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "core/file_ops.h"
#include "storage/player_file.h"
#include "tests/support/log_capture.h"
#include "tests/support/temp_dir.h"
#include "world/byte_writer.h"

namespace {

namespace fs = std::filesystem;
using storage::PlayerLoadStatus;
using storage::PlayerReadResult;
using world::SavedPlayer;

// Values inside the reader's limits, so a round trip gives them back unchanged. The 36 slots are
// the most a file holds, armor[1] stays empty to cover an empty piece, and the vehicle is less
// than a block away on each axis. The position is relative to its region: x is -3 * 256 + 12.5 =
// -755.5 in the world.
SavedPlayer fullPlayer() {
  SavedPlayer p;
  p.name = "Ada";
  p.slots.assign(36, {});
  p.slots[0] = {1, 128, 0};
  p.slots[8] = {300, 1, 77};
  p.slots[35] = {279, 1, 0};
  p.regionKey = world::regionKey(-3, 1, 7);
  p.position = {12.5f, 100.0f, 250.25f};
  p.positionKnown = 1;
  p.health = 17;
  p.playerMode = 1;
  p.statusTimer = 1234;
  p.effectTicks = 300;
  p.armor = {world::ItemSlot{352, 1, 5}, world::ItemSlot{}, world::ItemSlot{375, 1, 0}, world::ItemSlot{392, 1, 9}};
  p.hasSpawnPoint = 1;
  p.spawnPoint = {-1000, 70, 2000};
  p.spawnTag = 2;
  p.riding = 1;
  p.vehiclePosition = {13.0f, 99.5f, 251.0f};
  p.vehicleYaw = 90.0f;
  return p;
}

std::vector<uint8_t> bytesOf(const SavedPlayer& p) {
  std::vector<uint8_t> out;
  storage::writePlayerFile(p, out);
  return out;
}

// A wrong result is reported but does not stop the test; the caller still gets the record as the
// reader left it.
SavedPlayer readBack(const std::vector<uint8_t>& bytes, PlayerReadResult expect = PlayerReadResult::Read) {
  SavedPlayer p;
  EXPECT_EQ(storage::readPlayerFile(bytes, p), expect);
  return p;
}

// Field by field, so that a failure names the field. accountId, saveSeq and finalSave are left out
// because the file does not carry them.
void expectSame(const SavedPlayer& a, const SavedPlayer& b) {
  EXPECT_EQ(a.name, b.name);
  EXPECT_EQ(a.slots, b.slots);
  EXPECT_EQ(a.regionKey, b.regionKey);
  EXPECT_EQ(a.position, b.position);
  EXPECT_EQ(a.positionKnown, b.positionKnown);
  EXPECT_EQ(a.health, b.health);
  EXPECT_EQ(a.playerMode, b.playerMode);
  EXPECT_EQ(a.statusTimer, b.statusTimer);
  EXPECT_EQ(a.effectTicks, b.effectTicks);
  EXPECT_EQ(a.armor, b.armor);
  EXPECT_EQ(a.hasSpawnPoint, b.hasSpawnPoint);
  EXPECT_EQ(a.spawnPoint, b.spawnPoint);
  EXPECT_EQ(a.spawnTag, b.spawnTag);
  EXPECT_EQ(a.riding, b.riding);
  EXPECT_EQ(a.vehiclePosition, b.vehiclePosition);
  EXPECT_EQ(a.vehicleYaw, b.vehicleYaw);
}

// A file of an older format from a record, the way that format laid it out.
std::vector<uint8_t> olderFile(const SavedPlayer& p, uint16_t f, core::Vec3 absolute = {}) {
  world::ByteWriter w;
  // Written low byte first, this gives the letters PWP0 that the round-trip test looks for.
  w.writeU32(0x30505750);
  w.writeU16(f);
  w.writeString(p.name);
  // The count is not limited here as it is in the real writer, which lets a test build a file with
  // 37 slots.
  w.writeU16(static_cast<uint16_t>(p.slots.size()));
  for (const auto& s : p.slots) {
    w.writeU16(s.item);
    w.writeU16(s.count);
  }
  if (f >= 2) {
    // The region key goes in front of the position, so formats 2 and 3 are not a plain prefix of
    // format 4. Without a key the position has to be the absolute one.
    if (f >= 4) w.writeU64(p.regionKey);
    w.writeVec3(f >= 4 ? p.position : absolute);
    w.writeU8(p.health);
  }
  if (f >= 3) w.writeU8(static_cast<uint8_t>(p.playerMode));
  if (f >= 5) w.writeU16(p.statusTimer);
  if (f >= 6) w.writeU16(p.effectTicks);
  // Item ids alone, with no count; the reader fills in a count of 1.
  if (f >= 8)
    for (const auto& a : p.armor) w.writeU16(a.item);
  if (f >= 9) {
    w.writeU8(p.hasSpawnPoint);
    w.writeIVec3(p.spawnPoint);
    w.writeU8(p.spawnTag);
  }
  if (f >= 10) {
    w.writeU8(p.riding);
    w.writeVec3(p.vehiclePosition);
    w.writeF32(p.vehicleYaw);
  }
  // The extra values come after everything else instead of beside their items, so the slot layout
  // stays at four bytes per slot in all formats.
  if (f >= 11) {
    for (const auto& s : p.slots) w.writeU16(s.extra);
    for (const auto& a : p.armor) w.writeU16(a.extra);
  }
  // Covers all bytes written so far, so it must stay the last write. Formats 1 to 6 end without a
  // checksum.
  if (f >= 7) w.writeU32(static_cast<uint32_t>(crc32(0, w.data(), static_cast<uInt>(w.size()))));
  return w.take();
}

// The hash is part of the file name, so these values are pinned: if the hash changed, existing
// saves would no longer be found under their players' names.
TEST(PlayerFile, NameHashAndPath) {
  EXPECT_EQ(storage::playerNameHash(""), 0x14650fb0739d0383ull);
  EXPECT_EQ(storage::playerNameHash("Ada"), 0xcb58d3506ffb0f25ull);
  EXPECT_NE(storage::playerNameHash("Ada"), 0xf9aee019a006c49bull);  // the usual FNV basis
  EXPECT_EQ(storage::playerFilePath("Ada"), fs::path("world/players/player.cb58d3506ffb0f25.dat"));
  EXPECT_EQ(storage::playerFilePath("").filename(), "player.14650fb0739d0383.dat");
}

TEST(PlayerFile, RoundTripAndTrailer) {
  const SavedPlayer p = fullPlayer();
  const auto bytes = bytesOf(p);
  // The four letters, then format 11 as 16 bits with the low byte first. The length of 6 is needed
  // because the last byte is a zero.
  EXPECT_EQ(0, std::memcmp(bytes.data(), "PWP0\x0b\x00", 6));
  uint32_t crc;
  std::memcpy(&crc, bytes.data() + bytes.size() - 4, 4);
  EXPECT_EQ(crc, static_cast<uint32_t>(crc32(0, bytes.data(), static_cast<uInt>(bytes.size() - 4))));
  // Ties the hand-written layout above to the real writer byte for byte, so a change to the
  // current format that skips olderFile shows up here.
  EXPECT_EQ(olderFile(p, 11), bytes);
  expectSame(p, readBack(bytes));

  // Only mode 1 survives; the poster's fields are not in the file.
  SavedPlayer q = p;
  q.playerMode = 7;
  q.accountId = 5;
  q.saveSeq = 9;
  q.finalSave = 1;
  // The save's bookkeeping must come back at its defaults even though q had it set.
  const SavedPlayer r = readBack(bytesOf(q));
  EXPECT_EQ(r.playerMode, 0);
  EXPECT_EQ(r.accountId, 0u);
  EXPECT_EQ(r.saveSeq, 0u);
  EXPECT_EQ(r.finalSave, 0);
}

// Each case breaks one thing in an otherwise valid record. The file still reads; only the bad
// value, and what depends on it, is changed or dropped.
TEST(PlayerFile, ValuesOutsideTheLimitsAreNotTaken) {
  struct Case {
    const char* what;
    // Plain function pointers, so the lambdas in the table cannot capture anything.
    void (*edit)(SavedPlayer&);
    void (*check)(const SavedPlayer&);
  };
  // Too large does not always mean the upper limit: health 45 gives 30 and effect ticks 1000 give
  // 450, but 200 and 40000 give 0, matching their signed readings of -56 and -25536. For the
  // positions, region 117188 begins at x = 117188 * 256 = 30000128, and layer -2 with y -1 lies at
  // -2 * 256 - 1 = -513, one below the limit.
  const Case cases[] = {
      {"health 200 reads as 0, then 1 without a status timer",
       [](SavedPlayer& p) { p.health = 200, p.statusTimer = 0x7fff; },
       [](const SavedPlayer& p) { EXPECT_EQ(p.health, 1); }},
      {"health 200 with a timer stays 0", [](SavedPlayer& p) { p.health = 200; },
       [](const SavedPlayer& p) { EXPECT_EQ(p.health, 0); }},
      {"health 45 reads as 30", [](SavedPlayer& p) { p.health = 45; },
       [](const SavedPlayer& p) { EXPECT_EQ(p.health, 30); }},
      {"effect ticks 1000 read as 450", [](SavedPlayer& p) { p.effectTicks = 1000; },
       [](const SavedPlayer& p) { EXPECT_EQ(p.effectTicks, 450); }},
      {"effect ticks 40000 read as 0", [](SavedPlayer& p) { p.effectTicks = 40000; },
       [](const SavedPlayer& p) { EXPECT_EQ(p.effectTicks, 0); }},
      {"a helmet in the chestplate slot", [](SavedPlayer& p) { p.armor[1] = {355, 1, 4}; },
       [](const SavedPlayer& p) {
         // Only the misplaced piece is dropped; the helmet in its proper slot stays.
         EXPECT_TRUE(p.armor[1].empty());
         EXPECT_EQ(p.armor[0].item, 352);
       }},
      {"a spawn point at y 1600", [](SavedPlayer& p) { p.spawnPoint.y = 1600; },
       [](const SavedPlayer& p) {
         EXPECT_EQ(p.hasSpawnPoint, 0);
         // The spawn point and the ride are judged separately, so losing one keeps the other.
         EXPECT_EQ(p.riding, 1);
       }},
      {"a spawn tag of 4", [](SavedPlayer& p) { p.spawnTag = 4; },
       [](const SavedPlayer& p) { EXPECT_EQ(p.hasSpawnPoint, 0); }},
      {"a vehicle 5 blocks away", [](SavedPlayer& p) { p.vehiclePosition.x = p.position.x + 5.0f; },
       [](const SavedPlayer& p) {
         EXPECT_EQ(p.riding, 0);
         EXPECT_EQ(p.positionKnown, 1);
       }},
      {"a vehicle yaw that is not finite", [](SavedPlayer& p) { p.vehicleYaw = NAN; },
       [](const SavedPlayer& p) { EXPECT_EQ(p.riding, 0); }},
      {"a position beyond 512", [](SavedPlayer& p) { p.position.z = 600.0f; },
       [](const SavedPlayer& p) {
         // The region key is cleared together with the position, since neither means anything
         // alone.
         EXPECT_EQ(p.positionKnown, 0);
         EXPECT_EQ(p.regionKey, 0u);
         EXPECT_EQ(p.riding, 0);  // a ride needs the player's position
       }},
      {"a region above layer 7", [](SavedPlayer& p) { p.regionKey = world::regionKey(0, 8, 0); },
       [](const SavedPlayer& p) { EXPECT_EQ(p.positionKnown, 0); }},
      {"a region too far east", [](SavedPlayer& p) { p.regionKey = world::regionKey(117188, 0, 0); },
       [](const SavedPlayer& p) { EXPECT_EQ(p.positionKnown, 0); }},
      {"an absolute y below -512", [](SavedPlayer& p) { p.regionKey = world::regionKey(0, -2, 0), p.position.y = -1.0f; },
       [](const SavedPlayer& p) { EXPECT_EQ(p.positionKnown, 0); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A fresh record each time, so that one case's edit cannot leak into the next.
    SavedPlayer p = fullPlayer();
    c.edit(p);
    c.check(readBack(bytesOf(p)));
  }
}

TEST(PlayerFile, RefusedPositionIsLogged) {
  SavedPlayer p = fullPlayer();
  p.regionKey = world::regionKey(-(1 << 20), 0, 0);  // the world's last region, far beyond any player
  testsupport::LogCapture log;
  EXPECT_EQ(readBack(bytesOf(p)).positionKnown, 0);
  ASSERT_EQ(log.lines().size(), 1u);
  // rfind with position 0 matches only at the start of the line. The details after the parenthesis
  // are left open.
  EXPECT_EQ(log.lines()[0].rfind("diskio: player file of " + p.name + " names a position where no player can be (", 0),
            0u);
  log.clear();
  // A valid position must log nothing, or every normal load would add a line.
  EXPECT_EQ(readBack(bytesOf(fullPlayer())).positionKnown, 1);
  EXPECT_TRUE(log.lines().empty());
}

TEST(PlayerFile, UnreadableAndNewerFiles) {
  const auto good = bytesOf(fullPlayer());
  auto expect = [](std::vector<uint8_t> b, PlayerReadResult r) {
    SavedPlayer p;
    EXPECT_EQ(storage::readPlayerFile(b, p), r);
  };
  expect({}, PlayerReadResult::Unreadable);
  expect({'P', 'W', 'P', '0', 11}, PlayerReadResult::Unreadable);
  auto b = good;
  // The low byte of the format. The checksum no longer matches after this edit, yet the answer
  // must be Newer: the format has to be looked at first, or a newer file would pass for a damaged
  // one.
  b[4] = 12;
  expect(b, PlayerReadResult::Newer);
  b[4] = 0;
  expect(b, PlayerReadResult::Unreadable);
  b = good;
  // With the name Ada the slots start at byte 15, so byte 20 is the high byte of the second slot's
  // item. The changed id still fits its field, which leaves the checksum to catch it.
  b[20] ^= 1;
  expect(b, PlayerReadResult::Unreadable);  // checksum
  b = good;
  b.insert(b.end() - 4, 0);  // one byte left over, under a checksum that matches
  // Computed again so that the leftover byte is the only thing wrong with the file.
  const uint32_t crc = static_cast<uint32_t>(crc32(0, b.data(), static_cast<uInt>(b.size() - 4)));
  std::memcpy(b.data() + b.size() - 4, &crc, 4);
  expect(b, PlayerReadResult::Unreadable);

  // 37 slots are refused; the writer never writes more than 36.
  SavedPlayer many = fullPlayer();
  // 40 slots go in and 36 come back: the writer cuts the list instead of producing a file that the
  // reader would refuse.
  many.slots.assign(40, {1, 1, 0});
  const SavedPlayer back = readBack(bytesOf(many));
  EXPECT_EQ(back.slots.size(), 36u);
  many.slots.resize(37);
  expect(olderFile(many, 11), PlayerReadResult::Unreadable);
}

TEST(PlayerFile, EveryOlderFormatReads) {
  const SavedPlayer p = fullPlayer();
  for (uint16_t f = 1; f <= 11; ++f) {
    SCOPED_TRACE("format " + std::to_string(f));
    // The world position of the same spot, (-755.5, 356, 2042.25). Formats 2 and 3 store this one,
    // and the reader must split it into the region and relative position that later formats store
    // directly.
    const core::Vec3 absolute{-3 * 256 + 12.5f, 256 + 100.0f, 7 * 256 + 250.25f};
    const SavedPlayer r = readBack(olderFile(p, f, absolute));
    // Starts from the defaults and gains the fields that format f carries, so a field the format
    // lacks must come back at its default.
    SavedPlayer e;
    e.name = p.name;
    e.slots = p.slots;
    for (auto& s : e.slots) s.extra = f >= 11 ? s.extra : 0;
    if (f >= 11) e.slots = p.slots;
    if (f >= 2) {
      e.regionKey = p.regionKey;
      e.position = p.position;
      e.positionKnown = 1;
      e.health = p.health;
    }
    if (f >= 3) e.playerMode = 1;
    if (f >= 5) e.statusTimer = p.statusTimer;
    if (f >= 6) e.effectTicks = p.effectTicks;
    // Formats 8 to 10 give back the worn item with count 1 and no extra value; format 11 replaces
    // this below with the full armor.
    if (f >= 8)
      for (int i = 0; i < 4; ++i) e.armor[i] = p.armor[i].empty() ? world::ItemSlot{} : world::ItemSlot{p.armor[i].item, 1, 0};
    if (f >= 9) {
      e.hasSpawnPoint = 1;
      e.spawnPoint = p.spawnPoint;
      e.spawnTag = p.spawnTag;
    }
    if (f >= 10) {
      e.riding = 1;
      e.vehiclePosition = p.vehiclePosition;
      e.vehicleYaw = p.vehicleYaw;
    }
    if (f >= 11) e.armor = p.armor;
    expectSame(e, r);
  }
}

TEST(PlayerFile, FormatThreeAbsolutePositionIsRebased) {
  SavedPlayer p;
  p.name = "Old";
  const SavedPlayer r = readBack(olderFile(p, 3, {300.5f, 70.0f, -10.0f}));
  EXPECT_EQ(r.positionKnown, 1);
  // Rounds down, not toward zero: z -10 belongs to region -1 at -10 + 256 = 246, and x 300.5 to
  // region 1 at 300.5 - 256 = 44.5.
  EXPECT_EQ(r.regionKey, world::regionKey(1, 0, -1));
  EXPECT_EQ(r.position, (core::Vec3{44.5f, 70.0f, 246.0f}));
  EXPECT_EQ(storage::rebasePlayerPosition(world::regionKey(1, 0, -1), {300.5f, 70.0f, -10.0f}),
            (core::Vec3{44.5f, 70.0f, 246.0f}));

  // Old files are lenient about their tail: a cut after the position keeps the defaults.
  auto cut = olderFile(p, 6, {1.0f, 2.0f, 3.0f});
  // Format 6 ends with two 16-bit fields, the status timer and the effect ticks. Taking off 3 of
  // those 4 bytes leaves half a timer, so neither field can be read.
  cut.resize(cut.size() - 3);
  const SavedPlayer t = readBack(cut);
  EXPECT_EQ(t.positionKnown, 1);
  EXPECT_EQ(t.statusTimer, 0x7fff);
  EXPECT_EQ(t.effectTicks, 0);

  // Absolute positions too large for any region are not taken.
  EXPECT_EQ(readBack(olderFile(p, 2, {3e38f, 0, 0})).positionKnown, 0);
  // Comparisons with NaN are false, so a range check written as "refuse if below or above" would
  // let it through.
  EXPECT_EQ(readBack(olderFile(p, 2, {NAN, 0, 0})).positionKnown, 0);
}

// The three paths are relative and are computed before dir_ is set up; they are resolved against
// the working directory when a test uses them.
class PlayerLoad : public ::testing::Test {
 protected:
  fs::path dat = storage::playerFilePath("Ada");
  fs::path bak = core::withSuffix(dat, ".bak");
  fs::path bak2 = core::withSuffix(dat, ".bak2");
  testsupport::TempWorkDir dir_;
  testsupport::LogCapture log_;
};

TEST_F(PlayerLoad, NewPlayerGetsTheDefaultKitSilently) {
  SavedPlayer out;
  // A mark to show that the caller's record is left untouched when there is nothing to load.
  out.health = 5;
  EXPECT_EQ(storage::loadPlayer("Ada", out), PlayerLoadStatus::DefaultKit);
  EXPECT_EQ(out.health, 5);
  EXPECT_TRUE(log_.lines().empty());
}

TEST_F(PlayerLoad, SavesRotateAndTheNewestLoads) {
  for (uint16_t item : {1, 2, 3}) {
    SavedPlayer p = fullPlayer();
    p.slots[0].item = item;
    // Each write moves the previous files along by one, so the third leaves item 3 in dat, 2 in
    // bak and 1 in bak2.
    ASSERT_TRUE(core::writeFileAtomic(dat, bytesOf(p), true));
  }
  SavedPlayer out;
  out.accountId = 99;
  ASSERT_EQ(storage::loadPlayer("Ada", out), PlayerLoadStatus::Loaded);
  EXPECT_EQ(out.slots[0].item, 3);
  // A successful load replaces the whole record, including fields the file does not hold, so the
  // 99 is gone.
  EXPECT_EQ(out.accountId, 0u);
  EXPECT_TRUE(log_.lines().empty());
  EXPECT_TRUE(fs::exists(bak2));
}

TEST_F(PlayerLoad, BadDatFallsBackToTheBackup) {
  SavedPlayer older = fullPlayer();
  older.slots[0].item = 2;
  testsupport::putFileBytes(bak, bytesOf(older));
  auto bad = bytesOf(fullPlayer());
  // Damages the stored checksum and leaves the content as it was.
  bad[bad.size() - 1] ^= 0xFF;
  testsupport::putFileBytes(dat, bad);
  SavedPlayer out;
  ASSERT_EQ(storage::loadPlayer("Ada", out), PlayerLoadStatus::Loaded);
  EXPECT_EQ(out.slots[0].item, 2);
  const std::vector<std::string> lines = {
      "diskio: player file for Ada unreadable, kept as " + dat.string() + ".bad",
      "diskio: player Ada restored from an OLDER save (" + bak.string() + ")"};
  EXPECT_EQ(log_.lines(), lines);
  // The load moves the damaged file aside and does not put the backup in its place; dat stays
  // missing until the next save.
  EXPECT_FALSE(fs::exists(dat));
  EXPECT_EQ(testsupport::fileBytes(dat.string() + ".bad"), bad);
}

TEST_F(PlayerLoad, NoReadableCopyLeftGivesTheDefaultKit) {
  // The right letters and a known format, but a body that cannot pass the checksum, so all three
  // copies are damaged rather than newer.
  for (const fs::path& p : {dat, bak, bak2}) testsupport::putFileBytes(p, {'P', 'W', 'P', '0', 9, 0, 1, 2, 3, 4, 5});
  SavedPlayer out;
  EXPECT_EQ(storage::loadPlayer("Ada", out), PlayerLoadStatus::DefaultKit);
  for (const fs::path& p : {dat, bak, bak2}) {
    EXPECT_FALSE(fs::exists(p));
    EXPECT_TRUE(fs::exists(p.string() + ".bad"));
  }
  // One line for each copy moved aside and one for the outcome.
  EXPECT_EQ(log_.lines().size(), 4u);
  EXPECT_TRUE(log_.contains("diskio: player Ada has NO readable save left -- default kit; the bad copies are beside it"));
}

TEST_F(PlayerLoad, RefusalsLeaveTheFilesAlone) {
  struct Case {
    const char* what;
    std::vector<uint8_t> bytes;
    std::string line;
  };
  SavedPlayer other = fullPlayer();
  // Stored under Ada's path, this looks like two names with the same hash. Loading it would hand
  // Ada the items of Eve.
  other.name = "Eve";
  auto newer = bytesOf(fullPlayer());
  newer[4] = 12;
  const Case cases[] = {
      {"another player's file", bytesOf(other), "diskio: player file hash collision, Eve vs Ada -- join refused"},
      {"a newer format", newer,
       "diskio: player file " + dat.string() + " for Ada was written by a NEWER build -- join refused, file untouched"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    log_.clear();
    testsupport::putFileBytes(dat, c.bytes);
    SavedPlayer out;
    EXPECT_EQ(storage::loadPlayer("Ada", out), PlayerLoadStatus::Refused);
    EXPECT_EQ(log_.lines(), std::vector<std::string>{c.line});
    EXPECT_EQ(testsupport::fileBytes(dat), c.bytes);
    // dat is the only entry in its directory, so the refusal has left no .bad copy beside it.
    EXPECT_EQ(std::distance(fs::directory_iterator(dat.parent_path()), fs::directory_iterator()), 1);
  }

  // A copy that cannot be read at all, and one that cannot be moved aside.
  fs::remove(dat);
  // A directory in the file's place exists but cannot be read as a file. This must not count as a
  // new player, who would get the default kit.
  fs::create_directories(dat);
  log_.clear();
  SavedPlayer out;
  EXPECT_EQ(storage::loadPlayer("Ada", out), PlayerLoadStatus::Refused);
  EXPECT_EQ(log_.lines(), std::vector<std::string>{"diskio: player file " + dat.string() + " for Ada READ FAILED -- join refused"});
  fs::remove(dat);
  testsupport::putFileBytes(dat, {'x', 'y', 'z', 'z', 'y', 'x'});
  testsupport::putFileBytes(dat.string() + ".bad", {});
  // Together with .bad this takes 100 names, .bad and .bad1 to .bad99, so the damaged file has
  // nowhere to go. The join is then refused and the file stays where it is.
  for (int n = 1; n < 100; ++n) testsupport::putFileBytes(dat.string() + ".bad" + std::to_string(n), {});
  log_.clear();
  EXPECT_EQ(storage::loadPlayer("Ada", out), PlayerLoadStatus::Refused);
  EXPECT_TRUE(log_.contains("unreadable and could NOT be moved aside -- join refused"));
  EXPECT_TRUE(fs::exists(dat));
}

}  // namespace
