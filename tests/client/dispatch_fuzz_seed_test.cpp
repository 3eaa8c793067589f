// Replays the dispatch fuzz target over a fixed seed: random bodies under every id, a set
// of valid messages with their truncations and byte mutations, and streams that mix them.

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <optional>
#include <random>
#include <vector>

#include "net/batch_messages.h"
#include "net/machinery_messages.h"
#include "net/message_ids.h"
#include "net/server_messages.h"
#include "tests/support/fuzz_replay.h"

extern "C" int client_dispatch_entry(const uint8_t* data, size_t size);

namespace {

using Bytes = std::vector<uint8_t>;

// Prefixes the packet with its length as two bytes, low byte first: 513 bytes become 0x01 0x02.
// The prefix holds 16 bits, so a packet must stay below 65536 bytes.
void frame(Bytes& stream, const Bytes& packet) {
  stream.push_back(static_cast<uint8_t>(packet.size() & 255));
  stream.push_back(static_cast<uint8_t>(packet.size() >> 8));
  stream.insert(stream.end(), packet.begin(), packet.end());
}

// The writers share one buffer b, and push_back copies it before the next writer runs. Counts
// passed to the batch writers must match the records put in the ByteWriter, or the messages would
// not be valid seeds.
std::vector<Bytes> validMessages() {
  std::vector<Bytes> all;
  Bytes b;
  world::EntityRecord rec;
  rec.regionKey = 0;
  rec.entityId = 7;
  rec.mask = 0x1FFF;
  rec.position = {5, 70, 5};
  net::writeEntityUpdate(rec, b), all.push_back(b);
  world::ByteWriter data;
  net::writeFullEntityRecord(data, rec);
  rec.entityId = 100;  // the local player's own record
  net::writeFullEntityRecord(data, rec);
  net::writeEntityBatch(2, data.bytes(), b), all.push_back(b);
  net::writeBlockSet({3, 70, 3}, 5, b), all.push_back(b);
  world::ByteWriter blocks;
  net::writeBlockBatchRecord(blocks, {1, 65, 1}, 2);
  net::writeBlockBatch(1, blocks.bytes(), b), all.push_back(b);
  world::ByteWriter chunks;
  world::Chunk c;
  c.setBlock(1, 2, 3, 4);
  net::writeChunkBatchEntry(chunks, {0, 5, 0}, c);
  net::writeChunkBatch(1, chunks.bytes(), b), all.push_back(b);
  net::PlayerStatusMessage st;
  st.mask = net::kStatusAllFields;
  st.health = 0;
  net::writePlayerStatus(st, b), all.push_back(b);
  net::writeAttackEvent({7, 100, 4, 1}, b), all.push_back(b);
  net::writeEntityDied(7, 1, b), all.push_back(b);
  net::writeKnockback(100, 0, {3, 2, 1}, b), all.push_back(b);
  net::writeRidingState(7, 0, b), all.push_back(b);
  net::ContainerView v;
  v.kind = 2;
  v.split = 1;
  v.sentPrefix = 1;
  v.slotCount = 41;
  v.slots.assign(41, {});
  net::writeContainerView(v, b), all.push_back(b);
  world::SignText t;
  net::writeSignText({-3, 70, 2}, t, b), all.push_back(b);
  const std::vector<net::TankLevel> tanks = {{{1, 70, 1}, 100}};
  net::writeTankLevels(tanks, 0, 1, b), all.push_back(b);
  const std::vector<net::PlayerListEntry> players = {{1, "bob"}};
  net::writePlayerList(0, players, b), all.push_back(b);
  net::writeEntityDigging(7, {1, 2, 3}, b), all.push_back(b);
  net::writeEntityEvent(net::ServerMsgId::EntityEating, 7, b), all.push_back(b);
  net::writeEntityBlockEvent(net::ServerMsgId::BucketFilled, 7, {1, 2, 3}, 5, b), all.push_back(b);
  world::WindField wind;
  wind.width = wind.height = 2;
  // Two values per cell: 2 x 2 cells need 8.
  wind.cells = {1, 1, 1, 1, 1, 1, 1, 1};
  net::writeWindField(wind, b), all.push_back(b);
  return all;
}

TEST(ClientFuzzSeed, DispatchSurvivesFuzzedStreams) {
  // A fixed seed makes the sequence of streams repeat, so a failure can be reproduced by running
  // the test again.
  std::mt19937 rng(37);
  std::optional<testsupport::SilencedStderr> quiet;
  // stderr stays silenced while quiet holds a value; setting the variable leaves the output
  // visible.
  if (!std::getenv("QUARVEL_FUZZ_VERBOSE")) quiet.emplace();
  // Runs to one past the last id, so an id above the known range is covered too.
  for (uint16_t id = 0; id <= net::kLastServerMsgId + 1; ++id) {
    for (int i = 0; i < 10; ++i) {
      // 2 to 65 bytes: room for the id, then a body of 0 to 63.
      Bytes packet(2 + rng() % 64);
      for (auto& v : packet) v = static_cast<uint8_t>(rng());
      packet[0] = static_cast<uint8_t>(id);
      packet[1] = 0;
      Bytes stream;
      frame(stream, packet);
      testsupport::replayExact(&client_dispatch_entry, stream);
    }
  }
  const std::vector<Bytes> valid = validMessages();
  Bytes all;
  for (const Bytes& m : valid) frame(all, m);
  testsupport::replayExact(&client_dispatch_entry, all);
  for (const Bytes& m : valid) {
    for (int i = 0; i < 40; ++i) {
      Bytes b = m;
      switch (i % 3) {
        // Keeps 0 to size - 1 bytes, so the cut may fall inside the id or leave nothing.
        case 0: b.resize(rng() % b.size()); break;
        // The index starts at 2 to spare the id, and the XOR value is 1 to 255, so the chosen byte
        // surely changes.
        case 1: b[2 + rng() % (b.size() - 2)] ^= static_cast<uint8_t>(1 + rng() % 255); break;
        default:
          if (b.size() >= 6) {
            const uint32_t x = (rng() & 1) ? 0xFFFFFFFFu : rng() % 1400;
            // The largest offset is 2 + (size - 6) = size - 4, so the four bytes end within the
            // packet; at size 6 the one possible offset is 2.
            std::memcpy(b.data() + 2 + rng() % (b.size() - 5), &x, 4);
          }
          break;
      }
      Bytes stream;
      // A valid message goes first, so the damaged one follows it in the same stream.
      frame(stream, valid[rng() % valid.size()]);
      frame(stream, b);
      testsupport::replayExact(&client_dispatch_entry, stream);
    }
  }
  // A stream cut anywhere.
  for (int i = 0; i < 50; ++i) {
    // Keeps 0 to size - 1 bytes, which can split a length prefix or a body.
    Bytes cut(all.begin(), all.begin() + static_cast<ptrdiff_t>(rng() % all.size()));
    testsupport::replayExact(&client_dispatch_entry, cut);
  }
}

}  // namespace
