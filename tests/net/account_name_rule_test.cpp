// The account service admits a name only when the received-name filter would leave it
// unchanged: the shared rule and the filter must agree on every text.

#include <gtest/gtest.h>

#include <random>
#include <string>

#include "core/text_chars.h"
#include "net/sanitize_text.h"

namespace net {
namespace {

TEST(AccountNameRule, AgreesWithTheReceivedNameFilter) {
  std::mt19937 rng(77);
  const std::string pool = "aZ09_-|\\ .\x7f\xc3\xa9\t";
  std::vector<std::string> names = {"", "a", "Steve_-09", std::string(30, 'x'), std::string(31, 'x'), "caf\xc3\xa9",
                                    "two words", "tab\t"};
  for (int i = 0; i < 5000; ++i) {
    std::string s(rng() % 34, 'a');
    for (char& c : s) c = (rng() % 3) ? pool[rng() % 4] : pool[rng() % pool.size()];
    names.push_back(s);
  }
  for (const std::string& n : names) {
    std::string filtered = n;
    sanitizeReceivedName(filtered);
    EXPECT_EQ(core::isCleanName(n), !n.empty() && filtered == n) << testing::PrintToString(n);
  }
}

}  // namespace
}  // namespace net
