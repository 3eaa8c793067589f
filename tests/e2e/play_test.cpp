// The whole game as a player meets it: the real client under xvfb-run on the software GL
// driver, driven with X input through xdotool, against the real game server and account
// service; a bot in this process watches from inside the world.

#include "tests/support/build_paths.h"
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "storage/player_file.h"
#include "storage/region_file.h"
#include "tests/e2e/process.h"
#include "tests/e2e/screen_check.h"
#include "tests/support/account_test_service.h"
#include "tests/support/temp_dir.h"
#include "tools/bot/bot.h"
#include "world/region_key.h"

namespace {

namespace fs = std::filesystem;
using std::chrono::milliseconds;
using std::chrono::seconds;

bool onPath(const char* program) {
  return e2e::runToEnd({"sh", "-c", std::string("command -v ") + program}, {}, seconds(5)) == 0;
}

// ---- the game server ----

class GameServer {
 public:
  // autosave: seconds between saves. Every region a new world generates is saved at the
  // first autosave, which keeps the disk thread from loads for a while on a slow machine.
  GameServer(fs::path dir, std::string auth, int autosave) : dir_(std::move(dir)), auth_(std::move(auth)) {
    fs::create_directories(dir_);
    // A small load: nothing kept around the spawn but the players' own views.
    std::ofstream(dir_ / "quarvel-server.cfg") << "port = 0\nview_distance = 0\nautosave_seconds = " << autosave
                                               << "\nplayer_view_chunks = 3\ngame_threads = 2\ngen_workers = 2\n";
  }
  bool start() {
    ++runs_;
    const fs::path log = dir_ / ("server." + std::to_string(runs_) + ".log");
    if (!process_.start({QUARVEL_SERVER_EXE}, dir_, log, {{"QUARVEL_AUTH", auth_}})) return false;
    if (!process_.waitForOutput("server: listening on UDP ", seconds(120))) return false;
    port_ = std::atoi(process_.lineAfter("server: listening on UDP ")->c_str());
    std::string key = e2e::readFile(dir_ / "server.pub");
    key.erase(std::remove_if(key.begin(), key.end(), [](char c) { return std::isspace(uint8_t(c)); }), key.end());
    key_ = key;
    return port_ > 0 && key_.size() == 64;
  }
  e2e::Process& process() { return process_; }
  const fs::path& dir() const { return dir_; }
  int port() const { return port_; }
  const std::string& key() const { return key_; }

 private:
  fs::path dir_;
  std::string auth_;
  e2e::Process process_;
  int runs_ = 0;
  int port_ = 0;
  std::string key_;
};

// ---- the client under its own X server ----

class Client {
 public:
  ~Client() { stop(); }
  bool start(const fs::path& dir, const std::string& auth, const GameServer& server) {
    dir_ = dir;
    fs::create_directories(dir_ / "data");
    fs::create_directories(dir_ / "home");
    // No VSync: the software driver under the sanitizers draws about a frame a second
    // on a loaded machine, and nothing should wait beyond that.
    fs::create_directories(dir_ / "data/net.quarvel/Quarvel");
    std::ofstream(dir_ / "data/net.quarvel/Quarvel/settings.txt") << "frame_mode=0\n";
    const fs::path x11 = dir_ / "x11.txt";
    // The shell inside xvfb-run tells where its X server is (display, authority) and
    // becomes the client, so its pid is the client's.
    const std::string script = "printf '%s\\n%s\\n%s\\n' \"$DISPLAY\" \"${XAUTHORITY:-}\" \"$$\" > \"$1.part\" && "
                               "mv \"$1.part\" \"$1\" && exec \"$0\"";
    const bool started = process_.start(
        {"xvfb-run", "-a", "-s", "-screen 0 1280x720x24 -nolisten tcp", "sh", "-c", script, QUARVEL_CLIENT_EXE,
         x11.string()},
        dir_, dir_ / "client.log",
        {{"QUARVEL_AUTH", auth},
         {"QUARVEL_SERVER", "127.0.0.1"},
         {"QUARVEL_PORT", std::to_string(server.port())},
         {"QUARVEL_SERVER_PUBKEY", server.key()},
         {"XDG_DATA_HOME", (dir_ / "data").string()},
         {"HOME", (dir_ / "home").string()},
         {"LIBGL_ALWAYS_SOFTWARE", "1"},
         {"GALLIUM_DRIVER", "llvmpipe"},
         {"SDL_AUDIODRIVER", "dummy"},
         {"ASAN_OPTIONS", "detect_leaks=0"}});
    if (!started) return false;
    if (!e2e::waitUntil([&] { return fs::exists(x11) || !process_.running(); }, seconds(30))) return false;
    std::ifstream in(x11);
    std::string pid;
    std::getline(in, display_);
    std::getline(in, authority_);
    std::getline(in, pid);
    pid_ = std::atoi(pid.c_str());
    // The window, once mapped.
    std::string out;
    if (!e2e::waitUntil(
            [&] {
              return xdo({"search", "--onlyvisible", "--name", "^Quarvel$"}, &out) == 0 || !process_.running();
            },
            seconds(60), milliseconds(200)))
      return false;
    window_ = out.substr(0, out.find('\n'));
    return !window_.empty() && process_.running();
  }

