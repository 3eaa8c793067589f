// Players on the whole server over loopback: scripted players sign in through the real
// local account service, join a flat world, walk, dig, place, open a chest, chat, are
// refused when they cheat, leave and come back after a restart of the server.

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "net/account_client.h"
#include "net/client_messages.h"
#include "net/server_host.h"
#include "server/players.h"
#include "server/server.h"
#include "storage/player_file.h"
#include "tests/server/player_bot.h"
#include "tests/support/account_test_service.h"
#include "tests/support/temp_dir.h"
#include "world/block_table.h"
#include "world/region.h"

namespace {

using playertest::Bot;

constexpr uint16_t kStone = 1, kDirt = 3, kChest = 8;
constexpr int kSurface = 64;  // the first air above the flat ground
// Two chunks around the player: 21 columns of layer 0, six chunks each.
constexpr size_t kWindowChunks = 21 * 6;

// Stone up to y 47, dirt up to y 63, air chunks above in layer 0; nothing elsewhere.
void flatGenerator(world::Region& region, int32_t x, int32_t y, int32_t z) {
  region.setCoords(x, y, z);
  if (y != 0) return;
  for (int cx = 0; cx < 16; ++cx)
    for (int cz = 0; cz < 16; ++cz)
      for (int cy = 0; cy < 6; ++cy) {
        region.chunks[static_cast<size_t>(world::chunkSlot(cx, cy, cz))] = std::make_unique<world::Chunk>();
        region.chunkAt(cx, cy, cz)->setUniformBlock(cy < 3 ? kStone : cy == 3 ? kDirt : 0);
      }
}

struct Env {
  std::vector<std::string> names;
  void set(const char* name, const std::string& value) {
    setenv(name, value.c_str(), 1);
    names.push_back(name);
  }
  ~Env() {
    for (const std::string& n : names) unsetenv(n.c_str());
  }
};

class PlayersTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    accountsDir_ = new testsupport::TempWorkDir;
    service_ = new accounttest::ServiceProcess(accountsDir_->path());
  }
  static void TearDownTestSuite() {
    delete service_;
    delete accountsDir_;
  }

  void SetUp() override {
    ASSERT_NE(service_->port(), 0) << service_->output();
    env_.set("QUARVEL_AUTH", service_->base());
  }
  void TearDown() override {
    bots_.clear();
    if (server::serverRunning()) server::stopServer();
  }

  void startWorld() {
    server::ServerOptions o;
    o.readSettingsFile = false;
    o.keepSpawn = false;
    o.generator = flatGenerator;
    o.settings.gameThreads = 2;
    o.settings.genWorkers = 2;
    o.settings.port = 0;
    o.settings.autosaveSeconds = 3600;
    o.settings.playerViewChunks = 2;
    ASSERT_TRUE(server::startServer(o));
    ASSERT_TRUE(net::decodeServerKey(net::serverHost().publicKeyHex, key_));
    port_ = net::serverHostPort();
  }

  void step() {
    server::serverStep();
    for (auto& b : bots_) b->service();
  }
  bool stepUntil(const std::function<bool()>& done, int limitMs = 15000) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(limitMs);
    while (std::chrono::steady_clock::now() < end) {
      step();
      if (done()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return done();
  }
  void stepFor(int ms) {
    stepUntil([] { return false; }, ms);
  }

  // Signs in and waits until the player stands in the world with its first columns.
  Bot& join(const std::string& name, bool expectIn = true) {
    const net::AuthResult session = net::accountLogin(name, "a good password");
    EXPECT_TRUE(session.ok) << session.message;
    const net::AuthResult ticket = net::requestGameTicket(session.value);
    EXPECT_TRUE(ticket.ok) << ticket.message;
    bots_.push_back(std::make_unique<Bot>(key_, port_));
    Bot& b = *bots_.back();
    EXPECT_TRUE(stepUntil([&] { return b.connected; }));
    b.sendLogin(ticket.value);
    EXPECT_TRUE(stepUntil([&] { return b.replied; }));
    if (expectIn) {
      EXPECT_TRUE(stepUntil([&] { return !b.statuses.empty() && b.chunkBatches > 0; })) << name;
    }
    return b;
  }

  static core::Vec3 where(const Bot& b) { return b.statuses.back().position; }

  static world::RegionKey regionOf(core::Vec3 p) {
    return world::regionKeyOfBlock(int32_t(std::floor(p.x)), int32_t(std::floor(p.y)), int32_t(std::floor(p.z)));
  }
  // A movement report at a world position.
  static void moveTo(Bot& b, core::Vec3 p) {
    world::PlayerState s;
    s.regionKey = regionOf(p);
    const core::IVec3 r = world::unpackTriple(s.regionKey);
    s.position = {p.x - float(r.x) * 256, p.y - float(r.y) * 256, p.z - float(r.z) * 256};
    net::Bytes out;
    net::writePlayerState(s, out);
    b.send(out);
  }
  // Walks along x in small steps the movement check accepts.
  core::Vec3 walk(Bot& b, core::Vec3 from, float dx, int steps) {
    core::Vec3 p = from;
    for (int i = 0; i < steps; ++i) {
      p.x += dx;
      moveTo(b, p);
      stepFor(60);
    }
    return p;
  }
  static core::IVec3 below(core::Vec3 p) {
    return {int32_t(std::floor(p.x)), kSurface - 1, int32_t(std::floor(p.z))};
  }
  static uint16_t heard(const Bot& b, core::IVec3 p) {
    auto it = b.blocks.find({p.x, p.y, p.z});
    return it == b.blocks.end() ? 0xffff : it->second;
  }

  static inline testsupport::TempWorkDir* accountsDir_ = nullptr;
  static inline accounttest::ServiceProcess* service_ = nullptr;
  testsupport::TempWorkDir dir_;
  Env env_;
  uint8_t key_[32] = {};
  uint16_t port_ = 0;
  std::vector<std::unique_ptr<Bot>> bots_;
};

