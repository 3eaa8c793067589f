// The service's settings, its failed-login limiter, the game server's key file, the
// operator commands, and the running service under concurrent requests.

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include <atomic>
#include <fstream>
#include <sstream>
#include <thread>

#include "accounts/account_service.h"
#include "accounts/accounts_command.h"
#include "accounts/gated_server.h"
#include "accounts/login_limiter.h"
#include "accounts/service_settings.h"
#include "tests/support/in_process_account_service.h"
#include "tests/support/temp_dir.h"

namespace accounts {
namespace {

TEST(Settings, FileLinesAndCommandLineValues) {
  ServiceSettings s;
  std::string error;
  // The lines mix what the parser must accept: whole-line and trailing comments, leading spaces, a
  // CR LF ending, a key with no spaces round the equals sign, and a blank line.
  ASSERT_TRUE(applySettingsText(s,
                                "# local play\n"
                                "  bind = 0.0.0.0   # every interface\r\n"
                                "port=9000\n"
                                "\n"
                                "database = /var/lib/quarvel/accounts.db\n"
                                "open_registration = on\n"
                                "password_cost = moderate\n"
                                "session_seconds = 3600\n"
                                "connections_per_address = 200\n"
                                "request_seconds = 10\n",
                                error))
      << error;
  EXPECT_EQ(s.bind, "0.0.0.0");
  EXPECT_EQ(s.port, 9000);
  EXPECT_EQ(s.database, "/var/lib/quarvel/accounts.db");
  EXPECT_EQ(s.openRegistration, true);
  EXPECT_EQ(s.passwordCost, PasswordCost::Moderate);
  EXPECT_EQ(s.sessionSeconds, 3600);
  EXPECT_EQ(s.connectionsPerAddress, 200);
  EXPECT_EQ(s.requestSeconds, 10);
  // Not set in the text above, so this shows that a setting left out keeps its default.
  EXPECT_EQ(s.keepAliveSeconds, 5);
  EXPECT_FALSE(usesTls(s));

  struct Bad {
    const char* text;
    const char* error;
  };
  const Bad bad[] = {
      {"port = 65536", "line 1: port"},   {"port = 80x", "line 1: port"},
      {"\n\nnonsense", "line 3: expected key = value"},
      {"colour = red", "line 1: unknown setting \"colour\""},
      {"open_registration = maybe", "line 1: open_registration"},
      {"ticket_seconds = 0", "line 1: ticket_seconds"},
      {"password_cost = none", "line 1: password_cost"},
      {"connections_per_address = 0", "line 1: connections_per_address"},
      {"request_seconds = 301", "line 1: request_seconds"},
      {"keep_alive_seconds = 0", "line 1: keep_alive_seconds"},
  };
  for (const Bad& b : bad) {
    // Fresh settings for each case, so nothing carries over from the one before.
    ServiceSettings t;
    EXPECT_FALSE(applySettingsText(t, b.text, error)) << b.text;
    // rfind from position 0 is a test for a prefix; the wording after it is free to change.
    EXPECT_EQ(error.rfind(b.error, 0), 0u) << error;
  }
}

TEST(Settings, OpenRegistrationDefaultsOnOnlyOnLoopback) {
  const std::pair<const char*, bool> binds[] = {{"127.0.0.1", true}, {"127.1.2.3", true}, {"localhost", true},
                                                {"::1", true},       {"0.0.0.0", false},  {"192.168.1.5", false},
                                                {"::", false}};
  for (const auto& [bind, open] : binds) {
    ServiceSettings s;
    s.bind = bind;
    EXPECT_EQ(openRegistrationOn(s), open) << bind;
    // The explicit setting is the opposite of each default, so it is seen to win in both
    // directions.
    s.openRegistration = !open;
    EXPECT_EQ(openRegistrationOn(s), !open) << bind;
  }
}

TEST(LoginLimiter, ANameIsLockedOnlyAtTheAddressThatFailed) {
  // Three tries in a window of 300 seconds. takeTry answers 0 when it has taken a try, or else the
  // seconds left to wait.
  LoginLimiter l(3, 300);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(l.takeTry("ann", "10.0.0.1", 1000 + i), 0);
  // The tries were at 1000, 1001 and 1002; the oldest leaves at 1300, so 290 seconds remain at
  // 1010. The refused call is not counted itself, as the answer of 1 at 1299 shows.
  EXPECT_EQ(l.takeTry("ann", "10.0.0.1", 1010), 290);  // until the oldest failure leaves
  EXPECT_EQ(l.takeTry("ann", "10.0.0.1", 1299), 1);
  EXPECT_EQ(l.takeTry("ann", "10.0.0.9", 1010), 0);  // the owner elsewhere is not locked out
  EXPECT_EQ(l.takeTry("bob", "10.0.0.1", 1010), 0);  // nor another name at this address
  // At 1300 one try has become free and this call takes it; the next, in the same second, has to
  // wait for the try made at 1001.
  EXPECT_EQ(l.takeTry("ann", "10.0.0.1", 1300), 0);
  EXPECT_GT(l.takeTry("ann", "10.0.0.1", 1300), 0);

  // A right password gives its try back and clears the name at that address.
  LoginLimiter m(3, 300);
  EXPECT_EQ(m.takeTry("cat", "10.0.0.1", 0), 0);
  EXPECT_EQ(m.takeTry("cat", "10.0.0.1", 1), 0);
  EXPECT_EQ(m.takeTry("cat", "10.0.0.1", 2), 0);
  m.succeeded("cat", "10.0.0.1", 2, 2);
  // All three tries are there again at time 3. Without the clearing, the first of them would be
  // the fourth in the window and be refused.
  for (int i = 0; i < 3; ++i) EXPECT_EQ(m.takeTry("cat", "10.0.0.1", 3), 0) << i;
}

TEST(LoginLimiter, ANameGuessedFromManyAddressesSlowsThoseAddressesOnly) {
  LoginLimiter l(3, 300);
  // Ten addresses fail once each: the name has ten failures, none of the pairs three.
  for (int i = 0; i < 10; ++i) EXPECT_EQ(l.takeTry("dee", "10.1.0." + std::to_string(i), 100), 0);
  // Each of them now waits 2^(10-3) s, held to 60 s, after its last failure...
  EXPECT_EQ(l.takeTry("dee", "10.1.0.4", 130), 30);
  // The last failure was at 100 and the wait is held to 60 seconds rather than 2^7 = 128: 30 are
  // left at 130, none at 160.
  EXPECT_EQ(l.takeTry("dee", "10.1.0.4", 160), 0);
  // ...while an address that never failed on the name goes straight to the password.
  EXPECT_EQ(l.takeTry("dee", "10.9.9.9", 130), 0);
  EXPECT_EQ(l.takeTry("eve", "10.1.0.4", 130), 0);  // other names are not slowed

  // The delay grows with the name's failures: 1 s at the limit, then 2 s, 4 s...
  struct Case {
    int failures;
    int64_t wait;
  };
  // The wait is 2^(failures - 3) once the limit of 3 is reached: 8 failures give 2^5 = 32, and 16
  // would give 8192 but are held to 60. Two failures are below the limit and cost nothing.
  for (const Case c : {Case{2, 0}, Case{3, 1}, Case{4, 2}, Case{5, 4}, Case{8, 32}, Case{16, 60}}) {
    LoginLimiter d(3, 300);
    // Each failure comes from a new address, which has no wait of its own yet, so all are admitted
    // and the name's count alone grows.
    for (int i = 0; i < c.failures; ++i) ASSERT_EQ(d.takeTry("fay", "10.2.0." + std::to_string(i), 50), 0);
    // Asked in the same second as the failures, so the full wait is still ahead.
    EXPECT_EQ(d.takeTry("fay", "10.2.0.0", 50), c.wait) << c.failures;
  }
}

TEST(LoginLimiter, AnAddressTryingManyNamesWaitsExceptForNamesThatSignedInThere) {
  LoginLimiter l(3, 60);
  EXPECT_EQ(l.takeTry("regular", "10.0.0.7", 1), 0);
  // The success gives the try back, so "regular" takes nothing from the address's budget of twelve
  // used up in the next line.
  l.succeeded("regular", "10.0.0.7", 1, 1);
  for (int i = 0; i < 12; ++i) EXPECT_EQ(l.takeTry("name" + std::to_string(i), "10.0.0.7", 5), 0);
  // Twelve tries at 5 fill the address for the window of 60 seconds: they leave at 65, which is 59
  // seconds after 6.
  EXPECT_EQ(l.takeTry("fresh", "10.0.0.7", 6), 59);
  EXPECT_EQ(l.takeTry("fresh", "10.0.0.8", 6), 0);
  EXPECT_EQ(l.takeTry("regular", "10.0.0.7", 6), 0);  // signed in here before: not held back
  EXPECT_EQ(l.takeTry("fresh", "10.0.0.7", 65), 0);
  // Trust lasts a week.
  const int64_t later = 1 + LoginLimiter::kTrustSeconds;
  // Fills the address's budget again with new names; with room left in it, "regular" would be
  // admitted whether trusted or not.
  for (int i = 0; i < 12; ++i) EXPECT_EQ(l.takeTry("n" + std::to_string(i), "10.0.0.7", later), 0);
  EXPECT_GT(l.takeTry("regular", "10.0.0.7", later), 0);
}

TEST(LoginLimiter, ConcurrentTriesTakeTheBudgetOnce) {
  LoginLimiter l(5, 300);
  std::atomic<int> taken{0};
  std::vector<std::thread> threads;
  // Forty calls compete for a budget of five, all at time 10. Checking and counting have to be one
  // step, or two threads could both see the last free try and take it.
  for (int t = 0; t < 8; ++t)
    threads.emplace_back([&] {
      for (int i = 0; i < 5; ++i)
        if (l.takeTry("gus", "10.0.0.1", 10) == 0) ++taken;
    });
  for (auto& th : threads) th.join();
  EXPECT_EQ(taken, 5);
}

TEST(ServerKeyFile, SixtyFourHexDigitsAnsweredInLowerCase) {
  testsupport::TempWorkDir dir;
  const std::string hex = "0123456789abcdefABCDEF0123456789abcdef0123456789abcdef0123456789";
  std::string lower = hex;
  // tolower is undefined for negative values, which a plain char may hold, hence the cast to
  // unsigned char.
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  // White space after the digits is ignored, but 63 digits, 65 digits or a letter outside a to f
  // make the whole key invalid.
  const std::pair<std::string, std::optional<std::string>> cases[] = {
      {hex, lower},
      {hex + "\n", lower},
      {hex + " \r\n", lower},
      {hex.substr(1), std::nullopt},
      {hex + "0", std::nullopt},
      {"g" + hex.substr(1), std::nullopt},
      {std::string(64, '0'), std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& [text, key] : cases) {
    // The stream is a temporary, closed at the end of this statement, so the text is in the file
    // before the next line reads it.
    std::ofstream("server.pub", std::ios::binary | std::ios::trunc) << text;
    EXPECT_EQ(readServerPublicKey("server.pub"), key) << text;
  }
  EXPECT_EQ(readServerPublicKey("missing.pub"), std::nullopt);
}

// The exit codes checked here are 0 for done, 1 for a request the store refuses (a taken or bad
// name, a short password, no such account) and 2 for wrong usage or settings.
TEST(Commands, AddPasswdRemoveAndUsage) {
  testsupport::TempWorkDir dir;
  const std::vector<std::string> opts = {"--database", "a.db", "--password-cost", "minimum"};
  // Appends the database and the cheap hash to each command, and the string takes the place of
  // standard input, where the password is read from.
  auto run = [&](std::vector<std::string> args, const std::string& input) {
    args.insert(args.end(), opts.begin(), opts.end());
    std::istringstream in(input);
    return runAccountsCommand(args, in);
  };
  EXPECT_EQ(run({"add", "Operator"}, "first password\r\n"), 0);  // CR LF from a pasted line
  EXPECT_EQ(run({"add", "OPERATOR"}, "first password\n"), 1);
  EXPECT_EQ(run({"add", "bad name"}, "first password\n"), 1);
  EXPECT_EQ(run({"add", "short"}, "tiny\n"), 1);
  {
    AccountStore s;
    ASSERT_TRUE(s.open("a.db"));
    // The password without its CR works, so the line ending was stripped before hashing.
    EXPECT_EQ(s.checkLogin("operator", "first password").status, LoginStatus::Ok);
  }
  EXPECT_EQ(run({"passwd", "operator"}, "second password\n"), 0);
  EXPECT_EQ(run({"passwd", "nobody"}, "second password\n"), 1);
  {
    AccountStore s;
    ASSERT_TRUE(s.open("a.db"));
    EXPECT_EQ(s.checkLogin("operator", "second password").status, LoginStatus::Ok);
  }
  EXPECT_EQ(run({"remove", "Operator"}, ""), 0);
  EXPECT_EQ(run({"remove", "Operator"}, ""), 1);

  // These runs have to end at the help text, the usage check or the bad settings file, so they are
  // given no password to read.
  std::istringstream none;
  EXPECT_EQ(runAccountsCommand({"--help"}, none), 0);
  EXPECT_EQ(runAccountsCommand({"frobnicate"}, none), 2);
  EXPECT_EQ(runAccountsCommand({"add"}, none), 2);
  EXPECT_EQ(runAccountsCommand({"add", "x", "--colour", "red"}, none), 2);
  EXPECT_EQ(runAccountsCommand({"add", "x", "--port"}, none), 2);
  // A settings file is read, and the command line wins over it.
  std::ofstream("accounts.cfg") << "database = from-file.db\npassword_cost = minimum\n";
  std::istringstream pw("file password\n");
  // No --database is given, so from-file.db can come only from accounts.cfg, which is picked up
  // without being named.
  EXPECT_EQ(runAccountsCommand({"add", "filed"}, pw), 0);
  EXPECT_TRUE(std::filesystem::exists("from-file.db"));
  std::ofstream("accounts.cfg") << "port = nonsense\n";
  EXPECT_EQ(runAccountsCommand({"add", "x"}, none), 2);
}

// The running service in this process, reached with a plain HTTP client.
class LiveService : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(service_.started()); }
  // A new client for each call, so threads do not share a connection.
  httplib::Client client() { return httplib::Client("127.0.0.1", service_.port()); }

