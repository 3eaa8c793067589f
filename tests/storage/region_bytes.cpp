/*
 * Lays a region snapshot out by hand as file bytes in one forward pass: header, name table, chunk
 * kinds, uniform ids, chunk payload, then the record sections and the trailer. Each format check
 * adds what that format brought in, so a lower number gives a shorter file with the same order of
 * parts. A part's offset is noted just before it is written; a test that edits bytes at such an
 * offset recomputes the trailer afterwards if the checksum is to match again.
 */
#include "tests/storage/region_bytes.h"

#include <zlib.h>

#include <cstring>

#include "world/block_table.h"
#include "world/byte_writer.h"
#include "world/chunk_codec.h"

namespace storagetest {

RegionBytes regionFileBytes(const world::RegionSnapshot& s, uint16_t format, const std::vector<std::string>& names) {
  RegionBytes out;
  world::ByteWriter w;
  // Call this before writing the part. A part the format lacks gets no entry, so offsets.at() on
  // it throws instead of pointing at the wrong bytes.
  auto mark = [&](const char* part) { out.offsets[part] = w.size(); };
  w.writeU32(0x3052574C);
  w.writeU16(format);
  w.writeU16(4);
  w.writeU32(0xCAFEBABE);
  w.writeI32(s.x);
  w.writeI32(s.y);
  w.writeI32(s.z);
  w.writeU64(s.tick);
  if (format >= 3) {
    mark("names");
    // Cell ids are written unchanged in either case; a caller's own table only changes which block
    // the reader takes a stored id for.
    if (names.empty()) {
      w.writeU16(world::kBlockIdCount);
      for (auto n : world::blockNames) w.writeString(n);
    } else {
      w.writeU16(static_cast<uint16_t>(names.size()));
      for (const auto& n : names) w.writeString(n);
    }
  }
  mark("kinds");
  std::vector<uint8_t> kinds(1024, 0);
  std::vector<uint16_t> uniform;
  std::vector<const world::Chunk*> full;
  for (size_t i = 0; i < s.chunks.size(); ++i) {
    const auto& p = s.chunkPositions[i];
    const int c = world::chunkSlot(p.cx, p.cy, p.cz);
    world::Chunk copy = s.chunks[i];
    copy.compact();
    // Two bits per slot, 1 for uniform and 2 for full, with 0 left for no chunk. Slot 5 held full
    // sets byte 1 to 2 << 2 = 0x08.
    kinds[c / 4] |= static_cast<uint8_t>((copy.isUniform() ? 1 : 2) << (2 * (c % 4)));
    // Ids and payload carry no slot number, so the snapshot must list its chunks in increasing
    // slot order to match the kind map. The full list points into the snapshot because the
    // compacted copy dies with this pass of the loop.
    if (copy.isUniform()) uniform.push_back(copy.uniformBlock);
    else full.push_back(&s.chunks[i]);
  }
  w.writeBytes(kinds.data(), kinds.size());
  mark("uniform");
  for (uint16_t id : uniform) w.writeU16(id);
  mark("payload");
  if (format >= 5) {
    world::ByteWriter raw;
    for (const auto* c : full) world::encodeChunk(raw, *c);
    std::vector<uint8_t> packed(compressBound(static_cast<uLong>(raw.size())));
    uLongf n = static_cast<uLongf>(packed.size());
    // n goes in as the buffer's capacity and comes back as the packed length. Empty input, a zlib
    // error or a result no smaller than the input all fall back to raw bytes with flag 0.
    const bool z = raw.size() > 0 && compress2(packed.data(), &n, raw.data(), static_cast<uLong>(raw.size()), 6) == Z_OK &&
                   n < raw.size();
    w.writeU32(static_cast<uint32_t>(raw.size()));
    w.writeU8(z ? 1 : 0);
    w.writeU32(static_cast<uint32_t>(z ? n : raw.size()));
    if (z) w.writeBytes(packed.data(), n);
    else w.writeBytes(raw.data(), raw.size());
  } else {
    // Before format 5 the cells go out as plain 16-bit ids with the third coordinate running
    // fastest: cell 0x123 is (1, 2, 3).
    for (const auto* c : full)
      for (int i = 0; i < world::kChunkCells; ++i) w.writeU16(c->getBlock(i / 256, i / 16 % 16, i % 16));
  }
  if (format >= 2) {
    mark("containers");
    w.writeU32(static_cast<uint32_t>(s.containers.size()));
    for (const auto& c : s.containers) {
      w.writeU32(c.cell);
      w.writeU16(c.blockId);
      w.writeU16(static_cast<uint16_t>(c.slots.size()));
      for (const auto& slot : c.slots) {
        w.writeU16(slot.item);
        w.writeU16(slot.count);
        if (format >= 17) w.writeU16(slot.extra);
      }
    }
  }
  if (format >= 4) {
    mark("mob plans");
    const int plans = format >= 13 ? 3 : format >= 10 ? 2 : 1;
    for (int p = 0; p < plans; ++p) {
      const auto& plan = s.mobPlans[p];
      w.writeU8(plan.set);
      w.writeU8(plan.count);
      w.writeU8(plan.side);
      w.writeU8(plan.spawnedMask);
      w.writeBytes(plan.cells, format >= 10 ? 8 : 7);
    }
    mark("entities");
    w.writeU32(static_cast<uint32_t>(s.entities.size()));
    for (const auto& e : s.entities) {
      w.writeU32(e.mask);
      w.writeU32(static_cast<uint32_t>(e.bytes.size()));
      w.writeBytes(e.bytes.data(), e.bytes.size());
    }
  }
  if (format >= 6) {
    mark("machine work");
    w.writeU32(static_cast<uint32_t>(s.machineWork.size()));
    for (const auto& r : s.machineWork) {
      w.writeU32(r.cell);
      w.writeU16(r.work);
    }
    mark("fuel");
    w.writeU32(static_cast<uint32_t>(s.fuel.size()));
    for (const auto& r : s.fuel) {
      w.writeU32(r.cell);
      w.writeU16(r.fuelA);
      w.writeU16(r.fuelB);
    }
  }
  if (format >= 9) {
    mark("signs");
    w.writeU32(static_cast<uint32_t>(s.signs.size()));
    for (const auto& r : s.signs) {
      w.writeU32(r.cell);
      // strnlen stops at 20, so a line that fills its twenty characters is not read past them.
      for (const auto& line : r.text.lines) w.writeString(std::string_view(line, strnlen(line, 20)));
    }
  }
  if (format >= 12) {
    mark("crops");
    w.writeU32(static_cast<uint32_t>(s.crops.size()));
    for (const auto& r : s.crops) {
      w.writeU32(r.cell);
      w.writeU16(r.growth);
      w.writeU8(r.growthFactor);
    }
  }
  if (format >= 14) {
    mark("tanks");
    w.writeU32(static_cast<uint32_t>(s.tanks.size()));
    for (const auto& r : s.tanks) {
      w.writeU32(r.cell);
      w.writeU16(r.amount);
    }
  }
  if (format >= 15) {
    mark("piles");
    w.writeU32(static_cast<uint32_t>(s.piles.size()));
    for (const auto& r : s.piles) {
      w.writeU32(r.cell);
      w.writeU8(r.pile.facing);
      w.writeU8(r.pile.count);
      w.writeBytes(r.pile.kinds, r.pile.count);
    }
  }
  if (format >= 16) {
    mark("last touched");
    w.writeU64(s.lastTouched);
  }
  // Marked in every format; below 11 no trailer follows and the offset equals the file's size.
  mark("crc");
  if (format >= 11) w.writeU32(static_cast<uint32_t>(crc32(0, w.data(), static_cast<uInt>(w.size()))));
  out.bytes = w.take();
  return out;
}

// The sum covers everything but the last four bytes, which it then replaces. The file must hold at
// least four bytes, as the unsigned subtraction would wrap otherwise.
void fixChecksum(std::vector<uint8_t>& bytes) {
  const uint32_t crc = static_cast<uint32_t>(crc32(0, bytes.data(), static_cast<uInt>(bytes.size() - 4)));
  std::memcpy(bytes.data() + bytes.size() - 4, &crc, 4);
}

}  // namespace storagetest