  // One xdotool command on the client's display; its exit status.
  int xdo(const std::vector<std::string>& args, std::string* out = nullptr) const {
    std::vector<std::string> argv = {"xdotool"};
    argv.insert(argv.end(), args.begin(), args.end());
    return e2e::runToEnd(argv, {{"DISPLAY", display_}, {"XAUTHORITY", authority_}}, seconds(10), out);
  }
  // A key the main loop takes as an event (text, Enter, Tab, F2).
  void key(const std::string& k) { xdo({"key", "--delay", "60", k}); }
  // A key or button the game reads as held at its ticks: down over more than a frame
  // (a frame can take a second here), since a press and a release within one frame's
  // events never show as held.
  void tap(const std::string& k) { hold(k, kFrameHold); }
  void press(const std::string& button) {
    xdo({"mousedown", button});
    std::this_thread::sleep_for(kFrameHold);
    xdo({"mouseup", button});
  }
  static constexpr milliseconds kFrameHold{1500};
  void type(const std::string& text) { xdo({"type", "--delay", "40", text}); }
  void hold(const std::string& k, milliseconds t) {
    xdo({"keydown", k});
    std::this_thread::sleep_for(t);
    xdo({"keyup", k});
  }
  // A press and a release a few frames apart, so that the interface sees both.
  void clickAt(int x, int y) {
    xdo({"mousemove", "--window", window_, std::to_string(x), std::to_string(y)});
    std::this_thread::sleep_for(kFrameHold);
    xdo({"mousemove", "--window", window_, std::to_string(x + 1), std::to_string(y)});
    std::this_thread::sleep_for(kFrameHold);
    press("1");
  }
  void focus() {
    xdo({"windowfocus", "--sync", window_});
    xdo({"mousemove", "--window", window_, "640", "360"});
  }

  // F2, then the new picture once it is written.
  std::optional<fs::path> screenshot() {
    std::set<fs::path> before = shots();
    key("F2");
    std::optional<fs::path> found;
    e2e::waitUntil(
        [&] {
          for (const fs::path& p : shots())
            if (!before.count(p) && fs::file_size(p) > 0) found = p;
          return found.has_value();
        },
        seconds(10), milliseconds(100));
    if (found) std::this_thread::sleep_for(milliseconds(200));  // written whole
    return found;
  }

  e2e::Process& process() { return process_; }
  const fs::path& dir() const { return dir_; }
  std::string log() const { return process_.output(); }

  void stop() {
    if (!process_.running()) return;
    if (pid_ > 0) ::kill(pid_, SIGTERM);
    if (!process_.wait(seconds(15))) {
      // The whole group: xvfb-run, its X server and the client, all started here.
      ::kill(-process_.pid(), SIGKILL);
      process_.wait(seconds(5));
    }
  }

 private:
  std::set<fs::path> shots() const {
    std::set<fs::path> out;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(dir_ / "screenshots", ec))
      if (e.path().extension() == ".png") out.insert(e.path());
    return out;
  }

  fs::path dir_;
  e2e::Process process_;
  std::string display_, authority_, window_;
  pid_t pid_ = -1;
};