  // Must stay above service_: the service takes its database path from it when it is built, and is
  // destroyed first.
  testsupport::TempWorkDir dir_;
  accounttest::InProcessService service_{(dir_.path() / "live.db").string()};
};

TEST_F(LiveService, ATicketRedeemedFromManyThreadsAtOnceWorksOnce) {
  auto c = client();
  // The test adds no account beforehand; it relies on this login to register the name.
  auto login = c.Post("/auth/login", R"({"login":"racer","password":"long password"})", "application/json");
  ASSERT_TRUE(login);
  ASSERT_EQ(login->status, 200) << login->body;
  const std::string token = nlohmann::json::parse(login->body)["token"];
  auto ticket = c.Post("/auth/game-ticket", {{"Authorization", "Bearer " + token}}, "{}", "application/json");
  ASSERT_TRUE(ticket);
  ASSERT_EQ(ticket->status, 200);
  const std::string t = nlohmann::json::parse(ticket->body)["ticket"];

  // A request that gets no answer raises neither count, so 1 and 7 together also show that all
  // eight threads were answered.
  std::atomic<int> accepted{0}, refused{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < 8; ++i)
    threads.emplace_back([&] {
      auto cl = client();
      auto r = cl.Post("/auth/redeem-ticket", "{\"ticket\":\"" + t + "\"}", "application/json");
      if (r && r->status == 200) ++accepted;
      if (r && r->status == 403) ++refused;
    });
  for (auto& th : threads) th.join();
  EXPECT_EQ(accepted, 1);
  EXPECT_EQ(refused, 7);
}

// Guesses at one name from one address, all at once, at the real password cost: only
// the budget's tries reach the hash, and the owner at another address still gets in.
TEST(LiveLimits, ConcurrentGuessesAreCountedBeforeTheHash) {
  testsupport::TempWorkDir dir;
  // Forty clients connect from one address at once, so the connection limit is raised to 64;
  // otherwise it could turn some away before the login limiter saw them.
  accounttest::InProcessService service((dir.path() / "limits.db").string(), PasswordCost::Interactive,
                                        [](ServiceSettings& s) { s.connectionsPerAddress = 64; });
  ASSERT_TRUE(service.started());
  // set_interface fixes the source address, which the limiter counts by. Other addresses of the
  // 127 block reach the same service and pass for other clients.
  auto from = [&](const char* address) {
    httplib::Client c("127.0.0.1", service.port());
    c.set_interface(address);
    // Password hashes at the real cost may queue behind one another, so the answer is given a full
    // minute.
    c.set_read_timeout(60);
    return c;
  };
  const std::string right = R"({"login":"Target","password":"the right password"})";
  const std::string wrong = R"({"login":"target","password":"a wrong guess"})";
  {
    auto r = from("127.0.0.1").Post("/auth/login", right, "application/json");
    ASSERT_TRUE(r);
    ASSERT_EQ(r->status, 200);  // registered
  }
  std::atomic<int> refused{0}, waited{0}, other{0};
  std::vector<std::thread> threads;
  // Five of the forty reach the hash and answer 401; the other 35 are told to wait. The earlier
  // right login has given its try back and does not reduce the five.
  for (int i = 0; i < 40; ++i)
    threads.emplace_back([&] {
      auto r = from("127.0.0.1").Post("/auth/login", wrong, "application/json");
      // Each thread raises exactly one count. A 429 without Retry-After lands in other, as does a
      // request with no answer, and fails the test there.
      if (r && r->status == 401) ++refused;
      else if (r && r->status == 429 && r->has_header("Retry-After")) ++waited;
      else ++other;
    });
  for (auto& th : threads) th.join();
  EXPECT_EQ(refused, 5);
  EXPECT_EQ(waited, 35);
  EXPECT_EQ(other, 0);

  auto again = from("127.0.0.1").Post("/auth/login", right, "application/json");
  ASSERT_TRUE(again);
  EXPECT_EQ(again->status, 429);  // this address guessed: it waits, right password or not
  auto owner = from("127.0.0.2").Post("/auth/login", right, "application/json");
  ASSERT_TRUE(owner);
  EXPECT_EQ(owner->status, 200) << owner->body;
}

TEST(RequestIsWhole, AWorkerGetsARequestOnlyOnceItNeedsNothingMoreFromTheClient) {
  const std::string head = "POST /auth/login HTTP/1.1\r\nHost: a\r\nContent-Length: 10\r\n\r\n";
  struct Case {
    std::string bytes;
    bool whole;
  };
  // Two kinds count as whole: a request received in full, such as ten body bytes for a
  // Content-Length of 10, and one whose answer needs no body, such as a bad length or a head that
  // is too long. With Expect: 100-continue the client may hold its body back until the server
  // speaks, so waiting for it could stall both.
  const Case cases[] = {
      {"", false},
      {"GET /auth/server-key HTTP/1.1\r\nHost: a\r\n", false},
      {"GET /auth/server-key HTTP/1.1\r\nHost: a\r\n\r\n", true},
      {head, false},
      {head + "012345678", false},
      {head + "0123456789", true},
      {"POST / HTTP/1.1\r\ncOnTeNt-LeNgTh:   3\r\n\r\nabc", true},
      {"POST / HTTP/1.1\r\nContent-Length: 99999999999999999999\r\n\r\n", true},  // 413 unread
      {"POST / HTTP/1.1\r\nContent-Length: x\r\n\r\n", true},                     // 400
      {"POST / HTTP/1.1\r\nContent-Length: 5\r\nExpect: 100-continue\r\n\r\n", true},
      {"POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n", false},
      {"POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n0\r\n\r\n", true},
      {"GET / HTTP/1.1\r\nX: " + std::string(kMaxHead, 'x'), true},  // a head past its limit: refused
      {"POST / HTTP/1.1\r\nX: " + std::string(kMaxHead, 'x') + "\r\nContent-Length: 9\r\n\r\n", true},
  };
  // The second argument is the body limit, 64 KiB here; the 20-digit length is far past it.
  for (const Case& c : cases) EXPECT_EQ(requestIsWhole(c.bytes, 64 * 1024), c.whole) << c.bytes.substr(0, 80);
}

// A TCP connection to the service from a chosen loopback address; -1 when refused.
int connectFrom(const std::string& source, int port) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in from{};
  from.sin_family = AF_INET;
  // sin_port stays 0, so the system chooses a free local port and many connections can start from
  // one address.
  inet_pton(AF_INET, source.c_str(), &from.sin_addr);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(static_cast<uint16_t>(port));
  inet_pton(AF_INET, "127.0.0.1", &to.sin_addr);
  // The tests run from left to right, so bind and connect are not tried on a failed socket. A
  // socket that was opened is closed before -1 is answered.
  if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&from), sizeof from) != 0 ||
      connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) {
    if (fd >= 0) close(fd);
    return -1;
  }
  return fd;
}