TEST_F(PlayersTest, NewPlayerJoinsOnTheGroundWithItsKitAndTheColumnsNearestFirst) {
  startWorld();
  Bot& a = join("amber");
  ASSERT_TRUE(stepUntil([&] { return a.chunks.size() >= kWindowChunks; }));  
  const core::Vec3 p = where(a);
  EXPECT_FLOAT_EQ(p.y, float(kSurface));
  // Status first, then the inventory, the time of day, the wind and the player list.
  ASSERT_GE(a.ids.size(), 5u);
  EXPECT_EQ(a.ids[0], uint16_t(net::ServerMsgId::PlayerStatus));
  EXPECT_EQ(a.ids[1], uint16_t(net::ServerMsgId::ContainerView));
  EXPECT_GE(a.timeOfDay, 0.0f);
  EXPECT_TRUE(a.wind);
  ASSERT_EQ(a.players.size(), 1u);
  EXPECT_EQ(a.players.begin()->second, "amber");
  EXPECT_EQ(a.inventorySlot(0).item, kDirt);
  EXPECT_EQ(a.inventorySlot(0).count, 64);
  // Columns come nearest first: the horizontal chunk distance never shrinks.
  const int pcx = int(std::floor(p.x / 16)), pcz = int(std::floor(p.z / 16));
  int last = 0;
  for (const core::IVec3& c : a.chunks) {
    const int d = (c.x - pcx) * (c.x - pcx) + (c.z - pcz) * (c.z - pcz);
    EXPECT_GE(d, last);
    last = std::max(last, d);
  }
  EXPECT_EQ(a.chunks.front().x, pcx);
  EXPECT_EQ(a.chunks.front().z, pcz);
}

