/*
 * Turns a SavedPlayer into the bytes of a player file and back, and picks the copy a joining
 * player gets. The name's hash gives the path; loadPlayer reads the file there, then its backups,
 * and passes the bytes to readPlayerFile, which checks the checksum and limits before a value is
 * used. writePlayerFile produces the newest format only, while the reader takes every format from
 * 1 up to it, so the order of fields in the two must stay in step.
 */
#include "storage/player_file.h"

#include <zlib.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>

#include "core/log.h"
#include "core/file_ops.h"
#include "storage/world_path.h"
#include "world/byte_reader.h"
#include "world/byte_writer.h"

namespace storage {
namespace {

using world::ByteReader;
using world::SavedPlayer;

constexpr uint32_t kMagic = 0x30505750;  // "PWP0"
constexpr uint16_t kFirstChecksumFormat = 7;

// Slots 0 to 2 each take their own block of ten ids; slot 3 falls to the default case and also
// takes 392.
bool armourFits(int slot, uint16_t id) {
  switch (slot) {
    case 0: return id >= 350 && id <= 359;
    case 1: return id >= 360 && id <= 369;
    case 2: return id >= 370 && id <= 379;
    default: return (id >= 380 && id <= 389) || id == 392;
  }
}

bool withinOf(float a, float b, float d) { return std::fabs(a - b) <= d; }

// The region of a position and the position inside it, when both lie where a player can
// be: x and z regions -117,188..117,187, y regions -2..7, coordinates within 512 of the
// region's corner, and the absolute y in -512..2,047.
bool acceptPosition(const core::IVec3& region, const core::Vec3& p) {
  // At 256 blocks a region, these bounds reach from -30,000,128 to 30,000,127 on x and z.
  if (region.x < -117188 || region.x > 117187 || region.z < -117188 || region.z > 117187) return false;
  if (region.y < -2 || region.y > 7) return false;
  for (float v : {p.x, p.y, p.z})
    if (!std::isfinite(v) || std::fabs(v) > 512.0f) return false;
  // The region check alone is not enough, because the offset may run past the region's own 256
  // blocks: region 7 with p.y 300 gives 1792 + 300 = 2092, which is refused.
  const int64_t absY = int64_t{region.y} * 256 + static_cast<int64_t>(std::floor(p.y));
  return absY >= -512 && absY <= 2047;
}

}  // namespace

// File names on disk depend on this value, so changing a constant would leave existing saves
// unfound. The bytes are taken as unsigned, so names with bytes above 127 hash alike whether or
// not char is signed.
uint64_t playerNameHash(std::string_view name) {
  uint64_t h = 0x14650fb0739d0383ull;
  for (unsigned char c : name) {
    h ^= c;
    h *= 0x100000001b3ull;
  }
  return h;
}

std::filesystem::path playerFilePath(std::string_view name) { return playerFilePathOfHash(playerNameHash(name)); }

std::filesystem::path playerFilePathOfHash(uint64_t nameHash) {
  char file[40];
  std::snprintf(file, sizeof file, "player.%016llx.dat", static_cast<unsigned long long>(nameHash));
  return worldPath() / "players" / file;
}

// Example on one axis: absolute -300 in region -2 becomes -300 + 512 = 212.
core::Vec3 rebasePlayerPosition(world::RegionKey key, core::Vec3 absolute) {
  const core::IVec3 r = world::unpackTriple(key);
  return {absolute.x - 256.0f * static_cast<float>(r.x), absolute.y - 256.0f * static_cast<float>(r.y),
          absolute.z - 256.0f * static_cast<float>(r.z)};
}

void writePlayerFile(const SavedPlayer& p, std::vector<uint8_t>& out) {
  world::ByteWriter w;
  w.reserve(512);
  // The same capped n drives both slot loops, items here and wear near the end; the reader relies
  // on the one stored count for both.
  const uint16_t n = static_cast<uint16_t>(std::min<size_t>(p.slots.size(), kMaxPlayerSlots));
  w.writeU32(kMagic);
  w.writeU16(kPlayerFileFormat);
  w.writeString(p.name);
  w.writeU16(n);
  for (uint16_t i = 0; i < n; ++i) {
    w.writeU16(p.slots[i].item);
    w.writeU16(p.slots[i].count);
  }
  w.writeU64(p.regionKey);
  w.writeVec3(p.position);
  w.writeU8(p.health);
  w.writeU8(static_cast<uint8_t>(p.playerMode));
  w.writeU16(p.statusTimer);
  w.writeU16(p.effectTicks);
  for (const auto& a : p.armor) w.writeU16(a.item);
  w.writeU8(p.hasSpawnPoint);
  w.writeIVec3(p.spawnPoint);
  w.writeU8(p.spawnTag);
  w.writeU8(p.riding);
  w.writeVec3(p.vehiclePosition);
  w.writeF32(p.vehicleYaw);
  // Wear stands apart from the items because it came with format 11: fields are added after the
  // older ones, so earlier formats still read from the same offsets.
  for (uint16_t i = 0; i < n; ++i) w.writeU16(p.slots[i].extra);
  for (const auto& a : p.armor) w.writeU16(a.extra);
  // The checksum covers everything written so far, header included, so a new field has to be
  // written above this line.
  w.writeU32(static_cast<uint32_t>(crc32(0, w.data(), static_cast<uInt>(w.size()))));
  out.insert(out.end(), w.bytes().begin(), w.bytes().end());
}

PlayerReadResult readPlayerFile(std::span<const uint8_t> bytes, SavedPlayer& out) {
  if (bytes.size() < 6) return PlayerReadResult::Unreadable;
  uint32_t magic;
  uint16_t format;
  std::memcpy(&magic, bytes.data(), 4);
  std::memcpy(&format, bytes.data() + 4, 2);
  if (magic != kMagic) return PlayerReadResult::Unreadable;
  // Tested before the checksum, since a newer format may be laid out differently; calling it
  // Unreadable would make loadPlayer move a good file aside.
  if (format > kPlayerFileFormat) return PlayerReadResult::Newer;
  if (format == 0) return PlayerReadResult::Unreadable;
  const bool strict = format >= kFirstChecksumFormat;
  if (strict) {
    if (bytes.size() < 10) return PlayerReadResult::Unreadable;
    uint32_t stored;
    std::memcpy(&stored, bytes.data() + bytes.size() - 4, 4);
    // Cutting off the checksum lets the final check demand that no byte is left over.
    bytes = bytes.first(bytes.size() - 4);
    if (stored != static_cast<uint32_t>(crc32(0, bytes.data(), static_cast<uInt>(bytes.size()))))
      return PlayerReadResult::Unreadable;
  }

  ByteReader in(bytes);
  if (in.readU32() != kMagic) return PlayerReadResult::Unreadable;
  in.readU16();
  std::string name = in.readString();
  const uint16_t n = in.readU16();
  // The count is checked before it sizes the vector, and a failed reader is caught before its
  // values are used.
  if (in.failed() || n > kMaxPlayerSlots) return PlayerReadResult::Unreadable;
  std::vector<world::ItemSlot> slots(n);
  for (auto& s : slots) {
    s.item = in.readU16();
    s.count = in.readU16();
  }
  if (in.failed()) return PlayerReadResult::Unreadable;
  // From here out is filled step by step, so a later Unreadable can leave it partly changed;
  // loadPlayer therefore reads into a temporary.
  out.name = std::move(name);
  out.slots = std::move(slots);
  // Format 1 ends after the slots; everything else keeps the defaults the caller put in out.
  if (format == 1) return PlayerReadResult::Read;

  const world::RegionKey storedKey = format >= 4 ? in.readU64() : 0;
  const core::Vec3 pos = in.readVec3();
  const uint8_t healthByte = in.readU8();
  if (in.failed()) return PlayerReadResult::Unreadable;

  core::IVec3 region;
  core::Vec3 inside;
  bool regionOk = true;
  if (format >= 4) {
    region = world::unpackTriple(storedKey);
    inside = pos;
  } else {
    // The absolute position of older files; anything not finite or far out is refused
    // before it is turned into region coordinates.
    double r[3];
    const float* v[3] = {&pos.x, &pos.y, &pos.z};
    for (int i = 0; i < 3; ++i) {
      // 1e9 stands for a value that is not finite and fails the next test, so the casts to int32_t
      // below only see numbers that fit. A valid -300 gives floor(-1.17) = -2.
      r[i] = std::isfinite(*v[i]) ? std::floor(static_cast<double>(*v[i]) / 256.0) : 1e9;
      if (std::fabs(r[i]) > 1e6) regionOk = false;
    }
    if (regionOk) {
      region = {static_cast<int32_t>(r[0]), static_cast<int32_t>(r[1]), static_cast<int32_t>(r[2])};
      inside = rebasePlayerPosition(world::regionKey(region.x, region.y, region.z), pos);
    }
  }
  const bool positionTaken = regionOk && acceptPosition(region, inside);
  // A bad position does not spoil the save: the inventory and the rest are still taken, and
  // positionKnown is left as it was.
  if (positionTaken) {
    out.regionKey = world::regionKey(region.x, region.y, region.z);
    out.position = inside;
    out.positionKnown = 1;
  } else {
    core::logLine("diskio: player file of %s names a position where no player can be (%g,%g,%g) -- it is dropped",
                  out.name.c_str(), static_cast<double>(pos.x), static_cast<double>(pos.y), static_cast<double>(pos.z));
  }
  // The byte is read as signed, so 0xFF means -1 and becomes 0 rather than full health.
  out.health = static_cast<uint8_t>(std::clamp<int>(static_cast<int8_t>(healthByte), 0, world::kFullHealth));

  // Each block from here on stores its values only if the reader has not failed. A file too old to
  // carry a checksum may thus end early and keep the defaults for the rest; a checksummed one is
  // refused at the end instead.
  if (format >= 3) {
    const uint8_t mode = in.readU8();
    if (!in.failed()) out.playerMode = mode == 1 ? 1 : 0;
  }
  if (format >= 5) {
    const uint16_t timer = in.readU16();
    if (!in.failed()) out.statusTimer = timer;
  }
  if (format >= 6) {
    const int16_t ticks = in.readI16();
    if (!in.failed()) out.effectTicks = static_cast<uint16_t>(std::clamp<int>(ticks, 0, 450));
  }
  if (format >= 8) {
    uint16_t ids[4];
    for (auto& id : ids) id = in.readU16();
    // Only the id is stored, so a fitting piece gets count 1, and an id that does not fit its slot
    // leaves that slot empty.
    if (!in.failed())
      for (int i = 0; i < 4; ++i) out.armor[i] = armourFits(i, ids[i]) ? world::ItemSlot{ids[i], 1, 0} : world::ItemSlot{};
  }
  if (format >= 9) {
    const uint8_t flag = in.readU8();
    const core::IVec3 spawn = in.readIVec3();
    const uint8_t tag = in.readU8();
    if (!in.failed() && flag == 1 && spawn.x >= -30000000 && spawn.x <= 30000000 && spawn.z >= -30000000 &&
        spawn.z <= 30000000 && spawn.y >= -512 && spawn.y <= 1535 && tag <= 3) {
      out.hasSpawnPoint = 1;
      out.spawnPoint = spawn;
      out.spawnTag = tag;
    }
  }
  if (format >= 10) {
    const uint8_t flag = in.readU8();
    const core::Vec3 v = in.readVec3();
    const float yaw = in.readF32();
    // The vehicle's position is relative to the player's region, so it means nothing if the
    // player's position was dropped. It must also lie within 4 blocks on each axis: with the
    // player at x 250, 253 passes and 255 does not.
    if (!in.failed() && flag == 1 && positionTaken && std::isfinite(v.x) && std::isfinite(v.y) &&
        std::isfinite(v.z) && std::isfinite(yaw) && withinOf(v.x, inside.x, 4.0f) && withinOf(v.y, inside.y, 4.0f) &&
        withinOf(v.z, inside.z, 4.0f)) {
      out.riding = 1;
      out.vehiclePosition = v;
      out.vehicleYaw = yaw;
    }
  }
  if (format >= 11) {
    for (auto& s : out.slots) s.extra = in.readU16();
    for (auto& a : out.armor) {
      // Read even for an empty slot, to keep the following values aligned; wear for a piece
      // refused above is then discarded.
      const uint16_t extra = in.readU16();
      if (!a.empty()) a.extra = extra;
    }
  }
  if (strict && (in.failed() || in.remaining() != 0)) return PlayerReadResult::Unreadable;
  // Has to follow the reading of both values: zero health is kept only together with a running
  // status timer, and otherwise becomes 1.
  if (out.statusTimer == world::kNoStatusTimer && out.health < 1) out.health = 1;
  return PlayerReadResult::Read;
}

PlayerLoadStatus loadPlayer(std::string_view name, SavedPlayer& out) {
  const std::filesystem::path dat = playerFilePath(name);
  const std::filesystem::path candidates[3] = {dat, core::withSuffix(dat, ".bak"), core::withSuffix(dat, ".bak2")};
  const std::string nameText(name);
  bool anyExisted = false;
  std::vector<uint8_t> bytes;
  for (int i = 0; i < 3; ++i) {
    const std::filesystem::path& path = candidates[i];
    switch (core::readWholeFile(path, bytes)) {
      case core::ReadFileStatus::Absent: continue;
      case core::ReadFileStatus::Error:
        core::logLine("diskio: player file %s for %s READ FAILED -- join refused", path.c_str(), nameText.c_str());
        // An existing file that cannot be read may still be good, so no older backup is used in
        // its place.
        return PlayerLoadStatus::Refused;
      case core::ReadFileStatus::Read: break;
    }
    anyExisted = true;
    SavedPlayer read;
    switch (readPlayerFile(bytes, read)) {
      case PlayerReadResult::Newer:
        core::logLine("diskio: player file %s for %s was written by a NEWER build -- join refused, file untouched",
                      path.c_str(), nameText.c_str());
        return PlayerLoadStatus::Refused;
      case PlayerReadResult::Unreadable: {
        std::filesystem::path aside;
        // A copy that cannot be set aside stops the join, because play would lead to new saves
        // over it.
        if (!core::moveAside(path, ".bad", false, aside)) {
          core::logLine("diskio: player file %s for %s unreadable and could NOT be moved aside -- join refused",
                        path.c_str(), nameText.c_str());
          return PlayerLoadStatus::Refused;
        }
        core::logLine("diskio: player file for %s unreadable, kept as %s", nameText.c_str(), aside.c_str());
        continue;
      }
      case PlayerReadResult::Read: break;
    }
    // The path carries only the hash, so two names could share a file; refusing keeps one player
    // from getting or replacing the other's save.
    if (read.name != name) {
      core::logLine("diskio: player file hash collision, %s vs %s -- join refused", read.name.c_str(),
                    nameText.c_str());
      return PlayerLoadStatus::Refused;
    }
    if (i > 0)
      core::logLine("diskio: player %s restored from an OLDER save (%s)", nameText.c_str(), path.c_str());
    out = std::move(read);
    return PlayerLoadStatus::Loaded;
  }
  if (anyExisted)
    core::logLine("diskio: player %s has NO readable save left -- default kit; the bad copies are beside it",
                  nameText.c_str());
  return PlayerLoadStatus::DefaultKit;
}

}  // namespace storage