// Waits for the service to close the connection (what it sends first is read past).
bool closedWithin(int fd, std::chrono::seconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    pollfd p{fd, POLLIN, 0};
    // Waits in slices of 100 ms, so the deadline is checked again even when nothing arrives.
    if (poll(&p, 1, 100) <= 0) continue;
    char buf[512];
    const ssize_t n = recv(fd, buf, sizeof buf, MSG_DONTWAIT);
    // 0 is an orderly close; an error such as a reset also means that the connection is gone.
    // EAGAIN means just that there was nothing to read after all.
    if (n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK)) return true;
  }
  return false;
}

// Closes its descriptors when the scope ends, including when a failed ASSERT leaves the test
// early.
struct Sockets {
  std::vector<int> fds;
  ~Sockets() {
    for (int fd : fds) close(fd);
  }
};

TEST(LiveConnections, IdleAndSlowClientsDoNotKeepALoginWaiting) {
  testsupport::TempWorkDir dir;
  // Long timeouts, so every hostile connection is surely still held during the login.
  accounttest::InProcessService service((dir.path() / "conn.db").string(), PasswordCost::Minimum,
                                        [](ServiceSettings& s) { s.requestSeconds = s.keepAliveSeconds = 120; });
  ASSERT_TRUE(service.started());
  // Declared after the service, so these connections are closed before it shuts down.
  Sockets idle, slow;
  // 64 idle connections from four addresses, each at its limit of 16: one more from the
  // same address is closed on arrival, which also shows the 16 before it were taken.
  for (int a = 2; a <= 5; ++a) {
    const std::string source = "127.0.0." + std::to_string(a);
    for (int i = 0; i < 16; ++i) {
      idle.fds.push_back(connectFrom(source, service.port()));
      ASSERT_GE(idle.fds.back(), 0) << source;
    }
    // The system can complete the connection before the service looks at it, so the connect
    // succeeds and the refusal shows as a close afterwards.
    const int extra = connectFrom(source, service.port());
    ASSERT_GE(extra, 0);
    EXPECT_TRUE(closedWithin(extra, std::chrono::seconds(20))) << source;
    close(extra);
  }
  // 16 slow ones trickle a login request, one byte at a time.
  for (int i = 0; i < 16; ++i) {
    // From an address of their own, where 16 still fit within the limit; with the idle ones, 80
    // connections are now held.
    slow.fds.push_back(connectFrom("127.0.0.6", service.port()));
    ASSERT_GE(slow.fds.back(), 0);
  }
  std::atomic<bool> done{false};
  std::thread trickle([&] {
    // 108 bytes at one per 100 ms take nearly 11 seconds, longer than the three logins are allowed
    // together, so the slow requests stay unfinished meanwhile.
    const std::string request =
        "POST /auth/login HTTP/1.1\r\nHost: a\r\nContent-Length: 50\r\n\r\n" + std::string(50, ' ');
    for (size_t at = 0; !done && at < request.size(); ++at) {
      // With MSG_NOSIGNAL a connection closed by the service gives an error here instead of a
      // SIGPIPE that would end the test program.
      for (int fd : slow.fds) send(fd, &request[at], 1, MSG_NOSIGNAL);
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
  });

  httplib::Client c("127.0.0.1", service.port());
  for (const char* name : {"first", "second", "third"}) {
    const auto t0 = std::chrono::steady_clock::now();
    auto r = c.Post("/auth/login", std::string(R"({"login":")") + name + R"(","password":"long password"})",
                    "application/json");
    const auto took = std::chrono::steady_clock::now() - t0;
    ASSERT_TRUE(r) << name;
    EXPECT_EQ(r->status, 200) << name;
    EXPECT_LT(took, std::chrono::seconds(1)) << name;
  }
  // Set before the join, so the thread stops at its next byte and does not send the whole request.
  done = true;
  trickle.join();
}

TEST(LiveConnections, IdleSlowAndKeptConnectionsAreClosedWhenTheirTimeIsUp) {
  testsupport::TempWorkDir dir;
  accounttest::InProcessService service((dir.path() / "conn.db").string(), PasswordCost::Minimum,
                                        [](ServiceSettings& s) { s.requestSeconds = s.keepAliveSeconds = 1; });
  ASSERT_TRUE(service.started());
  Sockets s;
  // One connection for each way to linger: sending nothing, sending a request that never ends, and
  // staying open after an answered request.
  const int idle = connectFrom("127.0.0.1", service.port());
  const int slow = connectFrom("127.0.0.1", service.port());
  const int kept = connectFrom("127.0.0.1", service.port());
  s.fds = {idle, slow, kept};
  ASSERT_GE(idle, 0);
  ASSERT_GE(slow, 0);
  ASSERT_GE(kept, 0);
  const std::string key = "GET /auth/server-key HTTP/1.1\r\nHost: a\r\n\r\n";
  ASSERT_EQ(send(kept, key.data(), key.size(), MSG_NOSIGNAL), static_cast<ssize_t>(key.size()));
  std::string answer;
  char buf[512];
  // Reads up to the blank line that ends the answer's head, so the wait that follows is that of a
  // connection already served.
  while (answer.find("\r\n\r\n") == std::string::npos) {
    const ssize_t n = recv(kept, buf, sizeof buf, 0);
    ASSERT_GT(n, 0);
    answer.append(buf, static_cast<size_t>(n));
  }
  EXPECT_EQ(answer.rfind("HTTP/1.1 503", 0), 0u) << answer;  // answered, and kept open
  // The slow one keeps sending, a byte every 100 ms, and is still closed.
  std::atomic<bool> done{false};
  std::thread trickle([&] {
    // 600 bytes would last a minute, twice the wait allowed for one connection. The time for a
    // request must therefore run from its start and not begin again with each byte.
    for (int i = 0; !done && i < 600; ++i) {
      if (send(slow, "G", 1, MSG_NOSIGNAL) != 1) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
  });
  // The service's own limit is 1 second; the 30 allow for a loaded machine.
  EXPECT_TRUE(closedWithin(idle, std::chrono::seconds(30)));
  EXPECT_TRUE(closedWithin(kept, std::chrono::seconds(30)));
  EXPECT_TRUE(closedWithin(slow, std::chrono::seconds(30)));
  done = true;
  trickle.join();
}

TEST_F(LiveService, MalformedRequestsAnswer400) {
  auto c = client();
  // From no JSON at all to JSON of the wrong shape: an array, a missing password, a number as the
  // name and a null password.
  const char* bodies[] = {"", "not json", "[1,2]", R"({"login":"x"})", R"({"login":5,"password":"p"})",
                          R"({"login":"x","password":null})"};
  for (const char* b : bodies) {
    auto r = c.Post("/auth/login", b, "application/json");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 400) << b;
    EXPECT_NE(r->body.find("\"error\""), std::string::npos);
  }
  auto r = c.Post("/auth/redeem-ticket", R"({"ticket":7})", "application/json");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 400);
  auto noBearer = c.Post("/auth/game-ticket", {{"Authorization", "Basic abc"}}, "{}", "application/json");
  ASSERT_TRUE(noBearer);
  EXPECT_EQ(noBearer->status, 401);
  EXPECT_EQ(noBearer->body.find("error"), std::string::npos);  // the client's own expiry text shows
  // Too large a body is answered by its size: the spaces are not JSON either, but the answer has
  // to be 413 and not 400.
  auto big = c.Post("/auth/login", std::string(100000, ' '), "application/json");
  ASSERT_TRUE(big);
  EXPECT_EQ(big->status, 413);
}

}  // namespace
}  // namespace accounts
