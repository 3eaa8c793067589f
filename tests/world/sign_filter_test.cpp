#include "world/sign_filter.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace world {
namespace {

std::string lineOf(const SignText& t, int i) { return std::string(t.lines[i], strnlen(t.lines[i], 21)); }

bool nulTail(const SignText& t, int i) {
  for (size_t k = strnlen(t.lines[i], 21); k < 21; ++k)
    if (t.lines[i][k] != '\0') return false;
  return true;
}

TEST(SignLine, CutThenFiltered) {
  struct Case {
    std::string in, out;
  };
  const Case cases[] = {
      {"abcdefghijklmnopqrstuvwxy", "abcdefghijklmnopqrst"},  // 25 allowed: the first 20
      {"a|b", "ab"},
      {"back\\slash", "backslash"},
      {"tab\there\nnl", "tabherenl"},
      {"caf\xc3\xa9!", "caf!"},  // both bytes of the UTF-8 letter go
      {"!@#$%^&*()_+-=[]{};:'\",<.>/?`~", "!@#$%^&*()_+-=[]{};:"},
      {"", ""},
      {"\x7f\x01\x1f", ""},
      // The cut comes first: refused characters inside the first 20 leave it shorter.
      {"||||||||||||||||||||abc", ""},
      {std::string("a\0b", 3), "ab"},
  };
  for (const Case& t : cases) {
    std::string line = t.in;
    sanitizeSignLine(line);
    EXPECT_EQ(line, t.out);
  }
}

TEST(SignText, EveryLineFilteredAndNulFilled) {
  SignText t;
  std::memcpy(t.lines[0], "Hello|World", 11);
  std::memset(t.lines[1], 'x', 21);  // no terminator at all
  std::memcpy(t.lines[2], "ok\0junk\xff", 8);
  std::memcpy(t.lines[3], "\xe2\x82\xac 5\t\\", 7);
  sanitizeSignText(t);
  EXPECT_EQ(lineOf(t, 0), "HelloWorld");
  EXPECT_EQ(lineOf(t, 1), std::string(20, 'x'));
  EXPECT_EQ(lineOf(t, 2), "ok");  // what follows the first NUL is dropped
  EXPECT_EQ(lineOf(t, 3), " 5");
  for (int i = 0; i < 4; ++i) EXPECT_TRUE(nulTail(t, i)) << i;

  const SignText clean = t;
  sanitizeSignText(t);
  EXPECT_EQ(std::memcmp(&clean, &t, sizeof t), 0);
}

}  // namespace
}  // namespace world
