// The account client against the real local account service, and against a scripted
// responder for the answers a sound service never gives: every message the player can
// be shown, the shape of each request, the body limit, timeouts, and HTTPS verified
// against a test certificate authority.

#include <gtest/gtest.h>
#include <curl/curl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>

#include "net/account_client.h"
#include "tests/support/account_test_service.h"
#include "tests/support/log_capture.h"
#include "tests/support/temp_dir.h"

namespace net {
namespace {

using accounttest::ScriptedResponder;
using accounttest::ServiceProcess;

// Points QUARVEL_AUTH at a service for one scope and restores the earlier state at the end. Guards
// may be nested: the inner one saves the outer one's value, so they must end in reverse order of
// creation, as block scope ensures.
class AuthAddress {
 public:
  explicit AuthAddress(const std::string& base) {
    // The value is copied before setenv runs, because the pointer from getenv may no longer be
    // valid once the variable is overwritten.
    if (const char* v = std::getenv("QUARVEL_AUTH")) saved_ = v, had_ = true;
    setenv("QUARVEL_AUTH", base.c_str(), 1);
  }
  ~AuthAddress() {
    // A variable that was not set before is removed again; setting it to an empty string would
    // leave a different environment for later tests.
    if (had_)
      setenv("QUARVEL_AUTH", saved_.c_str(), 1);
    else
      unsetenv("QUARVEL_AUTH");
  }