TEST_F(PlayersTest, TwoPlayersShareOneEncodingOfEachColumnAndSeeEachOtherWalk) {
  startWorld();
  Bot& a = join("basil");
  // Its window: 21 columns on each of three layers (those above and below are empty).
  ASSERT_TRUE(stepUntil([&] { return a.chunks.size() >= kWindowChunks && server::playerCounters().columnEncodes == 63; }));
  const server::PlayerCounters first = server::playerCounters();
  EXPECT_EQ(first.columnsSent, 21u);
  // A second player in the same window gets the same bytes: nothing is made again.
  Bot& b = join("cedar");
  ASSERT_TRUE(stepUntil([&] { return b.chunks.size() >= kWindowChunks; }));
  const server::PlayerCounters c = server::playerCounters();
  EXPECT_EQ(c.playing, 2u);
  EXPECT_EQ(c.columnsSent, 42u);
  EXPECT_EQ(c.columnEncodes, first.columnEncodes);
  EXPECT_TRUE(stepUntil([&] { return b.players.size() == 2 && a.players.size() == 2; }));

  const uint64_t aId = a.reply.entityId;
  const core::Vec3 start = where(a);
  const core::Vec3 end = walk(a, start, 0.25f, 12);
  ASSERT_TRUE(stepUntil([&] {
    auto it = b.entities.find(aId);
    if (it == b.entities.end()) return false;
    const core::IVec3 r = world::unpackTriple(it->second.regionKey);
    return std::fabs(it->second.position.x + float(r.x) * 256 - end.x) < 0.05f;
  }));
  EXPECT_EQ(server::playerCounters().refusals, 0u);
  // The one who leaves is gone from the other's world and list.
  a.leave();
  ASSERT_TRUE(stepUntil([&] { return !b.removed.empty() && b.players.size() == 1; }));
  EXPECT_EQ(b.removed[0], aId);
}

TEST_F(PlayersTest, RefusedMovesDigsPlacesAndClicksChangeNothingAndTellTheClient) {
  startWorld();
  Bot& a = join("dahlia");
  Bot& b = join("elm");
  ASSERT_TRUE(stepUntil([&] { return b.chunks.size() >= kWindowChunks; }));
  const core::Vec3 p = where(a);

  // Into the ground: refused and put back where the server last accepted it.
  const size_t statuses = a.statuses.size();
  moveTo(a, {p.x, p.y - 4, p.z});
  ASSERT_TRUE(stepUntil([&] { return a.statuses.size() > statuses; }));
  EXPECT_NEAR(a.statuses.back().position.y, p.y, 0.01);
  EXPECT_EQ(server::playerCounters().refusals, 1u);

  // A dig that ends faster than the server measured it.
  const core::IVec3 ground = below(p);
  net::Bytes out;
  net::writeStartDigging(ground, out);
  a.send(out);
  net::writeBreakBlock(ground, 0, out);
  a.send(out);
  ASSERT_TRUE(stepUntil([&] { return heard(a, ground) == kDirt; }));  // the truth for the digger
  EXPECT_EQ(server::playerCounters().refusals, 2u);
  EXPECT_TRUE(b.broken.empty());

  // A place beyond reach.
  const core::IVec3 far{ground.x + 20, kSurface, ground.z};
  net::writePlaceBlock(far, 0, 5, 0, 0, 0, out);
  a.send(out);
  ASSERT_TRUE(stepUntil([&] { return heard(a, far) == 0; }));
  EXPECT_EQ(server::playerCounters().refusals, 3u);
  EXPECT_TRUE(b.placed.empty());

  // A click on a slot the view does not have.
  const size_t views = a.views.size();
  net::writeSlotClick(999, 0, 0, false, out);
  a.send(out);
  ASSERT_TRUE(stepUntil([&] { return a.views.size() > views; }));
  EXPECT_EQ(server::playerCounters().refusals, 4u);
  EXPECT_EQ(a.inventorySlot(0).count, 64);  // nothing lost

  // An oversized chat line arrives cut, not refused.
  net::writeChatMessage(std::string(300, 'x'), out);
  a.send(out);
  ASSERT_TRUE(stepUntil([&] { return b.heardChat(std::string(256, 'x')); }));
  EXPECT_EQ(b.chat.back().text.size(), 256u);

  // A malformed packet is dropped with its line; the connection lives on.
  testing::internal::CaptureStderr();
  a.send({2, 0});
  stepFor(200);
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("Invalid packet!"), std::string::npos) << err;
  net::writeChatMessage("still here", out);
  a.send(out);
  ASSERT_TRUE(stepUntil([&] { return b.heardChat("still here"); }));
  EXPECT_FALSE(a.disconnected);
}

