// The account client's minimal JSON reader and writer: the case table of what each
// helper finds, the escape, and the fuzz entry over a fixed seed.

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "net/account_client.h"
#include "tests/support/fuzz_replay.h"

extern "C" int net_account_json_entry(const uint8_t* data, size_t size);

namespace net {
namespace {

using std::nullopt;
using std::optional;
using std::string;

TEST(AccountJson, FindKeyCases) {
  struct Case {
    const char* text;
    const char* key;
    optional<size_t> at;
  };
  const Case cases[] = {
      {R"({"a":1})", "a", 5},
      {"{\"a\" \t:\r\n \"x\"}", "a", 10},  // every kind of white space skipped
      {R"({"a":)", "a", nullopt},          // nothing after the colon
      {"{\"a\":  \n", "a", nullopt},       // only white space after it
      {R"({"a" 1})", "a", nullopt},        // no colon anywhere after the key
      {R"({"b":1})", "a", nullopt},
      {R"({a:1})", "a", nullopt},          // the key must be quoted
      {R"({"ab":1,"a":2})", "a", 12},      // "ab" is not "a"
      // The first textual match wins, even inside a string value: here the value of
      // "x" is the match, and the next colon is the one of "y".
      {R"({"x":"a","y":"b:","a":9})", "a", 13},
      {R"({"x":"a"  :  "z"})", "a", 13},
      // The colon may belong to a later member: the scanner does not parse.
      {R"({"a","b":3})", "a", 9},
  };
  for (const Case& c : cases) EXPECT_EQ(jsonFindKey(c.text, c.key), c.at) << c.text << " / " << c.key;
}

TEST(AccountJson, GetStringCases) {
  struct Case {
    const char* text;
    optional<string> value;
  };
  const Case cases[] = {
      {R"({"v":"abc"})", "abc"},
      {R"({"v":""})", ""},
      {R"({"v": "a\"b"})", "a\"b"},
      {R"({"v":"a\\b"})", "a\\b"},
      {R"({"v":"a\tb\rc\nd"})", "a\tb\rc\nd"},
      {R"({"v":"\/\x"})", "/x"},             // any other escaped character is itself
      {R"({"v":"\u00e9"})", "u00e9"},        // \u is not decoded
      {"{\"v\":\"caf\xc3\xa9\"}", "caf\xc3\xa9"},
      {R"({"v":"open)", nullopt},            // no closing quote
      {R"({"v":"ends in \)", nullopt},       // a lone backslash at the end
      {R"({"v":"ends in \"})", nullopt},     // the only quote left is escaped
      {R"({"v":12})", nullopt},              // not a string
      {R"({"v":null})", nullopt},
      {R"({"w":"x"})", nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(jsonGetString(c.text, "v"), c.value) << c.text;
}

TEST(AccountJson, GetUIntCases) {
  struct Case {
    const char* text;
    optional<uint64_t> value;
  };
  const Case cases[] = {
      {R"({"id":0})", 0},
      {R"({"id": 42,"x":1})", 42},
      {R"({"id":7.9})", 7},                       // digits up to the first non-digit
      {R"({"id":12)", 12},                        // up to the end of the text
      {R"({"id":-1})", nullopt},
      {R"({"id":"5"})", nullopt},
      {R"({"id":x})", nullopt},
      {R"({"id":18446744073709551615})", 18446744073709551615ull},
      {R"({"id":1844674407370955161})", 1844674407370955161ull},
      // One past the range: would wrap to 0 if the last digit were not checked.
      {R"({"id":18446744073709551616})", nullopt},
      {R"({"id":18446744073709551619})", nullopt},
      {R"({"id":18446744073709551620})", nullopt},
      {R"({"id":99999999999999999999999})", nullopt},
      {R"({"id":000000000000000000000000042})", 42},  // leading zeros never overflow
  };
  for (const Case& c : cases) EXPECT_EQ(jsonGetUInt(c.text, "id"), c.value) << c.text;
}

TEST(AccountJson, EscapeCases) {
  struct Case {
    string text;
    string escaped;
  };
  const Case cases[] = {
      {"plain text", "plain text"},
      {"a\"b", "a\\\"b"},
      {"a\\b", "a\\\\b"},
      {"\\\"", "\\\\\\\""},
      {"\t\n\r", "\\t\\n\\r"},
      {string("\x00\x01\x1f", 3), "\\u0000\\u0001\\u001f"},
      {"\x0b\x1b", "\\u000b\\u001b"},
      {"\x7f ~", "\x7f ~"},                       // DEL and above pass unchanged
      {"p\xc3\xa4ss\xe2\x82\xac", "p\xc3\xa4ss\xe2\x82\xac"},
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(jsonEscape(c.text), c.escaped) << c.escaped;
}

// What the client writes, its reader (and so the service) gets back.
TEST(AccountJson, EscapedTextReadsBackWhole) {
  const string texts[] = {"pa\"ss\\word", "tab\there\nnew\rline", "\"", "\\", "\\\\\"\"",
                          "\xc3\xa9t\xc3\xa9 \xf0\x9f\x98\x80", R"({"v":"inner"})"};
  for (const string& t : texts) {
    const string body = "{\"v\":\"" + jsonEscape(t) + "\",\"w\":\"x\"}";
    EXPECT_EQ(jsonGetString(body, "v"), t) << body;
    EXPECT_EQ(jsonGetString(body, "w"), "x") << body;
  }
}

TEST(AccountJson, FuzzSeedReplays) {
  std::mt19937 rng(1405);
  std::vector<string> valid = {
      R"({"token":"abc","error":"x"})", R"({"username":"Steve","id":18446744073709551615})",
      R"({"key":"00ff"})", R"({"ticket":"t\"\\\u0041"})", "{\"error\":\"a\tb\"}"};
  const char alphabet[] = "{}\":,\\ tnu0123456789abcdefghijklmnopqrstuvwxyz\t\r\n";
  for (int i = 0; i < 2000; ++i) {
    string s(rng() % 80, ' ');
    for (char& c : s) c = (i % 2) ? alphabet[rng() % (sizeof alphabet - 1)] : static_cast<char>(rng());
    valid.push_back(s);
  }
  for (const string& v : valid) {
    for (size_t cut = 0; cut <= v.size(); cut += 1 + v.size() / 8)
      testsupport::replayExact(net_account_json_entry, std::vector<uint8_t>(v.begin(), v.begin() + cut));
    testsupport::replayExact(net_account_json_entry, std::vector<uint8_t>(v.begin(), v.end()));
  }
}

}  // namespace
}  // namespace net