 private:
  std::string saved_;
  // Tells a variable that was set but empty from one that was not set at all, since saved_ is
  // empty in both cases.
  bool had_ = false;
};

// What a redeem call got back. A field the reply lacks is nullopt, so a test can tell it from an
// empty or zero value.
struct Redeem {
  long status = 0;
  std::optional<std::string> username, error;
  std::optional<uint64_t> id;
};

// What the game server's verify worker does with a ticket.
Redeem redeem(const std::string& ticket) {
  CURL* h = curl_easy_init();
  // The address is looked up at the time of the call, so the AuthAddress in force decides which
  // service redeems the ticket. Escaping lets a test pass any text as the ticket without breaking
  // the JSON body.
  const HttpResponse r = httpRequest(h, authBaseAddress() + "/auth/redeem-ticket", std::nullopt,
                                     "{\"ticket\":\"" + jsonEscape(ticket) + "\"}", 8000);
  curl_easy_cleanup(h);
  return {r.status, jsonGetString(r.body, "username"), jsonGetString(r.body, "error"), jsonGetUInt(r.body, "id")};
}

// True for exactly 64 lowercase hex digits. Uppercase digits fail, so the check also fixes the
// letter case of tokens and tickets.
bool isHex64(const std::string& s) {
  if (s.size() != 64) return false;
  for (char c : s)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  return true;
}

TEST(AccountClient, DefaultBaseAddressIsTheLocalServiceAndAnEmptySettingIsIgnored) {
  // The variable is set here, with an empty value, which must count the same as not being set.
  AuthAddress empty("");
  EXPECT_EQ(authBaseAddress(), kDefaultAuthBase);
  EXPECT_EQ(std::string(kDefaultAuthBase), "http://127.0.0.1:8787");
  // Nested over the first guard: at the end this one puts the empty value back, then the first one
  // restores what the test process started with.
  AuthAddress set("http://127.0.0.1:1");
  EXPECT_EQ(authBaseAddress(), "http://127.0.0.1:1");
}

TEST(AccountClient, NoHandleGivesTheEmptyResponse) {
  // Without a handle no request can be made, so the call must report a plain failure with status 0
  // instead of crashing.
  const HttpResponse r = httpRequest(nullptr, "http://127.0.0.1:1/", std::nullopt, std::nullopt, 1000);
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.status, 0);
}

// Runs the real service in a directory of its own for each test, so accounts from one test are not
// seen by another. The service is not started automatically, because tests pass different options
// or prepare files first; call start() before using the client.
class AccountService : public ::testing::Test {
 protected:
  // Starts the service with the extra arguments and points the client at it. Port 0 means it did
  // not come up, which is checked before base() is used. It must return void because ASSERT_NE
  // leaves the function with a bare return.
  void start(const std::vector<std::string>& extra = {}) {
    service_ = std::make_unique<ServiceProcess>(dir_.path(), extra);
    ASSERT_NE(service_->port(), 0) << service_->output();
    auth_ = std::make_unique<AuthAddress>(service_->base());
  }
  // The order of these members matters: destruction runs backwards, so the environment is restored
  // first, then the service object goes, and the directory it works in goes last.
  testsupport::TempWorkDir dir_;
  std::unique_ptr<ServiceProcess> service_;
  std::unique_ptr<AuthAddress> auth_;
};

TEST_F(AccountService, FullSignInRegistersLoginTicketRedeemOnce) {
  start();
  // There is no separate registration call: under open registration the first login with a new
  // name creates the account.
  const AuthResult login = accountLogin("Alice_1", "correct horse");
  ASSERT_TRUE(login.ok) << login.message;
  EXPECT_TRUE(isHex64(login.value));
  const AuthResult again = accountLogin("ALICE_1", "correct horse");  // any ASCII case
  ASSERT_TRUE(again.ok) << again.message;
  EXPECT_NE(again.value, login.value);

  // This uses the token of the first login, so it also shows that the second login did not end the
  // earlier session.
  const AuthResult ticket = requestGameTicket(login.value);
  ASSERT_TRUE(ticket.ok) << ticket.message;
  EXPECT_TRUE(isHex64(ticket.value));
  const Redeem first = redeem(ticket.value);
  EXPECT_EQ(first.status, 200);
  EXPECT_EQ(first.username, "Alice_1");  // as registered, not as typed
  ASSERT_TRUE(first.id);
  EXPECT_NE(*first.id, 0u);
  const Redeem second = redeem(ticket.value);  // one use only
  EXPECT_EQ(second.status, 403);
  EXPECT_TRUE(second.error && !second.error->empty());
  EXPECT_EQ(redeem("").status, 403);

  // A second account gets another id; its ticket redeems to its own name.
  const AuthResult bob = accountLogin("bob", "another password");
  ASSERT_TRUE(bob.ok);
  const Redeem b = redeem(requestGameTicket(bob.value).value);
  EXPECT_EQ(b.username, "bob");
  EXPECT_NE(b.id, first.id);

  // Nothing secret reaches the log.
  const std::string log = service_->output();
  for (const std::string& secret : {login.value, ticket.value, std::string("correct horse")})
    EXPECT_EQ(log.find(secret), std::string::npos);
}

TEST_F(AccountService, RefusalsShowTheServiceText) {
  start();
  ASSERT_TRUE(accountLogin("carol", "first password").ok);
  EXPECT_EQ(accountLogin("carol", "wrong password").message, "Wrong name or password.");
  // An existing name with an empty password gets the ordinary refusal, not the text about password
  // length; that rule is for new accounts, as the last row below shows.
  EXPECT_EQ(accountLogin("Carol", "").message, "Wrong name or password.");
  // New names under open registration must pass the name filter unchanged.
  struct Case {
    const char* login;
    const char* password;
    const char* message;
  };
  // Each row breaks a single rule and is valid otherwise. The third name has 26 letters and 5
  // digits, 31 in all and one past the limit; the fourth ends in a two-byte UTF-8 letter outside
  // ASCII.
  const Case cases[] = {
      {"two words", "long enough", "Names have 1 to 30 letters, digits, '_' or '-'."},
      {"", "long enough", "Names have 1 to 30 letters, digits, '_' or '-'."},
      {"abcdefghijklmnopqrstuvwxyz12345", "long enough", "Names have 1 to 30 letters, digits, '_' or '-'."},
      {"caf\xc3\xa9", "long enough", "Names have 1 to 30 letters, digits, '_' or '-'."},
      {"dave", "short", "Passwords have 8 to 1024 characters."},
  };
  for (const Case& c : cases) {
    const AuthResult r = accountLogin(c.login, c.password);
    EXPECT_FALSE(r.ok) << c.login;
    EXPECT_EQ(r.message, c.message) << c.login;
  }
}

TEST_F(AccountService, PasswordsWithQuotesBackslashesAndControlCharactersSurvive) {
  start();
  // Each password must pass the minimum of 8 to be registered. The last one has only 6 characters
  // but 12 bytes in UTF-8, so the test relies on the length being counted in bytes.
  const std::string passwords[] = {"quo\"te\"s!", "back\\slash\\", "tab\tnew\nline\r", "bell\x07\x01\x1f end",
                                   "\xc3\xa9t\xc3\xa9 \xe2\x82\xac\xe2\x82\xac"};
  int n = 0;
  for (const std::string& p : passwords) {
    // A fresh name for each password makes the first login a registration; a reused name would be
    // checked against the earlier password.
    const std::string name = "esc" + std::to_string(n++);
    ASSERT_TRUE(accountLogin(name, p).ok) << name;      // registers with it
    EXPECT_TRUE(accountLogin(name, p).ok) << name;      // the same bytes arrived both times
    std::string other = p;
    // Flips the lowest bit of the last byte, which keeps the length. In the last password 0xac
    // becomes 0xad, still valid UTF-8, so the refusal comes from comparing the password and not
    // from bad encoding.
    other.back() ^= 1;
    EXPECT_FALSE(accountLogin(name, other).ok) << name;
  }
}

TEST_F(AccountService, RepeatedFailuresAnswer429) {
  start({"--max-failed-logins", "3"});
  ASSERT_TRUE(accountLogin("erin", "the password").ok);
  // With a limit of 3, the third failure still gets the ordinary answer; the lock shows from the
  // fourth attempt on.
  for (int i = 0; i < 3; ++i) EXPECT_EQ(accountLogin("erin", "guess").message, "Wrong name or password.");
  // Locked out for a while: even the right password is not looked at.
  EXPECT_EQ(accountLogin("erin", "the password").message, "Too many attempts. Wait a few minutes.");
  // The lock holds for the name in any letter case, so changing the spelling gives no new
  // attempts.
  EXPECT_EQ(accountLogin("ERIN", "guess").message, "Too many attempts. Wait a few minutes.");
  // Other names are not locked by one name's failures.
  EXPECT_TRUE(accountLogin("frank", "the password").ok);
}

TEST_F(AccountService, ExpiredOrUnknownSessionAsksForALogin) {
  start({"--session-seconds", "1"});
  const AuthResult login = accountLogin("gina", "the password");
  ASSERT_TRUE(login.ok);
  // A token the service never issued gets the same text as an expired one, while an empty token
  // has its own message.
  EXPECT_EQ(requestGameTicket("not-a-session").message, "Your session has expired. Please log in again.");
  EXPECT_EQ(requestGameTicket("").message, "Not logged in.");
  // More than twice the one-second lifetime, so the session is also over if the service counts in
  // whole seconds.
  std::this_thread::sleep_for(std::chrono::milliseconds(2100));
  const AuthResult ticket = requestGameTicket(login.value);
  EXPECT_FALSE(ticket.ok);
  EXPECT_EQ(ticket.message, "Your session has expired. Please log in again.");
}

TEST_F(AccountService, ExpiredTicketIsRefused) {
  start({"--ticket-seconds", "1"});
  const AuthResult login = accountLogin("hank", "the password");
  ASSERT_TRUE(login.ok);
  // Only the ticket lifetime was shortened, so the refusal below is due to the ticket's age and
  // not to an expired session.
  const AuthResult ticket = requestGameTicket(login.value);
  ASSERT_TRUE(ticket.ok);
  std::this_thread::sleep_for(std::chrono::milliseconds(2100));
  EXPECT_EQ(redeem(ticket.value).status, 403);
}

TEST_F(AccountService, ClosedRegistrationKnowsOnlyOperatorAccounts) {
  // The account is written to the database in the fixture's directory before the service starts
  // there, since with registration closed a login cannot create it.
  ASSERT_EQ(accounttest::runAccountsCommand(dir_.path(),
                                            {"add", "Ivy", "--database", "accounts.db", "--password-cost", "minimum"},
                                            "operator set pw\n"),
            0);
  start({"--open-registration", "off"});
  // An unknown name gets the same text as a wrong password, so the answer does not tell which
  // names exist.
  EXPECT_EQ(accountLogin("newcomer", "long enough").message, "Wrong name or password.");
  EXPECT_TRUE(accountLogin("ivy", "operator set pw").ok);
  // The newline given to the command only ended its input line and is not part of the stored
  // password.
  EXPECT_EQ(accountLogin("ivy", "operator set pw\n").message, "Wrong name or password.");
}

TEST_F(AccountService, ServerKeyComesFromTheGameServersFile) {
  start();
  {
    testsupport::LogCapture log;
    EXPECT_EQ(fetchServerKey(), "");  // no file yet: 503
    EXPECT_TRUE(log.contains("auth: no server key from the API"));
  }
  // The letter case is mixed on purpose: the key must come back in lowercase and without the
  // newline written after it.
  const std::string key = "00112233445566778899AABBCCDDEEFF00112233445566778899aabbccddeeff";
  // The temporary stream is closed at the end of this statement, so the file is complete before
  // the next request. The service is not restarted, so it has to pick up the file while running.
  std::ofstream(dir_.path() / "server.pub") << key << "\n";
  EXPECT_EQ(fetchServerKey(), "00112233445566778899aabbccddeeff00112233445566778899aabbccddeeff");
  std::ofstream(dir_.path() / "server.pub") << std::string(64, '0');
  EXPECT_EQ(fetchServerKey(), "");  // an all-zero key is none
}

TEST(AccountClient, UnreachableServiceMessages) {
  // The responder is opened only to obtain a port number and is closed again at the end of its
  // block. The last colon of the base address precedes the port, so an address ending in ":4567"
  // gives 4567.
  int port = 0;
  { ScriptedResponder closed(""); port = std::stoi(closed.base().substr(closed.base().rfind(':') + 1)); }
  AuthAddress auth("http://127.0.0.1:" + std::to_string(port));  // nothing listens there now
  testsupport::LogCapture log;
  EXPECT_EQ(accountLogin("a", "b").message, "Could not reach the auth server.");
  EXPECT_EQ(requestGameTicket("t").message, "Could not reach the auth server.");
  EXPECT_EQ(fetchServerKey(), "");
  // The expected text stops after "failed: ", which leaves the wording of the reason open.
  EXPECT_TRUE(log.contains("auth: request to http://127.0.0.1:" + std::to_string(port) + "/auth/login failed: "));
}

TEST(AccountClient, RequestsCarryTheirHeadersAndEscapedBodies) {
  // One reply carries the fields of all three calls, so a single responder can serve them and each
  // call has to pick its own field.
  ScriptedResponder responder(ScriptedResponder::answer(200, R"({"token":"t1","ticket":"k1","key":"x"})"));
  AuthAddress auth(responder.base());
  EXPECT_EQ(accountLogin("a\"b", "p\\q\x01\t").value, "t1");
  EXPECT_EQ(requestGameTicket("tok en").value, "k1");
  EXPECT_EQ(fetchServerKey(), "x");
  const auto req = responder.requests();
  // Checked with ASSERT because the entries are indexed below; it also shows that each call sent
  // exactly one request.
  ASSERT_EQ(req.size(), 3u);
  auto has = [](const std::string& r, const std::string& text) { return r.find(text) != std::string::npos; };
  // rfind with position 0 can match only at the start, so this tests how the request begins.
  EXPECT_EQ(req[0].rfind("POST /auth/login HTTP/1.1\r\n", 0), 0u) << req[0];
  EXPECT_TRUE(has(req[0], "\r\n\r\n{\"login\":\"a\\\"b\",\"password\":\"p\\\\q\\u0001\\t\"}")) << req[0];
  EXPECT_EQ(req[1].rfind("POST /auth/game-ticket HTTP/1.1\r\n", 0), 0u);
  EXPECT_TRUE(has(req[1], "\r\nAuthorization: Bearer tok en\r\n"));
  EXPECT_TRUE(has(req[1], "\r\n\r\n{}"));
  EXPECT_EQ(req[2].rfind("GET /auth/server-key HTTP/1.1\r\n", 0), 0u);
  for (const auto& r : req) {
    EXPECT_TRUE(has(r, "\r\nAccept: application/json\r\n"));
    EXPECT_TRUE(has(r, "\r\nUser-Agent: quarvel-client/1\r\n"));
  }
  EXPECT_TRUE(has(req[0], "\r\nContent-Type: application/json\r\n"));
  EXPECT_FALSE(has(req[0], "Authorization"));
  // The key request is a GET without a body, so it must not announce a content type.
  EXPECT_FALSE(has(req[2], "Content-Type"));
}

TEST(AccountClient, LoginAnswersBecomeMessages) {
  struct Case {
    int status;
    const char* body;
    bool ok;
    const char* text;  // the token when ok, else the message
  };
  // The rows fix the order of choice: status 200 with a non-empty token succeeds, whatever else
  // the body holds. Otherwise a non-empty error field is shown, then the fixed text for 429, and
  // last the general text with the status number.
  const Case cases[] = {
      {200, R"({"token":"abc"})", true, "abc"},
      {200, R"({"token":""})", false, "Login failed (200)."},
      {200, R"({"token":"","error":"Account locked."})", false, "Account locked."},
      {200, R"({"error":"ignored","token":"t"})", true, "t"},
      {401, R"({"error":"Wrong name or password."})", false, "Wrong name or password."},
      {401, R"({"error":""})", false, "Login failed (401)."},
      {429, "{}", false, "Too many attempts. Wait a few minutes."},
      {429, R"({"error":"Slow down."})", false, "Slow down."},
      {500, "", false, "Login failed (500)."},
      {302, R"({"token":"redirect"})", false, "Login failed (302)."},  // never followed
      {201, R"({"token":"abc"})", false, "Login failed (201)."},
  };
  for (const Case& c : cases) {
    // Each row gets its own responder and address, so no answer carries over from the row before.
    ScriptedResponder responder(ScriptedResponder::answer(c.status, c.body));
    AuthAddress auth(responder.base());
    const AuthResult r = accountLogin("name", "password");
    EXPECT_EQ(r.ok, c.ok) << c.status << " " << c.body;
    EXPECT_EQ(c.ok ? r.value : r.message, c.text) << c.status << " " << c.body;
  }
}

TEST(AccountClient, TicketAnswersBecomeMessages) {
  struct Case {
    int status;
    const char* body;
    bool ok;
    const char* text;
  };
  // The same order of choice as for a login, except that here 401 is the status with a fixed text
  // of its own.
  const Case cases[] = {
      {200, R"({"ticket":"t"})", true, "t"},
      {200, R"({"ticket":""})", false, "Could not start a session (200)."},
      {401, "{}", false, "Your session has expired. Please log in again."},
      {401, R"({"error":"You are banned."})", false, "You are banned."},  // the field, not the expiry text
      {503, "", false, "Could not start a session (503)."},
  };
  for (const Case& c : cases) {
    ScriptedResponder responder(ScriptedResponder::answer(c.status, c.body));
    AuthAddress auth(responder.base());
    const AuthResult r = requestGameTicket("session");
    EXPECT_EQ(r.ok, c.ok) << c.status << " " << c.body;
    EXPECT_EQ(c.ok ? r.value : r.message, c.text) << c.status << " " << c.body;
  }
}

TEST(AccountClient, ServerKeyNeedsStatus200AndAKey) {
  // A key sent with another status is ignored, and with status 200 the key must be present and be
  // a string, not a number.
  const std::pair<int, const char*> refused[] = {{503, R"({"key":"abc"})"}, {200, R"({"error":"none"})"},
                                                 {200, R"({"key":5})"}};
  for (const auto& [status, body] : refused) {
    ScriptedResponder responder(ScriptedResponder::answer(status, body));
    AuthAddress auth(responder.base());
    // A new capture for each row, so the message of an earlier row cannot satisfy this check.
    testsupport::LogCapture log;
    EXPECT_EQ(fetchServerKey(), "") << body;
    EXPECT_TRUE(log.contains("auth: no server key from the API"));
  }
}

TEST(AccountClient, BodyLimitIs262144Bytes) {
  // Builds a valid JSON body of exactly the given size by putting spaces before the closing brace.
  // For 262144 bytes, the 15 bytes of the opening text, 262128 spaces and the brace add up to the
  // total. The size must be at least 16, or the subtraction wraps around.
  auto bodyOf = [](size_t size) {
    std::string body = R"({"token":"fits")";
    body += std::string(size - body.size() - 1, ' ');
    return body + "}";
  };
  {
    ScriptedResponder responder(ScriptedResponder::answer(200, bodyOf(kMaxHttpBody)));
    AuthAddress auth(responder.base());
    const AuthResult r = accountLogin("name", "password");
    EXPECT_TRUE(r.ok) << r.message;
    EXPECT_EQ(r.value, "fits");
  }
  {
    // One byte over the limit fails the whole request, although the status is 200 and the token
    // stands at the very front; a cut-off body is not used.
    ScriptedResponder responder(ScriptedResponder::answer(200, bodyOf(kMaxHttpBody + 1)));
    AuthAddress auth(responder.base());
    testsupport::LogCapture log;
    EXPECT_EQ(accountLogin("name", "password").message, "Could not reach the auth server.");
    EXPECT_TRUE(log.contains("auth: request to " + responder.base() + "/auth/login failed: "));
    // The same oversized answer through the lower-level call: neither the status nor the part
    // already received is handed to the caller.
    CURL* h = curl_easy_init();
    const HttpResponse raw = httpRequest(h, responder.base() + "/x", std::nullopt, std::nullopt, 8000);
    curl_easy_cleanup(h);
    EXPECT_FALSE(raw.ok);
    EXPECT_EQ(raw.status, 0);
    EXPECT_TRUE(raw.body.empty());
  }
}

// A service that takes the request and never answers: each call ends at its timeout.
TEST(AccountClient, SilentServiceTimesOut) {
  ScriptedResponder responder("");
  AuthAddress auth(responder.base());
  CURL* h = curl_easy_init();
  // A short timeout given directly shows that the caller's value is used, before the longer
  // built-in waits below are measured.
  const HttpResponse r = httpRequest(h, responder.base() + "/auth/login", std::nullopt, std::string("{}"), 300);
  curl_easy_cleanup(h);
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.status, 0);

