// Game message codec speed: a ChunkBatch of 64 generated surface chunks (encode with
// compression level 3, decode with inflation and the chunk decoder), a full BlockBatch
// (85 records) and a full EntityBatch, and the decoder of every message kind on one
// valid message each.

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "net/batch_messages.h"
#include "net/server_messages.h"
#include "tests/net/message_cases.h"
#include "world/chunk.h"
#include "worldgen/generate.h"

namespace {

using net::Bytes;

// Parallel lists: positions[i] is the chunk coordinate of chunks[i]. The loops below take their
// bound from chunks alone and index both, so an entry must be added to both or to neither.
struct SurfaceChunks {
  std::vector<core::IVec3> positions;
  std::vector<world::Chunk> chunks;
};

// 4 x 4 chunk columns of a coastal surface region, chunk y 3..6 (blocks 48..111): the
// ground, the shore and the air above it, as a joining player receives them first.
const SurfaceChunks& surfaceChunks() {
  // Built on the first call and shared from then on. Both chunk benchmarks reach it before their
  // timed loop starts, so terrain generation is not part of their figures.
  static const SurfaceChunks s = [] {
    worldgen::initCoreModule();
    SurfaceChunks out;
    constexpr int rx = -42, rz = 12;
    for (int cx = 4; cx < 8; ++cx)
      for (int cz = 4; cz < 8; ++cz) {
        // The features depend on the column and not on cy, so one result serves the column's four
        // chunks.
        const auto features = worldgen::genFeaturesFor(rx, rz, cx, cz);
        for (int cy = 3; cy <= 6; ++cy) {
          world::Chunk c;
          // The generator wants block coordinates while positions holds chunk coordinates. For cx
          // = 4 the block x is -42 * 256 + 64 = -10688, and the chunk x pushed below is -42 * 16 +
          // 4 = -668, which is -10688 / 16.
          worldgen::generateChunk(c, *features, cy, rx * 256 + cx * 16, rz * 256 + cz * 16);
          out.positions.push_back({rx * 16 + cx, cy, rz * 16 + cz});
          out.chunks.push_back(std::move(c));
        }
      }
    return out;
  }();
  return s;
}

// Gives the uncompressed entries of all the chunks in one run of bytes, written the same way as in
// the encode loop, so that the decode benchmark can prepare its message outside the timing.
Bytes chunkData() {
  const SurfaceChunks& s = surfaceChunks();
  world::ByteWriter data;
  for (size_t i = 0; i < s.chunks.size(); ++i) net::writeChunkBatchEntry(data, s.positions[i], s.chunks[i]);
  return data.take();
}

void BM_ChunkBatchEncode(benchmark::State& state) {
  const SurfaceChunks& s = surfaceChunks();
  Bytes msg;
  size_t raw = 0;
  for (auto _ : state) {
    // A new writer in each iteration, so serialising the chunks is timed together with the
    // compression.
    world::ByteWriter data(64 * 1024);
    for (size_t i = 0; i < s.chunks.size(); ++i) net::writeChunkBatchEntry(data, s.positions[i], s.chunks[i]);
    // Assigned, not added up: each iteration writes the same chunks, so the total is iterations
    // times this one size.
    raw = data.size();
    net::writeChunkBatch(static_cast<uint16_t>(s.chunks.size()), data.bytes(), msg);
    benchmark::DoNotOptimize(msg.data());
  }
  // Throughput counts the uncompressed bytes here and in the decode benchmark, which makes the two
  // rates comparable. The size after compression is reported apart, per chunk.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * raw));
  state.counters["chunks"] = static_cast<double>(s.chunks.size());
  state.counters["raw_B_per_chunk"] = static_cast<double>(raw) / s.chunks.size();
  state.counters["wire_B_per_chunk"] = static_cast<double>(msg.size()) / s.chunks.size();
}
BENCHMARK(BM_ChunkBatchEncode)->Unit(benchmark::kMicrosecond);

void BM_ChunkBatchDecode(benchmark::State& state) {
  const Bytes data = chunkData();
  Bytes msg;
  // The count must match what chunkData wrote: 4 x 4 columns of 4 chunks each make 64.
  net::writeChunkBatch(64, data, msg);
  net::ChunkBatch batch;
  for (auto _ : state) {
    // The decoder starts after the message's first two bytes. Reading uses the reader up, so each
    // iteration needs a new one, while batch is kept and filled again.
    world::ByteReader r(msg.data() + 2, msg.size() - 2);
    // A refused message turns the run into a reported error, so a fast rejection can't pass for a
    // fast decode.
    if (!net::readChunkBatch(r, batch)) state.SkipWithError("refused");
    benchmark::DoNotOptimize(batch.chunks.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * data.size()));
  state.counters["wire_B_per_chunk"] = static_cast<double>(msg.size()) / 64;
}
BENCHMARK(BM_ChunkBatchDecode)->Unit(benchmark::kMicrosecond);

Bytes blockData() {
  world::ByteWriter data;
  // The records differ in x, with y between 60 and 66 and z between 5000 and 5009. Every fifth
  // record has block 68 and the rest have 0, so 17 of the 85 are 68.
  for (int i = 0; i < 85; ++i)
    net::writeBlockBatchRecord(data, {-10000 + i * 3, 60 + i % 7, 5000 + i / 9}, static_cast<uint16_t>(i % 5 ? 0 : 68));
  return data.take();
}

// Players, mobs and items walking about: position, velocity, angles, type, held item.
Bytes entityData(uint16_t& n) {
  world::ByteWriter data;
  // The caller's n is the loop counter itself. The break skips the increment, so n ends as the
  // number of records that went into data.
  n = 0;
  for (;; ++n) {
    world::EntityRecord rec;
    rec.regionKey = world::regionKey(-42, 0, 12);
    rec.entityId = 5000 + n;
    // The mask names the five groups of fields filled in below; a field added here needs its bit
    // as well.
    rec.mask = world::kRecordPosition | world::kRecordVelocity | world::kRecordAngles | world::kRecordType |
               world::kRecordHeldItem;
    rec.position = {n * 3.1f, 64.0f + n % 3, 200.0f - n};
    rec.velocity = {0.5f, -0.1f, 0.25f * (n % 4)};
    rec.yaw = n * 11.0f;
    rec.pitch = -10.0f;
    rec.entityType = static_cast<uint8_t>(1 + n % 4);
    rec.heldItem = static_cast<uint16_t>(n % 2 ? 286 : 0);
    // Each record is written on its own first, because its size must be known before it is added.
    // The one that would pass kMaxSmallBatchRaw is dropped whole, so data holds complete records
    // only.
    world::ByteWriter one;
    net::writeFullEntityRecord(one, rec);
    if (data.size() + one.size() > net::kMaxSmallBatchRaw) break;
    data.writeBytes(one.data(), one.size());
  }
  return data.take();
}

void smallBatch(benchmark::State& state, bool encode, bool entities) {
  // 85 is the number of records blockData writes. For entities, entityData overwrites n with its
  // own count before n is used.
  uint16_t n = 85;
  const Bytes data = entities ? entityData(n) : blockData();
  // The message is encoded once before the loop: decoding needs it as input, and wire_B is read
  // from it in either mode.
  Bytes msg;
  (entities ? net::writeEntityBatch : net::writeBlockBatch)(n, data, msg);
  std::vector<world::EntityRecord> entityOut;
  std::vector<net::BlockBatchRecord> blockOut;
  for (auto _ : state) {
    if (encode) {
      (entities ? net::writeEntityBatch : net::writeBlockBatch)(n, data, msg);
      benchmark::DoNotOptimize(msg.data());
    } else {
      world::ByteReader r(msg.data() + 2, msg.size() - 2);
      const bool ok = entities ? net::readEntityBatch(r, entityOut) : net::readBlockBatch(r, blockOut);
      if (!ok) state.SkipWithError("refused");
    }
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * data.size()));
  state.counters["records"] = n;
  state.counters["raw_B"] = static_cast<double>(data.size());
  state.counters["wire_B"] = static_cast<double>(msg.size());
}

