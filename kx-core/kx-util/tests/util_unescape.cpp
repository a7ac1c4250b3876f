/*
 * Checks unescape: quotes are removed and their contents joined, single quotes keep text
 * literally, and double quotes interpret backslash escapes. Errors report the escape, a position
 * counted in characters, and the whole input.
 */
#include "kx-core/kx-util/unescape/unescape.h"

#include <gtest/gtest.h>

namespace kx_util::unescape::util_unescape {
namespace {

TEST(UtilUnescape, Texts) {
  struct Case {
    std::string input;
    std::string output;
  };
  const std::vector<Case> cases = {
      {"a'b\"c'd", "ab\"cd"},
      {R"(a\nb)", R"(a\nb)"},  // outside quotes a backslash stays
      {"'a\\nb'", "a\\nb"},      // single quotes are literal
      {R"("a\nb")", "a\nb"},
      {R"("a\ b")", "a b"},
      {R"("\u{48}\u{49}")", "HI"},
      {R"("\u{e9}")", "\xC3\xA9"},
      {R"("\u{+1F600}")", "\xF0\x9F\x98\x80"},
      {R"("\a\b\e\E\f\r\t\v")", "\x07\x08\x1B\x1B\x0C\r\t\x0B"},
      {R"("\"\$\'\\\`")", "\"$'\\`"},
      {R"("open)", "open"},  // unclosed: what was read so far
      {"", ""},
      {"\"{\\\"a\\\":1}\"", "{\"a\":1}"},  // a JSON string literal of a payload
  };
  for (const auto& c : cases) {
    const auto out = unescape(c.input);
    ASSERT_TRUE(out.has_value()) << c.input << ": " << to_string(out.error());
    EXPECT_EQ(*out, c.output) << c.input;
  }
}

TEST(UtilUnescape, Errors) {
  struct Case {
    std::string input;
    UnescapeError error;
    std::string display;
  };
  // Positions follow the characters, so in "a\q" with its quotes, 3 is the q. A trailing lone
  // backslash is reported at its own position, 2. Code points print in decimal: 0x110000 is
  // 1114112, past the last code point, and 0xD800 is 55296, a surrogate.
  const std::vector<Case> cases = {
      {R"("a\q")", InvalidEscape{"\\q", 3, R"("a\q")"}, R"(invalid escape \q at 3 in "a\q")"},
      {"\"a\\", InvalidEscape{"\\", 2, "\"a\\"}, "invalid escape \\ at 2 in \"a\\"},
      // positions count characters: the é is one character of two bytes
      {"\"\xC3\xA9\\q\"", InvalidEscape{"\\q", 3, "\"\xC3\xA9\\q\""},
       "invalid escape \\q at 3 in \"\xC3\xA9\\q\""},
      {R"("\u41")", InvalidUnicode{BraceNotFound{}, 2, R"("\u41")"},
       R"(\u could not be parsed at 2 in "\u41": expected '{' character in unicode escape)"},
      {R"("\u{110000}")", InvalidUnicode{ParseUnicodeFailed{0x110000}, 2, R"("\u{110000}")"},
       R"(\u could not be parsed at 2 in "\u{110000}": could not parse 1114112 as a unicode char)"},
      {R"("\u{D800}")", InvalidUnicode{ParseUnicodeFailed{0xD800}, 2, R"("\u{D800}")"},
       R"(\u could not be parsed at 2 in "\u{D800}": could not parse 55296 as a unicode char)"},
      {R"("\u{zz}")", InvalidUnicode{ParseHexFailed{ParseIntError::InvalidDigit, "zz"}, 2, R"("\u{zz}")"},
       R"(\u could not be parsed at 2 in "\u{zz}": could not parse zz as u32 hex: invalid digit found in string)"},
      {R"("\u{}")", InvalidUnicode{ParseHexFailed{ParseIntError::Empty, ""}, 2, R"("\u{}")"},
       R"(\u could not be parsed at 2 in "\u{}": could not parse  as u32 hex: cannot parse integer from empty string)"},
      {R"("\u{100000000}")",
       InvalidUnicode{ParseHexFailed{ParseIntError::PosOverflow, "100000000"}, 2, R"("\u{100000000}")"},
       R"(\u could not be parsed at 2 in "\u{100000000}": could not parse 100000000 as u32 hex: number too large to fit in target type)"},
  };
  for (const auto& c : cases) {
    const auto out = unescape(c.input);
    ASSERT_FALSE(out.has_value()) << c.input;
    EXPECT_EQ(out.error(), c.error) << c.input;
    EXPECT_EQ(to_string(out.error()), c.display);
  }
}

TEST(UtilUnescape, UnicodeEscapeWithoutClosingBraceRunsToTheEnd) {
  // Without a closing brace the hex runs to the end of input, and the unclosed quote then ends the
  // text, giving "A".
  const auto out = unescape(R"("\u{41)");
  ASSERT_TRUE(out.has_value());
  EXPECT_EQ(*out, "A");
}

}  // namespace
}  // namespace kx_util::unescape::util_unescape
