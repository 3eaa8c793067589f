// The service's settings, its failed-login limiter, the game server's key file, the
// operator commands, and the running service under concurrent requests.

#include <gtest/gtest.h>
#include <httplib.h>

#include <nlohmann/json.hpp>

#include <atomic>
#include <fstream>
#include <sstream>
#include <thread>

#include "accounts/account_service.h"
#include "accounts/accounts_command.h"
#include "accounts/login_limiter.h"
#include "accounts/service_settings.h"
#include "tests/support/in_process_account_service.h"
#include "tests/support/temp_dir.h"

namespace accounts {
namespace {

TEST(Settings, FileLinesAndCommandLineValues) {
  ServiceSettings s;
  std::string error;
  ASSERT_TRUE(applySettingsText(s,
                                "# local play\n"
                                "  bind = 0.0.0.0   # every interface\r\n"
                                "port=9000\n"
                                "\n"
                                "database = /var/lib/quarvel/accounts.db\n"
                                "open_registration = on\n"
                                "password_cost = moderate\n"
                                "session_seconds = 3600\n",
                                error))
      << error;
  EXPECT_EQ(s.bind, "0.0.0.0");
  EXPECT_EQ(s.port, 9000);
  EXPECT_EQ(s.database, "/var/lib/quarvel/accounts.db");
  EXPECT_EQ(s.openRegistration, true);
  EXPECT_EQ(s.passwordCost, PasswordCost::Moderate);
  EXPECT_EQ(s.sessionSeconds, 3600);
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
  };
  for (const Bad& b : bad) {
    ServiceSettings t;
    EXPECT_FALSE(applySettingsText(t, b.text, error)) << b.text;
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
    s.openRegistration = !open;
    EXPECT_EQ(openRegistrationOn(s), !open) << bind;
  }
}

TEST(LoginLimiter, LocksANameAfterRepeatedFailuresForTheWindow) {
  LoginLimiter l(3, 300);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(l.blockedFor("ann", "10.0.0.1", 1000 + i), 0);
    l.recordFailure("ann", "10.0.0.1", 1000 + i);
  }
  EXPECT_EQ(l.blockedFor("ann", "10.0.0.9", 1010), 290);  // from any address
  EXPECT_EQ(l.blockedFor("bob", "10.0.0.1", 1010), 0);    // the address is not yet locked
  EXPECT_EQ(l.blockedFor("ann", "10.0.0.1", 1299), 1);
  EXPECT_EQ(l.blockedFor("ann", "10.0.0.1", 1300), 0);    // the oldest failure left the window
  l.recordFailure("ann", "10.0.0.1", 1300);
  EXPECT_GT(l.blockedFor("ann", "10.0.0.1", 1300), 0);
  l.recordSuccess("ann");
  EXPECT_EQ(l.blockedFor("ann", "10.0.0.2", 1300), 0);
}

TEST(LoginLimiter, LocksAnAddressTryingManyNames) {
  LoginLimiter l(3, 60);
  for (int i = 0; i < 12; ++i) l.recordFailure("name" + std::to_string(i), "10.0.0.7", 5);
  EXPECT_GT(l.blockedFor("fresh", "10.0.0.7", 6), 0);
  EXPECT_EQ(l.blockedFor("fresh", "10.0.0.8", 6), 0);
  l.recordSuccess("fresh");  // a success elsewhere does not free the address
  EXPECT_GT(l.blockedFor("fresh", "10.0.0.7", 6), 0);
  EXPECT_EQ(l.blockedFor("fresh", "10.0.0.7", 65), 0);
}

TEST(ServerKeyFile, SixtyFourHexDigitsAnsweredInLowerCase) {
  testsupport::TempWorkDir dir;
  const std::string hex = "0123456789abcdefABCDEF0123456789abcdef0123456789abcdef0123456789";
  std::string lower = hex;
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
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
    std::ofstream("server.pub", std::ios::binary | std::ios::trunc) << text;
    EXPECT_EQ(readServerPublicKey("server.pub"), key) << text;
  }
  EXPECT_EQ(readServerPublicKey("missing.pub"), std::nullopt);
}

TEST(Commands, AddPasswdRemoveAndUsage) {
  testsupport::TempWorkDir dir;
  const std::vector<std::string> opts = {"--database", "a.db", "--password-cost", "minimum"};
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

  std::istringstream none;
  EXPECT_EQ(runAccountsCommand({"--help"}, none), 0);
  EXPECT_EQ(runAccountsCommand({"frobnicate"}, none), 2);
  EXPECT_EQ(runAccountsCommand({"add"}, none), 2);
  EXPECT_EQ(runAccountsCommand({"add", "x", "--colour", "red"}, none), 2);
  EXPECT_EQ(runAccountsCommand({"add", "x", "--port"}, none), 2);
  // A settings file is read, and the command line wins over it.
  std::ofstream("accounts.cfg") << "database = from-file.db\npassword_cost = minimum\n";
  std::istringstream pw("file password\n");
  EXPECT_EQ(runAccountsCommand({"add", "filed"}, pw), 0);
  EXPECT_TRUE(std::filesystem::exists("from-file.db"));
  std::ofstream("accounts.cfg") << "port = nonsense\n";
  EXPECT_EQ(runAccountsCommand({"add", "x"}, none), 2);
}

// The running service in this process, reached with a plain HTTP client.
class LiveService : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(service_.started()); }
  httplib::Client client() { return httplib::Client("127.0.0.1", service_.port()); }

  testsupport::TempWorkDir dir_;
  accounttest::InProcessService service_{(dir_.path() / "live.db").string()};
};

TEST_F(LiveService, ATicketRedeemedFromManyThreadsAtOnceWorksOnce) {
  auto c = client();
  auto login = c.Post("/auth/login", R"({"login":"racer","password":"long password"})", "application/json");
  ASSERT_TRUE(login);
  ASSERT_EQ(login->status, 200) << login->body;
  const std::string token = nlohmann::json::parse(login->body)["token"];
  auto ticket = c.Post("/auth/game-ticket", {{"Authorization", "Bearer " + token}}, "{}", "application/json");
  ASSERT_TRUE(ticket);
  ASSERT_EQ(ticket->status, 200);
  const std::string t = nlohmann::json::parse(ticket->body)["ticket"];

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

TEST_F(LiveService, MalformedRequestsAnswer400) {
  auto c = client();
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
  auto big = c.Post("/auth/login", std::string(100000, ' '), "application/json");
  ASSERT_TRUE(big);
  EXPECT_EQ(big->status, 413);
}

}  // namespace
}  // namespace accounts