void BM_BlockBatchEncode(benchmark::State& state) { smallBatch(state, true, false); }
void BM_BlockBatchDecode(benchmark::State& state) { smallBatch(state, false, false); }
void BM_EntityBatchEncode(benchmark::State& state) { smallBatch(state, true, true); }
void BM_EntityBatchDecode(benchmark::State& state) { smallBatch(state, false, true); }
BENCHMARK(BM_BlockBatchEncode)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_BlockBatchDecode)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_EntityBatchEncode)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_EntityBatchDecode)->Unit(benchmark::kMicrosecond);

// One benchmark per message of the table: the decoder alone, through the table's
// std::function (a few ns of the figure).
const bool registered = [] {
  // Runs during static initialisation, because these benchmarks come from lists and can't be named
  // by the macro. The bool only gives the lambda something to initialise.
  std::vector<nettest::MessageCase> all = nettest::clientMessageCases();
  for (auto& c : all) c.name = "client/" + c.name;
  for (auto& c : nettest::serverMessageCases()) {
    c.name = "server/" + c.name;
    all.push_back(std::move(c));
  }
  for (auto& c : all) {
    // The case is captured by value: the list dies when this initialiser returns, long before the
    // benchmark runs.
    benchmark::RegisterBenchmark(("BM_Decode/" + c.name).c_str(), [c](benchmark::State& state) {
      for (auto _ : state) {
        world::ByteReader r(c.bytes.data() + 2, c.bytes.size() - 2);
        if (!c.decode(r)) state.SkipWithError("refused");
      }
      state.counters["bytes"] = static_cast<double>(c.bytes.size());
    });
  }
  return true;
}();

}  // namespace