TEST_F(PlayersTest, DigPlaceAndAChestAreSeenByTheOtherPlayer) {
  startWorld();
  Bot& a = join("fern");
  Bot& b = join("gorse");
  ASSERT_TRUE(stepUntil([&] { return b.chunks.size() >= kWindowChunks; }));
  const core::Vec3 p = where(a);
  const core::IVec3 ground = below(p);

  // A dig that lasts as long as dirt takes by hand.
  net::Bytes out;
  net::writeStartDigging(ground, out);
  a.send(out);
  stepFor(int(world::digTime(kDirt, kDirt) * 1000) + 100);
  net::writeBreakBlock(ground, 0, out);
  a.send(out);
  ASSERT_TRUE(stepUntil([&] { return !b.broken.empty() && heard(b, ground) == 0; }));
  EXPECT_EQ(b.broken[0].entity, a.reply.entityId);
  EXPECT_EQ(b.broken[0].value, kDirt);

  // A placed block arrives with the same id; the placer's stack shrinks by one.
  const core::IVec3 at{ground.x + 2, kSurface, ground.z};
  net::writePlaceBlock(at, 0, 5, 0, 0, 0, out);
  a.send(out);
  ASSERT_TRUE(stepUntil([&] { return !b.placed.empty() && heard(b, at) == kDirt; }));
  EXPECT_EQ(b.placed[0].value, kDirt);
  ASSERT_TRUE(stepUntil([&] { return a.inventorySlot(0).count == 63; }));

  // A chest that both open: what one puts in shows in the other's view.
  const core::IVec3 chest{ground.x, kSurface, ground.z + 2};
  net::writePlaceBlock(chest, 1, 5, 0, 0, 0, out);
  a.send(out);
  ASSERT_TRUE(stepUntil([&] { return heard(b, chest) == kChest; }));
  for (Bot* bot : {&a, &b}) {
    net::writeUseBlock(chest, 0, out);
    bot->send(out);
  }
  ASSERT_TRUE(stepUntil([&] {
    return a.lastView() && a.lastView()->kind == 2 && b.lastView() && b.lastView()->kind == 2;
  }));
  net::writeSlotClick(27, 0, 0, false, out);  // the dirt onto the pointer
  a.send(out);
  net::writeSlotClick(0, 0, 0, false, out);  // and into the chest's first slot
  a.send(out);
  // Both views are sent in one step but each bot reads its own link, so wait for both.
  EXPECT_TRUE(stepUntil([&] {
    return b.lastView()->slots[0].item == kDirt && b.lastView()->slots[0].count == 63 &&
           a.lastView()->slots[0].count == 63 && a.inventorySlot(0).empty();
  }));
  EXPECT_EQ(b.lastView()->slots[0].count, 63);
  EXPECT_EQ(a.lastView()->slots[0].count, 63);
  EXPECT_TRUE(a.inventorySlot(0).empty());
  EXPECT_EQ(server::playerCounters().refusals, 0u);
}

