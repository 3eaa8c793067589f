// The login records on their own, and what a verify worker makes of the account
// service's answers.

#include "net/login_handshake.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "net/verify_workers.h"
#include "tests/support/fuzz_replay.h"

// With C linkage the linker matches the name alone, so these parameter types have to be kept equal
// to the definition's by hand.
extern "C" int net_login_entry(const uint8_t* data, size_t size);

namespace {

std::vector<uint8_t> requestBytes(uint32_t version, const std::string& credential) {
  world::ByteWriter w;
  net::writeLoginRequest(w, version, credential);
  return w.bytes();
}

TEST(LoginRequest, CredentialLengthsAndShortPackets) {
  struct Case {
    size_t length;
    bool kept;
  };
  // Lengths 1 and 4096 survive the round trip. 0 and 4097 both come back as an empty credential,
  // while the version in front is still read as 260.
  for (const Case& c : {Case{1, true}, Case{4096, true}, Case{4097, false}, Case{0, false}}) {
    const std::string credential(c.length, 'k');
    const std::vector<uint8_t> b = requestBytes(260, credential);
    const net::LoginRequest r = net::readLoginRequest(b.data(), b.size());
    EXPECT_EQ(r.version, 260u);
    EXPECT_EQ(r.credential, c.kept ? credential : std::string()) << c.length;
  }
  // A count that runs past the packet gives no credential, whatever came before.
  std::vector<uint8_t> b = requestBytes(260, "ticket");
  // Five of the six counted bytes are left, and the result must be empty rather than "ticke".
  b.pop_back();
  EXPECT_TRUE(net::readLoginRequest(b.data(), b.size()).credential.empty());
  // Three bytes are too few for the 32-bit version, which then reads as 0.
  EXPECT_EQ(net::readLoginRequest(b.data(), 3).version, 0u);
  // A ticket's bytes arrive as sent, NUL bytes included.
  const std::string withNul("ab\0cd", 5);
  // The length 5 is given explicitly above because a string built from the bare literal would stop
  // at the NUL and hold only "ab".
  b = requestBytes(1, withNul);
  EXPECT_EQ(net::readLoginRequest(b.data(), b.size()).credential, withNul);
  // 260 is 1 * 256 + 4, hence the last two parts.
  EXPECT_EQ(net::formatVersion(260), "0.1.4");
}

TEST(LoginReply, RoundTripSanitisingAndTruncation) {
  net::LoginReply sent;
  sent.ok = 1;
  sent.entityId = 0x1122334455667788ull;
  sent.name = "Alice<script>_with_a_name_much_longer_than_thirty";
  sent.message = "Success\x07";
  world::ByteWriter w;
  net::writeLoginReply(w, sent);
  net::LoginReply got;
  EXPECT_TRUE(net::readLoginReply(w.data(), w.size(), got));
  // The test never sets sent.version, so this pins the value a reply carries by default.
  EXPECT_EQ(got.version, 1u);
  EXPECT_EQ(got.entityId, sent.entityId);
  // The order shows in the result: the first 30 characters end at "much", and dropping the two
  // angle brackets leaves 28. Filtering first would have let "_l" in as well.
  EXPECT_EQ(got.name, "Alicescript_with_a_name_much");  // cut to 30, then filtered
  EXPECT_EQ(got.message, "Success");

  // Any non-zero ok byte is an acceptance.
  std::vector<uint8_t> b = w.bytes();
  b[4] = 7;
  EXPECT_TRUE(net::readLoginReply(b.data(), b.size(), got));

  // A truncated reply leaves the missing fields 0 or empty: without its ok byte it is a
  // refusal, and never keeps an earlier message.
  for (size_t cut : {size_t(0), size_t(4), size_t(5), size_t(13)}) {
    // The version fills bytes 0 to 3, the ok byte is at 4 and the id runs from 5 to 12. So cuts 0
    // and 4 lose the ok byte, 5 keeps just that, and 13 ends right before the name.
    net::LoginReply r;
    r.message = "stale";
    EXPECT_EQ(net::readLoginReply(w.data(), cut, r), cut >= 5) << cut;
    EXPECT_TRUE(r.message.empty()) << cut;
    EXPECT_TRUE(r.name.empty()) << cut;
  }
}

TEST(VerifyWorker, RedeemAnswers) {
  struct Case {
    bool transferred;
    long status;
    const char* body;
    bool ok;
    const char* error;
  };
  // A 200 needs a non-empty name and a positive id that fits: twenty nines exceed the 64-bit
  // maximum of about 1.8e19. A refusal passes on the body's error text, or a fixed one when that
  // is absent or empty. Without a transfer neither status nor body counts.
  const Case cases[] = {
      {true, 200, R"({"username":"alice","id":42})", true, ""},
      {true, 200, R"({"username":"alice","id":0})", false, "Malformed auth response"},
      {true, 200, R"({"username":"","id":5})", false, "Malformed auth response"},
      {true, 200, R"({"username":"alice","id":-5})", false, "Malformed auth response"},
      {true, 200, R"({"username":"alice","id":99999999999999999999})", false, "Malformed auth response"},
      {true, 200, "not json", false, "Malformed auth response"},
      {true, 403, R"({"error":"Unknown, used or expired ticket."})", false, "Unknown, used or expired ticket."},
      {true, 403, "{}", false, "Authentication refused"},
      {true, 500, R"({"error":""})", false, "Authentication refused"},
      {false, 0, "", false, "Auth server unreachable"},
  };
  for (const Case& c : cases) {
    net::AuthVerdict v;
    net::judgeRedeemAnswer(c.transferred, c.status, c.body, v);
    EXPECT_EQ(v.ok, c.ok) << c.body;
    EXPECT_EQ(v.errorText, c.error) << c.body;
    // Only one row is accepted, so its id and name are written out here; another accepted row
    // would need its own expected values.
    if (c.ok) {
      EXPECT_EQ(v.accountId, 42u);
      EXPECT_EQ(v.userName, "alice");
    }
  }
}

TEST(LoginRecords, FuzzSeedReplay) {
  // A fixed seed makes a failing input come up again on the next run.
  std::mt19937 rng(1604);
  testsupport::SilencedStderr quiet;
  std::vector<std::vector<uint8_t>> seeds = {requestBytes(260, "ticket"), requestBytes(0, std::string(4097, 'x'))};
  net::LoginReply reply{1, 1, 9, "bob", "Success"};
  world::ByteWriter w;
  net::writeLoginReply(w, reply);
  seeds.push_back(w.bytes());
  for (const auto& s : seeds) {
    // The step grows with the seed, so a short record is cut at each length and a long one at no
    // more than 64 places.
    for (size_t cut = 0; cut <= s.size(); cut += 1 + s.size() / 64)
      testsupport::replayExact(net_login_entry, std::vector<uint8_t>(s.begin(), s.begin() + long(cut)));
    for (int i = 0; i < 200; ++i) {
      std::vector<uint8_t> m = s;
      // Taking the remainder by the size requires that no seed is empty.
      m[rng() % m.size()] = uint8_t(rng());
      testsupport::replayExact(net_login_entry, m);
    }
  }
  // Pure noise of 0 to 79 bytes, the empty input included.
  for (int i = 0; i < 500; ++i) {
    std::vector<uint8_t> r(rng() % 80);
    for (uint8_t& b : r) b = uint8_t(rng());
    testsupport::replayExact(net_login_entry, r);
  }
}

}  // namespace
