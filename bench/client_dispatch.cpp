// The client's dispatch of received batches and the entity publisher: 512 entity records
// (the records of an update interval fill several batches, each within the 1,200-byte
// limit), a chunk batch of 64 chunks split into decode and apply by the client's probes,
// and publishing 4,096 entities into a snapshot.

#include <benchmark/benchmark.h>
#include <enet/enet.h>

#include <memory>
#include <vector>

#include "client/client_world.h"
#include "client/dispatch_state.h"
#include "client/game_state.h"
#include "client/logic_steps.h"
#include "client/render_bridge.h"
#include "net/batch_messages.h"
#include "net/client_connection.h"
#include "net/server_messages.h"
#include "world/probes.h"
#include "world/region.h"
#include "world/region_key.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Region (0, 0, 0) is created after the world is reset, so playerRegion points into the world the
// benchmark uses. The player has id 1, which the test entities, numbered from 1000, never reuse.
void placePlayer() {
  client::resetClientWorld();
  client::resetDispatchState();
  client::GameState& g = client::gameState();
  world::Region& home = client::getOrCreateRegion(0, 0, 0);
  g.playerRegion = &home;
  g.localPlayerId = 1;
  g.localPlayerPlaced = 1;
  home.positionPool.emplace(1, world::makePosition(128, 70, 128));
}

// 512 moving entities in region (0, 0, 0), as few batches as the size limit allows.
std::vector<Bytes> entityBatches(int records) {
  std::vector<Bytes> batches;
  world::ByteWriter data;
  uint16_t n = 0;
  // Closes the current batch: writes the record count and the gathered bytes as one message, then
  // empties both, so the next record starts a fresh batch.
  auto flush = [&] {
    Bytes out;
    net::writeEntityBatch(n, data.bytes(), out);
    batches.push_back(std::move(out));
    data.clear();
    n = 0;
  };
  for (int i = 0; i < records; ++i) {
    world::EntityRecord r;
    r.regionKey = world::regionKey(0, 0, 0);
    r.entityId = 1000 + static_cast<uint64_t>(i);
    r.mask = world::kRecordVelocity | world::kRecordPosition;
    // Lays the entities out in rows of 200 along x: record 511 stands at x = 111, z = 2.
    r.position = {static_cast<float>(i % 200), 70, static_cast<float>(i / 200)};
    r.velocity = {1, 0, 0};
    // Encoded into its own writer first, because the size check below needs the record's encoded
    // length before it joins the batch.
    world::ByteWriter one;
    net::writeFullEntityRecord(one, r);
    // Checked before the append, so a record that would pass the limit opens the next batch. A sum
    // equal to the limit still fits.
    if (data.size() + one.size() > net::kMaxSmallBatchRaw) flush();
    data.writeBytes(one.data(), one.size());
    ++n;
  }
  // Sends off the last, partly filled batch. With zero records nothing is written and the list
  // stays empty.
  if (n) flush();
  return batches;
}

// ENet copies the bytes when the packet is created with flags 0, so the same buffer can be queued
// again on each iteration.
void queue(const Bytes& b) {
  net::netClient().incomingPackets.push_back({enet_packet_create(b.data(), b.size(), 0), nullptr});
}

void BM_DrainEntityRecords512(benchmark::State& state) {
  placePlayer();
  auto bridge = std::make_unique<client::RenderBridge>();
  const std::vector<Bytes> batches = entityBatches(512);
  for (auto _ : state) {
    state.PauseTiming();
    // A drain uses the queued packets up, so they are made afresh for each pass, with the clock
    // stopped to keep packet creation out of the result.
    for (const Bytes& b : batches) queue(b);
    state.ResumeTiming();
    client::drainServerMessages(*bridge, nullptr);
  }
  state.counters["batches"] = static_cast<double>(batches.size());
  state.SetItemsProcessed(state.iterations() * 512);
}
BENCHMARK(BM_DrainEntityRecords512)->Unit(benchmark::kMicrosecond);

