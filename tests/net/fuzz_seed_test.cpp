// Runs the message fuzz targets' entry points over a fixed seed of inputs, so the
// sanitizer suite covers them too: random bytes under every id, every valid message of
// the case table, its truncations and byte mutations, and wrapped batch data.

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "net/batch_messages.h"
#include "net/server_messages.h"
#include "tests/net/message_cases.h"
#include "tests/support/fuzz_replay.h"

extern "C" int net_client_messages_entry(const uint8_t* data, size_t size);
extern "C" int net_server_messages_entry(const uint8_t* data, size_t size);

namespace {

using Bytes = std::vector<uint8_t>;

void runSeed(testsupport::FuzzEntry entry, const std::vector<nettest::MessageCase>& cases, uint16_t lastId,
             std::mt19937& rng) {
  testsupport::SilencedStderr quiet;
  for (uint16_t id = 0; id <= lastId + 1; ++id) {
    for (int i = 0; i < 20; ++i) {
      Bytes b(2 + rng() % 64);
      for (auto& v : b) v = static_cast<uint8_t>(rng());
      b[0] = static_cast<uint8_t>(id);
      b[1] = 0;
      testsupport::replayExact(entry, b);
    }
  }
  for (const nettest::MessageCase& c : cases) {
    testsupport::replayExact(entry, c.bytes);
    for (int i = 0; i < 120; ++i) {
      Bytes b = c.bytes;
      switch (i % 4) {
        case 0: b.resize(2 + rng() % (b.size() - 1)); break;
        case 1: b[2 + rng() % (b.size() - 2)] ^= static_cast<uint8_t>(1 + rng() % 255); break;
        case 2: {  // a field set to an extreme value
          if (b.size() < 6) break;
          const size_t at = 2 + rng() % (b.size() - 5);
          const uint32_t v = (rng() & 1) ? 0xFFFFFFFFu : rng() % 1400;
          std::memcpy(b.data() + at, &v, 4);
          break;
        }
        default:
          for (int k = 0; k < 4; ++k) b.push_back(static_cast<uint8_t>(rng()));
          break;
      }
      testsupport::replayExact(entry, b);
    }
  }
}

TEST(NetFuzzSeed, ClientMessages) {
  std::mt19937 rng(23);
  runSeed(&net_client_messages_entry, nettest::clientMessageCases(), net::kLastClientMsgId, rng);
}

TEST(NetFuzzSeed, ServerMessages) {
  std::mt19937 rng(29);
  runSeed(&net_server_messages_entry, nettest::serverMessageCases(), net::kLastServerMsgId, rng);
}

// Wrapped batches: the target deflates the data itself, so mutated records reach the
// decoders behind the inflater.
TEST(NetFuzzSeed, WrappedBatchData) {
  std::mt19937 rng(31);
  world::ByteWriter entities, blocks, chunks;
  world::EntityRecord rec;
  rec.mask = 0x1FFF;
  for (int i = 0; i < 5; ++i) net::writeFullEntityRecord(entities, rec);
  for (int i = 0; i < 10; ++i) net::writeBlockBatchRecord(blocks, {i, i, i}, 3);
  world::Chunk c;
  c.setBlock(1, 2, 3, 4);
  net::writeChunkBatchEntry(chunks, {0, 0, 0}, c);
  const std::pair<uint8_t, const world::ByteWriter*> kinds[] = {{11, &entities}, {13, &blocks}, {7, &chunks}};
  testsupport::SilencedStderr quiet;
  for (const auto& [which, data] : kinds) {
    for (int i = 0; i < 150; ++i) {
      Bytes b = {which, 0x80, 0, 0, static_cast<uint8_t>(i & 1)};
      b.insert(b.end(), data->bytes().begin(), data->bytes().end());
      const uint16_t n = static_cast<uint16_t>(i % 12);
      b[2] = static_cast<uint8_t>(n);
      if (i % 3 == 1) b[5 + rng() % (b.size() - 5)] ^= static_cast<uint8_t>(1 + rng() % 255);
      if (i % 3 == 2) b.resize(5 + rng() % (b.size() - 4));
      testsupport::replayExact(&net_server_messages_entry, b);
    }
  }
}

// With QUARVEL_NET_SEED_DIR set, writes every valid message of the case table there as
// a starting corpus for the fuzzers (client/ and server/ below it).
TEST(NetFuzzSeed, WritesACorpusOnRequest) {
  const char* dir = std::getenv("QUARVEL_NET_SEED_DIR");
  if (!dir) GTEST_SKIP() << "QUARVEL_NET_SEED_DIR not set";
  const auto dump = [&](const char* side, const std::vector<nettest::MessageCase>& cases) {
    for (size_t i = 0; i < cases.size(); ++i) {
      std::ofstream f(std::string(dir) + "/" + side + "/seed_" + std::to_string(i), std::ios::binary);
      f.write(reinterpret_cast<const char*>(cases[i].bytes.data()), static_cast<std::streamsize>(cases[i].bytes.size()));
    }
  };
  dump("client", nettest::clientMessageCases());
  dump("server", nettest::serverMessageCases());
}

}  // namespace
