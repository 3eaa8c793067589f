// The client connection against an encrypting server host on loopback, serviced by a
// thread of the test; the account service and the login handshake are stood in for by
// the connection's hooks.

#include "net/client_connection.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "net/enet_boundary.h"
#include "tests/net/loopback_hosts.h"
#include "tests/support/log_capture.h"

namespace {

// Answers "login:<ticket>" with one byte, 1 to accept; records everything else.
class TestServer {
 public:
  // enet_initialize must come before the host is created. Port 0 lets the system pick a free port,
  // which boundPort reads back; port_ does not change afterwards, so port() needs no lock.
  // Encryption is switched on before the host is first serviced.
  explicit TestServer(bool accept = true) : accept_(accept) {
    enet_initialize();
    ENetAddress a = nettest::loopback(0);
    host_ = enet_host_create(&a, 8, 3, 0, 0);
    net::enet_host_enable_server_encryption(host_, nettest::kServerSecret);
    port_ = nettest::boundPort(host_);
  }
  // The thread has to be joined before the host is destroyed, since run() services that host until
  // it sees running_ false.
  ~TestServer() {
    stop();
    net::hostDestroy(host_);
  }
  void start() {
    // Set before the thread exists: run() tests it first and would return at once if it were still
    // false.
    running_ = true;
    thread_ = std::thread([this] { run(); });
  }
  // May be called twice or without start(), as joinable() is then false. The host stays open, so a
  // stopped server sends no disconnect and is merely silent to its clients.
  void stop() {
    running_ = false;
    if (thread_.joinable()) thread_.join();
  }
  // Services from the calling thread (the forked-child test has no server thread).
  void serviceOnce(int timeoutMs) {
    // Waits up to timeoutMs for a first event, then takes those already queued without waiting. It
    // must not be called while the server thread runs, because an ENet host is not made for use by
    // two threads at once.
    ENetEvent e;
    if (net::hostService(host_, &e, uint32_t(timeoutMs)) <= 0) return;
    do handle(e);
    while (net::hostService(host_, &e, 0) > 0);
  }
  uint16_t port() const { return port_; }
  std::vector<std::string> packets() {
    std::lock_guard lock(mutex_);
    return packets_;
  }
  int connects() const { return connects_.load(); }
  int disconnects() const { return disconnects_.load(); }
  // Only queues the data, because the host belongs to the servicing thread. handle() sends it to
  // the most recently connected peer when it next deals with an event.
  void sendToLast(const std::string& data) {
    std::lock_guard lock(mutex_);
    pendingSends_.push_back(data);
  }

 private:
  void run() {
    while (running_) serviceOnce(1);
  }
  void handle(const ENetEvent& e) {
    if (e.type == ENET_EVENT_TYPE_CONNECT) {
      last_ = e.peer;
      connects_++;
    } else if (e.type == ENET_EVENT_TYPE_DISCONNECT) {
      disconnects_++;
    } else if (e.type == ENET_EVENT_TYPE_RECEIVE) {
      // The text is copied out first: whoever receives an ENet event owns its packet and has to
      // destroy it.
      std::string data(reinterpret_cast<char*>(e.packet->data), e.packet->dataLength);
      enet_packet_destroy(e.packet);
      if (data.rfind("login:", 0) == 0) {
        uint8_t answer = accept_ ? 1 : 0;
        // enet_packet_create copies the byte, so the local answer may go out of scope.
        // enet_peer_send only queues: the reply leaves at a later service call, after the login
        // text has been stored below, so a test that sees loggedIn set also finds the login in
        // packets().
        enet_peer_send(e.peer, 0, enet_packet_create(&answer, 1, ENET_PACKET_FLAG_RELIABLE));
        // After a refusal nothing more is read: this one must be destroyed unread.
        if (!accept_) enet_peer_send(e.peer, 0, enet_packet_create("late", 4, ENET_PACKET_FLAG_RELIABLE));
      }
      std::lock_guard lock(mutex_);
      packets_.push_back(data);
    }
    std::vector<std::string> sends;
    {
      // The swap empties the queue in one step, so the sends below run without holding the lock.
      std::lock_guard lock(mutex_);
      sends.swap(pendingSends_);
    }
    for (const std::string& s : sends)
      if (last_) enet_peer_send(last_, 0, enet_packet_create(s.data(), s.size(), ENET_PACKET_FLAG_RELIABLE));
  }

