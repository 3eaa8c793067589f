/*
 * Encodes the server's container, machinery, sign, wind, metal and music messages and decodes them
 * on the client. Encoders open with beginMessage, write counts that match the entries after them,
 * and hand the bytes over through finishMessage. Decoders test a count or a size before it drives
 * a loop or an allocation, then end in finishDecode; readWindField alone has a second exit that
 * spends the reader itself. readMoltenLayers serves both window kinds and the smeltery state, and
 * leaves ending the reader to its caller. Fields carry no tags, so a writer and its reader must
 * change together.
 */
#include "net/machinery_messages.h"

#include <algorithm>

#include "net/client_messages.h"
#include "world/item_slot_bytes.h"

namespace net {
namespace {

using world::ByteReader;
using world::ByteWriter;
using world::ItemSlot;

// The product, 9 x 9 x 16 = 1,296, equals kMaxPanelCells, the cap the writer puts on the cell
// list.
constexpr int kMaxInteriorWidth = 9, kMaxInteriorDepth = 9, kMaxInteriorHeight = 16;
constexpr uint8_t kMinWindCells = 2, kMaxWindCells = 64;

// Decides on both sides whether the prefix field is on the wire; a different answer in writer and
// reader would shift every field after it.
bool hasWindowData(uint8_t kind) { return kind == kWindowSmeltery || kind == kWindowCasting; }

// Only upper bounds are tested, so a zero dimension passes; a smeltery window with one can then
// carry no cells.
bool interiorFits(uint8_t w, uint8_t d, uint8_t h) {
  return w <= kMaxInteriorWidth && d <= kMaxInteriorDepth && h <= kMaxInteriorHeight;
}

// The span [first, first + count) clipped to the list and to max entries.
template <class T>
std::span<const T> window(std::span<const T> list, size_t first, size_t count, size_t max) {
  // Leaving early also keeps list.size() - first from wrapping. With 300 entries, first 256 and
  // count 256, the result is the last 44.
  if (first >= list.size()) return {};
  return list.subspan(first, std::min({count, list.size() - first, max}));
}

}  // namespace

// --- Molten layers ---

void writeMoltenLayers(ByteWriter& w, std::span<const MoltenLayer> layers) {
  // The clipped n is both the count byte and the loop bound; layers past the eleventh are dropped.
  const size_t n = std::min(layers.size(), kMaxMoltenLayers);
  w.writeU8(static_cast<uint8_t>(n));
  for (size_t i = 0; i < n; ++i) {
    w.writeU8(layers[i].kind);
    w.writeU32(layers[i].amount);
  }
}

bool readMoltenLayers(ByteReader& r, std::vector<MoltenLayer>& out) {
  out.clear();
  const uint8_t n = r.readU8();
  if (r.failed() || n > kMaxMoltenLayers) return false;
  uint32_t seen = 0;  // bit per kind
  uint32_t sum = 0;
  for (uint8_t i = 0; i < n; ++i) {
    MoltenLayer l;
    l.kind = r.readU8();
    l.amount = r.readU32();
    // The kind must be in range before it is used as a shift below; 1..10 stays well inside the 32
    // bits of seen.
    if (r.failed() || l.kind < 1 || l.kind > kMaxMetalKind || l.amount < 1 || l.amount > kMaxMoltenAmount) return false;
    // Refuses a repeated kind: a first kind 3 sets bit 3 (value 8), and a second one finds it set.
    if (seen & 1u << l.kind) return false;
    seen |= 1u << l.kind;
    sum += l.amount;  // at most 11 x 104,975: no overflow
    if (sum > kMaxMoltenTotal) return false;
    out.push_back(l);
  }
  return true;
}

// --- ContainerView ---

void writeContainerRecord(ByteWriter& w, const ContainerView& v) {
  const bool data = hasWindowData(v.kind);
  // The reader refuses a prefix beyond the split, hence the min. For the other kinds prefix equals
  // split, so the slot loop skips nothing and no prefix field is needed.
  const uint16_t prefix = data ? std::min(v.sentPrefix, v.split) : v.split;
  w.writeU16(v.slotCount);
  w.writeU8(v.kind);
  w.writeU16(v.split);
  if (data) w.writeU16(prefix);
  // Slots before the prefix and from the split on are sent. With 40 slots, split 30 and prefix 5,
  // that is 0..4 and 30..39, 15 in all.
  for (uint32_t i = 0; i < v.slotCount; ++i)
    if (i < prefix || i >= v.split) world::writeItemSlot(w, i < v.slots.size() ? v.slots[i] : ItemSlot{});
  world::writeItemSlot(w, v.cursor);
  if (v.kind >= kFirstWindowWithExtraSlot) world::writeItemSlot(w, v.extra);
  const MachineryView& m = v.machinery;
  if (v.kind == kWindowSmeltery) {
    w.writeU32(m.panelA);
    w.writeU32(m.panelB);
    w.writeU8(m.width);
    w.writeU8(m.depth);
    w.writeU8(m.height);
    const size_t n = std::min(m.cells.size(), kMaxPanelCells);
    w.writeU16(static_cast<uint16_t>(n));
    for (size_t i = 0; i < n; ++i) w.writeU16(m.cells[i]);
    w.writeU32(m.metalTotal);
    writeMoltenLayers(w, m.layers);
  } else if (v.kind == kWindowCasting) {
    w.writeU8(m.width);
    w.writeU8(m.depth);
    w.writeU8(m.height);
    w.writeU32(m.metalTotal);
    writeMoltenLayers(w, m.layers);
  }
}

void writeContainerView(const ContainerView& view, Bytes& out) {
  ByteWriter w = beginMessage(ServerMsgId::ContainerView, 16 + 6 * size_t{view.slotCount});
  writeContainerRecord(w, view);
  finishMessage(w, out);
}

bool readContainerView(ByteReader& r, ContainerView& out) {
  // Drops what an earlier decode left, so slots that are not sent cannot show old items.
  out = {};
  out.slotCount = r.readU16();
  // Tested before the resize below, which this bounds to 1,336 slots.
  if (out.slotCount > kMaxContainerSlots) return finishDecode(r, false);
  out.kind = r.readU8();
  if (out.kind > kMaxWindowKind) return finishDecode(r, false);
  out.split = r.readU16();
  if (out.split > out.slotCount) return finishDecode(r, false);
  out.sentPrefix = hasWindowData(out.kind) ? r.readU16() : out.split;
  if (out.sentPrefix > out.split) return finishDecode(r, false);
  // Gives the full list at once; the loop then fills only the sent indices, and the gap between
  // prefix and split keeps its default items.
  out.slots.resize(out.slotCount);
  // Stops at the first failed read. That failure is not reported here: the later checks or the
  // closing finishDecode turn it into a refusal.
  for (uint32_t i = 0; i < out.slotCount && !r.failed(); ++i)
    if (i < out.sentPrefix || i >= out.split) out.slots[i] = world::readItemSlot(r);
  out.cursor = world::readItemSlot(r);
  if (out.kind >= kFirstWindowWithExtraSlot) out.extra = world::readItemSlot(r);
  MachineryView& m = out.machinery;
  if (out.kind == kWindowSmeltery) {
    m.panelA = r.readU32();
    m.panelB = r.readU32();
    m.width = r.readU8();
    m.depth = r.readU8();
    m.height = r.readU8();
    if (!interiorFits(m.width, m.depth, m.height)) return finishDecode(r, false);
    const uint16_t n = r.readU16();
    // The size check above keeps this product at 1,296 or less. A 3 x 3 x 2 interior admits up to
    // 18 cells, and fewer are accepted too.
    if (r.failed() || n > m.width * m.depth * m.height) return finishDecode(r, false);
    m.cells.resize(n);
    for (uint16_t& c : m.cells) c = r.readU16();
    m.metalTotal = r.readU32();
    // The total is bounded by itself; it is not compared with the sum of the layers that follow.
    if (m.metalTotal > kMaxMoltenTotal || r.failed()) return finishDecode(r, false);
    if (!readMoltenLayers(r, m.layers)) return finishDecode(r, false);
  } else if (out.kind == kWindowCasting) {
    m.width = r.readU8();
    m.depth = r.readU8();
    m.height = r.readU8();
    m.metalTotal = r.readU32();
    if (m.metalTotal > kMaxMoltenTotal || r.failed() || !interiorFits(m.width, m.depth, m.height))
      return finishDecode(r, false);
    if (!readMoltenLayers(r, m.layers)) return finishDecode(r, false);
  }
  // Passing true still refuses if a read failed, which covers the cursor and extra slot of kinds
  // without machinery data.
  return finishDecode(r, true);
}

// --- SignText ---

void writeSignText(core::IVec3 position, const world::SignText& text, Bytes& out) {
  ByteWriter w = beginMessage(ServerMsgId::SignText, 110);
  writeSignBody(w, position, text);
  finishMessage(w, out);
}

// The argument is evaluated before finishDecode runs, so a read failure inside the sign body is
// seen by its check.
bool readSignText(ByteReader& r, world::SignEdit& out) { return finishDecode(r, readSignBody(r, out)); }

// --- SmelteryState ---

void writeSmelteryState(const SmelteryStateMessage& s, Bytes& out) {
  const bool formed = s.present == 1;
  ByteWriter w = beginMessage(ServerMsgId::SmelteryState, 96);
  w.writeIVec3(s.position);
  w.writeU8(formed ? 1 : 0);
  if (formed) {
    w.writeIVec3(s.interiorMin);
    w.writeIVec3(s.interiorMax);
    writeMoltenLayers(w, s.layers);
  }
  finishMessage(w, out);
}

bool readSmelteryState(ByteReader& r, SmelteryStateMessage& out) {
  out = {};
  out.position = r.readIVec3();
  // Any non-zero byte counts as formed and is stored as 1, though the writer sends only 0 or 1.
  out.present = r.readU8() != 0;
  // A state that is not formed ends here, with corners and layers left at the defaults set above.
  // A failed read takes the same exit, and finishDecode refuses it.
  if (r.failed() || !out.present) return finishDecode(r, true);
  out.interiorMin = r.readIVec3();
  out.interiorMax = r.readIVec3();
  if (!readMoltenLayers(r, out.layers)) return finishDecode(r, false);
  // Differences in 64 bits: corners far apart must not wrap into range.
  const int64_t dx = int64_t{out.interiorMax.x} - out.interiorMin.x;
  const int64_t dy = int64_t{out.interiorMax.y} - out.interiorMin.y;
  const int64_t dz = int64_t{out.interiorMax.z} - out.interiorMin.z;
  // Both corners belong to the interior, so a difference of 8 means 9 blocks: x from 10 to 18 is
  // the widest accepted. Equal corners are one block, and a maximum below its minimum is refused.
  return finishDecode(r, dx >= 0 && dx <= 8 && dy >= 0 && dy <= 15 && dz >= 0 && dz <= 8);
}

// --- TankLevels and PileStates ---

void writeTankLevels(std::span<const TankLevel> tanks, size_t first, size_t count, Bytes& out) {
  const std::span<const TankLevel> sent = window(tanks, first, count, kMaxMachineEntries);
  // The 4 covers the two u16 fields ahead of the entries, the id and the count.
  ByteWriter w = beginMessage(ServerMsgId::TankLevels, 4 + 14 * sent.size());
  w.writeU16(static_cast<uint16_t>(sent.size()));
  for (const TankLevel& t : sent) {
    w.writeIVec3(t.cell);
    w.writeU16(t.amount);
  }
  finishMessage(w, out);
}

bool readTankLevels(ByteReader& r, std::vector<TankLevel>& out) {
  out.clear();
  const uint16_t n = r.readU16();
  if (r.failed() || n > kMaxMachineEntries) return finishDecode(r, false);
  for (uint16_t i = 0; i < n; ++i) {
    TankLevel t;
    t.cell = r.readIVec3();
    t.amount = r.readU16();
    // Zero is a valid amount. Tanks read before a refused one stay in out, so only the return
    // value tells a whole list from a partial one.
    if (r.failed() || t.amount > kMaxTankAmount) return finishDecode(r, false);
    out.push_back(t);
  }
  return finishDecode(r, true);
}

void writePileStates(std::span<const PileState> piles, size_t first, size_t count, Bytes& out) {
  const std::span<const PileState> sent = window(piles, first, count, kMaxMachineEntries);
  ByteWriter w = beginMessage(ServerMsgId::PileStates, 4 + 22 * sent.size());
  w.writeU16(static_cast<uint16_t>(sent.size()));
  for (const PileState& p : sent) {
    // One clipped n serves as the count byte and as the number of kinds written, so the two always
    // agree.
    const uint8_t n = std::min(p.pile.count, kMaxPileIngots);
    w.writeIVec3(p.cell);
    w.writeU8(p.pile.facing);
    w.writeU8(n);
    w.writeBytes(p.pile.kinds, n);
  }
  finishMessage(w, out);
}

bool readPileStates(ByteReader& r, std::vector<PileState>& out) {
  out.clear();
  const uint16_t n = r.readU16();
  if (r.failed() || n > kMaxMachineEntries) return finishDecode(r, false);
  for (uint16_t i = 0; i < n; ++i) {
    PileState p;
    p.cell = r.readIVec3();
    p.pile.facing = r.readU8();
    p.pile.count = r.readU8();
    // Testing count before the loop holds the index k to 0..7. A pile of 0 ingots is accepted and
    // has no kinds after it.
    if (r.failed() || p.pile.facing > 3 || p.pile.count > kMaxPileIngots) return finishDecode(r, false);
    for (uint8_t k = 0; k < p.pile.count; ++k) {
      p.pile.kinds[k] = r.readU8();
      if (p.pile.kinds[k] < 1 || p.pile.kinds[k] > kMaxIngotKind) return finishDecode(r, false);
    }
    if (r.failed()) return finishDecode(r, false);
    out.push_back(p);
  }
  return finishDecode(r, true);
}

// --- WindField ---

void writeWindField(const world::WindField& f, Bytes& out) {
  // Each cell takes two bytes, so a 16 x 16 field needs 512.
  const size_t bytes = size_t{f.width} * f.height * 2;
  ByteWriter w = beginMessage(ServerMsgId::WindField, 18 + bytes);
  w.writeU8(f.layer);
  w.writeU32(f.stamp);
  w.writeI32(f.originX);
  w.writeI32(f.originZ);
  w.writeU8(f.width);
  w.writeU8(f.height);
  // The whole grid is laid down as zeros and then overwritten as far as the list goes. The min
  // also stops a longer list from running past the grid, where the flag byte follows.
  uint8_t* cells = w.appendZeros(bytes);
  std::copy_n(reinterpret_cast<const uint8_t*>(f.cells.data()), std::min(bytes, f.cells.size()), cells);
  w.writeU8(f.flag);
  finishMessage(w, out);
}

bool readWindField(ByteReader& r, world::WindField& out) {
  out.layer = r.readU8();
  out.stamp = r.readU32();
  out.originX = r.readI32();
  out.originZ = r.readI32();
  out.width = r.readU8();
  out.height = r.readU8();
  // Empties the grid so that a refused field has no usable size; layer, stamp and origin keep what
  // was read.
  const auto refused = [&out] {
    out.width = 0;
    out.height = 0;
    out.cells.clear();
    return false;
  };
  // These bounds come before the resize and limit it to 64 x 64 x 2 = 8,192 bytes.
  if (r.failed() || out.layer != 0 || out.width < kMinWindCells || out.width > kMaxWindCells ||
      out.height < kMinWindCells || out.height > kMaxWindCells) {
    // Called for its refusal line and for ending the reader; the result is known to be false.
    finishDecode(r, false);
    return refused();
  }
  out.cells.resize(size_t{out.width} * out.height * 2);
  r.readBytes(out.cells.data(), out.cells.size());
  out.flag = r.readU8();
  // A grid cut short has had the reader's own line; no further one.
  const bool ok = !r.failed();
  // This exit bypasses finishDecode, so the reader has to be spent here, after its failure state
  // was taken into ok.
  r.spend();
  return ok ? true : refused();
}

// --- MetalList and MusicTrack ---

void writeMetalList(std::span<const MetalEntry> metals, Bytes& out) {
  // The count travels in one byte, so a longer list is cut rather than having its count wrap.
  const size_t n = std::min<size_t>(metals.size(), 255);
  ByteWriter w = beginMessage(ServerMsgId::MetalList, 3 + 3 * n);
  w.writeU8(static_cast<uint8_t>(n));
  for (size_t i = 0; i < n; ++i) {
    w.writeU8(metals[i].kind);
    w.writeU8(metals[i].value);
    w.writeU8(metals[i].flag);
  }
  finishMessage(w, out);
}

bool readMetalList(ByteReader& r, std::vector<MetalEntry>& out) {
  out.clear();
  const uint8_t n = r.readU8();
  // An empty list is refused, unlike the tank and pile lists, where a count of 0 is accepted.
  if (r.failed() || n == 0) return finishDecode(r, false);
  for (uint8_t i = 0; i < n; ++i) {
    MetalEntry e;
    e.kind = r.readU8();
    e.value = r.readU8();
    e.flag = r.readU8();
    // Repeated kinds are not refused here, in contrast to molten layers.
    if (r.failed() || e.kind < 1 || e.kind > kMaxMetalKind || e.value > kMaxMetalValue || e.flag > 1)
      return finishDecode(r, false);
    out.push_back(e);
  }
  return finishDecode(r, true);
}

void buildMusicMessage(uint8_t track, Bytes& out) {
  ByteWriter w = beginMessage(ServerMsgId::MusicTrack, 3);
  w.writeU8(track);
  finishMessage(w, out);
}

bool readMusicTrack(ByteReader& r, uint8_t& track) {
  track = r.readU8();
  // track is assigned even on a refusal, so callers go by the return value.
  return finishDecode(r, track < kMusicTracks);
}

bool onMusicMessage(ByteReader& r, const std::function<void(uint8_t)>& play) {
  uint8_t track = 0;
  if (!readMusicTrack(r, track)) return false;
  // Calling an empty std::function would throw; without a player the message still counts as
  // accepted.
  if (play) play(track);
  return true;
}

}  // namespace net
