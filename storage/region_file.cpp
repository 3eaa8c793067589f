/*
 * Turns a region snapshot into the bytes of one file and back again. Writing gathers everything in
 * one buffer, fixes the chunk order by slot, drops and logs records past the reader's limits, and
 * adds a checksum last. Reading goes strictly front to back: header, name table, chunk kinds,
 * chunks, then the sections its format holds. The name table fills a StoredIdMap that every later
 * block id passes through, so it has to be complete before the first chunk. A failure up to the
 * last chunk empties the snapshot; a later one costs only the sections from there on.
 */
#include "storage/region_file.h"

#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <iterator>
#include <string>
#include <string_view>
#include <unordered_map>

#include "core/log.h"
#include "storage/world_path.h"
#include "world/block_table.h"
#include "world/byte_reader.h"
#include "world/byte_writer.h"
#include "world/chunk_codec.h"
#include "world/sign_filter.h"
#include "world/world_extent.h"

namespace storage {
namespace {

using world::ByteReader;
using world::ByteWriter;
using world::RegionSnapshot;

constexpr uint32_t kMagic = 0x3052574C;  // "LWR0"
constexpr uint16_t kHeaderWord = 4;
constexpr uint32_t kHeaderTag = 0xCAFEBABE;
constexpr int kKindMapBytes = 1024;
// Two bits hold each kind, so a fourth value, 3, can turn up in a file; the reader refuses it.
constexpr uint8_t kKindAbsent = 0, kKindUniform = 1, kKindFull = 2;
constexpr uint16_t kFirstChecksumFormat = 11;
constexpr uint32_t kMaxNames = 256;
constexpr int kRegionChunkSlots = 4096;
// Size of a full chunk in formats before 5, which hold the cells as plain 16-bit ids.
constexpr int kRawChunkBytes = world::kChunkCells * 2;

// A plan that is set but counts no mobs. It passes the checks in readPlans (0 mobs fit a side of
// 2) and stands in for plans that could not be read.
constexpr world::MobPlan kResetPlan{1, 0, 2, {}, 0};
constexpr const char* kPlanNames[3] = {"cow", "dwarf", "pig"};

// The first format holding each plan: cow 4, dwarf 10, pig 13.
bool formatCarriesPlan(uint16_t format, int plan) {
  constexpr uint16_t kFirst[3] = {4, 10, 13};
  return format >= kFirst[plan];
}

// Returns 0 for an unknown name as well as for the name of id 0, so a caller that must tell them
// apart has to look at the name itself.
uint16_t buildIdOfName(std::string_view name) {
  static const std::unordered_map<std::string_view, uint16_t> byName = [] {
    std::unordered_map<std::string_view, uint16_t> m;
    // The keys are views into world::blockNames, which must outlive the map. If two ids shared a
    // name, emplace would keep the lower one.
    for (uint16_t id = 0; id < world::kBlockIdCount; ++id) m.emplace(world::blockNames[id], id);
    return m;
  }();
  auto it = byName.find(name);
  return it == byName.end() ? 0 : it->second;
}

// Sets id only when it returns true. A chunk that has a block array still counts as uniform if all
// its cells are equal, which saves encoding it.
bool chunkIsUniform(const world::Chunk& c, uint16_t& id) {
  if (c.isUniform()) {
    id = c.uniformBlock;
    return true;
  }
  const world::ChunkBlocks& b = *c.blocks;
  for (int i = 1; i < world::kChunkCells; ++i)
    if (b[i] != b[0]) return false;
  id = b[0];
  return true;
}

template <class T>
size_t capped(const std::vector<T>& v, uint32_t limit) {
  return std::min<size_t>(v.size(), limit);
}

// The records of a section beyond its cap are left out; say so once per section.
template <class T>
size_t cappedLogged(const RegionSnapshot& s, const std::vector<T>& v, uint32_t limit, const char* what) {
  if (v.size() > limit)
    core::logLine("diskio: r.%d.%d.%d has %zu %s records, more than the file holds -- %zu not saved", s.x, s.y, s.z,
                  v.size(), what, v.size() - limit);
  return capped(v, limit);
}

// ---- writing ----

void writeContainers(ByteWriter& w, const RegionSnapshot& s) {
  // A record the reader would refuse would cost every later section: leave it out.
  std::vector<const world::SavedContainer*> kept;
  for (const auto& c : s.containers) {
    if (c.slots.size() > kMaxContainerSlots) {
      core::logLine("diskio: r.%d.%d.%d container at cell %06x has %zu slots, more than %u -- not saved", s.x, s.y,
                    s.z, c.cell, c.slots.size(), kMaxContainerSlots);
      continue;
    }
    // Containers past the cap are passed over silently here and reported once, by number, after
    // the loop.
    if (kept.size() < kMaxSmallSection) kept.push_back(&c);
  }
  // Counts the containers that only the cap can exclude, so that oversized ones, already logged
  // one by one, are not reported twice. With 65,540 containers of which one is oversized, 65,539
  // fit, 65,536 are kept and 3 are reported.
  const size_t fitting = static_cast<size_t>(std::count_if(s.containers.begin(), s.containers.end(), [](const auto& c) {
    return c.slots.size() <= kMaxContainerSlots;
  }));
  if (fitting > kept.size())
    core::logLine("diskio: r.%d.%d.%d has %zu containers, more than the file holds -- %zu not saved", s.x, s.y, s.z,
                  fitting, fitting - kept.size());
  // The count comes from the kept list, not the snapshot: the reader takes exactly this many
  // records and has no other mark for the section's end.
  w.writeU32(static_cast<uint32_t>(kept.size()));
  for (const auto* c : kept) {
    w.writeU32(c->cell);
    w.writeU16(c->blockId);
    w.writeU16(static_cast<uint16_t>(c->slots.size()));
    for (const auto& slot : c->slots) {
      w.writeU16(slot.item);
      w.writeU16(slot.count);
      w.writeU16(slot.extra);
    }
  }
}

void writeEntities(ByteWriter& w, const RegionSnapshot& s) {
  std::vector<const world::SavedEntity*> kept;
  // An oversized entity does not use up room under the cap. Both reasons for leaving one out share
  // the single message below.
  for (const auto& e : s.entities)
    if (e.bytes.size() <= kMaxEntityBytes && kept.size() < kMaxSmallSection) kept.push_back(&e);
  if (kept.size() != s.entities.size())
    core::logLine("diskio: r.%d.%d.%d has %zu entities the file cannot hold -- not saved", s.x, s.y, s.z,
                  s.entities.size() - kept.size());
  w.writeU32(static_cast<uint32_t>(kept.size()));
  for (const auto* e : kept) {
    w.writeU32(e->mask);
    w.writeU32(static_cast<uint32_t>(e->bytes.size()));
    w.writeBytes(e->bytes.data(), e->bytes.size());
  }
}

// ---- reading ----

bool readPlans(ByteReader& in, RegionSnapshot& out) {
  // Formats 4 to 9 store seven cells per plan. The eighth then keeps the 0 it gets from plan{}.
  const int cells = out.format >= 10 ? 8 : 7;
  for (int p = 0; p < 3; ++p) {
    if (!formatCarriesPlan(out.format, p)) continue;
    world::MobPlan plan{};
    plan.set = in.readU8() != 0 ? 1 : 0;
    plan.count = in.readU8();
    plan.side = in.readU8();
    plan.spawnedMask = in.readU8();
    in.readBytes(plan.cells, static_cast<size_t>(cells));
    out.mobPlans[p] = plan;
  }
  // One check covers all the reads above, so it cannot tell which plan was cut short; every plan
  // of this format is reset, even those that were read whole.
  if (in.failed()) {
    for (int p = 0; p < 3; ++p)
      if (formatCarriesPlan(out.format, p)) out.mobPlans[p] = kResetPlan;
    return false;
  }
  for (int p = 0; p < 3; ++p) {
    world::MobPlan& plan = out.mobPlans[p];
    if (!formatCarriesPlan(out.format, p) || plan.set != 1) continue;
    // The cells index a square of side by side, which must have room for all mobs. Five mobs with
    // side 2 fail, since 2 * 2 is 4; with side 3 they pass if each used cell is below 9.
    bool ok = plan.count <= 8 && (plan.side == 2 || plan.side == 3) && plan.side * plan.side >= plan.count;
    for (int i = 0; ok && i < plan.count; ++i) ok = plan.cells[i] < plan.side * plan.side;
    if (!ok) {
      plan = kResetPlan;
      core::logLine("diskio: r.%d.%d.%d has an unusable %s plan, no further spawns there", out.x, out.y, out.z,
                    kPlanNames[p]);
    }
  }
  return true;
}

bool readContainers(ByteReader& in, StoredIdMap& ids, RegionSnapshot& out) {
  const uint32_t count = in.readU32();
  if (in.failed() || count > kMaxSmallSection) return false;
  // Before format 17 a slot is only item and count, four bytes. Reading a third word there would
  // shift everything that follows.
  const bool hasExtra = out.format >= 17;
  for (uint32_t i = 0; i < count; ++i) {
    world::SavedContainer c;
    c.cell = in.readU32();
    const uint16_t stored = in.readU16();
    const uint16_t slots = in.readU16();
    // The slot count is checked before the resize below, so a damaged count cannot ask for more
    // than kMaxContainerSlots entries. One bad container empties the whole section, because the
    // start of the next can no longer be relied on.
    if (in.failed() || slots > kMaxContainerSlots || !ids.mapStoredBlockId(stored, c.blockId)) {
      out.containers.clear();
      return false;
    }
    c.slots.resize(slots);
    for (auto& slot : c.slots) {
      slot.item = in.readU16();
      slot.count = in.readU16();
      slot.extra = hasExtra ? in.readU16() : 0;
    }
    if (in.failed()) {
      out.containers.clear();
      return false;
    }
    out.containers.push_back(std::move(c));
  }
  return true;
}

constexpr uint32_t kMaskFallingBlock = 1u << 21;
constexpr uint32_t kMaskTimer = 1u << 22;

// Treats an entity's bytes as opaque except for the block id inside a falling block. Whether they
// decode is found out only when the entity is restored into a region.
bool readEntities(ByteReader& in, StoredIdMap& ids, RegionSnapshot& out) {
  const uint32_t count = in.readU32();
  if (in.failed() || count > kMaxSmallSection) return false;
  for (uint32_t i = 0; i < count; ++i) {
    world::SavedEntity e;
    e.mask = in.readU32();
    const uint32_t length = in.readU32();
    // The length is held against both the limit and the bytes left before anything is allocated
    // for it.
    bool ok = !in.failed() && length <= kMaxEntityBytes && in.remaining() >= length;
    if (ok) {
      e.bytes.resize(length);
      ok = in.readBytes(e.bytes.data(), length);
    }
    // An entity with the timer bit in format 7 or older fails the section.
    if (ok && (e.mask & kMaskTimer) && out.format <= 7) ok = false;
    if (ok && (e.mask & kMaskFallingBlock)) {
      // The block id is the first two of the last seven bytes, so at least seven are needed. In an
      // entity of 20 bytes it sits at offsets 13 and 14.
      ok = length > 6 && out.format > 6;
      if (ok) {
        uint8_t* at = e.bytes.data() + length - 7;
        uint16_t stored, id;
        std::memcpy(&stored, at, 2);
        ok = ids.mapStoredBlockId(stored, id);
        // The id is replaced in place, so the snapshot holds only ids of this build. memcpy is
        // used because the offset need not be aligned for a 16-bit value.
        if (ok) std::memcpy(at, &id, 2);
      }
    }
    if (!ok) {
      out.entities.clear();
      return false;
    }
    out.entities.push_back(std::move(e));
  }
  return true;
}

// Reads a count and that many records through readOne, which need not check for failure itself.
// The list ends up either whole or empty, provided it was empty at the start.
template <class Record, class ReadOne>
bool readRecords(ByteReader& in, uint32_t limit, std::vector<Record>& records, ReadOne readOne) {
  const uint32_t count = in.readU32();
  if (in.failed() || count > limit) return false;
  for (uint32_t i = 0; i < count; ++i) {
    Record r;
    readOne(r);
    if (in.failed()) {
      records.clear();
      return false;
    }
    records.push_back(r);
  }
  return true;
}

bool readSigns(ByteReader& in, RegionSnapshot& out) {
  return readRecords(in, kMaxSmallSection, out.signs, [&](world::SavedSign& s) {
    s.cell = in.readU32();
    for (auto& field : s.text.lines) {
      std::string line = in.readString();
      world::sanitizeSignLine(line);
      // A field has 21 bytes: up to 20 of text and a closing zero. A 5-byte line is followed by
      // zeros in bytes 5 to 20, so nothing uninitialised stays in the record.
      const size_t n = std::min<size_t>(line.size(), 20);
      std::memcpy(field, line.data(), n);
      std::fill(field + n, field + 21, '\0');
    }
    // Runs after all lines are in place, because it works on the sign as a whole.
    world::sanitizeSignText(s.text);
  });
}

bool readPiles(ByteReader& in, RegionSnapshot& out) {
  const uint32_t count = in.readU32();
  if (in.failed() || count > kMaxCellSection) return false;
  for (uint32_t i = 0; i < count; ++i) {
    world::SavedPile p;
    p.cell = in.readU32();
    p.pile.facing = in.readU8();
    p.pile.count = in.readU8();
    // The order matters: the count must be known to be 1 to 8 before that many kinds are read into
    // the fixed array.
    bool ok = !in.failed() && p.pile.count >= 1 && p.pile.count <= 8 && p.pile.facing <= 3 &&
              in.readBytes(p.pile.kinds, p.pile.count);
    for (int k = 0; ok && k < p.pile.count; ++k) ok = p.pile.kinds[k] >= 1 && p.pile.kinds[k] <= 9;
    if (!ok) {
      out.piles.clear();
      return false;
    }
    out.piles.push_back(p);
  }
  return true;
}

}  // namespace

std::filesystem::path regionFilePath(int32_t x, int32_t y, int32_t z) {
  return worldPath() / ("r." + std::to_string(x) + "." + std::to_string(y) + "." + std::to_string(z));
}

// With a table {0, 7}, stored 1 gives 7 and stored 2 is unmappable: a strict map returns false and
// leaves id alone, a lenient one gives 0 and counts it. A name this build does not know is a valid
// table entry of 0 and is not counted. Since stored is passed by value, both arguments may be the
// same variable.
bool StoredIdMap::mapStoredBlockId(uint16_t stored, uint16_t& id) {
  if (hasTable_ ? stored < table_.size() : stored < world::kBlockIdCount) {
    id = hasTable_ ? table_[stored] : stored;
    return true;
  }
  if (!lenient_) return false;
  id = 0;
  ++unusable_;
  return true;
}

void writeRegionFile(const RegionSnapshot& s, std::vector<uint8_t>& out) {
  // The file is built in its own buffer, so the checksum covers just this file even when out
  // already holds other bytes.
  ByteWriter w;
  w.reserve(64 * 1024);
  w.writeU32(kMagic);
  w.writeU16(world::kRegionFileFormat);
  w.writeU16(kHeaderWord);
  w.writeU32(kHeaderTag);
  w.writeI32(s.x);
  w.writeI32(s.y);
  w.writeI32(s.z);
  w.writeU64(s.tick);

  // The position of a name in this list is the id used in the rest of the file, so the names must
  // go out in id order.
  w.writeU16(world::kBlockIdCount);
  for (std::string_view name : world::blockNames) w.writeString(name);

  // Kinds and uniform ids; a chunk whose cells all hold one id is written as uniform.
  // The reader takes the chunks in slot order, so they are written in slot order
  // whatever order the snapshot lists them in; a second chunk at one position would make
  // the file unreadable and is left out.
  const size_t chunkCount = std::min(s.chunks.size(), s.chunkPositions.size());
  if (s.chunks.size() != s.chunkPositions.size())
    core::logLine("diskio: r.%d.%d.%d lists %zu chunks at %zu positions -- %zu not saved", s.x, s.y, s.z,
                  s.chunks.size(), s.chunkPositions.size(),
                  std::max(s.chunks.size(), s.chunkPositions.size()) - chunkCount);
  // For each slot the index of its chunk in the snapshot, or -1 for none.
  std::vector<int32_t> bySlot(kRegionChunkSlots, -1);
  for (size_t i = 0; i < chunkCount; ++i) {
    const world::ChunkCoord& p = s.chunkPositions[i];
    // Checked before chunkSlot is used, as a larger coordinate could give an index outside bySlot.
    if (p.cx > 15 || p.cy > 15 || p.cz > 15) {
      core::logLine("diskio: r.%d.%d.%d chunk at (%u,%u,%u) lies outside the region -- not saved", s.x, s.y, s.z,
                    p.cx, p.cy, p.cz);
      continue;
    }
    int32_t& slot = bySlot[static_cast<size_t>(world::chunkSlot(p.cx, p.cy, p.cz))];
    if (slot >= 0) {
      core::logLine("diskio: r.%d.%d.%d lists chunk (%u,%u,%u) twice -- the second one not saved", s.x, s.y, s.z,
                    p.cx, p.cy, p.cz);
      continue;
    }
    slot = static_cast<int32_t>(i);
  }
  std::vector<uint8_t> kinds(kKindMapBytes, 0);
  std::vector<uint16_t> uniformIds;
  std::vector<const world::Chunk*> full;
  // The uniform ids and the full chunks are both gathered in slot order. The file stores no slot
  // numbers with them; the reader pairs them with the kind map by order alone.
  for (int c = 0; c < kRegionChunkSlots; ++c) {
    const int32_t slotOf = bySlot[static_cast<size_t>(c)];
    if (slotOf < 0) continue;
    const size_t i = static_cast<size_t>(slotOf);
    uint16_t id;
    const bool uniform = chunkIsUniform(s.chunks[i], id);
    // Four chunks share a byte, the lowest slot in the lowest bits. A full chunk in slot 6 goes to
    // byte 1, shifted by 4, which adds 0x20.
    kinds[c / 4] |= static_cast<uint8_t>((uniform ? kKindUniform : kKindFull) << (2 * (c % 4)));
    if (uniform) uniformIds.push_back(id);
    else full.push_back(&s.chunks[i]);
  }
  w.writeBytes(kinds.data(), kinds.size());
  for (uint16_t id : uniformIds) w.writeU16(id);

  ByteWriter raw;
  raw.reserve(full.size() * 2048);
  // The encodings follow one another without lengths, so the reader finds each start only by
  // decoding the one before.
  for (const world::Chunk* c : full) world::encodeChunk(raw, *c);
  // compressBound gives the largest size compress2 can need, so the output always has room.
  std::vector<uint8_t> packed(compressBound(static_cast<uLong>(raw.size())));
  uLongf packedSize = static_cast<uLongf>(packed.size());
  // If there is nothing to pack, zlib fails or the result is no smaller, the raw bytes are stored
  // with flag 0. Both sizes are then equal, which the reader insists on.
  const bool compressed = !raw.bytes().empty() &&
                          compress2(packed.data(), &packedSize, raw.data(), static_cast<uLong>(raw.size()), 6) == Z_OK &&
                          packedSize < raw.size();
  w.writeU32(static_cast<uint32_t>(raw.size()));
  w.writeU8(compressed ? 1 : 0);
  if (compressed) {
    w.writeU32(static_cast<uint32_t>(packedSize));
    w.writeBytes(packed.data(), packedSize);
  } else {
    w.writeU32(static_cast<uint32_t>(raw.size()));
    w.writeBytes(raw.data(), raw.size());
  }

  // From here the order must match readRegionSections. Sections carry no tag or length, so a
  // swapped or extra field would make all later ones unreadable.
  writeContainers(w, s);
  for (const world::MobPlan& plan : s.mobPlans) {
    w.writeU8(plan.set);
    w.writeU8(plan.count);
    w.writeU8(plan.side);
    w.writeU8(plan.spawnedMask);
    w.writeBytes(plan.cells, 8);
  }
  writeEntities(w, s);

  const size_t machineWorkCount = cappedLogged(s, s.machineWork, kMaxSmallSection, "machine work");
  w.writeU32(static_cast<uint32_t>(machineWorkCount));
  for (size_t i = 0; i < machineWorkCount; ++i) {
    w.writeU32(s.machineWork[i].cell);
    w.writeU16(s.machineWork[i].work);
  }
  const size_t fuelCount = cappedLogged(s, s.fuel, kMaxSmallSection, "fuel");
  w.writeU32(static_cast<uint32_t>(fuelCount));
  for (size_t i = 0; i < fuelCount; ++i) {
    w.writeU32(s.fuel[i].cell);
    w.writeU16(s.fuel[i].fuelA);
    w.writeU16(s.fuel[i].fuelB);
  }
  const size_t signsCount = cappedLogged(s, s.signs, kMaxSmallSection, "sign");
  w.writeU32(static_cast<uint32_t>(signsCount));
  for (size_t i = 0; i < signsCount; ++i) {
    w.writeU32(s.signs[i].cell);
    // strnlen stops at 20 bytes, so a line without a closing zero is not read past its field.
    for (const auto& line : s.signs[i].text.lines) w.writeString(std::string_view(line, strnlen(line, 20)));
  }
  const size_t cropsCount = cappedLogged(s, s.crops, kMaxCellSection, "crop");
  w.writeU32(static_cast<uint32_t>(cropsCount));
  for (size_t i = 0; i < cropsCount; ++i) {
    w.writeU32(s.crops[i].cell);
    w.writeU16(s.crops[i].growth);
    w.writeU8(s.crops[i].growthFactor);
  }
  const size_t tanksCount = cappedLogged(s, s.tanks, kMaxCellSection, "tank");
  w.writeU32(static_cast<uint32_t>(tanksCount));
  for (size_t i = 0; i < tanksCount; ++i) {
    w.writeU32(s.tanks[i].cell);
    w.writeU16(s.tanks[i].amount);
  }
  const size_t pilesCount = cappedLogged(s, s.piles, kMaxCellSection, "pile");
  w.writeU32(static_cast<uint32_t>(pilesCount));
  for (size_t i = 0; i < pilesCount; ++i) {
    const world::PileRecord& p = s.piles[i].pile;
    // The same clamped number is written as the count and used for the bytes, so the two cannot
    // disagree.
    const uint8_t n = std::min<uint8_t>(p.count, 8);
    w.writeU32(s.piles[i].cell);
    w.writeU8(p.facing);
    w.writeU8(n);
    w.writeBytes(p.kinds, n);
  }
  w.writeU64(s.lastTouched);

  // Has to come after the last section, since it covers every byte written so far.
  const uint32_t crc = static_cast<uint32_t>(crc32(0, w.data(), static_cast<uInt>(w.size())));
  w.writeU32(crc);
  out.insert(out.end(), w.bytes().begin(), w.bytes().end());
}

const char* readRegionSections(ByteReader& in, StoredIdMap& ids, RegionSnapshot& out) {
  const uint16_t f = out.format;
  // The format decides which sections exist. A format 8 file has containers, plans, entities,
  // machine work and fuel, and nothing is read for the later ones.
  if (f >= 2 && !readContainers(in, ids, out)) return "containers";
  if (f >= 4 && !readPlans(in, out)) return "mob plans";
  if (f >= 4 && !readEntities(in, ids, out)) return "entities";
  if (f >= 6) {
    if (!readRecords(in, kMaxSmallSection, out.machineWork, [&](world::SavedMachineWork& r) {
          r.cell = in.readU32();
          r.work = in.readU16();
        }))
      return "machine work";
    if (!readRecords(in, kMaxSmallSection, out.fuel, [&](world::SavedFuel& r) {
          r.cell = in.readU32();
          r.fuelA = in.readU16();
          r.fuelB = in.readU16();
        }))
      return "fuel";
  }
  if (f >= 9 && !readSigns(in, out)) return "signs";
  if (f >= 12 && !readRecords(in, kMaxCellSection, out.crops, [&](world::SavedCrop& r) {
        r.cell = in.readU32();
        r.growth = in.readU16();
        r.growthFactor = in.readU8();
      }))
    return "crops";
  if (f >= 14 && !readRecords(in, kMaxCellSection, out.tanks, [&](world::SavedTank& r) {
        r.cell = in.readU32();
        r.amount = in.readU16();
      }))
    return "tanks";
  if (f >= 15 && !readPiles(in, out)) return "piles";
  if (f >= 16) {
    // Read into a local first, so that a cut-off value does not reach the snapshot.
    const uint64_t touched = in.readU64();
    if (in.failed()) return "last touched";
    out.lastTouched = touched;
  }
  return nullptr;
}

RegionReadResult readRegionFile(std::span<const uint8_t> bytes, RegionSnapshot& out) {
  out = RegionSnapshot{};
  auto unreadable = [&] {
    out = RegionSnapshot{};
    return RegionReadResult::Unreadable;
  };

  uint32_t magic = 0;
  uint16_t format = 0;
  // The magic and the format take six bytes, and they alone decide whether the rest can be
  // understood.
  if (bytes.size() <= 5) return unreadable();
  std::memcpy(&magic, bytes.data(), 4);
  std::memcpy(&format, bytes.data() + 4, 2);
  if (magic != kMagic) return unreadable();
  // Decided before the checksum or any other field, since a newer format may place them
  // differently. The snapshot is still empty here.
  if (format > world::kRegionFileFormat) return RegionReadResult::Newer;
  if (format == 0) return unreadable();

  bool checksumOk = true;
  if (format >= kFirstChecksumFormat) {
    if (bytes.size() < 10) return unreadable();
    uint32_t stored;
    std::memcpy(&stored, bytes.data() + bytes.size() - 4, 4);
    // The checksum is cut off before parsing, so no section can read it as data and the test for
    // trailing bytes at the end works for all formats.
    bytes = bytes.first(bytes.size() - 4);
    // A mismatch is only noted here. The file is still parsed, and the result becomes Damaged at
    // the end.
    checksumOk = stored == static_cast<uint32_t>(crc32(0, bytes.data(), static_cast<uInt>(bytes.size())));
  }

  ByteReader in(bytes);
  // Goes over the magic and format again to move the reader past them; the two fixed header words
  // are skipped without being compared.
  in.readU32();
  out.format = in.readU16();
  in.readU16();
  in.readU32();
  out.x = in.readI32();
  out.y = in.readI32();
  out.z = in.readI32();
  out.tick = in.readU64();
  if (in.failed()) return unreadable();
  if (!world::regionInWorld(out.x, out.y, out.z)) {
    // No key can name it: loading it would put its contents into another region.
    core::logLine("diskio: r.%d.%d.%d lies outside the world -- file refused", out.x, out.y, out.z);
    return unreadable();
  }
  // The key is not stored in the file but follows from the position.
  out.key = world::regionKey(out.x, out.y, out.z);
  out.seq = 0;

  // Formats 3 and 4 have a name table and are lenient too; formats 1 and 2 have no table and use
  // the stored ids directly.
  StoredIdMap ids(format >= 3, format < 5);
  if (format >= 3) {
    const uint16_t count = in.readU16();
    if (in.failed() || count > kMaxNames) return unreadable();
    ids.table().resize(count);
    for (uint16_t i = 0; i < count; ++i) {
      const std::string name = in.readString();
      if (in.failed()) return unreadable();
      const uint16_t id = buildIdOfName(name);
      ids.table()[i] = id;
      // An id of 0 is expected for the first entry and for the name "air". Any other name giving 0
      // is unknown, and its blocks are replaced.
      if (id == 0 && i != 0 && name != "air")
        core::logLine("diskio: r.%d.%d.%d names block '%s', unknown to this build -- reads as air", out.x, out.y,
                      out.z, name.c_str());
    }
  }

  uint8_t kinds[kKindMapBytes];
  if (!in.readBytes(kinds, sizeof kinds)) return unreadable();
  std::vector<int> uniform, full;
  for (int c = 0; c < world::kChunkCells; ++c) {
    const int kind = (kinds[c / 4] >> (2 * (c % 4))) & 3;
    if (kind == kKindUniform) uniform.push_back(c);
    else if (kind == kKindFull) full.push_back(c);
    else if (kind != kKindAbsent) return unreadable();
  }

  // Chunks go into the snapshot in increasing index whichever list they came from.
  std::vector<world::Chunk> chunks(world::kChunkCells);
  // The ids found in each chunk, kept beside the chunks for the snapshot's chunkIdSets.
  std::vector<std::bitset<256>> sets(world::kChunkCells);
  for (int c : uniform) {
    const uint16_t stored = in.readU16();
    uint16_t id;
    if (in.failed() || !ids.mapStoredBlockId(stored, id)) return unreadable();
    chunks[c].setUniformBlock(id);
    // The set has room for ids 0 to 255, and bitset::set throws for a larger one.
    if (id < 256) sets[c].set(id);
  }

  if (format >= 5) {
    const uint32_t rawSize = in.readU32();
    const uint8_t flag = in.readU8();
    const uint32_t storedSize = in.readU32();
    // The raw size is bounded before the buffer is allocated: two full chunks allow at most 2 *
    // 8708 = 17,416 bytes. The product is taken in 64 bits so it cannot wrap.
    if (in.failed() || rawSize > full.size() * uint64_t{kMaxChunkEncodingBytes} || flag >= 2 ||
        storedSize > in.remaining())
      return unreadable();
    std::vector<uint8_t> stored(storedSize);
    if (!in.readBytes(stored.data(), storedSize)) return unreadable();
    std::vector<uint8_t> raw;
    if (flag == 1) {
      raw.resize(rawSize);
      uLongf got = rawSize;
      // A stream that unpacks to fewer bytes than announced is refused as well.
      if (uncompress(raw.data(), &got, stored.data(), storedSize) != Z_OK || got != rawSize) return unreadable();
    } else {
      if (rawSize != storedSize) return unreadable();
      raw = std::move(stored);
    }
    ByteReader chunkIn(raw.data(), raw.size());
    // decodeChunk gets the table itself, so full chunks of these formats bypass mapStoredBlockId
    // and its counter.
    const std::span<const uint16_t> remap(ids.table());
    for (int c : full)
      if (!world::decodeChunk(chunkIn, chunks[c], remap, &sets[c])) return unreadable();
    // Bytes left over mean that the kind map and the encodings disagree about the chunks.
    if (chunkIn.remaining() != 0) return unreadable();
  } else {
    for (int c : full) {
      world::ChunkBlocks& cells = chunks[c].mutableBlocks();
      if (!in.readBytes(cells.data(), kRawChunkBytes)) return unreadable();
      // The result needs no check: this branch runs only for formats before 5, where the map is
      // lenient and always succeeds.
      for (uint16_t& cell : cells) ids.mapStoredBlockId(cell, cell);
      // The cells are not scanned for their ids; all are marked as present instead.
      sets[c].set();
    }
  }
  if (ids.unusable() > 0)
    core::logLine("diskio: r.%d.%d.%d (format %u) held %zu voxel ids this build cannot use -- read as air", out.x,
                  out.y, out.z, static_cast<unsigned>(format), ids.unusable());

  // Only chunks with a kind make it into the snapshot.
  std::vector<int> present;
  present.reserve(uniform.size() + full.size());
  // Both lists are already ascending, as std::merge requires. Uniform {1, 7} and full {3} give 1,
  // 3, 7.
  std::merge(uniform.begin(), uniform.end(), full.begin(), full.end(), std::back_inserter(present));
  out.chunkPositions.reserve(present.size());
  out.chunks.reserve(present.size());
  out.chunkIdSets.reserve(present.size());
  for (int c : present) {
    // The inverse of world::chunkSlot, by which the writer placed the chunk. Slot 291 is (1, 2,
    // 3): 291 / 256, 291 / 16 % 16 and 291 % 16.
    out.chunkPositions.push_back({static_cast<uint8_t>(c / 256), static_cast<uint8_t>(c / 16 % 16),
                                  static_cast<uint8_t>(c % 16)});
    out.chunks.push_back(std::move(chunks[c]));
    out.chunkIdSets.push_back(sets[c]);
  }

  // Done before the sections are read, so that plans are already in their reset state if the
  // containers ahead of them fail.
  for (int p = 0; p < 3; ++p)
    if (formatCarriesPlan(format, p)) out.mobPlans[p] = kResetPlan;

  const char* failed = readRegionSections(in, ids, out);
  if (!failed && in.remaining() != 0) failed = "trailing bytes";
  if (failed) {
    core::logLine("diskio: r.%d.%d.%d DAMAGED at its %s -- blocks kept, the rest of the file dropped", out.x, out.y,
                  out.z, failed);
    return RegionReadResult::Damaged;
  }
  // Reached only when every section was read to the last byte, so nothing is dropped, but the
  // caller still learns that the bytes changed.
  if (!checksumOk) {
    core::logLine("diskio: r.%d.%d.%d CHECKSUM MISMATCH -- every section parsed, loading it anyway", out.x, out.y,
                  out.z);
    return RegionReadResult::Damaged;
  }
  return RegionReadResult::Read;
}

}  // namespace storage