  ENetHost* host_ = nullptr;
  uint16_t port_ = 0;
  bool accept_;
  std::atomic<bool> running_{false};
  std::thread thread_;
  // Guards packets_ and pendingSends_, which the test's thread also touches. last_ is used only by
  // the thread that services the host and needs no lock.
  std::mutex mutex_;
  std::vector<std::string> packets_, pendingSends_;
  ENetPeer* last_ = nullptr;
  std::atomic<int> connects_{0}, disconnects_{0};
};

void useHooks() {
  net::NetClientHooks hooks;
  hooks.fetchServerKey = [] { return std::string(); };
  hooks.requestGameTicket = [](const std::string& token) {
    return token == "good-session" ? net::AuthResult{true, "ticket-123", ""}
                                   : net::AuthResult{false, "", "Your session has expired."};
  };
  hooks.sendLoginRequest = [] {
    world::ByteWriter w;
    std::string text = "login:" + net::netClient().gameTicket;
    w.writeBytes(text.data(), text.size());
    net::sendPacket(w);
  };
  // Accepts nothing but a one-byte packet holding 1. For a refusal it fills in the message the
  // client is expected to show.
  hooks.readLoginReply = [](const ENetPacket* p, net::LoginReply& reply) {
    reply = {};
    reply.ok = p->dataLength == 1 && p->data[0] == 1;
    reply.message = reply.ok ? "" : "The server is full.";
    return reply.ok != 0;
  };
  net::setNetClientHooks(hooks);
}

// Runs before startNetClient, so that the client finds the address and key of the test server when
// it sets itself up.
void pointAt(uint16_t port) {
  setenv("QUARVEL_SERVER", "127.0.0.1", 1);
  setenv("QUARVEL_PORT", std::to_string(port).c_str(), 1);
  setenv("QUARVEL_SERVER_PUBKEY", nettest::serverPublicKeyHex().c_str(), 1);
}

// Each round pumps network events on the test's own thread before testing the condition, so the
// condition may read client state directly. After the limit it gets one last look, which still
// counts a change on the server's side during the final sleep.
bool pumpUntil(const std::function<bool()>& done, int limitMs = 5000) {
  auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(limitMs);
  while (std::chrono::steady_clock::now() < end) {
    net::pumpNetEvents();
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return done();
}

void clearIncoming() {
  // The list owns its ENet packets, so each is destroyed before the entries are dropped.
  for (net::IncomingPacket& p : net::netClient().incomingPackets) enet_packet_destroy(p.packet);
  net::netClient().incomingPackets.clear();
}

struct ClientFixture : ::testing::Test {
  net::LoginReply reply;
  // netClient() is one object for the whole process, so what an earlier test left in these fields
  // is reset here. The hooks are set again as well, because one test replaces them.
  void SetUp() override {
    useHooks();
    net::NetClient& c = net::netClient();
    c.loginRefused = 0;
    c.statusText.clear();
    c.sessionToken = "good-session";
  }
  // Starts the server and sends the client logic to it.
  void connectTo(TestServer& server) {
    // The environment must name the server's port before the client starts. connectToServer only
    // begins the login; the caller has to pump until loggedIn or loginRefused changes.
    server.start();
    pointAt(server.port());
    net::startNetClient(reply);
    net::connectToServer();
  }
  void TearDown() override {
    // The client stops first, so nothing is added while the leftover packets are destroyed. A
    // TestServer local to the test body is already gone by now.
    net::stopNetClient();
    clearIncoming();
    for (const char* v : {"QUARVEL_SERVER", "QUARVEL_PORT", "QUARVEL_SERVER_PUBKEY"}) unsetenv(v);
  }
};

TEST(ClientSettings, ServerKeyFromTheEnvironment) {
  // Other tests in this program start threads; the threadsafe style executes the test program
  // afresh for each death test instead of relying on a bare fork.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const std::string good = nettest::serverPublicKeyHex();
  const char* bad[] = {"", "", "", ""};
  // These strings must outlive the loop, as bad holds only pointers into them. Among them are a
  // key one digit short, one a digit too long and one with a g, which is no hex digit.
  std::string b63 = good.substr(0, 63), b65 = good + "a", nonHex = good, zeros(64, '0');
  nonHex[10] = 'g';
  bad[0] = b63.c_str();
  bad[1] = b65.c_str();
  bad[2] = nonHex.c_str();
  bad[3] = zeros.c_str();
  for (const char* value : bad) {
    // The variable is set inside the tested statement, which runs in a child process, so this
    // process's environment stays as it was.
    EXPECT_EXIT(
        {
          setenv("QUARVEL_SERVER_PUBKEY", value, 1);
          net::setupTransportKey();
        },
        ::testing::ExitedWithCode(1), "QUARVEL_SERVER_PUBKEY is not 64 hex characters\\.")
        << value;
  }
  uint8_t key[32];
  // Upper-case digits must decode to the same 32 bytes.
  std::string upper = good;
  for (char& ch : upper) ch = char(std::toupper(ch));
  EXPECT_TRUE(net::decodeServerKey(upper, key));
  EXPECT_EQ(0, std::memcmp(key, nettest::serverPublicKey(), 32));
}

TEST(ClientSettings, PortFromTheEnvironment) {
  struct Case {
    const char* value;
    uint16_t port;
  };
  // Numbers beyond 16 bits wrap around: 65536 gives 0, and 70000 gives 70000 - 65536 = 4464. A
  // null value stands for an unset variable, which gives 7777.
  for (const Case& c : {Case{nullptr, 7777}, Case{"", 7777}, Case{"0", 0}, Case{"65535", 65535},
                        Case{"65536", 0}, Case{"70000", 4464}, Case{"8080", 8080}}) {
    if (c.value)
      setenv("QUARVEL_PORT", c.value, 1);
    else
      unsetenv("QUARVEL_PORT");
    EXPECT_EQ(net::serverPortSetting(), c.port) << (c.value ? c.value : "unset");
  }
  unsetenv("QUARVEL_PORT");
  unsetenv("QUARVEL_SERVER");
  EXPECT_EQ(net::serverNameSetting(), net::kDefaultServerName);
}

TEST_F(ClientFixture, EmptyKeySettingAsksTheAccountService) {
  setenv("QUARVEL_SERVER_PUBKEY", "", 1);
  net::startNetClient(reply);
  EXPECT_EQ(net::hostTransportMode(net::netClient().host), net::kTransportNone);  // the service had none
  // Without a key the connect is refused with the account text, and nothing is sent.
  net::connectToServer();
  EXPECT_EQ(net::netClient().loginRefused.load(), 1);
  EXPECT_EQ(net::netClient().statusText, "Could not reach the auth server.");
  EXPECT_EQ(net::netClient().peer, nullptr);

  // Now the service has a key. A second setupTransportKey must apply it to the host that already
  // exists, taking it from no encryption to client mode without a restart.
  net::NetClientHooks hooks;
  hooks.fetchServerKey = [] { return nettest::serverPublicKeyHex(); };
  net::setNetClientHooks(hooks);
  EXPECT_TRUE(net::setupTransportKey());
  EXPECT_EQ(net::hostTransportMode(net::netClient().host), net::kTransportClient);
}

TEST_F(ClientFixture, ConnectsLogsInAndCarriesPackets) {
  TestServer server;
  connectTo(server);
  net::NetClient& c = net::netClient();
  ASSERT_TRUE(pumpUntil([&] { return c.loggedIn.load() == 1; }));
  EXPECT_EQ(server.packets().at(0), "login:ticket-123");

  world::ByteWriter w;
  w.writeBytes("move", 4);
  ASSERT_NE(net::sendPacket(w), nullptr);
  server.sendToLast("chunk");
  ASSERT_TRUE(pumpUntil([&] { return server.packets().size() == 2 && !c.incomingPackets.empty(); }));
  EXPECT_EQ(server.packets()[1], "move");
  ENetPacket* in = c.incomingPackets.front().packet;
  EXPECT_EQ(std::string(reinterpret_cast<char*>(in->data), in->dataLength), "chunk");
  // The first packet after the login is at the front with serial 0: the login reply was used up by
  // the handshake and never queued here.
  EXPECT_EQ(c.incomingPackets.front().serial, 0u);

  // The polite disconnect at shutdown reaches the server and is reported back.
  net::disconnectFromServer();
  ASSERT_TRUE(pumpUntil([&] { return c.disconnected.load() == 1; }));
  EXPECT_TRUE(pumpUntil([&] { return server.disconnects() == 1; }));
}

TEST_F(ClientFixture, AServerSilentPastTheLinkLimitIsATimeout) {
  // With 1.5 s of allowed silence the link must end long before ENet would give up; the 8 s bound
  // below tells the two apart.
  net::setLinkSilenceLimitMsForTests(1500);
  TestServer server;
  connectTo(server);
  net::NetClient& c = net::netClient();
  ASSERT_TRUE(pumpUntil([&] { return c.loggedIn.load() == 1; }));
  // The server stops answering anything; ENet's own timeout is 30 s away.
  server.stop();
  const auto start = std::chrono::steady_clock::now();
  testing::internal::CaptureStderr();
  const bool ended = pumpUntil([&] { return c.disconnected.load() == 1; }, 10000);
  const std::string said = testing::internal::GetCapturedStderr();
  // Put back before the assertion, which may leave the test at once.
  net::setLinkSilenceLimitMsForTests(0);
  ASSERT_TRUE(ended);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(8));
  EXPECT_NE(said.find("Disconnected from server due to timeout."), std::string::npos) << said;
}

TEST_F(ClientFixture, RefusedLoginShowsTheServersMessage) {
  TestServer server(false);
  connectTo(server);
  net::NetClient& c = net::netClient();
  testing::internal::CaptureStderr();
  ASSERT_TRUE(pumpUntil([&] { return c.loginRefused.load() == 1; }));
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("The server is full.\n"), std::string::npos);
  // The server's own words end up in statusText, while reply is left with the general text
  // although the hook had written the server's message into it.
  EXPECT_EQ(c.statusText, "The server is full.");
  EXPECT_EQ(reply.message, "Authentication refused");
  EXPECT_EQ(reply.ok, 0);
  EXPECT_EQ(c.loggedIn.load(), 0);
  ASSERT_TRUE(pumpUntil([&] { return c.disconnected.load() == 1; }));
  EXPECT_TRUE(pumpUntil([&] { return server.disconnects() == 1; }));
  // The "late" packet sent behind the refusal must not turn up here.
  EXPECT_TRUE(c.incomingPackets.empty());
}

