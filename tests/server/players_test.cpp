// Players on the whole server over loopback: bots sign in through the real local
// account service, join a flat world, walk, dig, place, open a chest, chat, are refused
// when they cheat, leave and come back after a restart of the server. The test steps
// the server itself, between the bots' pumps, so that its counters are read at rest.

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "net/message_ids.h"
#include "net/moderation.h"
#include "net/server_host.h"
#include "server/players.h"
#include "server/server.h"
#include "storage/player_file.h"
#include "tests/support/account_test_service.h"
#include "tests/support/bot_server.h"
#include "tests/support/temp_dir.h"
#include "tools/bot/bot.h"
#include "world/block_table.h"
#include "world/region.h"

namespace {

using bot::Bot;
using bot::RefusalKind;
using net::ServerMsgId;

constexpr uint16_t kDirt = testsupport::kBotDirt, kChest = 8;
constexpr int kSurface = testsupport::kBotGroundY;  // the first air above the flat ground
// Two chunks around the player: 21 columns of layer 0, eight chunks each.
constexpr size_t kWindowChunks = 21 * 8;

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
    if (server::serverRunning()) leaveAll();
    bots_.clear();
    if (server::serverRunning()) server::stopServer();
  }

  void startWorld() {
    server::ServerOptions o;
    o.readSettingsFile = false;
    o.keepSpawn = false;
    o.generator = testsupport::flatBotWorld;
    o.settings.gameThreads = 2;
    o.settings.genWorkers = 2;
    o.settings.port = 0;
    o.settings.autosaveSeconds = 3600;
    o.settings.playerViewChunks = 2;
    ASSERT_TRUE(server::startServer(o));
    env_.set("QUARVEL_SERVER", "127.0.0.1");
    env_.set("QUARVEL_PORT", std::to_string(net::serverHostPort()));
    env_.set("QUARVEL_SERVER_PUBKEY", net::serverHost().publicKeyHex);
  }
  // Every bot leaves and the server hears it, so that no goodbye waits on a server
  // nobody steps.
  void leaveAll() {
    for (auto& b : bots_) b->leave();
    stepUntil([&] {
      for (auto& b : bots_)
        if (!b->disconnected()) return false;
      return true;
    }, 3000);
    bots_.clear();
  }

  void step() {
    server::serverStep();
    for (auto& b : bots_) b->pump();
  }
  // The limit is only reached when something is wrong; a loaded machine (CI runs the
  // suite on two cores) can take many seconds to make a new world's first region.
  bool stepUntil(const std::function<bool()>& done, int limitMs = 60000) {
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

  // Signs in and waits until the player stands in the world with its first chunks (or,
  // when it is not expected in, until the server answered). The bots are never ticked:
  // they send only what a test tells them to.
  Bot& join(const std::string& name, bool expectIn = true) {
    bot::BotSettings s;
    s.name = name;
    s.password = "a good password";
    s.bindHost = bot::loopbackAddressFor(bots_.size(), 1);
    bots_.push_back(std::make_unique<Bot>(s));
    Bot& b = *bots_.back();
    EXPECT_TRUE(b.signIn()) << b.statusText();
    b.connect();
    EXPECT_TRUE(stepUntil([&] { return b.loggedIn() || b.refused(); })) << name;
    if (expectIn) {
      EXPECT_TRUE(stepUntil([&] { return b.placed() && b.chunkCount() > 0; })) << name;
    }
    return b;
  }

  // The server counts a refusal on its driver after the game thread has already sent the
  // client its answer, so the count may lag the answer by a step.
  void expectRefusals(uint64_t n) {
    stepUntil([&] { return server::playerCounters().refusals >= n; }, 5000);
    EXPECT_EQ(server::playerCounters().refusals, n);
  }

  // Where the server last placed the bot (it never moves by itself here).
  static core::Vec3 where(const Bot& b) { return b.position(); }

  // Walks along x in small steps the movement check accepts.
  core::Vec3 walk(Bot& b, core::Vec3 from, float dx, int steps) {
    core::Vec3 p = from;
    for (int i = 0; i < steps; ++i) {
      p.x += dx;
      b.reportPosition(p);
      stepFor(60);
    }
    return p;
  }
  static core::IVec3 below(core::Vec3 p) {
    return {int32_t(std::floor(p.x)), kSurface - 1, int32_t(std::floor(p.z))};
  }
  static world::ItemSlot inventorySlot(const Bot& b, size_t i) { return b.inventory().slots[i]; }
  static const net::ContainerView* view(const Bot& b) {
    return b.openContainer() ? &*b.openContainer() : nullptr;
  }

  static inline testsupport::TempWorkDir* accountsDir_ = nullptr;
  static inline accounttest::ServiceProcess* service_ = nullptr;
  testsupport::TempWorkDir dir_;
  Env env_;
  std::vector<std::unique_ptr<Bot>> bots_;
};