// The decode alone, for the split of the drain above.
void BM_DecodeEntityRecords512(benchmark::State& state) {
  const std::vector<Bytes> batches = entityBatches(512);
  std::vector<world::EntityRecord> records;
  for (auto _ : state) {
    for (const Bytes& b : batches) {
      // The reader starts after the first two bytes of the message, as readEntityBatch is called
      // here on what follows them.
      world::ByteReader r(b.data() + 2, b.size() - 2);
      benchmark::DoNotOptimize(net::readEntityBatch(r, records));
    }
  }
}
BENCHMARK(BM_DecodeEntityRecords512)->Unit(benchmark::kMicrosecond);

void BM_DrainChunkBatch64(benchmark::State& state) {
  placePlayer();
  auto bridge = std::make_unique<client::RenderBridge>();
  world::ByteWriter data;
  for (int i = 0; i < 64; ++i) {
    world::Chunk c;
    c.setUniformBlock(1);
    // The masks keep each coordinate within the chunk's 0 to 15, and the ids run from 2 to 7,
    // apart from the filling of 1. For i = 1 and k = 10 the block is (7, 14, 3) with id 6.
    for (int k = 0; k < 200; ++k) c.setBlock((k * 7 + i) & 15, (k * 3) & 15, (k * 5 + i) & 15, static_cast<uint16_t>(2 + k % 6));
    // Gives 64 different positions, 8 along x, 4 along z and 2 in height: i = 45 becomes (5, 5,
    // 1).
    net::writeChunkBatchEntry(data, {i % 8, 4 + i / 32, (i / 8) % 4}, c);
  }
  Bytes batch;
  net::writeChunkBatch(64, data.bytes(), batch);
  world::ProbeRecord& dec = world::probeRecord(world::kProbeCliChunkDec);
  world::ProbeRecord& apply = world::probeRecord(world::kProbeCliChunkApply);
  // The probes keep running totals, and the library may call this function more than once, so the
  // values before the loop are subtracted afterwards.
  const uint64_t dec0 = dec.totalNs.load(), apply0 = apply.totalNs.load(), calls0 = dec.calls.load();
  for (auto _ : state) {
    state.PauseTiming();
    queue(batch);
    state.ResumeTiming();
    client::drainServerMessages(*bridge, nullptr);
  }
  // The decode probe's call count divides both times, so apply_us is the apply time per decode
  // call, whatever the apply probe counted.
  const double calls = static_cast<double>(dec.calls.load() - calls0);
  state.counters["decode_us"] = static_cast<double>(dec.totalNs.load() - dec0) / 1000.0 / calls;
  state.counters["apply_us"] = static_cast<double>(apply.totalNs.load() - apply0) / 1000.0 / calls;
  state.counters["bytes"] = static_cast<double>(batch.size());
}
BENCHMARK(BM_DrainChunkBatch64)->Unit(benchmark::kMicrosecond);

void BM_PublishEntities4096(benchmark::State& state) {
  placePlayer();
  auto bridge = std::make_unique<client::RenderBridge>();
  world::Region& r = *client::gameState().playerRegion;
  for (uint64_t i = 0; i < 4096; ++i) {
    // A grid of 64 by 64 with 4 blocks between neighbours. The last entity stands at x = z = 252,
    // still inside the 256-block region.
    const core::Vec3 p{static_cast<float>(i % 64) * 4, 70, static_cast<float>(i / 64) * 4};
    // The same point serves as both positions, so the entity is at rest. All three components must
    // share one id to belong to the same entity.
    r.positionPool.emplace(1000 + i, world::Position{p, p});
    r.droppedItemPool.emplace(1000 + i, world::DroppedItem{271, 1, 0, 0, 0, 0, 0});
    r.updateTimingPool.emplace(1000 + i, world::UpdateTiming{0.01f, 0.05f});
  }
  for (auto _ : state) client::publishEntities(*bridge, 0.5f, {128, 70, 128});
  state.SetItemsProcessed(state.iterations() * 4096);
}
BENCHMARK(BM_PublishEntities4096)->Unit(benchmark::kMicrosecond);

}  // namespace
