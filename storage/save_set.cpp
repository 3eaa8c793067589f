/*
 * Writes several files as one unit and completes the unit after a crash. writeSaveSet stages each
 * file, writes the journal, moves the files and removes the journal; finishSaveSet repeats the
 * last two steps from the journal alone. The journal's presence on disk is the one state they
 * share: while it exists, the staged files belong to it. finishSaveSet therefore runs first in
 * each new write as well as at start.
 */
#include "storage/save_set.h"

#include <zlib.h>

#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "storage/player_file.h"
#include "storage/region_file.h"
#include "storage/world_path.h"
#include "world/byte_reader.h"
#include "world/byte_writer.h"

namespace storage {
namespace {

constexpr uint32_t kMagic = 0x4A535651;  // "QVSJ"
constexpr int32_t kCoordLimit = 1 << 20;  // a region key's 21-bit fields

uint32_t crcOf(const uint8_t* data, size_t size) {
  return static_cast<uint32_t>(crc32(0, data, static_cast<uInt>(size)));
}

bool rotates(const SaveSetFile& f) { return f.kind == kSaveSetPlayer; }

// A staged file that is the one the journal names.
bool stagedMatches(const SaveSetFile& f, bool& present) {
  std::vector<uint8_t> bytes;
  const core::ReadFileStatus st = core::readWholeFile(core::withSuffix(saveSetFilePath(f), ".tmp"), bytes);
  // Told apart from the result so that the caller can separate a file already moved from one that
  // is there but differs.
  present = st != core::ReadFileStatus::Absent;
  return st == core::ReadFileStatus::Read && bytes.size() == f.size && crcOf(bytes.data(), bytes.size()) == f.crc;
}

bool removeJournal(core::FileFailure& why) {
  const std::filesystem::path path = saveSetJournalPath();
  std::error_code ec;
  // remove answers false with a clear ec when the file was already gone, which counts as success
  // here.
  if (!std::filesystem::remove(path, ec) && ec) {
    why = {"unlink", path, ec.value()};
    return false;
  }
  // Without this flush a power loss could bring the journal back after the set was done.
  if (!core::fsyncDirectory(path.parent_path())) {
    why = {"directory fsync", path.parent_path(), errno ? errno : EIO};
    return false;
  }
  return true;
}

}  // namespace

std::filesystem::path saveSetJournalPath() { return worldPath() / "saves.journal"; }

std::filesystem::path saveSetFilePath(const SaveSetFile& f) {
  return f.kind == kSaveSetPlayer ? playerFilePathOfHash(f.nameHash) : regionFilePath(f.x, f.y, f.z);
}

void writeSaveSetJournal(const std::vector<SaveSetFile>& files, std::vector<uint8_t>& out) {
  world::ByteWriter w;
  w.writeU32(kMagic);
  w.writeU16(kSaveSetFormat);
  w.writeU32(static_cast<uint32_t>(files.size()));
  for (const SaveSetFile& f : files) {
    w.writeU8(f.kind);
    if (f.kind == kSaveSetPlayer) {
      w.writeU64(f.nameHash);
    } else {
      w.writeU32(static_cast<uint32_t>(f.x));
      w.writeU32(static_cast<uint32_t>(f.y));
      w.writeU32(static_cast<uint32_t>(f.z));
    }
    w.writeU32(f.size);
    w.writeU32(f.crc);
  }
  // Covers the magic, format, count and entries; the reader cuts these last four bytes off before
  // it computes its own sum.
  w.writeU32(crcOf(w.data(), w.size()));
  out.insert(out.end(), w.bytes().begin(), w.bytes().end());
}

bool readSaveSetJournal(std::span<const uint8_t> bytes, std::vector<SaveSetFile>& out) {
  out.clear();
  // The smallest journal: 4 bytes of magic, 2 of format, 4 of count and 4 of CRC.
  if (bytes.size() < 14) return false;
  uint32_t stored;
  std::memcpy(&stored, bytes.data() + bytes.size() - 4, 4);
  bytes = bytes.first(bytes.size() - 4);
  if (stored != crcOf(bytes.data(), bytes.size())) return false;
  world::ByteReader in(bytes);
  if (in.readU32() != kMagic || in.readU16() != kSaveSetFormat) return false;
  const uint32_t n = in.readU32();
  // Checked before the vector is sized, so a count taken from the file cannot ask for more than
  // 4096 entries.
  if (in.failed() || n == 0 || n > kMaxSaveSetFiles) return false;
  std::vector<SaveSetFile> files(n);
  for (SaveSetFile& f : files) {
    f.kind = in.readU8();
    if (f.kind == kSaveSetPlayer) {
      f.nameHash = in.readU64();
    } else if (f.kind == kSaveSetRegion) {
      f.x = in.readI32();
      f.y = in.readI32();
      f.z = in.readI32();
      // The upper bound is exclusive: -1048576 and 1048575 pass, 1048576 does not.
      for (int32_t v : {f.x, f.y, f.z})
        if (v < -kCoordLimit || v >= kCoordLimit) return false;
    } else {
      return false;
    }
    f.size = in.readU32();
    f.crc = in.readU32();
  }
  // Rejects input that ran short as well as bytes left over after the last entry. out is assigned
  // after this, so a refused journal leaves it empty.
  if (in.failed() || in.remaining() != 0) return false;
  out = std::move(files);
  return true;
}

bool writeSaveSet(std::vector<SaveSetItem>& items, core::FileFailure& why) {
  // A set that failed part-way is finished first: its staged names may be this set's.
  size_t moved = 0;
  if (finishSaveSet(moved, why) == SaveSetFinish::Failed) return false;
  std::vector<SaveSetFile> files;
  files.reserve(items.size());
  size_t staged = 0;
  // Removes the files staged so far, items 0 to staged - 1, and answers false so that a failing
  // step can return it directly.
  auto unstage = [&] {
    for (size_t i = 0; i < staged; ++i) ::unlink(core::withSuffix(saveSetFilePath(items[i].file), ".tmp").c_str());
    return false;
  };
  for (SaveSetItem& item : items) {
    item.file.size = static_cast<uint32_t>(item.bytes->size());
    item.file.crc = crcOf(item.bytes->data(), item.bytes->size());
    if (!core::stageFile(saveSetFilePath(item.file), *item.bytes, why)) return unstage();
    ++staged;
    files.push_back(item.file);
  }
  // Once the journal is in place the set is as good as written: a crash from here on is
  // finished at the next start.
  std::vector<uint8_t> journal;
  writeSaveSetJournal(files, journal);
  if (!core::writeFileAtomic(saveSetJournalPath(), journal, false, why)) return unstage();
  // A failure from here on must not unstage: the journal names these files, and the next
  // finishSaveSet needs them to complete the set.
  for (const SaveSetFile& f : files)
    if (!core::installStaged(saveSetFilePath(f), rotates(f), why)) return false;
  return removeJournal(why);
}

SaveSetFinish finishSaveSet(size_t& moved, core::FileFailure& why) {
  moved = 0;
  std::vector<uint8_t> bytes;
  const core::ReadFileStatus st = core::readWholeFile(saveSetJournalPath(), bytes);
  if (st == core::ReadFileStatus::Absent) return SaveSetFinish::None;
  std::vector<SaveSetFile> files;
  if (st != core::ReadFileStatus::Read || !readSaveSetJournal(bytes, files))
    return removeJournal(why) ? SaveSetFinish::Damaged : SaveSetFinish::Failed;
  // Can be repeated after another crash: a file moved in an earlier pass has no staged copy left
  // and is skipped.
  for (const SaveSetFile& f : files) {
    bool present = false;
    if (!stagedMatches(f, present)) {
      if (present) ::unlink(core::withSuffix(saveSetFilePath(f), ".tmp").c_str());
      continue;  // moved before the crash, or not this set's file
    }
    // A crash between the backup rotation and the move left no current file: the
    // rotation is not made twice.
    std::error_code ec;  // unknown counts as absent: a rotation made twice loses a backup, not the file
    const bool rotate = rotates(f) && std::filesystem::exists(saveSetFilePath(f), ec);
    if (!core::installStaged(saveSetFilePath(f), rotate, why)) return SaveSetFinish::Failed;
    ++moved;
  }
  return removeJournal(why) ? SaveSetFinish::Finished : SaveSetFinish::Failed;
}

}  // namespace storage
