/*
 * Checks the in-place text and name filters and the received-text functions built around them. A
 * filter takes a begin and an end pointer, moves the kept bytes forward and returns the new end.
 * The received-text functions cut to a length first and filter second, so the result can be
 * shorter than the limit.
 */
#include "net/sanitize_text.h"

#include <gtest/gtest.h>

#include <string>

namespace net {
namespace {

std::string filtered(std::string s, char* (*filter)(char*, char*)) {
  s.resize(static_cast<size_t>(filter(s.data(), s.data() + s.size()) - s.data()));
  return s;
}

TEST(SanitizeText, KeepsPrintableAsciiWithoutBackslashAndBar) {
  // Of the 95 bytes from 0x20 to 0x7e, 93 are kept; the range beyond 0x7e covers the bytes that
  // are negative where char is signed.
  for (int c = 0; c < 256; ++c) {
    const bool kept = c >= 0x20 && c <= 0x7e && c != '\\' && c != '|';
    const std::string one(1, static_cast<char>(c));
    EXPECT_EQ(filtered(one, sanitizeText), kept ? one : "") << c;
  }
  const std::string punctuation = "!@#$%^&*()_+-=[]{};:'\",<.>/?`~";
  EXPECT_EQ(punctuation.size(), 30u);
  EXPECT_EQ(filtered(punctuation, sanitizeText), punctuation);
}

TEST(SanitizeText, RemovesAndKeepsTheOrder) {
  struct Case {
    std::string in, out;
  };
  // The explicit length 8 carries the text past its zero byte, which is removed like other control
  // bytes instead of ending the text.
  const Case cases[] = {
      {"a\tb", "ab"},
      {"\n\n\n", ""},
      {"x\\y|z", "xyz"},
      {"gr\xc3\xbc\xc3\x9f dich", "gr dich"},
      {"\x7f\x80\xff ok", " ok"},
      {std::string("nul\0byte", 8), "nulbyte"},
      {"Hello, world!", "Hello, world!"},
  };
  for (const Case& t : cases) EXPECT_EQ(filtered(t.in, sanitizeText), t.out) << t.in;
}

// A text with nothing to remove is not written, so a shared buffer stays untouched.
TEST(SanitizeText, CleanTextIsNotWritten) {
  char buffer[] = "clean text";
  char* end = sanitizeText(buffer, buffer + 10);
  EXPECT_EQ(end, buffer + 10);
  EXPECT_STREQ(buffer, "clean text");
  EXPECT_EQ(sanitizeText(buffer, buffer), buffer);
}

TEST(SanitizeName, LettersDigitsUnderscoreHyphen) {
  struct Case {
    std::string in, out;
  };
  const Case cases[] = {
      {"Steve_the-2nd", "Steve_the-2nd"},
      {"two words", "twowords"},
      {"J\xc3\xb6rg", "Jrg"},
      {"a.b!c|d\\e", "abcde"},
      {"\t\r\n", ""},
  };
  for (const Case& t : cases) EXPECT_EQ(filtered(t.in, sanitizeName), t.out) << t.in;
}

TEST(ReceivedText, CutBeforeFilter) {
  // Filtering first would leave 29 n and "xyz", and the cut to 30 would then let the "x" through.
  std::string name = std::string(29, 'n') + " xyz";
  sanitizeReceivedName(name);
  EXPECT_EQ(name, std::string(29, 'n'));  // 30 bytes cut, then the space removed

  std::string empty = "   ";
  sanitizeReceivedName(empty);
  EXPECT_EQ(empty, "");  // an empty name is accepted by the callers

  // The cut leaves nothing but tabs, so "late" cannot move up into the result, and false reports
  // an empty text.
  std::string chat = std::string(256, '\t') + "late";
  EXPECT_FALSE(sanitizeReceivedText(chat));
  EXPECT_EQ(chat, "");

  std::string longChat(300, 'a');
  EXPECT_TRUE(sanitizeReceivedText(longChat));
  EXPECT_EQ(longChat.size(), kMaxTextBytes);

  // The first 20 bytes run from "a" to "s" with the bar among them; removing the bar leaves 19,
  // and "t" is not pulled in.
  std::string sign = "ab|cdefghijklmnopqrstuvwxyz";
  EXPECT_TRUE(sanitizeReceivedText(sign, kMaxSignLineBytes));
  EXPECT_EQ(sign, "abcdefghijklmnopqrs");
}

}  // namespace
}  // namespace net
