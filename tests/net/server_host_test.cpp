// The server host end to end over loopback: the real client connection and raw
// encrypting ENet clients against the host, admitting through the verify workers and
// the real local account service (or a scripted stand-in that never answers).

#include "net/server_host.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "net/enet_boundary.h"
#include "net/key_file.h"
#include "net/login_handshake.h"
#include "net/moderation.h"
#include "net/server_config.h"
#include "net/server_messages.h"
#include "net/verify_workers.h"
#include "tests/support/account_test_service.h"
#include "tests/net/loopback_hosts.h"
#include "tests/support/temp_dir.h"

namespace {

using accounttest::ScriptedResponder;
using accounttest::ServiceProcess;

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

std::string fileText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// A raw client: an encrypting ENet host with one peer, serviced by the test's loop.
struct RawClient {
  ENetHost* host = nullptr;
  ENetPeer* peer = nullptr;
  bool connected = false, disconnected = false;
  std::vector<std::string> packets;
  net::LoginReply reply;
  bool replied = false;

  RawClient(const uint8_t* serverKey, uint16_t port) {
    host = enet_host_create(nullptr, 1, 3, 0, 0);
    net::enet_host_enable_client_encryption(host, serverKey);
    peer = net::hostConnect(host, nettest::loopback(port), 3, 0);
  }
  ~RawClient() { net::hostDestroy(host); }
  void service() {
    ENetEvent e;
    while (net::hostService(host, &e, 0) > 0) {
      if (e.type == ENET_EVENT_TYPE_CONNECT) connected = true;
      if (e.type == ENET_EVENT_TYPE_DISCONNECT) disconnected = true;
      if (e.type == ENET_EVENT_TYPE_RECEIVE) {
        if (!replied) {
          replied = true;
          net::readLoginReply(e.packet, reply);
        } else {
          packets.emplace_back(reinterpret_cast<char*>(e.packet->data), e.packet->dataLength);
        }
        enet_packet_destroy(e.packet);
      }
    }
  }
  void send(const std::vector<uint8_t>& bytes, uint8_t channel = 0) {
    enet_peer_send(peer, channel, enet_packet_create(bytes.data(), bytes.size(), ENET_PACKET_FLAG_RELIABLE));
  }
  void sendLogin(const std::string& credential) {
    world::ByteWriter w;
    net::writeLoginRequest(w, net::kLoginRequestVersion, credential);
    send(w.bytes());
  }
};

class HostTest : public ::testing::Test {
 protected:
  // A statistics pass now, as if a second had gone by.
  static void linkStatsNow() {
    net::linkStats();
    net::serverHost().lastStatsNs -= 2000000000;
    net::linkStats();
  }
  // accountsBase: empty for the real local service.
  void startAll(const std::string& accountsBase = "", size_t peers = net::kServerPeers) {
    if (accountsBase.empty()) {
      service_ = std::make_unique<ServiceProcess>(dir_.path());
      ASSERT_NE(service_->port(), 0) << service_->output();
      env_.set("QUARVEL_AUTH", service_->base());
    } else {
      env_.set("QUARVEL_AUTH", accountsBase);
    }
    net::resetServerConfigPoller();
    net::pollServerConfig(true);
    ASSERT_TRUE(net::loadModeration());
    startHost(peers);
  }
  void startHost(size_t peers = net::kServerPeers) {
    ASSERT_TRUE(net::createServerHost({htonl(INADDR_LOOPBACK), 0, peers}));
    port_ = net::serverHostPort();
    ASSERT_TRUE(net::decodeServerKey(net::serverHost().publicKeyHex, serverKey_));
  }
  void TearDown() override {
    clients_.clear();
    stall_.reset();
    dropInbound();
    net::shutdownServerHost();
    net::moderation() = net::ModerationLists{};
  }
  void dropInbound() {
    for (net::IncomingPacket& p : net::serverHost().inboundPackets) enet_packet_destroy(p.packet);
    net::serverHost().inboundPackets.clear();
  }