// ---- a bot watching from inside the world, stepped at 30 Hz on its own thread ----

class Watcher {
 public:
  Watcher(const std::string& auth, const GameServer& server, const std::string& name) {
    setenv("QUARVEL_AUTH", auth.c_str(), 1);
    setenv("QUARVEL_SERVER", "127.0.0.1", 1);
    setenv("QUARVEL_PORT", std::to_string(server.port()).c_str(), 1);
    setenv("QUARVEL_SERVER_PUBKEY", server.key().c_str(), 1);
    bot::BotSettings s;
    s.name = name;
    bot_ = std::make_unique<bot::Bot>(s);
    signedIn_ = bot_->signIn();
    if (signedIn_) bot_->connect();
    thread_ = std::thread([this] {
      auto next = std::chrono::steady_clock::now();
      while (!stop_) {
        {
          std::lock_guard lock(mutex_);
          bot_->pump();
          bot_->tick();
        }
        next += std::chrono::nanoseconds(33333333);
        if (std::chrono::steady_clock::now() > next) next = std::chrono::steady_clock::now();
        std::this_thread::sleep_until(next);
      }
    });
  }
  ~Watcher() {
    {
      std::lock_guard lock(mutex_);
      bot_->leave();
    }
    std::this_thread::sleep_for(milliseconds(200));
    stop_ = true;
    thread_.join();
  }
  bool signedIn() const { return signedIn_; }
  template <class F>
  auto with(F f) {
    std::lock_guard lock(mutex_);
    return f(*bot_);
  }
  bool until(const std::function<bool(bot::Bot&)>& done, milliseconds timeout) {
    return e2e::waitUntil([&] { return with(done); }, timeout, milliseconds(33));
  }
  // The entity of the player of that name, once the bot knows it.
  std::optional<uint64_t> playerId(const std::string& name) {
    return with([&](bot::Bot& b) -> std::optional<uint64_t> {
      for (const auto& [id, n] : b.players())
        if (n == name) return id;
      return std::nullopt;
    });
  }
  std::optional<core::Vec3> positionOf(uint64_t id) {
    return with([&](bot::Bot& b) -> std::optional<core::Vec3> {
      const bot::SeenEntity* e = b.entity(id);
      return e ? std::optional(e->position) : std::nullopt;
    });
  }