TEST_F(PlayersTest, NewPlayerJoinsOnTheGroundWithItsKitAndTheColumnsNearestFirst) {
  startWorld();
  Bot& a = join("amber");
  ASSERT_TRUE(stepUntil([&] { return a.chunkOrder().size() >= kWindowChunks; }));
  const core::Vec3 p = where(a);
  EXPECT_EQ(a.columnCount(), 21u);
  EXPECT_FLOAT_EQ(p.y, float(kSurface));
  // Status first, then the inventory, the time of day, the wind and the player list.
  const std::vector<uint16_t>& ids = a.messageIds();
  ASSERT_GE(ids.size(), 5u);
  EXPECT_EQ(ids[0], uint16_t(ServerMsgId::PlayerStatus));
  EXPECT_EQ(ids[1], uint16_t(ServerMsgId::ContainerView));
  ASSERT_TRUE(a.timeOfDay().has_value());
  EXPECT_GE(*a.timeOfDay(), 0.0f);
  EXPECT_TRUE(a.windField().has_value());
  ASSERT_EQ(a.players().size(), 1u);
  EXPECT_EQ(a.players().begin()->second, "amber");
  EXPECT_EQ(inventorySlot(a, 0).item, kDirt);
  EXPECT_EQ(inventorySlot(a, 0).count, 64);
  EXPECT_EQ(a.traffic().undecodable, 0u);
  // Columns come nearest first: the horizontal chunk distance never shrinks.
  const int pcx = int(std::floor(p.x / 16)), pcz = int(std::floor(p.z / 16));
  int last = 0;
  for (const core::IVec3& c : a.chunkOrder()) {
    const int d = (c.x - pcx) * (c.x - pcx) + (c.z - pcz) * (c.z - pcz);
    EXPECT_GE(d, last);
    last = std::max(last, d);
  }
  EXPECT_EQ(a.chunkOrder().front().x, pcx);
  EXPECT_EQ(a.chunkOrder().front().z, pcz);
}

TEST_F(PlayersTest, TwoPlayersShareOneEncodingOfEachColumnAndSeeEachOtherWalk) {
  startWorld();
  Bot& a = join("basil");
  // Its window: 21 columns on each of three layers (those above and below are empty).
  ASSERT_TRUE(stepUntil(
      [&] { return a.chunkOrder().size() >= kWindowChunks && server::playerCounters().columnEncodes == 63; }));
  const server::PlayerCounters first = server::playerCounters();
  EXPECT_EQ(first.columnsSent, 21u);
  // A second player in the same window gets the same bytes: nothing is made again.
  Bot& b = join("cedar");
  ASSERT_TRUE(stepUntil([&] { return b.chunkOrder().size() >= kWindowChunks; }));
  const server::PlayerCounters c = server::playerCounters();
  EXPECT_EQ(c.playing, 2u);
  EXPECT_EQ(c.columnsSent, 42u);
  EXPECT_EQ(c.columnEncodes, first.columnEncodes);
  EXPECT_TRUE(stepUntil([&] { return b.players().size() == 2 && a.players().size() == 2; }));

  const uint64_t aId = a.entityId();
  const core::Vec3 start = where(a);
  const core::Vec3 end = walk(a, start, 0.25f, 12);
  ASSERT_TRUE(stepUntil([&] {
    const bot::SeenEntity* seen = b.entity(aId);
    return seen && std::fabs(seen->position.x - end.x) < 0.05f;
  }));
  EXPECT_EQ(server::playerCounters().refusals, 0u);
  // The one who leaves is gone from the other's world and list.
  a.leave();
  ASSERT_TRUE(stepUntil([&] { return !b.removedEntities().empty() && b.players().size() == 1; }));
  EXPECT_EQ(b.removedEntities()[0], aId);
  EXPECT_EQ(b.entity(aId), nullptr);
}

