/*
 * Tests built on this share process-wide client state, so SetUp resets it, installs the recorders
 * and starts the mod, and TearDown takes them down again. A test encodes a message, hands it to
 * deliver(), or to queue() several times followed by one drain(), then reads the regions, the
 * bridge, the recorded lists and drainSent(). The recorded lists are function-local statics that
 * the hooks reach without captures; they outlive a test and are emptied in SetUp.
 */
#pragma once
// A client with its local player placed in region (0, 0, 0), a bridge, a recorder of the
// sound cues and of the mod's events, and helpers that queue encoded server messages as
// received packets.

#include <enet/enet.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "client/client_world.h"
#include "client/dispatch_state.h"
#include "client/game_state.h"
#include "client/logic_steps.h"
#include "client/mod_host.h"
#include "client/render_bridge.h"
#include "client/sound_cues.h"
#include "net/client_connection.h"
#include "net/message_framing.h"
#include "world/region.h"

namespace testsupport {

struct RecordedCue {
  std::string name;
  uint32_t value;
  float gain, pan;
};

inline std::vector<RecordedCue>& recordedCues() {
  static std::vector<RecordedCue> cues;
  return cues;
}
inline std::vector<client::ModEvent>& recordedModEvents() {
  static std::vector<client::ModEvent> events;
  return events;
}

class DispatchTest : public ::testing::Test {
 protected:
  static constexpr uint64_t kLocal = 100;

  void SetUp() override {
    client::resetClientWorld();
    client::resetDispatchState();
    bridge = std::make_unique<client::RenderBridge>();
    client::GameState& g = client::gameState();
    world::Region& home = client::getOrCreateRegion(0, 0, 0);
    g.playerRegion = &home;
    g.localPlayerId = kLocal;
    g.localPlayerPlaced = 1;
    g.playerNames.clear();
    g.playerListDirty = 1;
    g.listenerRight = {1, 0, 0};
    home.positionPool.emplace(kLocal, world::makePosition(10, 70, 10));
    home.velocityPool.emplace(kLocal, world::Velocity{});
    home.inventoryPool.emplace(kLocal, world::Inventory{world::ItemContainer(36)});
    home.localPlayerPool.emplace(kLocal, world::LocalPlayer{});
    recordedCues().clear();
    client::setSoundCueRecorderForTests(
        [](const client::SoundCue& c) { recordedCues().push_back({std::string(c.name), c.value, c.gain, c.pan}); });
    recordedModEvents().clear();
    client::setModDescribeForTests([](client::ModDescriptor* d) { *d = {client::kModApiVersion, ~0ull, 0}; });
    client::describeMod();
    client::modStart(*bridge);
    // Hooked after modStart, so events raised by the start itself don't reach the list and a test
    // finds its own from index 0.
    client::setModEventHookForTests([](const client::ModEvent& e) { recordedModEvents().push_back(e); });
    // Discards what the setup queued for the server; the first drainSent() in a test then reports
    // that test's packets.
    drainSent();
  }

  void TearDown() override {
    client::modStop(*bridge, 1);
    client::setModEventHookForTests(nullptr);
    client::setModDescribeForTests(nullptr);
    client::describeMod();
    client::setSoundCueRecorderForTests(nullptr);
    drainSent();
    auto& in = net::netClient().incomingPackets;
    // The queue holds raw packets, so those a test left undrained are destroyed before the list is
    // cleared.
    for (auto& p : in) enet_packet_destroy(p.packet);
    in.clear();
    client::gameState().playerRegion = nullptr;
    client::gameState().localPlayerPlaced = 0;
    client::resetClientWorld();
    client::resetDispatchState();
  }

  // ENet copies the bytes, as no flags are given, so the message buffer may be reused at once; the
  // queue then owns the packet.
  static void queue(const net::Bytes& message) {
    ENetPacket* p = enet_packet_create(message.data(), message.size(), 0);
    net::netClient().incomingPackets.push_back({p, nullptr});
  }
  void drain() { client::drainServerMessages(*bridge, nullptr); }
  void deliver(const net::Bytes& message) {
    queue(message);
    drain();
  }

  // The ids of the packets the client queued for the server since the last call.
  static std::vector<uint16_t> drainSent() {
    std::vector<uint16_t> ids;
    ENetPacket* p = nullptr;
    while (net::netClient().outgoingPackets.try_dequeue(p)) {
      // The id is the first two bytes, low byte first: 0x2C 0x01 gives 300. A shorter packet is
      // reported as 0.
      ids.push_back(p->dataLength >= 2 ? static_cast<uint16_t>(p->data[0] | p->data[1] << 8) : 0);
      enet_packet_destroy(p);
    }
    return ids;
  }

  static std::vector<std::string> cueNames() {
    std::vector<std::string> names;
    for (const auto& c : recordedCues()) names.push_back(c.name);
    return names;
  }
  static std::vector<uint32_t> modKinds() {
    std::vector<uint32_t> kinds;
    for (const auto& e : recordedModEvents()) kinds.push_back(e.kind);
    return kinds;
  }

  // Reads playerRegion on each call, so it follows the player after a region change; the pointer
  // must not be null.
  static world::Region& home() { return *client::gameState().playerRegion; }

  std::unique_ptr<client::RenderBridge> bridge;
};

}  // namespace testsupport
