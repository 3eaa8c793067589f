#pragma once
// A scripted client session: the local player placed on a small flat world in the client
// world cache, the real entity step, a keyboard and mouse the test holds, and a fake
// network that keeps every client message the session sends. Each iterate() runs one
// logged-in iteration of the client logic (the key, mouse, interface and block steps in
// the loop's order) with the given number of client ticks.
//
//   class MyTest : public testsupport::ClientSession {};
//   TEST_F(MyTest, Walks) { hold(client::kKeyW); iterate(30); EXPECT_GT(feet().x, 10.5f); }

#include <enet/enet.h>
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "client/camera.h"
#include "client/client_world.h"
#include "client/dispatch_state.h"
#include "client/game_state.h"
#include "client/input_source.h"
#include "client/logic_steps.h"
#include "client/player_actions.h"
#include "client/render_bridge.h"
#include "client/sound_cues.h"
#include "net/client_connection.h"
#include "net/message_ids.h"
#include "sim/light.h"
#include "tests/support/flat_world.h"
#include "world/byte_reader.h"
#include "world/components.h"
#include "world/region.h"

namespace testsupport {

// One message the client queued for the server: its id and its whole bytes (id included).
struct SentMessage {
  uint16_t id = 0;
  std::vector<uint8_t> bytes;
  // A reader over the body, after the id.
  world::ByteReader body() const { return world::ByteReader(bytes.data() + 2, bytes.size() - 2); }
};

struct SessionCue {
  std::string name;
  uint32_t value = 0;
  float gain = 0, pan = 0;
};

class ClientSession : public ::testing::Test {
 protected:
  static constexpr uint64_t kLocal = 100;
  static constexpr int32_t kGroundY = 64;  // grass at y 64, stone below, air above

  void SetUp() override {
    client::resetClientWorld();
    client::resetDispatchState();
    client::resetPlayerActions();
    client::initEntityBoxes();
    client::tickState().sentHotbarSlot = 0;  // as after the first report: slot 0 selected
    bridge = std::make_unique<client::RenderBridge>();
    client::GameState& g = client::gameState();
    world::RegionMap& map = client::clientRegions();
    makeFlatWorld(map, 0, 0, 0, 0, kGroundY);
    createAllChunks(*map.find(0, 0, 0));
    g.playerRegion = map.find(0, 0, 0);
    g.localPlayerId = kLocal;
    g.localPlayerPlaced = 1;
    g.listenerRight = {0, 0, 1};
    world::Region& r = home();
    r.positionPool.emplace(kLocal, world::Position{{10.5f, 65.0f, 10.5f}, {10.5f, 65.0f, 10.5f}});
    r.velocityPool.emplace(kLocal, world::Velocity{});
    r.moveStatePool.emplace(kLocal, world::MoveState{1});
    r.orientationPool.emplace(kLocal, world::Orientation{});
    r.inventoryPool.emplace(kLocal, world::Inventory{world::ItemContainer(36)});
    r.localPlayerPool.emplace(kLocal, world::LocalPlayer{});
    client::dispatchState().serverPositionKnown = 1;
    net::netClient().loggedIn.store(1);
    net::netClient().disconnected.store(0);
    keys.fill(0);
    buttons = 0;
    client::setInputSourceForTests(keys.data(), &buttons);
    look(0, 0);
    cues.clear();
    client::setSoundCueRecorderForTests([this](const client::SoundCue& c) {
      cues.push_back({std::string(c.name), c.value, c.gain, c.pan});
    });
    collectSent();
    sent.clear();
  }

  void TearDown() override {
    client::setInputSourceForTests(nullptr, nullptr);
    client::setSoundCueRecorderForTests(nullptr);
    collectSent();
    net::netClient().loggedIn.store(0);
    client::gameState().playerRegion = nullptr;
    client::gameState().localPlayerPlaced = 0;
    client::resetClientWorld();
    client::resetDispatchState();
    client::resetPlayerActions();
  }

  // ---- the world ----
  static world::Region& home() { return *client::gameState().playerRegion; }
  static void setBlock(core::IVec3 b, uint16_t id) { put(client::clientRegions(), b.x, b.y, b.z, id); }
  static uint16_t block(core::IVec3 b) { return client::blockAtWorld(b); }
  // Sky and block light over the 64 x 64 columns around the player, as mesh scheduling
  // would have lit them; the relight set is emptied.
  static void lightWorld() {
    sim::ChunkPosSet changed;
    sim::lightArea(client::clientRegions(), 0, 0, 64, 64, changed);
    client::clientWorld().relightSet.clear();
  }