TEST_F(PlayersTest, RefusedMovesDigsPlacesAndClicksChangeNothingAndTellTheClient) {
  startWorld();
  Bot& a = join("dahlia");
  Bot& b = join("elm");
  ASSERT_TRUE(stepUntil([&] { return b.chunkOrder().size() >= kWindowChunks; }));
  const core::Vec3 p = where(a);

  // Into the ground: refused and put back where the server last accepted it.
  const uint64_t statuses = a.received(ServerMsgId::PlayerStatus);
  a.reportPosition({p.x, p.y - 4, p.z});
  ASSERT_TRUE(stepUntil([&] { return a.received(ServerMsgId::PlayerStatus) > statuses; }));
  EXPECT_EQ(a.refusalCount(RefusalKind::Position), 1u);
  EXPECT_NEAR(where(a).y, p.y, 0.01);
  expectRefusals(1);

  // A dig that ends faster than the server measured it: the block is set back for the
  // digger, and the other hears of no break.
  const core::IVec3 ground = below(p);
  a.startDigging(ground);
  a.breakBlock(ground, 0);
  ASSERT_TRUE(stepUntil([&] { return a.refusalCount(RefusalKind::Block) == 1; }));
  EXPECT_EQ(a.refusals().back().block, ground);
  EXPECT_EQ(a.refusals().back().value, kDirt);
  EXPECT_EQ(a.blockAt(ground), kDirt);
  expectRefusals(2);
  EXPECT_TRUE(b.blockEventsOf(ServerMsgId::BlockBroken).empty());

  // A place beyond reach: set back to air.
  const core::IVec3 far{ground.x + 20, kSurface, ground.z};
  a.placeBlock(far, 0, 5);
  ASSERT_TRUE(stepUntil([&] { return a.refusalCount(RefusalKind::Block) == 2; }));
  EXPECT_EQ(a.refusals().back().block, far);
  EXPECT_EQ(a.blockAt(far), 0);
  expectRefusals(3);
  EXPECT_TRUE(b.blockEventsOf(ServerMsgId::BlockPlaced).empty());

  // A click on a slot the view does not have: the view comes again, unchanged.
  const uint64_t views = a.containerViews();
  a.slotClick(999, 0);
  ASSERT_TRUE(stepUntil([&] { return a.containerViews() > views; }));
  EXPECT_EQ(a.refusalCount(RefusalKind::Container), 1u);
  expectRefusals(4);
  EXPECT_EQ(inventorySlot(a, 0).count, 64);  // nothing lost

  // An oversized chat line arrives cut, not refused.
  a.chat(std::string(300, 'x'));
  ASSERT_TRUE(stepUntil([&] { return b.heard(std::string(256, 'x')); }));
  EXPECT_EQ(b.chat().back().text.size(), 256u);

  // A malformed packet is dropped with its line; the connection lives on. The line
  // after it is handled after it, so once that is heard the drop has been logged.
  testing::internal::CaptureStderr();
  a.sendRaw({2, 0});
  a.chat("still here");
  const bool stillHere = stepUntil([&] { return b.heard("still here"); });
  const std::string err = testing::internal::GetCapturedStderr();
  ASSERT_TRUE(stillHere);
  EXPECT_NE(err.find("Invalid packet!"), std::string::npos) << err;
  EXPECT_FALSE(a.disconnected());
}

TEST_F(PlayersTest, DigPlaceAndAChestAreSeenByTheOtherPlayer) {
  startWorld();
  Bot& a = join("fern");
  Bot& b = join("gorse");
  ASSERT_TRUE(stepUntil([&] { return b.chunkOrder().size() >= kWindowChunks; }));
  const core::Vec3 p = where(a);
  const core::IVec3 ground = below(p);
  ASSERT_EQ(b.blockAt(ground), kDirt);

  // A dig that lasts as long as dirt takes by hand.
  a.startDigging(ground);
  stepFor(int(world::digTime(kDirt, kDirt) * 1000) + 100);
  a.breakBlock(ground, 0);
  ASSERT_TRUE(stepUntil([&] { return !b.blockEventsOf(ServerMsgId::BlockBroken).empty() && b.blockAt(ground) == 0; }));
  EXPECT_EQ(b.blockEventsOf(ServerMsgId::BlockBroken)[0].entity, a.entityId());
  EXPECT_EQ(b.blockEventsOf(ServerMsgId::BlockBroken)[0].value, kDirt);

  // A placed block arrives with the same id; the placer's stack shrinks by one.
  const core::IVec3 at{ground.x + 2, kSurface, ground.z};
  a.placeBlock(at, 0, 5);
  ASSERT_TRUE(stepUntil([&] { return !b.blockEventsOf(ServerMsgId::BlockPlaced).empty() && b.blockAt(at) == kDirt; }));
  EXPECT_EQ(b.blockEventsOf(ServerMsgId::BlockPlaced)[0].value, kDirt);
  ASSERT_TRUE(stepUntil([&] { return inventorySlot(a, 0).count == 63; }));

  // A chest that both open: what one puts in shows in the other's view.
  const core::IVec3 chest{ground.x, kSurface, ground.z + 2};
  a.placeBlock(chest, 1, 5);
  ASSERT_TRUE(stepUntil([&] { return b.blockAt(chest) == kChest; }));
  for (Bot* bot : {&a, &b}) bot->useBlock(chest, 0);
  ASSERT_TRUE(stepUntil([&] { return view(a) && view(a)->kind == 2 && view(b) && view(b)->kind == 2; }));
  a.slotClick(27, 0);  // the dirt onto the pointer
  a.slotClick(0, 0);   // and into the chest's first slot
  // Both views are sent in one step but each bot reads its own link, so wait for both.
  EXPECT_TRUE(stepUntil([&] {
    return view(b)->slots[0].item == kDirt && view(b)->slots[0].count == 63 && view(a)->slots[0].count == 63 &&
           inventorySlot(a, 0).empty();
  }));
  EXPECT_EQ(view(b)->slots[0].count, 63);
  EXPECT_EQ(view(a)->slots[0].count, 63);
  EXPECT_TRUE(inventorySlot(a, 0).empty());
  EXPECT_EQ(server::playerCounters().refusals, 0u);
  EXPECT_TRUE(a.refusals().empty());
}

