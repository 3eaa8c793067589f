// The server killed between two autosaves: after the restart every inventory and the
// world are from the same autosave, so no placed block is both in the world and back in
// the inventory, and none is in neither. The server runs as a child process (this test
// program started again in its server mode, on the flat world of the bot tests) and is
// ended with SIGKILL, as a crash or a power cut would end it.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "net/machinery_messages.h"
#include "net/server_host.h"
#include "server/server.h"
#include "storage/player_file.h"
#include "tests/support/bot_server.h"
#include "tests/support/in_process_account_service.h"
#include "tests/support/temp_dir.h"
#include "tools/bot/bot.h"

namespace {

namespace fs = std::filesystem;
using testsupport::kBotDirt;
using testsupport::kBotGroundY;

constexpr const char* kChildWorld = "QUARVEL_CRASH_CHILD_WORLD";
constexpr const char* kChildTest = "CrashServerChild.ServesUntilKilled";
constexpr uint16_t kKitDirt = 64;

// The server half: runs only in the child, in the world directory it is given, and
// tells the parent its port and key through the file "endpoint".
TEST(CrashServerChild, ServesUntilKilled) {
  const char* world = std::getenv(kChildWorld);
  if (!world) GTEST_SKIP() << "the server half of the crash test runs in its child process";
  ASSERT_EQ(chdir(world), 0);
  server::ServerOptions o;
  o.readSettingsFile = false;
  o.generator = testsupport::flatBotWorld;
  o.settings.port = 0;
  o.settings.viewDistance = 0;
  o.settings.gameThreads = 2;
  o.settings.genWorkers = 2;
  o.settings.autosaveSeconds = 5;
  o.settings.playerViewChunks = 2;
  ASSERT_TRUE(server::startServer(o));
  {
    std::ofstream(fs::path(world) / "endpoint.tmp")
        << net::serverHostPort() << ' ' << net::serverHost().publicKeyHex << '\n';
    fs::rename(fs::path(world) / "endpoint.tmp", fs::path(world) / "endpoint");
  }
  for (;;) {  // until the parent kills it
    server::serverStep();
    std::this_thread::sleep_for(std::chrono::milliseconds(33));
  }
}

class ServerCrash : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(accounts_.started());
    setenv("QUARVEL_AUTH", accounts_.base().c_str(), 1);
    setenv("QUARVEL_SERVER", "127.0.0.1", 1);
    world_ = dir_.path() / "world-dir";
    fs::create_directories(world_);
  }
  void TearDown() override {
    bots_.clear();
    kill();
  }

  // Starts the server half and waits for its endpoint.
  void launch() {
    fs::remove(world_ / "endpoint");
    const std::string exe = fs::read_symlink("/proc/self/exe").string();
    const std::string log = (dir_.path() / "server.log").string();
    const std::string filter = std::string("--gtest_filter=") + kChildTest;
    pid_ = fork();
    if (pid_ == 0) {
      if (FILE* out = std::fopen(log.c_str(), "a")) {
        dup2(fileno(out), 1);
        dup2(fileno(out), 2);
      }
      setenv(kChildWorld, world_.c_str(), 1);
      execl(exe.c_str(), exe.c_str(), filter.c_str(), static_cast<char*>(nullptr));
      _exit(98);
    }
    ASSERT_GT(pid_, 0);
    ASSERT_TRUE(waitFor([&] { return fs::exists(world_ / "endpoint"); }, 120000)) << serverLog();
    uint16_t port = 0;
    std::string key;
    std::ifstream(world_ / "endpoint") >> port >> key;
    setenv("QUARVEL_PORT", std::to_string(port).c_str(), 1);
    setenv("QUARVEL_SERVER_PUBKEY", key.c_str(), 1);
  }
  void kill() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }
  std::string serverLog() const {
    std::ifstream in(dir_.path() / "server.log");
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

  // Pumps every bot until done() or the time is up (generous: the machine may be loaded).
  bool waitFor(const std::function<bool()>& done, int limitMs = 60000) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(limitMs);
    while (std::chrono::steady_clock::now() < end) {
      for (auto& b : bots_) b->pump();
      if (done()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return done();
  }

  bot::Bot& join(const std::string& name) {
    bot::BotSettings s;
    s.name = name;
    s.password = "a good password";
    s.bindHost = bot::loopbackAddressFor(bots_.size(), 1);
    bots_.push_back(std::make_unique<bot::Bot>(s));
    bot::Bot& b = *bots_.back();
    EXPECT_TRUE(b.signIn()) << b.statusText();
    b.connect();
    EXPECT_TRUE(waitFor([&] { return b.placed() && b.inventoryKnown() && b.chunkCount() > 0; }))
        << name << ": " << b.statusText() << "\n" << serverLog();
    return b;
  }

  static uint32_t dirtIn(const world::ItemContainer& inv) {
    uint32_t n = 0;
    for (uint16_t i = 0; i < inv.slotCount; ++i)
      if (inv.slots[i].item == kBotDirt) n += inv.slots[i].count;
    return n;
  }
  // Dirt in the player's file on disk; -1 while there is none.
  int savedDirt(const std::string& name) const {
    world::SavedPlayer p;
    const std::vector<uint8_t> bytes = testsupport::fileBytes(world_ / storage::playerFilePath(name));
    if (bytes.empty() || storage::readPlayerFile(bytes, p) != storage::PlayerReadResult::Read) return -1;
    int n = 0;
    for (const world::ItemSlot& s : p.slots)
      if (s.item == kBotDirt) n += s.count;
    return n;
  }

  testsupport::TempWorkDir dir_;
  accounttest::InProcessService accounts_{"accounts.db"};
  fs::path world_;
  pid_t pid_ = -1;
  std::vector<std::unique_ptr<bot::Bot>> bots_;
};

// Two players: one places dirt, the other moves its dirt into a chest it placed. An
// autosave has the first part of their work; the second part is lost with the crash.
// What each carries and what the world holds add up, and match that autosave.
TEST_F(ServerCrash, KilledBetweenAutosavesNoItemIsDoubledOrLost) {
  launch();
  bot::Bot& a = join("digger");
  bot::Bot& k = join("keeper");
  ASSERT_EQ(dirtIn(a.inventory()), kKitDirt);
  // A row of cells on the ground, away from the nearest region border; the chest on
  // the other side.
  const core::Vec3 p = a.position();
  const core::IVec3 feet{int32_t(std::floor(p.x)), kBotGroundY, int32_t(std::floor(p.z))};
  auto awayFromBorder = [](float v) { return std::fmod(std::fmod(v, 256.0f) + 256.0f, 256.0f) < 128.0f ? 1 : -1; };
  const int dx = awayFromBorder(p.x), dz = awayFromBorder(p.z);
  std::vector<core::IVec3> cells;
  for (int i = 0; i < 7; ++i)
    cells.push_back({feet.x + dx * (2 + i % 4), kBotGroundY, feet.z + dz * (i < 4 ? 2 : 3)});
  const core::Vec3 kp = k.position();
  const core::IVec3 chest{int32_t(std::floor(kp.x)) - dx * 2, kBotGroundY, int32_t(std::floor(kp.z)) + dz * 2};
  auto place = [&](size_t from, size_t to) {
    for (size_t i = from; i < to; ++i) {
      a.placeBlock(cells[i], 0, 5);
      ASSERT_TRUE(waitFor([&] { return a.blockAt(cells[i]) == kBotDirt && dirtIn(a.inventory()) == kKitDirt - i - 1; }))
          << "cell " << i;
    }
  };
  auto chestView = [&]() -> const net::ContainerView* {
    return k.openContainer() && k.openContainer()->kind == 2 ? &*k.openContainer() : nullptr;
  };
  // Window slots: the chest's 27 first, then the inventory.
  auto move = [&](uint16_t fromSlot, uint16_t toSlot, uint32_t chestDirt) {
    k.slotClick(fromSlot, 0);
    k.slotClick(toSlot, 0);
    ASSERT_TRUE(waitFor([&] {
      const net::ContainerView* v = chestView();
      return v && v->slots[0].count == chestDirt && v->cursor.empty();
    }));
  };

  // First part: three placed; the keeper's chest placed and its dirt in it. Then an
  // autosave that has both.
  place(0, 3);
  k.placeBlock(chest, 1, 5);
  ASSERT_TRUE(waitFor([&] { return k.blockAt(chest) == 8; }));
  k.useBlock(chest, 0);
  ASSERT_TRUE(waitFor([&] { return chestView() != nullptr; }));
  move(27, 0, kKitDirt);
  ASSERT_TRUE(waitFor([&] { return savedDirt("digger") == kKitDirt - 3 && savedDirt("keeper") == 0; }, 60000))
      << serverLog();
  // Second part, which no autosave has yet: four more placed, the dirt taken back.
  place(3, 7);
  move(0, 27, 0);
  ASSERT_TRUE(waitFor([&] { return dirtIn(k.inventory()) == kKitDirt; }));
  kill();
  // Read once the server is gone: an autosave may still land between a read and the kill.
  const int digger = savedDirt("digger"), keeper = savedDirt("keeper");

  bots_.clear();
  launch();
  bot::Bot& b = join("digger");
  bot::Bot& c = join("keeper");
  ASSERT_TRUE(waitFor([&] {
    for (const core::IVec3& cell : cells)
      if (!b.hasChunk({cell.x >> 4, cell.y >> 4, cell.z >> 4})) return false;
    return c.hasChunk({chest.x >> 4, chest.y >> 4, chest.z >> 4});
  }));
  uint32_t inWorld = 0;
  for (const core::IVec3& cell : cells) inWorld += b.blockAt(cell) == kBotDirt ? 1 : 0;
  const uint32_t carried = dirtIn(b.inventory());
  EXPECT_EQ(carried + inWorld, kKitDirt) << carried << " carried, " << inWorld << " in the world\n" << serverLog();
  EXPECT_EQ(int(carried), digger) << "the inventory is the one of the last autosave";
  // The placing was quicker than the autosave period: the crash took the last four.
  EXPECT_GE(inWorld, 3u);

  ASSERT_EQ(c.blockAt(chest), 8) << "the chest was in the autosave";
  c.useBlock(chest, 0);
  ASSERT_TRUE(waitFor([&] { return c.openContainer() && c.openContainer()->kind == 2; }));
  const uint32_t inChest = c.openContainer()->slots[0].item == kBotDirt ? c.openContainer()->slots[0].count : 0;
  EXPECT_EQ(dirtIn(c.inventory()) + inChest, kKitDirt) << dirtIn(c.inventory()) << " carried, " << inChest
                                                       << " in the chest";
  EXPECT_EQ(int(dirtIn(c.inventory())), keeper);
}

}  // namespace