  // ---- the local player ----
  static world::Position& position() { return home().positionPool.get(kLocal); }
  static core::Vec3 feet() { return position().pos; }
  static void placeAt(core::Vec3 p) { position() = world::Position{p, p}; }
  static world::ItemContainer& inventory() { return home().inventoryPool.get(kLocal).container; }
  static void give(uint16_t slot, uint16_t item, uint16_t count) { inventory().slots[slot] = {item, count, 0}; }
  void select(int32_t hotbarSlot) { bridge->hotbarSlot.set(hotbarSlot); }
  // Degrees; yaw 0 looks along +x, 90 along +z; pitch -90 looks straight down.
  void look(float yaw, float pitch) {
    bridge->setLook(pitch, yaw);
    if (world::Orientation* o = home().orientationPool.find(kLocal)) *o = {yaw, pitch, yaw, pitch};
  }

  // Turns the look at a world point from the standing eye (feet + 1.7).
  void lookAt(core::Vec3 target) {
    const core::Vec3 f = feet();
    const float dx = target.x - f.x, dy = target.y - (f.y + 1.7f), dz = target.z - f.z;
    look(std::atan2(dz, dx) * 57.29578f, std::atan2(dy, std::sqrt(dx * dx + dz * dz)) * 57.29578f);
  }

  // ---- keyboard and mouse ----
  void hold(int scancode) { keys[static_cast<size_t>(scancode)] = 1; }
  void release(int scancode) { keys[static_cast<size_t>(scancode)] = 0; }
  // Held for one iteration without a tick, then released (a tap between two ticks).
  void tap(int scancode) {
    hold(scancode);
    iterate(0);
    release(scancode);
  }
  void holdButton(uint32_t button) { buttons |= button; }
  void releaseButton(uint32_t button) { buttons &= ~button; }

  // ---- running ----
  // One logged-in iteration of the loop with the given number of client ticks.
  void iterate(int ticks = 1) {
    client::RenderBridge& b = *bridge;
    client::GameState& g = client::gameState();
    client::updateKeyboard(b);
    client::followLocalPlayerRegion();
    client::pullVehicleIntoPlayerRegion();
    const core::Vec3 forward = client::cameraForward(b.lookYaw(), b.lookPitch());
    const float across = std::sqrt(forward.x * forward.x + forward.z * forward.z);
    if (across > 0) g.listenerRight = {-forward.z / across, 0, forward.x / across};
    client::updateMoveIntent(b);
    client::handleKeyActions(b, nullptr);
    client::updateMouseActions(b);
    client::handleUiRequests(b);
    client::handleDropAndPick(b);
    blockActions(b);
    for (int i = 0; i < ticks; ++i) {
      float accumulator = 0.033333335f;
      client::runClientTick(b, accumulator);
    }
    collectSent();
  }
  // n iterations of one tick each.
  void run(int n) {
    for (int i = 0; i < n; ++i) iterate(1);
  }

  // ---- the fake network ----
  void collectSent() {
    ENetPacket* p = nullptr;
    while (net::netClient().outgoingPackets.try_dequeue(p)) {
      SentMessage m;
      m.bytes.assign(p->data, p->data + p->dataLength);
      m.id = p->dataLength >= 2 ? static_cast<uint16_t>(p->data[0] | p->data[1] << 8) : 0;
      sent.push_back(std::move(m));
      enet_packet_destroy(p);
    }
  }
  // Sent messages other than the per-tick PlayerState, in order.
  std::vector<SentMessage> actions() const {
    std::vector<SentMessage> out;
    for (const auto& m : sent)
      if (m.id != static_cast<uint16_t>(net::ClientMsgId::PlayerState)) out.push_back(m);
    return out;
  }
  std::vector<uint16_t> actionIds() const {
    std::vector<uint16_t> ids;
    for (const auto& m : actions()) ids.push_back(m.id);
    return ids;
  }
  size_t count(net::ClientMsgId id) const {
    size_t n = 0;
    for (const auto& m : sent) n += m.id == static_cast<uint16_t>(id);
    return n;
  }
  static constexpr uint16_t idOf(net::ClientMsgId id) { return static_cast<uint16_t>(id); }

  // The block-action step of the iteration; a test may put a narrower one in its place.
  std::function<void(client::RenderBridge&)> blockActions = client::updateBlockActions;

  std::unique_ptr<client::RenderBridge> bridge;
  std::array<uint8_t, client::kKeyCount> keys{};
  uint32_t buttons = 0;
  std::vector<SentMessage> sent;
  std::vector<SessionCue> cues;
};

}  // namespace testsupport