  using Clock = std::chrono::steady_clock;
  auto t0 = Clock::now();
  EXPECT_EQ(fetchServerKey(), "");
  const auto keyWait = Clock::now() - t0;
  // Only lower bounds are checked, so a slow machine cannot fail the test. The key request has to
  // wait about 3 seconds and the login about 8.
  EXPECT_GE(keyWait, std::chrono::milliseconds(2900));
  t0 = Clock::now();
  EXPECT_EQ(accountLogin("name", "password").message, "Could not reach the auth server.");
  EXPECT_GE(Clock::now() - t0, std::chrono::milliseconds(7900));
}

// HTTPS with verification as the product does it: the client trusts the test CA only
// because a private mount namespace shows it as the system's certificate store.
class AccountServiceTls : public AccountService {
 protected:
  // Makes a test authority and a server certificate signed by it, in the fixture's directory,
  // where the service is given them by bare file name. The steps are joined with &&, so a failure
  // in one makes the result false. The certificate names only localhost, which the check of a
  // wrong name depends on.
  bool makeCertificates() {
    const std::string d = dir_.path().string();
    const std::string cmd =
        "cd '" + d + "' && "
        "openssl req -x509 -newkey rsa:2048 -nodes -keyout ca.key -out ca.pem -days 2 -subj '/CN=Quarvel Test CA' "
        "-addext basicConstraints=critical,CA:TRUE -addext keyUsage=critical,keyCertSign,cRLSign && "
        "openssl req -newkey rsa:2048 -nodes -keyout server.key.pem -out server.csr -subj '/CN=localhost' && "
        "printf 'subjectAltName=DNS:localhost\\nbasicConstraints=CA:FALSE\\n' > ext.cnf && "
        "openssl x509 -req -in server.csr -CA ca.pem -CAkey ca.key -CAcreateserial -out server.pem -days 2 "
        "-extfile ext.cnf";
    return std::system((cmd + " >openssl.log 2>&1").c_str()) == 0;
  }
};

