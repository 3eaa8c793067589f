// Feeds a stream of server packets to the client's dispatch. The input is a sequence of
// packets, each a u16 length and that many bytes (the last one takes what is left); they
// reach drainServerMessages as one drain of received packets, against a client whose
// local player stands in region (0, 0, 0) with its inventory. Besides what the
// sanitizers catch, it checks that the drain releases every packet and leaves the local
// player in place.

#include <enet/enet.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>

#include "client/client_world.h"
#include "client/dispatch_state.h"
#include "client/game_state.h"
#include "client/logic_steps.h"
#include "client/render_bridge.h"
#include "net/client_connection.h"
#include "world/region.h"

namespace {

constexpr uint64_t kLocal = 100;

client::RenderBridge& bridge() {
  static auto* b = new client::RenderBridge();
  return *b;
}

void placePlayer() {
  client::resetClientWorld();
  client::resetDispatchState();
  client::GameState& g = client::gameState();
  world::Region& home = client::getOrCreateRegion(0, 0, 0);
  g.playerRegion = &home;
  g.localPlayerId = kLocal;
  g.localPlayerPlaced = 1;
  g.playerNames.clear();
  home.positionPool.emplace(kLocal, world::makePosition(10, 70, 10));
  home.velocityPool.emplace(kLocal, world::Velocity{});
  home.inventoryPool.emplace(kLocal, world::Inventory{world::ItemContainer(36)});
  home.localPlayerPool.emplace(kLocal, world::LocalPlayer{});
  world::Chunk c;
  c.setUniformBlock(1);
  client::installChunk({0, 4, 0}, c);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  placePlayer();
  auto& packets = net::netClient().incomingPackets;
  size_t at = 0;
  while (at < size) {
    size_t n = size - at;
    if (n >= 2) {
      const size_t announced = static_cast<size_t>(data[at] | data[at + 1] << 8);
      at += 2;
      n = std::min(announced, size - at);
    }
    packets.push_back({enet_packet_create(data + at, n, 0), nullptr});
    at += n;
  }
  client::drainServerMessages(bridge(), nullptr);
  if (!packets.empty()) std::abort();
  ENetPacket* sent = nullptr;
  while (net::netClient().outgoingPackets.try_dequeue(sent)) enet_packet_destroy(sent);
  const client::GameState& g = client::gameState();
  if (!g.playerRegion || !g.playerRegion->positionPool.has(kLocal)) std::abort();
  client::gameState().playerRegion = nullptr;
  client::resetClientWorld();
  return 0;
}
