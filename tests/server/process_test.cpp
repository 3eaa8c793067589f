// The real quarvel-server: start-up refusals, and SIGKILL while it autosaves.

#include "tests/support/build_paths.h"
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <string>
#include <thread>

#include "storage/region_file.h"
#include "tests/support/temp_dir.h"

namespace {

namespace fs = std::filesystem;

std::string readText(const fs::path& p) {
  std::ifstream in(p);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

void writeText(const fs::path& p, const std::string& text) { std::ofstream(p) << text; }

// Starts the server in dir with its output in dir/out.log; removeDir makes the working
// directory vanish under it first.
pid_t launch(const fs::path& dir, bool removeDir = false) {
  // The log lies beside dir, not inside it, so it outlives the removal of dir: for "gone" it is
  // gone.log in the parent directory.
  const std::string log = (dir.parent_path() / (dir.filename().string() + ".log")).string();
  fs::remove(log);  // so that nothing of an earlier run is read as this one's
  const pid_t pid = fork();
  if (pid == 0) {
    FILE* out = std::fopen(log.c_str(), "w");
    if (out) {
      // The duplicated descriptors stay open across execl, so what the server prints to stdout and
      // stderr lands in the log.
      dup2(fileno(out), 1);
      dup2(fileno(out), 2);
    }
    // _exit ends the child without running the exit handlers or flushing the stdio buffers it
    // copied from the test process. 99 and 98 mean the server never ran, and stay apart from the 1
    // that a refusal gives.
    if (chdir(dir.c_str()) != 0) _exit(99);
    // The child is already inside dir, so it keeps a working directory that no longer has a name.
    // Removing it before chdir would end in 99 instead.
    if (removeDir) fs::remove_all(dir);
    execl(QUARVEL_SERVER_EXE, QUARVEL_SERVER_EXE, static_cast<char*>(nullptr));
    _exit(98);
  }
  return pid;
}

std::string logOf(const fs::path& dir) { return readText(dir.parent_path() / (dir.filename().string() + ".log")); }

// Looks every 50 ms, 20 times per second of limit, and gives the exit status, -1 when a signal
// ended the child, or -2 when time ran out. In that last case the child is killed and reaped
// first, so no server outlives its test.
int waitExit(pid_t pid, int seconds = 120) {
  for (int i = 0; i < seconds * 20; ++i) {
    int status = 0;
    if (waitpid(pid, &status, WNOHANG) == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  kill(pid, SIGKILL);
  waitpid(pid, nullptr, 0);
  return -2;
}

fs::path freshDir(const testsupport::TempWorkDir& root, const char* name, const std::string& settings) {
  const fs::path d = root.path() / name;
  fs::create_directories(d);
  writeText(d / "quarvel-server.cfg", settings);
  return d;
}

const std::string kQuick = "port = 0\nview_distance = 0\ngame_threads = 2\ngen_workers = 2\nautosave_seconds = 5\n";

// Each block starts a server that must end by itself with status 1, and searches its log for the
// reason: a vanished working directory, a key file of the wrong form, a port already taken.
TEST(ServerProcess, RefusesToStartWithAClearLineAndStatusOne) {
  testsupport::TempWorkDir root;
  {
    const fs::path d = freshDir(root, "gone", kQuick);
    EXPECT_EQ(waitExit(launch(d, true)), 1);
    EXPECT_NE(logOf(d).find("start-up failed at the working directory"), std::string::npos) << logOf(d);
  }
  {
    const fs::path d = freshDir(root, "badkey", kQuick);
    writeText(d / "server.key", "short");
    EXPECT_EQ(waitExit(launch(d)), 1);
    EXPECT_NE(logOf(d).find("server.key is damaged"), std::string::npos) << logOf(d);
    EXPECT_EQ(readText(d / "server.key"), "short") << "the damaged key is left as it was";
    // The refusal has to come before this world file is written.
    EXPECT_FALSE(fs::exists(d / "world" / "machinery.dat"));
  }
  {
    // Port 0 in the zeroed address lets the kernel pick a free UDP port, and getsockname reads
    // back which one. The socket stays open until the server has exited, otherwise the port would
    // be free again.
    const int sock = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_ANY);
    ASSERT_EQ(bind(sock, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    socklen_t len = sizeof a;
    getsockname(sock, reinterpret_cast<sockaddr*>(&a), &len);
    const fs::path d = freshDir(root, "busyport", "port = " + std::to_string(ntohs(a.sin_port)) +
                                                      "\nview_distance = 0\ngame_threads = 1\n");
    EXPECT_EQ(waitExit(launch(d)), 1);
    EXPECT_NE(logOf(d).find("start-up failed at the host"), std::string::npos) << logOf(d);
    close(sock);
  }
}

// Killed at random moments while it autosaves: every region file reads back whole, and
// none is older than what an earlier kill left.
TEST(ServerProcess, SigkillWhileSavingLeavesEveryRegionWhole) {
  int kills = 3;
  // Text that is not a number makes atoi give 0, which max raises to 1, so at least one kill takes
  // place.
  if (const char* env = std::getenv("QUARVEL_CRASH_KILLS")) kills = std::max(1, std::atoi(env));
  testsupport::TempWorkDir root;
  const fs::path d = freshDir(root, "crash", kQuick);
  // The fixed seed gives the same series of delays in each run of the test.
  std::mt19937 rng(7);
  std::map<std::string, uint64_t> lastTick;

  // The first run generates and saves the spawn region.
  pid_t pid = launch(d);
  // Waits up to 2400 x 50 ms, two minutes, for the file to appear under its final name.
  for (int i = 0; i < 2400 && !fs::exists(d / "world" / "r.0.0.0"); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  ASSERT_TRUE(fs::exists(d / "world" / "r.0.0.0")) << logOf(d);
  for (int k = 0; k < kills; ++k) {
    // The delay of 0.5 to 6 s spans the 5 s autosave interval of kQuick, so a kill can fall
    // before, during or after a save.
    std::this_thread::sleep_for(std::chrono::milliseconds(std::uniform_int_distribution<int>(500, 6000)(rng)));
    kill(pid, SIGKILL);
    // Reaping the child first makes sure that nothing writes to the files while they are read.
    waitpid(pid, nullptr, 0);
    for (const auto& e : fs::directory_iterator(d / "world")) {
      const std::string name = e.path().filename().string();
      // Takes names with a second dot after "r.", such as r.0.0.0, and passes over the temporary
      // files.
      if (name.rfind("r.", 0) != 0 || name.find('.', 2) == std::string::npos || e.path().extension() == ".tmp")
        continue;
      std::ifstream in(e.path(), std::ios::binary);
      std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), {});
      world::RegionSnapshot s;
      if (bytes.empty()) continue;  // a crash-safe write leaves no partial file under the name
      EXPECT_EQ(storage::readRegionFile(bytes, s), storage::RegionReadResult::Read) << name << " after kill " << k;
      // A name seen for the first time gets 0 from the map, so its first tick passes whatever it
      // is.
      EXPECT_GE(s.tick, lastTick[name]) << name << " went back in time";
      lastTick[name] = s.tick;
    }
    // The same directory again: each run starts from what the kill left, and the last one stays up
    // for the SIGTERM below.
    pid = launch(d);
  }
  // SIGTERM once it is up: an ordered stop with everything saved.
  for (int i = 0; i < 1200 && logOf(d).find("listening on UDP") == std::string::npos; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  kill(pid, SIGTERM);
  // 0 needs a normal exit; a server that simply died of the signal would give -1.
  EXPECT_EQ(waitExit(pid), 0) << logOf(d);
  EXPECT_NE(logOf(d).find("server: stopped"), std::string::npos);
}

}  // namespace