 private:
  std::unique_ptr<bot::Bot> bot_;
  bool signedIn_ = false;
  std::mutex mutex_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

constexpr uint16_t kDirt = 3;  // the first slot of a new player's kit

float horizontalDistance(core::Vec3 a, core::Vec3 b) { return std::hypot(a.x - b.x, a.z - b.z); }

// Where a slow or failed run spent its time.
void step(const char* what) {
  static const auto start = std::chrono::steady_clock::now();
  const double t = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::fprintf(stderr, "e2e: %6.1f s  %s\n", t, what);
}

// ---- the scenario's common steps ----

class PlayTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!onPath("xvfb-run") || !onPath("xdotool")) GTEST_SKIP() << "xvfb-run and xdotool are needed (scripts/install-deps)";
    root_ = work_.path();
    fs::create_directories(root_ / "accounts");
    accounts_ = std::make_unique<accounttest::ServiceProcess>(
        root_ / "accounts", std::vector<std::string>{"--server-key-file", (root_ / "server" / "server.pub").string()});
    ASSERT_GT(accounts_->port(), 0) << accounts_->output();
    auth_ = accounts_->base();
    server_ = std::make_unique<GameServer>(root_ / "server", auth_, autosaveSeconds());
    ASSERT_TRUE(server_->start()) << server_->process().output();
  }
  virtual int autosaveSeconds() const { return 3600; }
  void TearDown() override {
    if (HasFailure() && client_) std::fprintf(stderr, "---- client log\n%s\n", client_->log().c_str());
    if (HasFailure() && server_) std::fprintf(stderr, "---- server log\n%s\n", server_->process().output().c_str());
    watcher_.reset();
    client_.reset();
    if (server_) {
      server_->process().signal(SIGTERM);
      server_->process().wait(seconds(30));
    }
    // QUARVEL_E2E_KEEP=<dir>: the run's files (pictures, logs, world) kept for a look.
    if (const char* keep = std::getenv("QUARVEL_E2E_KEEP"); keep && *keep && !root_.empty()) {
      std::error_code ec;
      fs::create_directories(keep, ec);
      fs::copy(root_, fs::path(keep) / ::testing::UnitTest::GetInstance()->current_test_info()->name(),
               fs::copy_options::recursive | fs::copy_options::overwrite_existing, ec);
    }
  }

  // The client up, signed in as a new player and in the world; the watcher beside it.
  void enterWorld(const std::string& name, const std::string& password) {
    step("server up; the watcher joins");
    watcher_ = std::make_unique<Watcher>(auth_, *server_, "watcher");
    ASSERT_TRUE(watcher_->signedIn());
    ASSERT_TRUE(watcher_->until([](bot::Bot& b) { return b.placed(); }, seconds(60)));
    step("watcher placed");
    // Out of the way of the player, who looks along +z as it comes in.
    watcher_->with([](bot::Bot& b) { b.walk({-1, 0, 0}); });
    std::this_thread::sleep_for(milliseconds(1200));
    watcher_->with([](bot::Bot& b) { b.stop(); });

    client_ = std::make_unique<Client>();
    ASSERT_TRUE(client_->start(root_ / "client", auth_, *server_)) << client_->log();
    step("client window up; signing in");
    client_->focus();
    client_->type(name);
    client_->key("Tab");
    client_->type(password);
    client_->key("Return");
    const std::string joined = "players: " + name + " joined at (";
    ASSERT_TRUE(server_->process().waitForOutput(joined, seconds(60))) << client_->log();
    float x = 0, y = 0, z = 0;
    std::sscanf(server_->process().lineAfter(joined)->c_str(), "%f, %f, %f", &x, &y, &z);
    joinedAt_ = {x, y, z};
    step("the player joined");
    ASSERT_TRUE(e2e::waitUntil([&] { return watcher_->playerId(name).has_value(); }, seconds(10)));
    playerId_ = *watcher_->playerId(name);
  }

  // Once the client says the terrain around the player is drawn, F2 until the picture
  // holds sky and terrain (chunks still arriving show neither) and, when asked, looks like
  // the reference: farther chunks can still be coming in on a slow machine.
  void worldPicture(bool compare = true) {
    ASSERT_TRUE(client_->process().waitForOutput("client: nearby terrain drawn", seconds(120))) << client_->log();
    const fs::path reference = fs::path(QUARVEL_SOURCE_DIR) / "tests/e2e/reference/world.png";
    e2e::ScreenCheck last, like;
    const bool seen = e2e::waitUntil(
        [&] {
          const std::optional<fs::path> shot = client_->screenshot();
          if (!shot) return false;
          last = e2e::checkWorldPicture(*shot);
          lastShot_ = *shot;
          if (!last.ok) return false;
          if (!compare || std::getenv("QUARVEL_E2E_WRITE_REFERENCE")) return true;
          like = e2e::compareWithReference(lastShot_, reference);
          return like.ok;
        },
        seconds(90), milliseconds(500));
    step("sky and terrain seen");
    ASSERT_TRUE(last.ok) << "last picture " << lastShot_ << ": " << last.why;
    if (!compare) return;
    if (std::getenv("QUARVEL_E2E_WRITE_REFERENCE")) e2e::writeReference(lastShot_, reference);
    EXPECT_TRUE(seen) << like.why << " (picture " << lastShot_ << ")";
  }

  // Looks down in front, holds the button until the server tells the block broken;
  // the block's position.
  std::optional<core::IVec3> digInFront(uint16_t* was = nullptr) {
    for (int i = 0; i < 8; ++i) {
      client_->xdo({"mousemove_relative", "--", "0", "100"});
      std::this_thread::sleep_for(milliseconds(60));
    }
    std::this_thread::sleep_for(milliseconds(300));
    const size_t before = watcher_->with([](bot::Bot& b) { return b.blockEvents().size(); });
    std::optional<core::IVec3> broken;
    client_->xdo({"mousedown", "1"});
    watcher_->until(
        [&](bot::Bot& b) {
          for (size_t i = before; i < b.blockEvents().size(); ++i)
            if (b.blockEvents()[i].entity == playerId_ && b.blockAt(b.blockEvents()[i].position) == 0) {
              broken = b.blockEvents()[i].position;
              if (was) *was = b.blockEvents()[i].value;
            }
          return broken.has_value();
        },
        seconds(15));
    client_->xdo({"mouseup", "1"});
    return broken;
  }

  // The right button held until the server has the new player's dirt at at (water
  // running into a hole is no placement).
  bool placeDirt(core::IVec3 at) {
    client_->xdo({"mousedown", "3"});
    const bool placed = watcher_->until([&](bot::Bot& b) { return b.blockAt(at) == kDirt; }, seconds(10));
    client_->xdo({"mouseup", "3"});
    return placed;
  }

  void quitWithPauseMenu() {
    // Escape, then pictures until the menu is drawn: a click before that would land on
    // the world. A frame can take seconds here.
    client_->tap("Escape");
    std::optional<fs::path> menu;
    const bool shown = e2e::waitUntil(
        [&] {
          menu = client_->screenshot();
          return menu && e2e::pauseMenuShown(*menu);
        },
        seconds(90), milliseconds(200));
    ASSERT_TRUE(shown) << "no pause menu drawn (last picture " << menu.value_or("none") << ")\n" << client_->log();
    step("pause menu drawn; quitting");
    // The menu's second button, "Quit", centred: 240 x 34 at y (720 - 78) / 2 + 44.
    client_->clickAt(640, 382);
    const std::optional<int> status = client_->process().wait(seconds(90));
    ASSERT_TRUE(status.has_value()) << "the client did not quit\n" << client_->log();
    EXPECT_EQ(*status, 0) << client_->log();
  }

  testsupport::TempWorkDir work_;
  fs::path root_;
  std::string auth_;
  std::unique_ptr<accounttest::ServiceProcess> accounts_;
  std::unique_ptr<GameServer> server_;
  std::unique_ptr<Watcher> watcher_;
  std::unique_ptr<Client> client_;
  core::Vec3 joinedAt_;
  uint64_t playerId_ = 0;
  fs::path lastShot_;
};

