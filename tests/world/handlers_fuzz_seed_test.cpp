// Runs the world handlers' and the entity snapshot decoder's fuzz entry points over a
// fixed seed of inputs, so the sanitizer suite covers them too. The handler inputs are
// random operation lists, half of their bytes small so that the edge-value tables are
// picked often; the snapshot inputs are snapshots written from entities with every
// component, their truncations and byte mutations, and random bytes.

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

#include "tests/support/fuzz_replay.h"
#include "world/byte_writer.h"
#include "world/entity_snapshot.h"
#include "world/region.h"

extern "C" int world_handlers_entry(const uint8_t* data, size_t size);
extern "C" int world_entity_snapshot_entry(const uint8_t* data, size_t size);

namespace {

using Bytes = std::vector<uint8_t>;

TEST(HandlersFuzzSeed, HostileOperationLists) {
  std::mt19937 rng(20261216);
  std::vector<Bytes> inputs;
  inputs.push_back({});
  for (int op = 0; op < 20; ++op) inputs.push_back(Bytes(64, static_cast<uint8_t>(op)));  // each op on zeros
  for (int i = 0; i < 1500; ++i) {
    Bytes b(rng() % 700);
    for (auto& v : b) v = static_cast<uint8_t>(rng() % 2 ? rng() % 32 : rng());
    inputs.push_back(std::move(b));
  }
  // The fuzzer's find: a record giving the driven boat a NaN yaw, then a prediction step,
  // which put its rider at NaN.
  inputs.push_back({0x2e, 0xff, 0x28, 0x32, 0x32, 0x32, 0x32, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x58, 0x58, 0xff,
                    0x58, 0x58, 0x04, 0x00, 0x00, 0x00, 0xff, 0x58, 0xff, 0x58, 0xfd, 0x00, 0x58, 0x58, 0xff, 0xff, 0xff,
                    0xff, 0xff, 0xff});
  testsupport::SilencedStderr quiet;
  for (const Bytes& input : inputs) testsupport::replayExact(world_handlers_entry, input);
}

// One entity with every component the snapshot carries.
void fullEntity(world::Region& r, uint64_t id, std::mt19937& rng) {
  auto f = [&rng] { return static_cast<float>(rng() % 5000) / 16.0f - 100.0f; };
  r.pool<world::Position>().emplace(id, world::makePosition(f(), f(), f()));
  r.pool<world::Velocity>().emplace(id, world::Velocity{{f(), f(), f()}});
  r.pool<world::MoveState>().emplace(id, world::MoveState{1, {}, 0, 0, {}, f(), 0, 0});
  r.pool<world::EntityName>().emplace(id, world::EntityName{std::string(rng() % 20, 'q')});
  r.pool<world::Marker>().emplace(id);
  r.pool<world::FlightMode>().emplace(id, world::FlightMode{1});
  r.pool<world::DroppedItem>().emplace(id, world::DroppedItem{3, 7, 9, f(), f(), 0, 0});
  r.pool<world::CursorStack>().emplace(id, world::CursorStack{{5, 2, 1}});
  r.pool<world::Health>().emplace(id, world::Health{20});
  r.pool<world::ServerWord>().emplace(id, world::ServerWord{77});
  r.pool<world::ServerPair>().emplace(id, world::ServerPair{3, 1});
  r.pool<world::EntityType>().emplace(id, world::EntityType{static_cast<uint8_t>(rng() % 10)});
  r.pool<world::Sneaking>().emplace(id, world::Sneaking{1});
  r.pool<world::NoClip>().emplace(id, world::NoClip{1});
  r.pool<world::Orientation>().emplace(id, world::makeOrientation(f(), f()));
  r.pool<world::HeldItem>().emplace(id, world::HeldItem{4, 17});
  r.pool<world::Digging>().emplace(id, world::Digging{1, 0, {}, 0, 0, 0});
  r.pool<world::Wander>().emplace(id, world::Wander{0, 5, 6, 1});
  r.pool<world::Riding>().emplace(id, world::Riding{id + 1, 1, 0});
  world::CraftingGrid grid;
  grid.cells = world::ItemContainer(16);
  grid.cells.slots[3] = {12, 4, 0};
  grid.gridSide = 4;
  r.pool<world::CraftingGrid>().emplace(id, std::move(grid));
  r.pool<world::Timer>().emplace(id, world::Timer{123456, 1});
  r.pool<world::ServerLabel>().emplace(id, world::ServerLabel{"label"});
  r.pool<world::ServerLink>().emplace(id, world::ServerLink{99, 12});
  world::ArmorSlots armour;
  armour.slots[0] = {351, 1, 4};
  armour.slots[3] = {392, 1, 0};
  r.pool<world::ArmorSlots>().emplace(id, armour);
  r.pool<world::FallingBlock>().emplace(id, world::FallingBlock{66, 1.5f, 1});
}

Bytes framed(uint32_t mask, const Bytes& body) {
  Bytes b(4);
  std::memcpy(b.data(), &mask, 4);
  b.insert(b.end(), body.begin(), body.end());
  return b;
}

TEST(EntitySnapshotFuzzSeed, WrittenTruncatedAndMutatedSnapshots) {
  std::mt19937 rng(16122026);
  std::vector<Bytes> inputs;
  for (int k = 0; k < 12; ++k) {
    world::Region r;
    fullEntity(r, 5, rng);
    for (uint8_t mode : {world::kStorageMode, world::kTransferMode}) {
      uint32_t mask = 0;
      world::ByteWriter w;
      world::writeEntitySnapshot(r, 5, mask, w, mode);
      const Bytes body(w.bytes().begin(), w.bytes().end());
      inputs.push_back(framed(mask, body));
      for (size_t len = 0; len < body.size(); len += 1 + rng() % 5) inputs.push_back(framed(mask, Bytes(body.begin(), body.begin() + len)));
      for (int m = 0; m < 60; ++m) {
        Bytes b = framed(mask, body);
        const int flips = 1 + static_cast<int>(rng() % 3);
        for (int i = 0; i < flips; ++i) b[rng() % b.size()] ^= static_cast<uint8_t>(1u << (rng() % 8));
        inputs.push_back(std::move(b));
      }
      // Single components, and the bits no component answers to.
      for (int bit = 0; bit < 32; ++bit) inputs.push_back(framed(1u << bit, body));
    }
  }
  for (int i = 0; i < 1000; ++i) {
    Bytes b(rng() % 200);
    for (auto& v : b) v = static_cast<uint8_t>(rng());
    inputs.push_back(std::move(b));
  }
  testsupport::SilencedStderr quiet;
  for (const Bytes& input : inputs) testsupport::replayExact(world_entity_snapshot_entry, input);
}

}  // namespace
