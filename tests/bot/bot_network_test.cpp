// The bots' shared network threads against a quiet encrypting ENet host on loopback: one
// that never pings and never sends, so that a connection is heard from, or notices the
// host's silence, only when its thread wakes for ENet's own deadlines.

#include "tools/bot/bot_network.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "net/enet_boundary.h"
#include "tests/net/loopback_hosts.h"
#include "tools/bot/bot.h"

namespace {

// Services its host from a thread of its own; never sends anything of its own, and its
// peers ping no more than once a minute. Until told to go silent, it keeps the longest
// silence it saw from any connected peer.
class QuietHost {
 public:
  QuietHost() {
    enet_initialize();
    ENetAddress a = nettest::loopback(0);
    host_ = enet_host_create(&a, 256, 3, 0, 0);
    net::enet_host_enable_server_encryption(host_, nettest::kServerSecret);
    thread_ = std::thread([this] { run(); });
  }
  ~QuietHost() {
    stop_ = true;
    thread_.join();
    net::hostDestroy(host_);
  }
  uint16_t port() const { return nettest::boundPort(host_); }
  int connects() const { return connects_.load(); }
  int received() const { return received_.load(); }
  uint32_t longestSilenceMs() const { return longest_.load(); }
  void resetSilence() { longest_ = 0; }
  // Stops servicing: nothing it gets is acknowledged.
  void goSilent() { silent_ = true; }

 private:
  void run() {
    while (!stop_) {
      if (silent_) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        continue;
      }
      ENetEvent e;
      while (net::hostService(host_, &e, 1) > 0) {
        if (e.type == ENET_EVENT_TYPE_CONNECT) {
          enet_peer_ping_interval(e.peer, 60000);
          enet_peer_timeout(e.peer, 0, 60000, 60000);
          ++connects_;
        }
        if (e.type == ENET_EVENT_TYPE_RECEIVE) {
          ++received_;
          enet_packet_destroy(e.packet);
        }
      }
      for (size_t i = 0; i < host_->peerCount; ++i) {
        ENetPeer& p = host_->peers[i];
        if (p.state == ENET_PEER_STATE_CONNECTED)
          longest_ = std::max(longest_.load(), net::peerSilenceMs(&p));
      }
    }
  }
  ENetHost* host_ = nullptr;
  std::thread thread_;
  std::atomic<bool> stop_{false}, silent_{false};
  std::atomic<int> connects_{0}, received_{0};
  std::atomic<uint32_t> longest_{0};
};

// A connection serviced by the bots' threads, connected to the host.
struct Served {
  net::NetClient client;
  net::LoginReply reply;
  bot::ServedConnection* served = nullptr;
  // A loopback source address of its own: the host's hello gate budgets each address.
  explicit Served(size_t index = 0, bool loginAtConnect = false) {
    client.bindHost = bot::loopbackAddressFor(index, 1);
    client.servicedByOwner = true;
    client.loginAtConnect = loginAtConnect;
    net::startNetClient(client, reply);
    served = bot::serveConnection(client);
    net::connectToServer(client);
    bot::nudge(served);
  }
  ~Served() {
    bot::stopServing(served);
    net::stopNetClient(client);
  }
};

struct BotNetworkTest : ::testing::Test {
  QuietHost host;
  void SetUp() override {
    net::NetClientHooks hooks;
    hooks.requestGameTicket = [](const std::string&) { return net::AuthResult{true, "ticket", ""}; };
    hooks.sendLoginRequest = [] {};
    net::setNetClientHooks(hooks);
    setenv("QUARVEL_SERVER", "127.0.0.1", 1);
    setenv("QUARVEL_PORT", std::to_string(host.port()).c_str(), 1);
    setenv("QUARVEL_SERVER_PUBKEY", nettest::serverPublicKeyHex().c_str(), 1);
  }
  void TearDown() override {
    net::setLinkSilenceLimitMsForTests(0);
    net::setNetClientHooks({});
    for (const char* v : {"QUARVEL_SERVER", "QUARVEL_PORT", "QUARVEL_SERVER_PUBKEY"}) unsetenv(v);
  }
};

bool waitFor(const std::function<bool()>& done, int limitMs) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(limitMs);
  while (std::chrono::steady_clock::now() < end) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return done();
}

TEST_F(BotNetworkTest, AnIdleConnectionPingsOnItsOwnDeadline) {
  Served a;
  ASSERT_TRUE(waitFor([&] { return host.connects() == 1; }, 10000));
  host.resetSilence();
  // Nothing queued, nothing arriving: only ENet's ping deadline (500 ms) wakes the thread.
  const auto start = std::chrono::steady_clock::now();
  waitFor([] { return false; }, 3000);
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(3000));
  EXPECT_LT(host.longestSilenceMs(), 1500u);
  EXPECT_EQ(a.client.disconnected.load(), 0);
}

TEST_F(BotNetworkTest, ASilentServerIsNoticedWithoutAnythingArriving) {
  net::setLinkSilenceLimitMsForTests(1500);
  Served a;
  ASSERT_TRUE(waitFor([&] { return host.connects() == 1; }, 10000));
  host.goSilent();
  // The connection's resends and its link limit are deadlines of its own.
  bool timedOut = false;
  ASSERT_TRUE(waitFor(
      [&] {
        net::NetEvent e;
        while (a.client.eventRing.try_dequeue(e))
          if (e.event.type == ENET_EVENT_TYPE_DISCONNECT) timedOut = e.timedOut;
        return timedOut;
      },
      10000));
}

// A crowd whose logic is busy for seconds still logs in within the server's deadline.
TEST_F(BotNetworkTest, TheLoginLeavesAtTheConnectWithoutAPump) {
  net::NetClientHooks hooks;
  hooks.requestGameTicket = [](const std::string&) { return net::AuthResult{true, "ticket", ""}; };
  net::setNetClientHooks(hooks);
  Served a(0, true);
  ASSERT_TRUE(waitFor([&] { return host.received() == 1; }, 10000));
  // The pump afterwards waits for the reply and sends nothing more.
  net::pumpNetEvents(a.client);
  EXPECT_EQ(a.client.awaitingLoginReply.load(), 1);
  waitFor([] { return false; }, 200);
  EXPECT_EQ(host.received(), 1);
}

TEST_F(BotNetworkTest, AHundredConnectionsShareAFewThreads) {
  // Ten at a time, as a crowd comes in: each ten finds the host's burst of key
  // agreements waiting, however seldom a busy machine lets the host be serviced.
  std::vector<std::unique_ptr<Served>> crowd;
  for (size_t i = 0; i < 100; ++i) {
    crowd.push_back(std::make_unique<Served>(i));
    if (crowd.size() % 10 == 0) {
      ASSERT_TRUE(waitFor([&] { return host.connects() == int(crowd.size()); }, 30000))
          << host.connects() << " connected of " << crowd.size();
    }
  }
  EXPECT_LE(bot::servingThreads(), 4u);
  EXPECT_EQ(bot::servedConnections(), 100u);
  crowd.clear();
  EXPECT_EQ(bot::servedConnections(), 0u);
}

}  // namespace