TEST_F(AccountServiceTls, HttpsSignInVerifiesTheTestCa) {
  ASSERT_TRUE(makeCertificates()) << "openssl could not make the test certificates";
  start({"--tls-cert", "server.pem", "--tls-key", "server.key.pem"});
  // start() has already set the service's default address; this guard overrides it with the name
  // that the certificate carries.
  AuthAddress https("https://localhost:" + std::to_string(service_->port()));

  // Outside the namespace the test CA is unknown: verification is on.
  {
    testsupport::LogCapture log;
    EXPECT_EQ(accountLogin("tls_user", "tls password").message, "Could not reach the auth server.");
  }

  const std::string bundle = (dir_.path() / "ca.pem").string();
  // The mounts are made in a child process so that the test process keeps its own view of the file
  // system. The child leaves only through _exit, so it runs neither the fixture's destructors nor
  // the test framework's reporting. Its exit code carries the result: 77 for no namespace, 10 to
  // 13 for the step that failed.
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // Root may make a mount namespace directly; others need a user namespace first.
    if (unshare(CLONE_NEWNS) != 0 && unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0) _exit(77);
    // Makes every mount private first; otherwise the bind mount below could spread to the
    // namespace this one was copied from.
    if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) _exit(77);
    // Lays the test authority's certificate over the system bundle. The mount exists only in this
    // namespace and vanishes with it.
    if (mount(bundle.c_str(), "/etc/ssl/certs/ca-certificates.crt", nullptr, MS_BIND, nullptr) != 0) _exit(77);
    const AuthResult login = accountLogin("tls_user", "tls password");
    if (!login.ok) _exit(10);
    const AuthResult ticket = requestGameTicket(login.value);
    if (!ticket.ok) _exit(11);
    CURL* h = curl_easy_init();
    const HttpResponse r = httpRequest(h, authBaseAddress() + "/auth/redeem-ticket", std::nullopt,
                                       "{\"ticket\":\"" + ticket.value + "\"}", 8000);
    if (jsonGetString(r.body, "username") != "tls_user") _exit(12);
    // The same service by an address its certificate does not name is refused.
    const HttpResponse wrongName =
        httpRequest(h, service_->base("https") + "/auth/server-key", std::nullopt, std::nullopt, 3000);
    curl_easy_cleanup(h);
    if (wrongName.ok) _exit(13);
    _exit(0);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  // A child killed by a signal has no exit code, so this comes before the code is read and makes a
  // crash a failure.
  ASSERT_TRUE(WIFEXITED(status));
  // Tested before the comparison with 0, so a machine that does not permit the mounts skips the
  // test instead of failing it.
  if (WEXITSTATUS(status) == 77) GTEST_SKIP() << "no private mount namespace here (unshare or mount not permitted)";
  EXPECT_EQ(WEXITSTATUS(status), 0) << "1x: the sign-in step that failed over HTTPS; " << service_->output();
}

}  // namespace
}  // namespace net