TEST_F(ClientFixture, RefusedTicketShowsTheAccountMessage) {
  TestServer server;
  server.start();
  pointAt(server.port());
  net::startNetClient(reply);
  // The token is read when connecting, so changing it after the start is enough. The refusal is
  // known when connectToServer returns: nothing has to be pumped, and no peer is created.
  net::netClient().sessionToken = "stale-session";
  net::connectToServer();
  EXPECT_EQ(net::netClient().loginRefused.load(), 1);
  EXPECT_EQ(net::netClient().statusText, "Your session has expired.");
  EXPECT_EQ(net::netClient().peer, nullptr);
}

TEST_F(ClientFixture, ReconnectDropsQueuedPacketsAndEvents) {
  TestServer server;
  connectTo(server);
  net::NetClient& c = net::netClient();
  ASSERT_TRUE(pumpUntil([&] { return c.loggedIn.load() == 1; }));

  // Hold the network thread still so that the packets are certainly still queued.
  c.running = 0;
  // The join also makes it legal to assign a new thread to c.thread below; assigning over a
  // joinable std::thread terminates the process.
  c.thread.join();
  world::ByteWriter stale;
  stale.writeBytes("stale", 5);
  net::sendPacket(stale);
  net::sendPacket(stale);
  // Stands for an event that was received but not yet pumped. Once enqueued, its packet is no
  // longer this test's to destroy.
  net::NetEvent pending;
  pending.event.type = ENET_EVENT_TYPE_RECEIVE;
  pending.event.packet = enet_packet_create("old", 3, ENET_PACKET_FLAG_RELIABLE);
  c.eventRing.enqueue(pending);
  const uint16_t port = nettest::boundPort(c.host);

  net::reconnectToServer();
  EXPECT_EQ(c.loggedIn.load(), 0);
  EXPECT_EQ(reply.message, "Authentication refused");
  // Set before the new thread starts, so that it does not find the stop request still in place.
  c.running = 1;
  c.thread = std::thread([] { net::netThread(); });
  // The same client socket connects again and logs in.
  ASSERT_TRUE(pumpUntil([&] { return c.loggedIn.load() == 1; }));
  // An unchanged port shows that the reconnect kept the host and its socket instead of creating
  // new ones.
  EXPECT_EQ(nettest::boundPort(c.host), port);
  EXPECT_EQ(server.connects(), 2);
  world::ByteWriter fresh;
  fresh.writeBytes("fresh", 5);
  net::sendPacket(fresh);
  // The three are the first login, the second login and "fresh". A "stale" packet that survived
  // the reconnect would take one of the later places.
  ASSERT_TRUE(pumpUntil([&] { return server.packets().size() == 3; }));
  const std::vector<std::string> seen = server.packets();
  EXPECT_EQ(seen[1], "login:ticket-123");
  EXPECT_EQ(seen[2], "fresh");
  EXPECT_TRUE(c.incomingPackets.empty());
}