TEST_F(PlayTest, SignInWalkDigPlaceChatAndQuit) {
  const std::string name = "walker";
  ASSERT_NO_FATAL_FAILURE(enterWorld(name, "a long password"));
  ASSERT_NO_FATAL_FAILURE(worldPicture());

  step("walking");
  // W for a second: the server moves the player, as the watcher sees it.
  const core::Vec3 start = watcher_->positionOf(playerId_).value_or(joinedAt_);
  client_->hold("w", milliseconds(1000));
  EXPECT_TRUE(e2e::waitUntil(
      [&] {
        const auto p = watcher_->positionOf(playerId_);
        return p && horizontalDistance(*p, start) >= 1.0f;
      },
      seconds(10)))
      << "the player did not move";

  step("digging");
  // The block in front dug (the server's world has air there), then placed back.
  const std::optional<core::IVec3> dug = digInFront();
  ASSERT_TRUE(dug.has_value()) << "no block broken\n" << client_->log();
  if (!placeDirt(*dug)) {
    const core::Vec3 at = watcher_->positionOf(playerId_).value_or(core::Vec3{});
    ADD_FAILURE() << "the block was not placed back at " << dug->x << " " << dug->y << " " << dug->z
                  << " (the player at " << at.x << " " << at.y << " " << at.z << ")\n"
                  << client_->log();
  }

  step("the inventory");
  // The inventory shows over the world and goes again.
  client_->tap("e");
  const std::optional<fs::path> open = client_->screenshot();
  ASSERT_TRUE(open.has_value());
  EXPECT_TRUE(e2e::centreDiffers(lastShot_, *open)) << *open;
  client_->tap("e");

  step("chat");
  // A chat line the watcher hears (the chat opens only once the inventory is closed).
  const std::string line = "hello from the window";
  client_->key("Return");
  // Typed keys become text only once the chat has turned text input on, at the next
  // frame; keys pumped in the same batch as the Return would be lost.
  std::this_thread::sleep_for(2 * Client::kFrameHold);
  client_->type(line);
  client_->key("Return");
  EXPECT_TRUE(watcher_->until([&](bot::Bot& b) { return b.heard(line); }, seconds(10))) << "the chat line was not heard";

  step("quitting");
  const core::Vec3 last = watcher_->positionOf(playerId_).value_or(joinedAt_);
  ASSERT_NO_FATAL_FAILURE(quitWithPauseMenu());
  EXPECT_TRUE(server_->process().waitForOutput("players: " + name + " left", seconds(15)));

  // Saved as it left: the file holds where it walked to.
  world::SavedPlayer saved;
  const std::vector<uint8_t> bytes = testsupport::fileBytes(server_->dir() / storage::playerFilePath(name));
  ASSERT_EQ(storage::readPlayerFile(bytes, saved), storage::PlayerReadResult::Read);
  const core::IVec3 r = world::unpackTriple(saved.regionKey);
  const core::Vec3 at{saved.position.x + float(r.x * world::kRegionSize), saved.position.y + float(r.y * world::kRegionSize),
                      saved.position.z + float(r.z * world::kRegionSize)};
  EXPECT_GE(horizontalDistance(at, joinedAt_), 1.0f);
  EXPECT_LT(horizontalDistance(at, last), 1.5f);
}