TEST_F(PlayersTest, ChatReachesEveryoneWithinItsCreditAndStaffModerateByName) {
  startWorld();
  std::ofstream("staff.txt") << "admin hazel\n";
  Bot& h = join("hazel");
  Bot& i = join("iris");
  net::Bytes out;
  net::writeChatMessage("hello all", out);
  i.send(out);
  ASSERT_TRUE(stepUntil([&] { return h.heardChat("hello all") && i.heardChat("hello all"); }));
  EXPECT_EQ(h.chat.back().name, "iris");
  // Two more fit the credit, the fourth at once does not.
  for (const char* t : {"two", "three", "four"}) {
    net::writeChatMessage(t, out);
    i.send(out);
  }
  // The refusal goes to iris, the lines to hazel: each read on its own link.
  ASSERT_TRUE(stepUntil([&] { return i.heardChat("too fast") && h.heardChat("three"); }));
  EXPECT_FALSE(h.heardChat("four"));

  // A mute and its undoing, answered with a chat line and kept in the file.
  net::writeChatMessage("/mute iris", out);
  h.send(out);
  ASSERT_TRUE(stepUntil([&] { return h.heardChat("Muted iris"); }));
  EXPECT_NE(std::string(std::istreambuf_iterator<char>(*std::make_unique<std::ifstream>("mutes.txt")), {}).find("iris"),
            std::string::npos);
  stepFor(2100);  // the credit grows back
  net::writeChatMessage("can you hear me", out);
  i.send(out);
  ASSERT_TRUE(stepUntil([&] { return i.heardChat("You are muted."); }));
  EXPECT_FALSE(h.heardChat("can you hear me"));
  net::writeChatMessage("/unmute iris", out);
  h.send(out);
  ASSERT_TRUE(stepUntil([&] { return h.heardChat("Lifted for iris"); }));
  net::writeChatMessage("back again", out);
  i.send(out);
  ASSERT_TRUE(stepUntil([&] { return h.heardChat("back again"); }));

  // A player's command is only a chat line.
  net::writeChatMessage("/kick hazel", out);
  i.send(out);
  stepFor(300);
  EXPECT_TRUE(h.kicks.empty());

  // A ban kicks and keeps the player out; its undoing lets it in again.
  net::writeChatMessage("/ban iris 10", out);
  h.send(out);
  ASSERT_TRUE(stepUntil([&] { return !i.kicks.empty() && h.heardChat("Banned iris for 10 min"); }));
  EXPECT_EQ(i.kicks[0], "Banned");
  ASSERT_TRUE(stepUntil([&] { return server::playerCounters().playing == 1; }));
  Bot& again = join("iris", false);
  EXPECT_EQ(again.reply.ok, 0);
  net::writeChatMessage("/unban iris", out);
  h.send(out);
  ASSERT_TRUE(stepUntil([&] { return h.heardChat("Lifted for iris"); }));
  Bot& back = join("iris");
  EXPECT_EQ(back.reply.ok, 1);

  net::writeChatMessage("/kick iris being rude", out);
  h.send(out);
  ASSERT_TRUE(stepUntil([&] { return !back.kicks.empty() && h.heardChat("Kicked iris."); }));
  EXPECT_EQ(back.kicks[0], "being rude");
}

TEST_F(PlayersTest, LeavingAndShutdownSaveAndARestartRestoresPositionAndInventory) {
  startWorld();
  Bot& a = join("juniper");
  const core::Vec3 start = where(a);
  const core::Vec3 walked = walk(a, start, 0.25f, 8);
  net::Bytes out;
  net::writePlaceBlock({int32_t(std::floor(walked.x)) + 2, kSurface, int32_t(std::floor(walked.z))}, 0, 5, 0, 0, 0,
                       out);
  a.send(out);
  ASSERT_TRUE(stepUntil([&] { return a.inventorySlot(0).count == 63; }));
  a.leave();
  ASSERT_TRUE(stepUntil([&] { return server::playerCounters().playing == 0 && server::playerCounters().saved == 1; }));
  ASSERT_TRUE(stepUntil([] { return std::filesystem::exists(storage::playerFilePath("juniper")); }));

  // Back in the same run: where it stood, with what it had.
  Bot& b = join("juniper");
  EXPECT_NEAR(where(b).x, walked.x, 0.01);
  EXPECT_NEAR(where(b).y, walked.y, 0.01);
  EXPECT_EQ(b.inventorySlot(0).count, 63);
  const core::Vec3 further = walk(b, where(b), 0.25f, 4);

  // Shutdown with the player in the world saves it; the next run restores it.
  bots_.clear();
  server::stopServer();
  startWorld();
  Bot& c = join("juniper");
  EXPECT_NEAR(where(c).x, further.x, 0.01);
  EXPECT_EQ(c.inventorySlot(0).item, kDirt);
  EXPECT_EQ(c.inventorySlot(0).count, 63);
}

TEST_F(PlayersTest, ASecondLoginDisplacesTheFirstSessionWhichIsSavedFirst) {
  startWorld();
  Bot& a = join("kale");
  const core::Vec3 walked = walk(a, where(a), 0.25f, 6);
  Bot& b = join("kale");
  EXPECT_TRUE(stepUntil([&] { return a.disconnected; }));
  // The new session starts from the displaced one's save.
  EXPECT_NEAR(where(b).x, walked.x, 0.01);
  EXPECT_EQ(server::playerCounters().playing, 1u);
}

}  // namespace