TEST_F(PlayersTest, ChatReachesEveryoneWithinItsCreditAndStaffModerateByName) {
  startWorld();
  std::ofstream("staff.txt") << "admin hazel\n";
  Bot& h = join("hazel");
  Bot& i = join("iris");
  i.chat("hello all");
  ASSERT_TRUE(stepUntil([&] { return h.heard("hello all") && i.heard("hello all"); }));
  EXPECT_EQ(h.chat().back().name, "iris");
  // Two more fit the credit, the fourth at once does not.
  for (const char* t : {"two", "three", "four"}) i.chat(t);
  // The refusal goes to iris, the lines to hazel: each read on its own link.
  ASSERT_TRUE(stepUntil([&] { return i.heard("too fast") && h.heard("three"); }));
  EXPECT_FALSE(h.heard("four"));

  // A mute and its undoing, answered with a chat line and kept in the file.
  h.chat("/mute iris");
  ASSERT_TRUE(stepUntil([&] { return h.heard("Muted iris"); }));
  EXPECT_NE(std::string(std::istreambuf_iterator<char>(*std::make_unique<std::ifstream>("mutes.txt")), {}).find("iris"),
            std::string::npos);
  stepFor(2100);  // the credit grows back
  i.chat("can you hear me");
  ASSERT_TRUE(stepUntil([&] { return i.heard("You are muted."); }));
  EXPECT_FALSE(h.heard("can you hear me"));
  h.chat("/unmute iris");
  ASSERT_TRUE(stepUntil([&] { return h.heard("Lifted for iris"); }));
  i.chat("back again");
  ASSERT_TRUE(stepUntil([&] { return h.heard("back again"); }));

  // A player's command is only a chat line: once the server has handled it (passed on,
  // or refused for the credit), nobody was kicked.
  const size_t answers = i.refusalCount(RefusalKind::Chat);
  i.chat("/kick hazel");
  ASSERT_TRUE(stepUntil([&] { return h.heard("/kick hazel") || i.refusalCount(RefusalKind::Chat) > answers; }));
  EXPECT_FALSE(h.kickReason().has_value());

  // A ban kicks and keeps the player out; its undoing lets it in again.
  h.chat("/ban iris 10");
  ASSERT_TRUE(stepUntil([&] { return i.kickReason() && h.heard("Banned iris for 10 min"); }));
  EXPECT_EQ(*i.kickReason(), "Banned");
  ASSERT_TRUE(stepUntil([&] { return server::playerCounters().playing == 1; }));
  Bot& again = join("iris", false);
  EXPECT_TRUE(again.refused());
  EXPECT_EQ(again.loginReply().ok, 0);
  h.chat("/unban iris");
  ASSERT_TRUE(stepUntil([&] { return h.heard("Lifted for iris"); }));
  Bot& back = join("iris");
  EXPECT_TRUE(back.loggedIn());
  EXPECT_EQ(back.loginReply().ok, 1);

  h.chat("/kick iris being rude");
  ASSERT_TRUE(stepUntil([&] { return back.kickReason() && h.heard("Kicked iris."); }));
  EXPECT_EQ(*back.kickReason(), "being rude");
}