TEST_F(ClientFixture, UnresolvableServerNameIsReportedNotConnected) {
  TestServer server;
  pointAt(server.port());
  setenv("QUARVEL_SERVER", "no such host", 1);
  net::startNetClient(reply);
  net::NetClient& c = net::netClient();
  // This address is that of a live server, so a connect that fell back on it would arrive there
  // and be counted. Only the name is unusable.
  ENetAddress stale = nettest::loopback(server.port());
  c.serverAddress = stale;  // what an earlier attempt left behind
  testsupport::LogCapture log;
  net::connectToServer();
  EXPECT_EQ(c.peer, nullptr);
  EXPECT_EQ(c.loginRefused.load(), 1);
  EXPECT_EQ(c.statusText, "Could not find the game server.");
  ASSERT_EQ(log.lines().size(), 1u);
  EXPECT_TRUE(log.contains("net: could not resolve the server name \"no such host\""));
  // The server has no thread in this test; this gives a wrongly sent connect 50 ms to arrive
  // before the count is read.
  server.serviceOnce(50);
  EXPECT_EQ(server.connects(), 0);
}

// A fatal signal in a client process: the server learns of the departure at once
// instead of after the 30 s timeout.
TEST(ClientCrash, FatalSignalDisconnectsPolitely) {
  TestServer server;
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // Keeps the intended abort from writing a core file.
    rlimit none{0, 0};
    setrlimit(RLIMIT_CORE, &none);
    useHooks();
    pointAt(server.port());
    static net::LoginReply reply;
    net::netClient().sessionToken = "good-session";
    net::startNetClient(reply);
    net::connectToServer();
    // _exit ends the child without running the test program's cleanup a second time. Status 3 then
    // fails the WIFSIGNALED check in the parent.
    if (!pumpUntil([] { return net::netClient().loggedIn.load() == 1; })) _exit(3);
    std::abort();
  }
  // The parent services the host itself, so this test has no server thread at the time of the
  // fork. The clock starts right after it, so the 3 s below must cover the child's connect, login
  // and abort.
  auto start = std::chrono::steady_clock::now();
  while (server.disconnects() == 0 && std::chrono::steady_clock::now() - start < std::chrono::seconds(10))
    server.serviceOnce(5);
  EXPECT_EQ(server.connects(), 1);
  EXPECT_EQ(server.disconnects(), 1);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(3));  // ENet alone: 5 s or more
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  // After the disconnect the child must still die of the signal itself rather than end with a
  // normal exit.
  EXPECT_TRUE(WIFSIGNALED(status)) << status;
  if (WIFSIGNALED(status)) {
    EXPECT_EQ(WTERMSIG(status), SIGABRT);
  }
}

}  // namespace