// Saves every ten seconds, so that one comes soon after the dig.
class KilledServerTest : public PlayTest {
 protected:
  int autosaveSeconds() const override { return 10; }
};

TEST_F(KilledServerTest, ServerKilledMidSessionKeepsItsLastSave) {
  ASSERT_NO_FATAL_FAILURE(enterWorld("digger", "another password"));
  ASSERT_NO_FATAL_FAILURE(worldPicture(false));  // the terrain in front has arrived
  uint16_t dugBlock = 0;
  const std::optional<core::IVec3> dug = digInFront(&dugBlock);
  ASSERT_TRUE(dug.has_value()) << "no block broken\n" << client_->log();
  // Dirt in the hole: a block that neither the generator put there nor water moves.
  ASSERT_NE(dugBlock, kDirt);
  ASSERT_TRUE(placeDirt(*dug));

  // The region file written twice after the dig: the first write may hold a snapshot
  // taken just before it, but the next is posted only after the first was acknowledged.
  auto lastWrite = fs::file_time_type::clock::now();
  int writes = 0;
  const core::IVec3 rp{int32_t(std::floor(dug->x / 256.0)), int32_t(std::floor(dug->y / 256.0)),
                       int32_t(std::floor(dug->z / 256.0))};
  const fs::path region = server_->dir() / storage::regionFilePath(rp.x, rp.y, rp.z);
  ASSERT_TRUE(e2e::waitUntil(
      [&] {
        std::error_code ec;
        const auto t = fs::last_write_time(region, ec);
        if (!ec && t > lastWrite) {
          lastWrite = t;
          ++writes;
        }
        return writes >= 2;
      },
      seconds(60), milliseconds(100)))
      << region << " was not saved";

  step("the region saved; killing the server");
  server_->process().signal(SIGKILL);
  ASSERT_TRUE(server_->process().wait(seconds(10)).has_value());
  watcher_.reset();

  // The client notices the silent server.
  EXPECT_TRUE(client_->process().waitForOutput("net: The connection to the server was lost.", seconds(90)))
      << client_->log();
  ASSERT_TRUE(client_->process().running()) << client_->log();

  step("the client saw it; restarting the server");
  // The world as of that save: the dug block is still air.
  ASSERT_TRUE(server_->start()) << server_->process().output();
  watcher_ = std::make_unique<Watcher>(auth_, *server_, "watcher");
  ASSERT_TRUE(watcher_->signedIn());
  const core::IVec3 chunk{dug->x >> 4, dug->y >> 4, dug->z >> 4};
  ASSERT_TRUE(watcher_->until([&](bot::Bot& b) { return b.hasChunk(chunk); }, seconds(30)));
  EXPECT_EQ(watcher_->with([&](bot::Bot& b) { return b.blockAt(*dug); }), kDirt);

  ASSERT_NO_FATAL_FAILURE(quitWithPauseMenu());
}

}  // namespace