  RawClient& client() {
    clients_.push_back(std::make_unique<RawClient>(serverKey_, port_));
    return *clients_.back();
  }
  void step() {
    net::hostLoopStep(loop_);
    for (auto& c : clients_) c->service();
    inboundSeen_ += net::serverHost().inboundPackets.size();
    dropInbound();
  }
  bool pumpUntil(const std::function<bool()>& done, int limitMs = 5000) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(limitMs);
    while (std::chrono::steady_clock::now() < end) {
      step();
      if (done()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return done();
  }
  std::string ticketFor(const std::string& name) {
    const net::AuthResult session = net::accountLogin(name, "a good password");
    EXPECT_TRUE(session.ok) << session.message;
    const net::AuthResult ticket = net::requestGameTicket(session.value);
    EXPECT_TRUE(ticket.ok) << ticket.message;
    return ticket.value;
  }
  // A raw client logged in (or refused) with a fresh ticket of that account.
  RawClient& login(const std::string& name) {
    const std::string ticket = ticketFor(name);
    RawClient& c = client();
    EXPECT_TRUE(pumpUntil([&] { return c.connected; }));
    c.sendLogin(ticket);
    EXPECT_TRUE(pumpUntil([&] { return c.replied; }));
    return c;
  }

  testsupport::TempWorkDir dir_;
  Env env_;
  std::unique_ptr<ServiceProcess> service_;
  std::unique_ptr<ScriptedResponder> stall_;
  std::vector<std::unique_ptr<RawClient>> clients_;
  net::HostLoop loop_;
  uint16_t port_ = 0;
  uint8_t serverKey_[32] = {};
  size_t inboundSeen_ = 0;
};

TEST_F(HostTest, RealClientIsAdmittedWithItsStaffFlag) {
  startAll();
  std::ofstream("staff.txt") << "admin Alice\n";
  // The account service hands the client the key the host published.
  EXPECT_EQ(fileText("server.pub"), net::serverHost().publicKeyHex + "\n");
  struct stat st{};
  ASSERT_EQ(stat("server.pub", &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0644u);

  net::setNetClientHooks({});
  env_.set("QUARVEL_SERVER", "127.0.0.1");
  env_.set("QUARVEL_PORT", std::to_string(port_));
  env_.set("QUARVEL_SERVER_PUBKEY", "");
  loop_.nextEntityId = 41;
  net::LoginReply reply;
  net::startNetClient(reply);
  net::NetClient& nc = net::netClient();
  nc.loginRefused = 0;
  nc.loggedIn = 0;
  nc.sessionToken = net::accountLogin("alice", "a good password").value;
  testing::internal::CaptureStdout();
  net::connectToServer();
  const bool in = pumpUntil([&] {
    net::pumpNetEvents();
    return nc.loggedIn.load() || nc.loginRefused.load();
  });
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_TRUE(in);
  EXPECT_EQ(nc.loggedIn.load(), 1) << nc.statusText;
  EXPECT_EQ(reply.entityId, 42u);  // the caller's counter plus one
  EXPECT_EQ(reply.name, "alice");
  EXPECT_EQ(reply.message, "Success");
  EXPECT_NE(out.find("peer ver: 0.1.4"), std::string::npos) << out;
  EXPECT_NE(out.find(", entity 42, ADMIN)"), std::string::npos) << out;
  EXPECT_NE(out.find("auth ok: alice (account "), std::string::npos) << out;

  const net::ServerConnection& c = net::serverHost().connections.begin()->second;
  EXPECT_EQ(c.state, net::kConnectionPlaying);
  EXPECT_EQ(c.administrator, 1);
  EXPECT_EQ(c.moderator, 1);
  EXPECT_EQ(net::serverHost().nameAddressHashes.count("alice"), 1u);

  // Game messages flow both ways after the reply.
  world::ByteWriter w;
  w.writeU16(1);
  net::sendPacket(w);
  EXPECT_TRUE(pumpUntil([&] { return inboundSeen_ > 0; }));

  net::disconnectFromServer();
  EXPECT_TRUE(pumpUntil([&] { return !net::serverHost().departedPlayers.empty(); }));
  ASSERT_EQ(net::serverHost().departedPlayers.size(), 1u);
  EXPECT_EQ(net::serverHost().departedPlayers[0].entityId, 42u);
  EXPECT_EQ(net::serverHost().departedPlayers[0].name, "alice");
  net::stopNetClient();
}

TEST_F(HostTest, SecondLoginDisplacesTheFirstAndItsRecordKeepsTheName) {
  startAll();
  RawClient& first = login("bob");
  ASSERT_EQ(first.reply.ok, 1);
  RawClient& second = login("bob");
  ASSERT_EQ(second.reply.ok, 1);
  EXPECT_NE(second.reply.entityId, first.reply.entityId);
  EXPECT_TRUE(pumpUntil([&] { return first.disconnected; }));

  net::Bytes chat, notice;
  net::writeChatLine(0, "", "You were kicked: Logged in from another location", chat);
  net::writeKickNotice("Logged in from another location", notice);
  ASSERT_EQ(first.packets.size(), 2u);
  EXPECT_EQ(first.packets[0], std::string(chat.begin(), chat.end()));  // chat line first
  EXPECT_EQ(first.packets[1], std::string(notice.begin(), notice.end()));

  auto& departed = net::serverHost().departedPlayers;
  ASSERT_EQ(departed.size(), 1u);  // at the displacement, none at its disconnect
  EXPECT_EQ(departed[0].entityId, first.reply.entityId);
  EXPECT_EQ(departed[0].name, "bob");
  EXPECT_FALSE(second.disconnected);
}

TEST_F(HostTest, BansByNameAccountAndAddressButNeverForStaff) {
  startAll();
  uint8_t loop[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff, 127, 0, 0, 1};
  // The account ids are made by signing in once before the bans name them.
  net::accountLogin("carol", "a good password");
  net::accountLogin("dave", "a good password");
  struct Case {
    const char* who;
    std::function<void()> ban;
    bool admitted;
  };
  const Case cases[] = {
      {"carol", [] { net::addModerationEntry(net::moderation().bans, net::kBansFile, false, {"CAROL", 0, 0, ""}); },
       false},
      {"erin",
       [&] {
         net::addModerationEntry(net::moderation().ipBans, net::kIpBansFile, true, {"erin", 0, 0, net::ipHash(loop)});
       },
       false},
      {"frank",
       [] {
         std::ofstream("staff.txt") << "mod frank\n";
         net::moderation().ipBans.clear();
         net::addModerationEntry(net::moderation().bans, net::kBansFile, false, {"frank", 0, 0, ""});
       },
       true},
      {"gina", [] { net::addModerationEntry(net::moderation().bans, net::kBansFile, false, {"gina", 0, 1, ""}); },
       true},  // expired long ago
  };
  for (const Case& c : cases) {
    c.ban();
    testing::internal::CaptureStdout();
    RawClient& r = login(c.who);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(r.reply.ok != 0, c.admitted) << c.who << out;
    if (!c.admitted) {
      EXPECT_EQ(r.reply.message, "") << c.who;
      EXPECT_NE(out.find(std::string("auth refused: ") + c.who + " is banned"), std::string::npos) << out;
      EXPECT_TRUE(pumpUntil([&] { return r.disconnected; })) << c.who;
    }
  }
}

TEST_F(HostTest, BanByAccountIdAlone) {
  startAll();
  RawClient& first = login("henry");
  ASSERT_EQ(first.reply.ok, 1);
  uint64_t account = 0;
  for (auto& [id, c] : net::serverHost().connections)
    if (c.name == "henry") account = c.accountId;
  ASSERT_NE(account, 0u);
  net::addModerationEntry(net::moderation().bans, net::kBansFile, false, {"an_old_name", account, 0, ""});
  RawClient& again = login("henry");
  EXPECT_EQ(again.reply.ok, 0);
  EXPECT_FALSE(first.disconnected);  // the refused login displaced nobody
  // The ban is on disk whole.
  EXPECT_NE(fileText(net::kBansFile).find("an_old_name"), std::string::npos);
}

TEST_F(HostTest, CredentialsMissingTooLongOrNeverSent) {
  startAll();
  struct Case {
    std::string credential;
    const char* message;
  };
  const Case cases[] = {
      {"", "No credential supplied"},
      {std::string(4097, 't'), "No credential supplied"},
      {std::string(4096, 't'), "Unknown, used or expired ticket."},  // submitted, refused by the service
  };
  for (const Case& c : cases) {
    RawClient& r = client();
    ASSERT_TRUE(pumpUntil([&] { return r.connected; }));
    r.sendLogin(c.credential);
    r.sendLogin(c.credential);  // a second packet while verifying is not a new request
    ASSERT_TRUE(pumpUntil([&] { return r.replied; }));
    EXPECT_EQ(r.reply.ok, 0);
    EXPECT_EQ(r.reply.message, c.message) << c.credential.size();
    EXPECT_TRUE(pumpUntil([&] { return r.disconnected; }));
  }

  // A login that reached the socket while the server was held up past the deadline is
  // answered as a login, not as one that never came.
  RawClient& late = client();
  ASSERT_TRUE(pumpUntil([&] { return late.connected && net::serverHost().loginDeadlines.size() == 1; }));
  late.sendLogin("");
  enet_host_flush(late.host);
  // In the host once its socket thread has read it.
  const auto readBy = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (net::socketThreadTotals(net::serverHost().host).waiting == 0 && std::chrono::steady_clock::now() < readBy)
    std::this_thread::yield();
  net::advanceHostClockForTests(net::kLoginDeadlineMs);
  ASSERT_TRUE(pumpUntil([&] { return late.replied; }));
  EXPECT_EQ(late.reply.message, "No credential supplied");

  RawClient& silent = client();
  ASSERT_TRUE(pumpUntil([&] { return silent.connected; }));
  testing::internal::CaptureStdout();
  pumpUntil([] { return false; }, 50);
  EXPECT_FALSE(silent.replied);
  net::advanceHostClockForTests(net::kLoginDeadlineMs);
  const bool replied = pumpUntil([&] { return silent.replied; });
  const std::string out = testing::internal::GetCapturedStdout();
  ASSERT_TRUE(replied);
  EXPECT_EQ(silent.reply.message, "Timed out waiting for login");
  EXPECT_NE(out.find("no credential from connect "), std::string::npos) << out;
  EXPECT_TRUE(pumpUntil([&] { return silent.disconnected; }));
  EXPECT_TRUE(net::serverHost().departedPlayers.empty());  // never admitted
}

TEST_F(HostTest, VerdictOfAnEarlierConnectionOnThePeerIsIgnored) {
  startAll();
  RawClient& r = client();
  ASSERT_TRUE(pumpUntil([&] { return r.connected && !net::serverHost().connections.empty(); }));
  auto& [peerId, c] = *net::serverHost().connections.begin();
  std::string ticket = ticketFor("jack");
  ASSERT_TRUE(net::submitAuthJob(peerId, c.serial + 1, ticket));
  ASSERT_TRUE(pumpUntil([] { return net::pendingAuthJobs() == 0; }));
  pumpUntil([] { return false; }, 100);
  EXPECT_FALSE(r.replied);
  EXPECT_EQ(c.state, net::kConnectionAwaitingLogin);
  r.sendLogin(ticketFor("jack"));
  ASSERT_TRUE(pumpUntil([&] { return r.replied; }));
  EXPECT_EQ(r.reply.ok, 1);
}

// The verify workers take the service's address once, when the host starts: a worker
// reading the environment while another thread sets it can crash.
TEST_F(HostTest, VerifyWorkersKeepTheAccountServiceTheyStartedWith) {
  startAll();
  RawClient& r = client();
  ASSERT_TRUE(pumpUntil([&] { return r.connected; }));
  const std::string ticket = ticketFor("jack");
  env_.set("QUARVEL_AUTH", "http://127.0.0.1:1");
  r.sendLogin(ticket);
  ASSERT_TRUE(pumpUntil([&] { return r.replied; }));
  EXPECT_EQ(r.reply.ok, 1) << r.reply.message;
}

TEST_F(HostTest, SeventeenthPendingTicketIsBusyAndAStalledServiceTimesOut) {
  stall_ = std::make_unique<ScriptedResponder>("");
  startAll(stall_->base());
  // Fifteen tickets of peers long gone keep the workers waiting on the stalled service.
  for (int i = 0; i < net::kMaxPendingAuthJobs - 1; ++i) {
    std::string credential = "old";
    ASSERT_TRUE(net::submitAuthJob(1000 + uint64_t(i), 0, credential));
  }
  RawClient& sixteenth = client();
  RawClient& seventeenth = client();
  ASSERT_TRUE(pumpUntil([&] { return sixteenth.connected && seventeenth.connected; }));
  sixteenth.sendLogin("ticket");
  ASSERT_TRUE(pumpUntil([] { return net::pendingAuthJobs() == net::kMaxPendingAuthJobs; }));
  seventeenth.sendLogin("ticket");
  ASSERT_TRUE(pumpUntil([&] { return seventeenth.replied; }));
  EXPECT_EQ(seventeenth.reply.message, "Server busy, try again");
  EXPECT_FALSE(sixteenth.replied);
  std::string kept = "kept";
  EXPECT_FALSE(net::submitAuthJob(1, 0, kept));
  EXPECT_EQ(kept, "kept");  // a refused job leaves the credential with its caller

  testing::internal::CaptureStdout();
  net::advanceHostClockForTests(net::kVerifyDeadlineMs);
  const bool replied = pumpUntil([&] { return sixteenth.replied; });
  const std::string out = testing::internal::GetCapturedStdout();
  ASSERT_TRUE(replied);
  EXPECT_EQ(sixteenth.reply.message, "Auth server timed out");
  EXPECT_NE(out.find("auth timed out for connect "), std::string::npos) << out;
}

// An account name is taken as it stands or not at all: were the name rule to turn
// "../x" into "x", two accounts would share x's player file and staff role.
TEST_F(HostTest, AccountNameThatTheNameRuleWouldChangeIsRefused) {
  struct Case {
    const char* name;
    bool admitted;
  };
  const Case cases[] = {
      {"x", true},
      {"Steve_2-b", true},
      {"../x", false},
      {"x y", false},
      {"st\xc3\xa9ve", false},  // bytes the rule drops
      {"abcdefghijklmnopqrstuvwxyz12345", false},  // 31 bytes: the rule would cut it
  };
  for (const Case& k : cases) {
    stall_ = std::make_unique<ScriptedResponder>(
        ScriptedResponder::answer(200, std::string("{\"id\": 7, \"username\": \"") + k.name + "\"}"));
    startAll(stall_->base());
    std::ofstream("staff.txt") << "admin x\n";
    RawClient& c = client();
    ASSERT_TRUE(pumpUntil([&] { return c.connected; }));
    c.sendLogin("ticket");
    ASSERT_TRUE(pumpUntil([&] { return c.replied; })) << k.name;
    EXPECT_EQ(c.reply.ok, k.admitted ? 1 : 0) << k.name;
    if (!k.admitted) {
      EXPECT_EQ(c.reply.message, "Invalid username") << k.name;
      EXPECT_EQ(net::serverHost().nameAddressHashes.count("x"), 0u) << k.name;
    }
    clients_.clear();
    stall_.reset();
    dropInbound();
    net::shutdownServerHost();
  }
}

TEST_F(HostTest, FifthConnectionFromOneAddressIsRefused) {
  startAll();
  std::vector<RawClient*> five;
  for (int i = 0; i < 5; ++i) five.push_back(&client());
  auto connected = [&] {
    int n = 0;
    for (RawClient* c : five) n += c->connected;
    return n;
  };
  // Four get in (a resent hello may wait for its address's next hello token on a loaded
  // machine), then the fifth has had its chance.
  ASSERT_TRUE(pumpUntil([&] { return connected() >= 4; }, 20000));
  pumpUntil([&] { return connected() == 5; }, 1500);
  EXPECT_EQ(connected(), 4);
  EXPECT_EQ(net::serverHost().connections.size(), 4u);
}

// The room kept free for newcomers never costs a small table its last places.
TEST_F(HostTest, ASmallTableFillsWithPlayersAndThenTakesNoMore) {
  startAll("", 4);
  ASSERT_EQ(net::serverHost().host->peerCount, 4u);
  for (const char* name : {"amy", "ben", "cal", "dot"}) {
    RawClient& c = login(name);
    EXPECT_EQ(c.reply.ok, 1) << name << ": " << c.reply.message;
  }
  RawClient& fifth = client();
  pumpUntil([&] { return fifth.connected; }, 1500);
  EXPECT_FALSE(fifth.connected);
  for (auto& c : clients_) EXPECT_FALSE(c->disconnected);
  size_t playing = 0;
  for (auto& [id, c] : net::serverHost().connections) playing += c.state == net::kConnectionPlaying;
  EXPECT_EQ(playing, 4u);
}

TEST_F(HostTest, FloodIsLoggedOnceThenKickedWhileAWellBehavedClientKeepsItsRoundTrip) {
  startAll();
  RawClient& calm = login("quiet");
  RawClient& flood = login("noisy");
  ASSERT_EQ(calm.reply.ok, 1);
  ASSERT_EQ(flood.reply.ok, 1);
  const std::vector<uint8_t> small = {1, 0};
  testing::internal::CaptureStdout();
  for (int i = 0; i < 12000; ++i) flood.send(small);
  size_t calmSent = 0;
  auto lastCalm = std::chrono::steady_clock::now();
  const bool kicked = pumpUntil([&] {
    if (std::chrono::steady_clock::now() - lastCalm >= std::chrono::milliseconds(20)) {
      calm.send(small);
      ++calmSent;
      lastCalm = std::chrono::steady_clock::now();
    }
    return flood.disconnected;
  }, 15000);
  const std::string out = testing::internal::GetCapturedStdout();
  ASSERT_TRUE(kicked) << out;
  size_t lines = 0;
  for (size_t at = out.find("packet flood: noisy rate limited"); at != std::string::npos;
       at = out.find("packet flood: noisy rate limited", at + 1))
    ++lines;
  // Once per refused burst: the packets arrive in a few bursts, each re-armed by the
  // packet that the regrown credit accepts.
  EXPECT_GE(lines, 1u) << out;
  EXPECT_LE(lines, 50u) << out;
  EXPECT_NE(out.find("kicked noisy: Packet flood"), std::string::npos) << out;
  EXPECT_EQ(out.find("packet flood: quiet"), std::string::npos);

  net::Bytes chat, notice;
  net::writeChatLine(0, "", "You were kicked: Packet flood", chat);
  net::writeKickNotice("Packet flood", notice);
  ASSERT_EQ(flood.packets.size(), 2u);
  EXPECT_EQ(flood.packets[0], std::string(chat.begin(), chat.end()));
  EXPECT_EQ(flood.packets[1], std::string(notice.begin(), notice.end()));

  EXPECT_FALSE(calm.disconnected);
  EXPECT_GT(calmSent, 0u);
  EXPECT_LT(calm.peer->roundTripTime, 500u);  // loose: the machine is shared
  // The well-behaved client's packets all reached the game logic.
  const size_t before = inboundSeen_;
  calm.send(small);
  EXPECT_TRUE(pumpUntil([&] { return inboundSeen_ > before; }));
}

TEST_F(HostTest, ConfigurationIsReadAgainWithinASecondOfAChange) {
  startAll();
  EXPECT_NE(fileText("server.cfg").find("packet_cost_ms"), std::string::npos);  // written when missing
  std::this_thread::sleep_for(std::chrono::milliseconds(1100));  // a later modification time
  std::ofstream("server.cfg") << "packet_cost_ms=7\npacket_credit_max=-1\nchat_credit_max=90\n";
  const auto start = std::chrono::steady_clock::now();
  ASSERT_TRUE(pumpUntil([] { return net::serverConfig().packetCostMs == 7; }, 3000));
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(2100));
  EXPECT_EQ(net::serverConfig().chatCreditMax, 90u);
  EXPECT_EQ(net::serverConfig().packetCreditMax, 2000u);  // the malformed line keeps the default
  net::resetServerConfigPoller();
  net::serverConfig() = net::ServerConfig{};
}

TEST_F(HostTest, ServerKeyIsOwnerOnlyReusedAndAShortOneRefused) {
  startAll();
  struct stat st{};
  ASSERT_EQ(stat("server.key", &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  const std::string first = net::serverHost().publicKeyHex;
  net::shutdownServerHost();
  testing::internal::CaptureStdout();
  startHost();
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(net::serverHost().publicKeyHex, first);
  EXPECT_EQ(out.find("generated new server.key"), std::string::npos);
  EXPECT_NE(out.find("transport public key: " + first), std::string::npos);
  net::shutdownServerHost();

  testsupport::putFileBytes("server.key", std::vector<uint8_t>(31, 7));
  testing::internal::CaptureStderr();
  EXPECT_FALSE(net::createServerHost({htonl(INADDR_LOOPBACK), 0}));
  EXPECT_NE(testing::internal::GetCapturedStderr().find(
                "server.key is not a 32-byte X25519 secret; refusing to start"),
            std::string::npos);
  EXPECT_EQ(net::serverHost().host, nullptr);
}

TEST_F(HostTest, SendsAreAccountedPerClassAndLinkStatisticsCorrectDrift) {
  startAll();
  RawClient& player = login("ivy");
  ASSERT_EQ(player.reply.ok, 1);
  net::ServerConnection* c = nullptr;
  for (auto& [id, conn] : net::serverHost().connections)
    if (conn.name == "ivy") c = &conn;
  ASSERT_NE(c, nullptr);
  const uint16_t slot = c->linkSlot;
  ASSERT_LT(slot, net::kLinkSlots);
  EXPECT_EQ(net::findConnectionPeer(c->entityId, slot), c->peer);
  EXPECT_EQ(net::findConnectionPeer(c->entityId, 511), c->peer);  // a wrong hint scans
  net::LinkSlot& s = net::serverLinkTable().slots[slot];

  const std::vector<uint8_t> chunk(5000, 3);
  ASSERT_TRUE(net::sendToSlot(chunk, c->peer, 1, slot));
  EXPECT_EQ(s.inFlight[0].load(), 5000u);
  // Larger than the host takes: refused, and the accounting is undone.
  const std::vector<uint8_t> huge(net::kServerMaxPacketBytes + 1, 1);
  EXPECT_FALSE(net::sendToSlot(huge, c->peer, 2, slot));
  EXPECT_EQ(s.inFlight[2].load(), 0u);
  ASSERT_TRUE(pumpUntil([&] { return s.inFlight[0].load() == 0; }));
  EXPECT_EQ(s.delivered[0].load(), 5000u);

  struct Case {
    uint64_t drift;
    bool logged;
  };
  linkStatsNow();
  for (const Case& k : {Case{9000, true}, Case{8000, false}}) {
    net::addLinkInFlight(net::serverLinkTable(), slot, s.generation.load(), 1, k.drift);
    testing::internal::CaptureStdout();
    linkStatsNow();
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(s.inFlight[1].load(), 0u) << k.drift;
    EXPECT_EQ(out.find("link drift: slot " + std::to_string(slot) + " class 1 tracked " + std::to_string(k.drift) +
                       " truth 0") != std::string::npos,
              k.logged)
        << out;
  }
  // Twice within a second does the work once.
  net::addLinkInFlight(net::serverLinkTable(), slot, s.generation.load(), 1, 100);
  net::linkStats();
  EXPECT_EQ(s.inFlight[1].load(), 100u);
}

// ENet's unsent commands of a peer whose window is full.
size_t enetUnsentCommands(ENetPeer* peer) {
  size_t n = 0;
  for (ENetListIterator i = enet_list_begin(&peer->outgoingCommands); i != enet_list_end(&peer->outgoingCommands);
       i = enet_list_next(i))
    ++n;
  return n;
}

// The packets ENet has of a peer, sent or not.
size_t enetPackets(ENetPeer* peer) {
  std::vector<const ENetPacket*> seen;
  for (ENetList* list : {&peer->sentReliableCommands, &peer->outgoingCommands})
    for (ENetListIterator i = enet_list_begin(list); i != enet_list_end(list); i = enet_list_next(i)) {
      const ENetPacket* p = reinterpret_cast<const ENetOutgoingCommand*>(i)->packet;
      if (p && std::find(seen.begin(), seen.end(), p) == seen.end()) seen.push_back(p);
    }
  return seen.size();
}

net::ServerConnection* connectionNamed(const std::string& name) {
  for (auto& [id, conn] : net::serverHost().connections)
    if (conn.name == name) return &conn;
  return nullptr;
}

// A client that stops reading: the backlog past its window waits in the host, not in
// ENet's list, and reaches the client whole and in order once it reads again; a kick
// notice sent behind a backlog still arrives after all of it.
TEST_F(HostTest, BacklogPastTheWindowIsHeldThenDeliveredInOrder) {
  startAll();
  RawClient& slow = login("slow");
  RawClient& kicked = login("kicked");
  ASSERT_EQ(slow.reply.ok, 1);
  ASSERT_EQ(kicked.reply.ok, 1);
  net::ServerConnection* c = connectionNamed("slow");
  net::ServerConnection* k = connectionNamed("kicked");
  ASSERT_TRUE(c && k);
  const uint16_t slot = c->linkSlot;
  net::LinkSlot& s = net::serverLinkTable().slots[slot];

  constexpr int kPackets = 3000;
  auto message = [](int i, size_t size) {
    std::vector<uint8_t> m(size, uint8_t(i * 7));
    m[0] = uint8_t(i);
    m[1] = uint8_t(i >> 8);
    return m;
  };
  uint64_t total = 0;
  for (int i = 0; i < kPackets; ++i) {
    const std::vector<uint8_t> m = message(i, i % 100 == 0 ? 4000 : 120);  // a few fragmented ones
    ASSERT_TRUE(net::sendToSlot(m, c->peer, uint8_t(i % 3), slot)) << i;
    ASSERT_TRUE(net::sendToSlot(m, k->peer, 0, k->linkSlot)) << i;
    total += m.size();
  }
  EXPECT_EQ(s.inFlight[0].load() + s.inFlight[1].load() + s.inFlight[2].load(), total);
  // Only the server is serviced: nothing is acknowledged.
  for (int i = 0; i < 20; ++i) net::hostLoopStep(loop_);
  dropInbound();
  EXPECT_GT(net::heldPacketCount(c->peer), size_t(kPackets / 2));
  EXPECT_LT(enetUnsentCommands(c->peer), 200u);
  EXPECT_LE(enetPackets(c->peer), size_t(net::kEnetPacketsMax));
  // The statistics count the held bytes as sent and not yet freed.
  linkStatsNow();
  EXPECT_EQ(s.inFlight[0].load() + s.inFlight[1].load() + s.inFlight[2].load(), total);

  net::kickPeer(*k, "Testing");
  EXPECT_EQ(net::heldPacketCount(k->peer), 0u);  // everything is ENet's before the goodbye

  ASSERT_TRUE(pumpUntil([&] { return slow.packets.size() == size_t(kPackets) && kicked.disconnected; }, 20000))
      << slow.packets.size() << " " << kicked.packets.size();
  // ENet keeps the order within a channel; the host keeps it across channels too.
  for (int i = 0; i < kPackets; ++i) {
    const std::vector<uint8_t> m = message(i, i % 100 == 0 ? 4000 : 120);
    ASSERT_EQ(slow.packets[size_t(i)], std::string(m.begin(), m.end())) << i;
  }
  ASSERT_EQ(kicked.packets.size(), size_t(kPackets) + 2);
  net::Bytes notice;
  net::writeKickNotice("Testing", notice);
  EXPECT_EQ(kicked.packets.back(), std::string(notice.begin(), notice.end()));
  EXPECT_TRUE(pumpUntil([&] { return s.inFlight[0].load() + s.inFlight[1].load() + s.inFlight[2].load() == 0; }));
  EXPECT_EQ(net::heldPacketCount(c->peer), 0u);
}

// A peer that falls silent with a backlog: its held packets go with it, and the next
// connect on its peer gets none of them.
TEST_F(HostTest, HeldPacketsOfAPeerThatFallsSilentGoWithIt) {
  startAll();
  RawClient& gone = login("gone");
  ASSERT_EQ(gone.reply.ok, 1);
  net::ServerConnection* c = connectionNamed("gone");
  ASSERT_NE(c, nullptr);
  ENetPeer* peer = c->peer;
  const std::vector<uint8_t> m(200, 5);
  for (int i = 0; i < 2000; ++i) ASSERT_TRUE(net::sendToSlot(m, peer, 0, c->linkSlot));
  net::hostLoopStep(loop_);
  ASSERT_GT(net::heldPacketCount(peer), 0u);
  clients_.clear();  // gone without a word
  net::setLinkSilenceLimitMsForTests(300);
  const bool ended = pumpUntil([&] { return net::serverHost().connections.empty(); }, 10000);
  net::setLinkSilenceLimitMsForTests(0);
  ASSERT_TRUE(ended);
  net::hostLoopStep(loop_);
  EXPECT_EQ(net::heldPacketCount(peer), 0u);
  EXPECT_TRUE(net::serverHost().holding.empty());

  RawClient& next = login("next");
  ASSERT_EQ(next.reply.ok, 1);
  EXPECT_EQ(connectionNamed("next")->peer, peer);
  pumpUntil([] { return false; }, 300);
  EXPECT_TRUE(next.packets.empty());
}

TEST(LinkWindow, TwoRoundTripsOfTheRateWithinItsBounds) {
  EXPECT_EQ(net::linkWindowFor(50, 1000000), 100000u);
  EXPECT_EQ(net::linkWindowFor(50, 0), net::kLinkWindowMin);
  EXPECT_EQ(net::linkWindowFor(1000, 1000000), net::kLinkWindowMax);
}

}  // namespace
