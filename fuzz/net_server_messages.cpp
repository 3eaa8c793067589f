// Feeds arbitrary server-to-client bytes (u16 id, then the body) to the client's decoder
// of that id, the batch inflaters included. An id with bit 15 set is a wrapped batch:
// its low byte names the batch (7, 11 or 13), the next two bytes the record count and
// the rest the uncompressed data, which is deflated and framed here so that the fuzzer
// reaches the record decoders behind the inflater. Besides what the sanitizers catch,
// it checks that every decoder leaves its reader spent, that what it accepts lies within
// the message's bounds, and that encoding an accepted message and decoding it again is
// accepted and a fixed point.

#include <zlib.h>

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string>
#include <vector>

#include "core/text_chars.h"
#include "fuzz/message_roundtrip.h"
#include "net/batch_messages.h"
#include "net/client_messages.h"
#include "net/machinery_messages.h"
#include "net/message_ids.h"
#include "net/server_messages.h"

namespace {

using net::Bytes;
using net::ServerMsgId;
using world::ByteReader;
using world::ByteWriter;

using fuzzcheck::none;
using fuzzcheck::require;
using fuzzcheck::run;

// Aborts at the first character core::isTextChar refuses. An empty string passes, so a caller that
// needs text present must check that itself, as the ChatLine case does.
void checkChars(const std::string& s) {
  for (char c : s) require(core::isTextChar(c));
}

// Shared by the ContainerView and SmelteryState cases. An empty list passes; otherwise each layer
// needs a kind from 1 to 10 and an amount of at least 1, and the amounts together may not exceed
// 104976, the same limit ContainerView puts on metalTotal.
void checkLayers(const std::vector<net::MoltenLayer>& layers) {
  require(layers.size() <= 11);
  uint32_t sum = 0;
  for (const auto& l : layers) {
    require(l.kind >= 1 && l.kind <= 10 && l.amount >= 1);
    sum += l.amount;
  }
  require(sum <= 104976);
}

// Entries are encoded into their own buffer first, because writeChunkBatch takes the finished
// bytes and the record count together. Chunks and positions are parallel vectors read with one
// index, so they must have equal lengths. An encoder that refuses a batch the reader accepted
// counts as a failure.
void writeChunkBatchOf(const net::ChunkBatch& b, Bytes& out) {
  ByteWriter data;
  for (size_t i = 0; i < b.chunks.size(); ++i) net::writeChunkBatchEntry(data, b.positions[i], b.chunks[i]);
  require(net::writeChunkBatch(static_cast<uint16_t>(b.chunks.size()), data.bytes(), out));
}

// Same two stages as the chunk batch: the records go into one buffer, then the frame around them.
// The count is cast to 16 bits, which holds any list within the 512 records the EntityBatch case
// allows.
void writeEntityBatchOf(const std::vector<world::EntityRecord>& recs, Bytes& out) {
  ByteWriter data;
  for (const auto& rec : recs) net::writeFullEntityRecord(data, rec);
  require(net::writeEntityBatch(static_cast<uint16_t>(recs.size()), data.bytes(), out));
}

// The position and block are passed separately because the record writer takes them as fields, not
// as a BlockBatchRecord.
void writeBlockBatchOf(const std::vector<net::BlockBatchRecord>& recs, Bytes& out) {
  ByteWriter data;
  for (const auto& rec : recs) net::writeBlockBatchRecord(data, rec.position, rec.block);
  require(net::writeBlockBatch(static_cast<uint16_t>(recs.size()), data.bytes(), out));
}

// A batch message around data, deflated (or stored raw when the flag says so).
Bytes wrapBatch(uint8_t which, const uint8_t* rest, size_t size) {
  // Two count bytes and one flag byte must be present. Exactly three bytes are enough and give a
  // batch with no data; fewer return an empty message, which the caller skips.
  if (size < 3) return {};
  // Little-endian: bytes 02 01 give 0x0102, or 258. The count comes from the input and not from
  // the data, so it can disagree with the records that follow, and the decoders have to cope with
  // that.
  const uint16_t n = static_cast<uint16_t>(rest[0] | rest[1] << 8);
  // Only the lowest bit matters: 0 deflates the data, 1 stores it raw.
  const bool raw = rest[2] & 1;
  const std::span<const uint8_t> data(rest + 3, size - 3);
  // compressBound gives the largest size compress2 can need for this input, so a lack of room
  // cannot make the call below fail, and anything but Z_OK is treated as an error.
  std::vector<uint8_t> z(compressBound(static_cast<uLong>(data.size())));
  // Holds the buffer's capacity going in and the deflated length coming out. The vector keeps its
  // full size, so the payload must be cut to this length and not to z.size().
  uLongf zsize = z.size();
  if (!raw) require(compress2(z.data(), &zsize, data.data(), static_cast<uLong>(data.size()), 1) == Z_OK);
  const std::span<const uint8_t> payload = raw ? data : std::span<const uint8_t>(z.data(), zsize);
  ByteWriter w;
  w.writeU16(which);
  // Batch 7 has a different header from the other two: an extra 32-bit field before the count, and
  // 32-bit sizes. The flag is written inverted from the input's bit, 1 meaning deflated, and for
  // raw data both sizes are equal.
  if (which == 7) {
    w.writeU32(1);
    w.writeU16(n);
    w.writeU8(raw ? 0 : 1);
    w.writeU32(static_cast<uint32_t>(data.size()));
    w.writeU32(static_cast<uint32_t>(payload.size()));
  } else {
    // Both sizes are 16-bit fields here, so a longer payload would be truncated by the casts
    // below. Data over 1200 bytes is dropped as well; the partly written message is discarded and
    // the caller sees an empty one.
    if (data.size() > 1200 || payload.size() > 0xFFFF) return {};
    w.writeU16(n);
    w.writeU8(raw ? 0 : 1);
    w.writeU16(static_cast<uint16_t>(data.size()));
    w.writeU16(static_cast<uint16_t>(payload.size()));
  }
  w.writeBytes(payload.data(), payload.size());
  return w.take();
}

// Each case hands run the reader for its id, a lambda or function that encodes the decoded value
// again, and a check of its bounds, or none where there is nothing to bound. Most encoders take
// separate fields, so the lambdas unpack the message for them.
void decode(const uint8_t* data, size_t size) {
  ByteReader r(data, size);
  const uint16_t id = net::readMessageId(r);
  // An input too short to hold the id has no body to decode.
  if (r.failed()) return;
  switch (static_cast<ServerMsgId>(id)) {
    case ServerMsgId::EntityUpdate:
      run<world::EntityRecord>(r, id, net::readEntityUpdate,
                               [](const world::EntityRecord& e, Bytes& o) { net::writeEntityUpdate(e, o); }, none);
      break;
    case ServerMsgId::BlockSet:
      // The server always writes both fields; a record with both round-trips.
      run<net::BlockSetMessage>(
          r, id, net::readBlockSet,
          [](const net::BlockSetMessage& m, Bytes& o) { net::writeBlockSet(m.position, m.block, o); }, none);
      break;
    case ServerMsgId::EntityRemoved:
      run<uint64_t>(r, id, net::readEntityRemoved, [](uint64_t e, Bytes& o) { net::writeEntityRemoved(e, o); }, none);
      break;
    case ServerMsgId::ContainerView:
      run<net::ContainerView>(
          r, id, net::readContainerView, [](const net::ContainerView& v, Bytes& o) { net::writeContainerView(v, o); },
          [](const net::ContainerView& v) {
            // The order sentPrefix <= split <= slotCount, with the size check on the next line,
            // keeps the indices of the loop below inside slots, so these must stay ahead of it.
            require(v.slotCount <= 1336 && v.kind <= 5 && v.split <= v.slotCount && v.sentPrefix <= v.split);
            require(v.slots.size() == v.slotCount);
            // Slots between the sent prefix and the split must be empty. With sentPrefix 3 and
            // split 5, slots 3 and 4 must equal a default ItemSlot, while slots from 5 on are not
            // checked.
            for (size_t i = v.sentPrefix; i < v.split; ++i) require(v.slots[i] == world::ItemSlot{});
            const auto& m = v.machinery;
            // Widening the width first makes the whole product size_t. There may be fewer cells
            // than the volume, but not more.
            require(m.cells.size() <= size_t{m.width} * m.depth * m.height && m.metalTotal <= 104976);
            checkLayers(m.layers);
          });
      break;
    case ServerMsgId::TimeOfDay:
      run<float>(r, id, net::readTimeOfDay, [](float t, Bytes& o) { net::writeTimeOfDay(t, o); },
                 [](float t) { require(t >= 0.0f && t < 360.0f); });
      break;
    case ServerMsgId::ChatLine:
      run<net::ChatLineMessage>(
          r, id, net::readChatLine,
          [](const net::ChatLineMessage& m, Bytes& o) { net::writeChatLine(m.kind, m.name, m.text, o); },
          [](const net::ChatLineMessage& m) {
            // The name may be empty but the text may not.
            require(m.kind <= 2 && m.name.size() <= 30 && !m.text.empty() && m.text.size() <= 256);
            checkChars(m.name);
            checkChars(m.text);
          });
      break;
    case ServerMsgId::ChunkBatch:
      run<net::ChunkBatch>(r, id, net::readChunkBatch, writeChunkBatchOf,
                           [](const net::ChunkBatch& b) { require(b.chunks.size() == b.positions.size()); });
      break;
    case ServerMsgId::PlayerStatus:
      run<net::PlayerStatusMessage>(
          r, id, net::readPlayerStatus,
          [](const net::PlayerStatusMessage& s, Bytes& o) { net::writePlayerStatus(s, o); },
          [](const net::PlayerStatusMessage& s) {
            // At least one of the low seven mask bits must be set; a mask of 0x80 alone fails.
            require((s.mask & 0x7F) != 0);
            // Zero is allowed beside the item ids; 390 and 391 fall in the gap and fail.
            require(s.bootsItem == 0 || (s.bootsItem >= 380 && s.bootsItem <= 389) || s.bootsItem == 392);
          });
      break;
    case ServerMsgId::AttackEvent:
      run<world::AttackEvent>(r, id, net::readAttackEvent,
                              [](const world::AttackEvent& e, Bytes& o) { net::writeAttackEvent(e, o); }, none);
      break;
    case ServerMsgId::PlayerList:
      run<net::PlayerListMessage>(
          r, id, net::readPlayerList,
          [](const net::PlayerListMessage& m, Bytes& o) { net::writePlayerList(m.mode, m.entries, o); },
          [](const net::PlayerListMessage& m) {
            require(m.mode <= 2 && m.entries.size() <= 512);
            for (const auto& e : m.entries) require(e.name.size() <= 30);
          });
      break;
    case ServerMsgId::EntityBatch:
      run<std::vector<world::EntityRecord>>(r, id, net::readEntityBatch, writeEntityBatchOf,
                                            [](const auto& v) { require(v.size() <= 512); });
      break;
    case ServerMsgId::KickNotice:
      run<std::string>(r, id, net::readKickNotice, [](const std::string& s, Bytes& o) { net::writeKickNotice(s, o); },
                       none);
      break;
    case ServerMsgId::BlockBatch:
      run<std::vector<net::BlockBatchRecord>>(r, id, net::readBlockBatch, writeBlockBatchOf,
                                              [](const auto& v) { require(v.size() <= 85); });
      break;
    case ServerMsgId::EntityHurt:
      run<uint64_t>(r, id, net::readEntityHurt, [](uint64_t e, Bytes& o) { net::writeEntityHurt(e, o); }, none);
      break;
    case ServerMsgId::EntityDied:
      run<net::EntityDiedMessage>(
          r, id, net::readEntityDied,
          [](const net::EntityDiedMessage& m, Bytes& o) { net::writeEntityDied(m.entity, m.flag, o); }, none);
      break;
    case ServerMsgId::RidingState:
      run<net::RidingStateMessage>(
          r, id, net::readRidingState,
          [](const net::RidingStateMessage& m, Bytes& o) { net::writeRidingState(m.vehicle, m.flag, o); },
          [](const net::RidingStateMessage& m) { require(m.flag <= 1); });
      break;
    case ServerMsgId::Knockback:
      run<net::KnockbackMessage>(
          r, id, net::readKnockback,
          [](const net::KnockbackMessage& m, Bytes& o) { net::writeKnockback(m.target, m.source, m.impulse, o); },
          none);
      break;
    case ServerMsgId::SignText:
      run<world::SignEdit>(
          r, id, net::readSignText,
          [](const world::SignEdit& e, Bytes& o) { net::writeSignText(e.position, e.text, o); },
          [](const world::SignEdit& e) {
            // Index 20 must hold the terminator, which limits a line to 20 characters and lets it
            // be read as a C string.
            for (const char* line : e.text.lines) require(line[20] == '\0');
          });
      break;
    case ServerMsgId::SmelteryState:
      run<net::SmelteryStateMessage>(
          r, id, net::readSmelteryState,
          [](const net::SmelteryStateMessage& s, Bytes& o) { net::writeSmelteryState(s, o); },
          [](const net::SmelteryStateMessage& s) { checkLayers(s.layers); });
      break;
    case ServerMsgId::TankLevels:
      run<std::vector<net::TankLevel>>(
          r, id, net::readTankLevels,
          [](const std::vector<net::TankLevel>& t, Bytes& o) { net::writeTankLevels(t, 0, t.size(), o); },
          [](const std::vector<net::TankLevel>& t) {
            require(t.size() <= 256);
            for (const auto& e : t) require(e.amount <= 8000);
          });
      break;
    case ServerMsgId::PileStates:
      run<std::vector<net::PileState>>(
          r, id, net::readPileStates,
          [](const std::vector<net::PileState>& p, Bytes& o) { net::writePileStates(p, 0, p.size(), o); },
          [](const std::vector<net::PileState>& p) {
            require(p.size() <= 256);
            for (const auto& e : p) require(e.pile.facing <= 3 && e.pile.count <= 8);
          });
      break;
    case ServerMsgId::WindField:
      run<world::WindField>(
          r, id, net::readWindField, [](const world::WindField& f, Bytes& o) { net::writeWindField(f, o); },
          [](const world::WindField& f) {
            require(f.layer == 0 && f.width >= 2 && f.width <= 64 && f.height >= 2 && f.height <= 64);
            // Two values per grid point: a 2 by 2 field has 8 and a 64 by 64 field has 8192.
            require(f.cells.size() == size_t{f.width} * f.height * 2);
          });
      break;
    case ServerMsgId::MetalList:
      run<std::vector<net::MetalEntry>>(
          r, id, net::readMetalList,
          [](const std::vector<net::MetalEntry>& m, Bytes& o) { net::writeMetalList(m, o); },
          [](const std::vector<net::MetalEntry>& m) { require(!m.empty()); });
      break;
    case ServerMsgId::MusicTrack:
      run<uint8_t>(r, id, net::readMusicTrack, [](uint8_t t, Bytes& o) { net::buildMusicMessage(t, o); },
                   [](uint8_t t) { require(t <= 3); });
      break;
    case ServerMsgId::ItemPickedUp:
      run<uint64_t>(r, id, net::readItemPickedUp, [](uint64_t e, Bytes& o) { net::writeItemPickedUp(e, o); }, none);
      break;
    // These four ids share one body layout. The decoded message does not carry its id, so the
    // encoder captures it to write the same kind of event back.
    case ServerMsgId::BlockPlaced:
    case ServerMsgId::BlockBroken:
    case ServerMsgId::BucketFilled:
    case ServerMsgId::EntitySplash:
      run<net::EntityBlockEventMessage>(
          r, id, net::readEntityBlockEvent,
          [id](const net::EntityBlockEventMessage& m, Bytes& o) {
            net::writeEntityBlockEvent(static_cast<ServerMsgId>(id), m.entity, m.position, m.value, o);
          },
          none);
      break;
    case ServerMsgId::EntityDigging:
      run<net::EntityDiggingMessage>(
          r, id, net::readEntityDigging,
          [](const net::EntityDiggingMessage& m, Bytes& o) { net::writeEntityDigging(m.entity, m.position, o); },
          none);
      break;
    // These four carry only an entity, and the id is captured for the same reason as above.
    case ServerMsgId::EntityStopDigging:
    case ServerMsgId::EntityEating:
    case ServerMsgId::EntityStopEating:
    case ServerMsgId::EntityDashed:
      run<uint64_t>(
          r, id, net::readEntityEvent,
          [id](uint64_t e, Bytes& o) { net::writeEntityEvent(static_cast<ServerMsgId>(id), e, o); }, none);
      break;
    default:
      break;  // ShatterCue has no body; unassigned ids are ignored
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // The id is little-endian, so its bit 15 is the top bit of the second byte. The input 07 80 02
  // 00 00 followed by data becomes batch 7 with a count of 2, deflated. The other bits of the
  // second byte are ignored.
  if (size >= 2 && (data[1] & 0x80)) {
    const uint8_t which = data[0];
    if (which != 7 && which != 11 && which != 13) return 0;
    const Bytes wrapped = wrapBatch(which, data + 2, size - 2);
    if (!wrapped.empty()) decode(wrapped.data(), wrapped.size());
    return 0;
  }
  // Unwrapped input goes in as it is, so a plain batch id followed by arbitrary bytes tests the
  // batch framing and inflater with data that wrapBatch would never produce.
  decode(data, size);
  return 0;
}
