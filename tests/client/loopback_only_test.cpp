// Started with no "QUARVEL_AUTH", the server host and the client logic reach only
// loopback. This program wraps connect, sendto and sendmsg to record where each
// socket call goes while a test asks it to, and refuses (ENETUNREACH) any address
// outside loopback then, so the check itself never sends anything off the machine;
// every other test passes straight through.

#include <arpa/inet.h>
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <mutex>
#include <string>
#include <vector>

#include "client/game_state.h"
#include "client/login_flow.h"
#include "client/render_bridge.h"
#include "net/account_client.h"
#include "net/client_connection.h"
#include "net/server_host.h"
#include "net/verify_workers.h"
#include "tests/support/temp_dir.h"

namespace {

std::atomic<bool> gRecording{false};
std::mutex gMutex;
std::vector<std::string> gSeen;  // every address, "a.b.c.d:port" or "[v6]:port"
std::vector<std::string> gOutside;

// False when the call must not go out.
bool record(const sockaddr* address) {
  if (!address || !gRecording.load(std::memory_order_acquire)) return true;
  char text[INET6_ADDRSTRLEN] = "";
  bool loopback = false;
  int port = 0;
  std::string shown;
  if (address->sa_family == AF_INET) {
    const auto* a = reinterpret_cast<const sockaddr_in*>(address);
    inet_ntop(AF_INET, &a->sin_addr, text, sizeof text);
    loopback = (ntohl(a->sin_addr.s_addr) >> 24) == 127;
    port = ntohs(a->sin_port);
    shown = std::string(text) + ":" + std::to_string(port);
  } else if (address->sa_family == AF_INET6) {
    const auto* a = reinterpret_cast<const sockaddr_in6*>(address);
    inet_ntop(AF_INET6, &a->sin6_addr, text, sizeof text);
    loopback = IN6_IS_ADDR_LOOPBACK(&a->sin6_addr);
    port = ntohs(a->sin6_port);
    shown = "[" + std::string(text) + "]:" + std::to_string(port);
  } else {
    return true;  // local sockets (the X server, the log) are not the network
  }
  std::lock_guard lock(gMutex);
  gSeen.push_back(shown);
  if (!loopback) gOutside.push_back(shown);
  return loopback;
}

int refused() {
  errno = ENETUNREACH;
  return -1;
}

template <class Fn>
Fn nextSymbol(const char* name) {
  return reinterpret_cast<Fn>(dlsym(RTLD_NEXT, name));
}

}  // namespace

extern "C" int connect(int fd, const sockaddr* address, socklen_t length) {
  static auto real = nextSymbol<int (*)(int, const sockaddr*, socklen_t)>("connect");
  if (!record(address)) return refused();
  return real(fd, address, length);
}

extern "C" ssize_t sendto(int fd, const void* data, size_t size, int flags, const sockaddr* address,
                          socklen_t length) {
  static auto real = nextSymbol<ssize_t (*)(int, const void*, size_t, int, const sockaddr*, socklen_t)>("sendto");
  if (!record(address)) return refused();
  return real(fd, data, size, flags, address, length);
}

extern "C" ssize_t sendmsg(int fd, const msghdr* message, int flags) {
  static auto real = nextSymbol<ssize_t (*)(int, const msghdr*, int)>("sendmsg");
  if (message && !record(static_cast<const sockaddr*>(message->msg_name))) return refused();
  return real(fd, message, flags);
}

namespace {

class LoopbackOnly : public ::testing::Test {
 protected:
  void SetUp() override {
    if (const char* v = std::getenv("QUARVEL_AUTH")) saved_ = v, had_ = true;
    unsetenv("QUARVEL_AUTH");
    setenv("XDG_DATA_HOME", dir_.path().c_str(), 1);
    setenv("QUARVEL_SERVER_PUBKEY", "8f40c5adb68f25624ae5b214ea767a6ec94d829d3d7b5e1ad1ba6f3e3138f66e", 1);
    unsetenv("QUARVEL_SERVER");
    unsetenv("QUARVEL_PORT");
    unsetenv("QUARVEL_TOKEN");
    {
      std::lock_guard lock(gMutex);
      gSeen.clear();
      gOutside.clear();
    }
    gRecording.store(true, std::memory_order_release);
  }
  void TearDown() override {
    gRecording.store(false, std::memory_order_release);
    net::stopNetClient();
    net::shutdownServerHost();
    unsetenv("QUARVEL_SERVER_PUBKEY");
    if (had_) setenv("QUARVEL_AUTH", saved_.c_str(), 1);
  }
  testsupport::TempWorkDir dir_;
  std::string saved_;
  bool had_ = false;
};

bool seen(const std::string& address) {
  std::lock_guard lock(gMutex);
  for (const std::string& s : gSeen)
    if (s == address) return true;
  return false;
}

// The check sees an outside address and keeps it from leaving (a documentation address,
// refused before any packet is made).
TEST_F(LoopbackOnly, AnOutsideAddressIsSeenAndRefused) {
  const int fd = socket(AF_INET, SOCK_DGRAM, 0);
  ASSERT_GE(fd, 0);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(9);
  inet_pton(AF_INET, "192.0.2.1", &to.sin_addr);
  EXPECT_EQ(connect(fd, reinterpret_cast<const sockaddr*>(&to), sizeof to), -1);
  EXPECT_EQ(errno, ENETUNREACH);
  const char byte = 0;
  EXPECT_EQ(sendto(fd, &byte, 1, 0, reinterpret_cast<const sockaddr*>(&to), sizeof to), -1);
  close(fd);
  std::lock_guard lock(gMutex);
  ASSERT_EQ(gOutside.size(), 2u);
  EXPECT_EQ(gOutside[0], "192.0.2.1:9");
}

TEST_F(LoopbackOnly, TheServerHostAndTheClientLogicReachOnlyLoopbackWithoutAnAccountServiceSetting) {
  EXPECT_EQ(net::authBaseAddress(), "http://127.0.0.1:8787");

  // The server side: its host and a ticket redeemed by a verify worker.
  ASSERT_TRUE(net::createServerHost({htonl(INADDR_LOOPBACK), 0}));
  std::string ticket = "a ticket";
  ASSERT_TRUE(net::submitAuthJob(1, 1, ticket));
  net::AuthVerdict verdict;
  for (int i = 0; i < 20000 && !net::takeAuthVerdict(verdict); ++i) usleep(1000);
  EXPECT_FALSE(verdict.ok);  // nobody answers there in this test

  // The client side: a sign-in from the login form, then the game server it names.
  client::gameState() = {};
  net::startNetClient(client::gameState().loginReply);
  auto bridge = std::make_unique<client::RenderBridge>();
  bridge->submitCredentials("Tester", "correct horse");
  client::stepLogin(*bridge);

  gRecording.store(false, std::memory_order_release);
  EXPECT_TRUE(seen("127.0.0.1:8787")) << "the default account service was never tried";
  std::lock_guard lock(gMutex);
  EXPECT_FALSE(gSeen.empty());
  EXPECT_TRUE(gOutside.empty()) << "reached outside loopback: " << gOutside.front();
}

}  // namespace