// staff.txt is asked at every command: a role taken away or given while the player
// plays counts from its next command, not from its next login.
TEST_F(PlayersTest, StaffRolesFollowStaffTxtAtEveryCommand) {
  startWorld();
  std::ofstream("staff.txt") << "mod rowan\n";
  Bot& r = join("rowan");
  Bot& t = join("tansy");
  r.chat("/mute tansy");
  ASSERT_TRUE(stepUntil([&] { return r.heard("Muted tansy"); }));

  std::ofstream("staff.txt") << "admin someone\n";  // rowan taken off
  r.chat("/unmute tansy");
  ASSERT_TRUE(stepUntil([&] { return t.heard("/unmute tansy"); })) << "only a chat line now";
  EXPECT_FALSE(r.heard("Lifted for tansy"));
  EXPECT_TRUE(net::isMuted("tansy", 0));

  std::ofstream("staff.txt") << "mod tansy\n";  // and tansy put on
  t.chat("/kick rowan");
  ASSERT_TRUE(stepUntil([&] { return r.kickReason().has_value(); }));
  EXPECT_EQ(*r.kickReason(), "Kicked by tansy");
}

TEST_F(PlayersTest, LeavingAndShutdownSaveAndARestartRestoresPositionAndInventory) {
  startWorld();
  Bot& a = join("juniper");
  const core::Vec3 start = where(a);
  const core::Vec3 walked = walk(a, start, 0.25f, 8);
  a.placeBlock({int32_t(std::floor(walked.x)) + 2, kSurface, int32_t(std::floor(walked.z))}, 0, 5);
  ASSERT_TRUE(stepUntil([&] { return inventorySlot(a, 0).count == 63; }));
  a.leave();
  ASSERT_TRUE(stepUntil([&] { return server::playerCounters().playing == 0 && server::playerCounters().saved == 1; }));
  ASSERT_TRUE(stepUntil([] { return std::filesystem::exists(storage::playerFilePath("juniper")); }));

  // Back in the same run: where it stood, with what it had.
  Bot& b = join("juniper");
  EXPECT_NEAR(where(b).x, walked.x, 0.01);
  EXPECT_NEAR(where(b).y, walked.y, 0.01);
  EXPECT_EQ(inventorySlot(b, 0).count, 63);
  const core::Vec3 further = walk(b, where(b), 0.25f, 4);

  // Shutdown with the player still in the world saves it; the next run restores it.
  server::stopServer();
  bots_.clear();
  startWorld();
  Bot& c = join("juniper");
  EXPECT_NEAR(where(c).x, further.x, 0.01);
  EXPECT_EQ(inventorySlot(c, 0).item, kDirt);
  EXPECT_EQ(inventorySlot(c, 0).count, 63);
}

// An autosave writes the players still in the world with their regions, each file from
// the tick its region was captured in.
TEST_F(PlayersTest, AutosaveWritesEveryPlayerInTheWorldWithItsRegion) {
  startWorld();
  Bot& a = join("yarrow");
  join("sorrel");
  const core::IVec3 at{below(where(a)).x + 2, kSurface, below(where(a)).z};
  a.placeBlock(at, 0, 5);
  ASSERT_TRUE(stepUntil([&] { return inventorySlot(a, 0).count == 63; }));
  server::saveAllRegions();
  ASSERT_TRUE(stepUntil([] { return server::savesSettled(); }));
  auto dirtOnDisk = [](const char* name) {
    world::SavedPlayer p;
    const auto bytes = testsupport::fileBytes(storage::playerFilePath(name));
    return storage::readPlayerFile(bytes, p) == storage::PlayerReadResult::Read && !p.slots.empty() ? p.slots[0].count
                                                                                                     : uint16_t(0);
  };
  EXPECT_TRUE(stepUntil([&] { return dirtOnDisk("yarrow") == 63 && dirtOnDisk("sorrel") == 64; }))
      << dirtOnDisk("yarrow") << " " << dirtOnDisk("sorrel");
  EXPECT_EQ(server::playerCounters().playing, 2u) << "saved, and still playing";
}

TEST_F(PlayersTest, ASecondLoginDisplacesTheFirstSessionWhichIsSavedFirst) {
  startWorld();
  Bot& a = join("kale");
  const core::Vec3 walked = walk(a, where(a), 0.25f, 6);
  Bot& b = join("kale");
  EXPECT_TRUE(stepUntil([&] { return a.disconnected(); }));
  // The new session starts from the displaced one's save.
  EXPECT_NEAR(where(b).x, walked.x, 0.01);
  EXPECT_EQ(server::playerCounters().playing, 1u);
}

}  // namespace
