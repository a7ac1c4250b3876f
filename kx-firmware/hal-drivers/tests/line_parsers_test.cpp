/*
 * Tests the balance and pressure transducer line parsers by pushing text into push_data_and_parse
 * and comparing the reading it returns, if any, with what is left in rx_buffer. Table tests give
 * each row a fresh parser and one whole line, and expect the buffer to be empty afterwards whether
 * the line was accepted or not. Chunking tests split and join lines to show that partial input
 * waits and that the newest complete reading in a chunk is the one returned. The last tests pin
 * the balance's unit codes and the debug texts of both response types.
 */
#include <string>

#include <gtest/gtest.h>

#include "kx-firmware/hal-drivers/balance/ohaus/parser.h"
#include "kx-firmware/hal-drivers/pressure/transducer/scilog/parser.h"
#include "kx-firmware/hal-drivers/text/text.h"

namespace line_parsers_test {
namespace {

namespace ohaus = hal_drivers::balance::ohaus;
namespace scilog = hal_drivers::pressure::transducer::scilog;

// One table row: the raw input and the reading it must give, or nullopt when the line is rejected.
struct BalanceLine {
  std::string line;
  std::optional<ohaus::Response> expected;
};

TEST(OhausParser, LineFormat) {
  using ohaus::Units;
  // The rows fix the format: a signed decimal with a point (an exponent is allowed), then a unit
  // matched exactly and case-sensitively, then an optional stability mark stored as a code point,
  // so 'é' works and a missing mark reads as U'\0'. Leading CR and LF bytes are skipped. "12",
  // "0.0000000001", "KG", "lbs" and a missing unit are all rejected.
  const std::vector<BalanceLine> cases{
      {"   12.345 g     ?\r\n", ohaus::Response{12.345F, Units::Grams, U'?', ""}},
      {"12 g\r\n", std::nullopt},
      {"0.0000000001 g\r\n", std::nullopt},
      {"0.000000001 g\r\n", ohaus::Response{0.000000001F, Units::Grams, U'\0', ""}},
      {"1.5 kg\r\n", ohaus::Response{1.5F, Units::Kilograms, U'\0', ""}},
      {"1.5 kg ? NET\r\n", ohaus::Response{1.5F, Units::Kilograms, U'?', ""}},
      {"1.5 kg ? G extra words\r\n", ohaus::Response{1.5F, Units::Kilograms, U'?', "G"}},
      {"-2.5\tlb\n", ohaus::Response{-2.5F, Units::Pounds, U'\0', ""}},
      {"+3.0 oz\n", ohaus::Response{3.0F, Units::Ounces, U'\0', ""}},
      {"1.0e2 ct\n", ohaus::Response{100.0F, Units::Carats, U'\0', ""}},
      {"7.25 N é\n", ohaus::Response{7.25F, Units::Newtons, U'é', ""}},
      {"\r\n\r\n\n\r4.0 g\n", ohaus::Response{4.0F, Units::Grams, U'\0', ""}},
      {"1.5 KG\r\n", std::nullopt},
      {"1.5 lbs\r\n", std::nullopt},
      {"1.5\r\n", std::nullopt},
      {"1.5 grams\r\n", std::nullopt},
      {"1.x g\r\n", std::nullopt},
      {"\r\n", std::nullopt},
      {"1.5\vg\n", std::nullopt},  // vertical tab does not separate words
  };
  // A fresh parser per row keeps one row's leftovers out of the next.
  for (const auto& c : cases) {
    ohaus::Parser parser;
    EXPECT_EQ(parser.push_data_and_parse(c.line), c.expected) << c.line;
    EXPECT_TRUE(parser.rx_buffer().empty()) << c.line;
  }
}

TEST(OhausParser, Chunking) {
  ohaus::Parser parser;
  EXPECT_EQ(parser.push_data_and_parse(" 1.5 "), std::nullopt);
  // The first push only buffered " 1.5 "; the reading appears once the line feed arrives.
  EXPECT_EQ(parser.push_data_and_parse("g\r\n")->weight, 1.5F);

  // A carriage return alone does not end the line; the line feed after it does.
  EXPECT_EQ(parser.push_data_and_parse("2.5 g\r"), std::nullopt);
  EXPECT_EQ(parser.rx_buffer(), "2.5 g\r");
  EXPECT_EQ(parser.push_data_and_parse("\n")->weight, 2.5F);

  // Several lines in one chunk: the newest complete reading wins and the unfinished one waits.
  EXPECT_EQ(parser.push_data_and_parse("1.0 g\r\n2.0 g\r\n3.0")->weight, 2.0F);
  EXPECT_EQ(parser.rx_buffer(), "3.0");
  // The good 3.0 line is still reported even though a rejected line follows it in the same chunk.
  EXPECT_EQ(parser.push_data_and_parse(" g\r\nbad line\r\n")->weight, 3.0F);
}

TEST(OhausParser, OverlongLineIsBounded) {
  ohaus::Parser parser;
  // 300 bytes with no line feed: the buffer is emptied at byte 257, leaving 300 − 257 = 43 bytes.
  EXPECT_EQ(parser.push_data_and_parse(std::string(300, 'x')), std::nullopt);
  // The 257th byte emptied the buffer; what followed stays, never beyond the bound.
  EXPECT_EQ(parser.rx_buffer().size(), 300U - 257U);
  // The leading "\n" ends the junk line, which yields nothing, and the next line parses normally.
  EXPECT_EQ(parser.push_data_and_parse("\n1.5 g\r\n")->weight, 1.5F);

  // 200 two-byte 'é' characters make 400 bytes. After trimming to the bound the buffer must still
  // be valid UTF-8, so a character is never cut in half.
  ohaus::Parser wide;
  std::string many_e_acute;
  for (int i = 0; i < 200; ++i) many_e_acute += "é";
  wide.push_data_and_parse(many_e_acute);
  EXPECT_LE(wide.rx_buffer().size(), hal_drivers::text::LineBuffer::capacity);
  EXPECT_TRUE(hal_drivers::text::is_utf8(std::span(reinterpret_cast<const std::uint8_t*>(wide.rx_buffer().data()),
                                                   wide.rx_buffer().size())));
}

TEST(OhausUnits, StatusCodes) {
  using ohaus::Units;
  // Unit text and status code pairs: grams 0, ounces 1, pounds 2, kilograms 3, carats 4, newtons
  // 5.
  const std::vector<std::tuple<std::string, Units, std::uint8_t>> cases{
      {"g", Units::Grams, 0},     {"kg", Units::Kilograms, 3}, {"ct", Units::Carats, 4},
      {"N", Units::Newtons, 5},   {"oz", Units::Ounces, 1},    {"lb", Units::Pounds, 2}};
  for (const auto& [text, units, code] : cases) {
    EXPECT_EQ(ohaus::units_from_text(text), units);
    EXPECT_EQ(ohaus::status_unit_code(units), code);
  }
}

struct PressureLine {
  std::string line;
  std::optional<scilog::Response> expected;
};

TEST(SciLogParser, LineFormat) {
  using P = std::array<std::optional<float>, 3>;
  // A line needs exactly six comma-separated fields, so rows with five or seven fail. "1.2" and
  // "12" reject the whole line, while an unreadable field such as "7.x9" only becomes None. A
  // nine-character timestamp fails even when its first character is a carriage return, and the
  // eight-character "\r2:00:01" is kept verbatim.
  const std::vector<PressureLine> cases{
      {"12:00:01,1.23,4.56,7.89,0,0\r\n", scilog::Response{P{1.23F, 4.56F, 7.89F}, "12:00:01"}},
      {"12:00:01,1.2,4.56,7.89,0,0\r\n", std::nullopt},
      {"12:00:01,1.2.3,.5,.7,0,0\r\n", scilog::Response{P{}, "12:00:01"}},
      {"12:00:01,1.2.3,4.56,7.89,0,0\r\n", std::nullopt},
      {"12:00:01,12,4.56,7.89,0,0\r\n", std::nullopt},
      {"12:00:01,1.23,4.56,7.89,0\r\n", std::nullopt},
      {"12:00:01,1.23,4.56,7.89,0,0,0\r\n", std::nullopt},
      {"12:00:011,1.23,4.56,7.89,0,0\r\n", std::nullopt},
      {"120001,1.23,4.56,7.89,0,0\r\n", std::nullopt},
      {"\r12:00:01,1.23,4.56,7.89,0,0\n", std::nullopt},
      {"\r2:00:01,1.23,4.56,7.89,0,0\n", scilog::Response{P{1.23F, 4.56F, 7.89F}, "\r2:00:01"}},
      {"1:2, 1.23,-4.56, 7.x9,a,b\n", scilog::Response{P{1.23F, -4.56F, std::nullopt}, "1:2"}},
  };
  for (const auto& c : cases) {
    scilog::Parser parser;
    EXPECT_EQ(parser.push_data_and_parse(c.line), c.expected) << c.line;
    EXPECT_TRUE(parser.rx_buffer().empty()) << c.line;
  }
}

TEST(SciLogParser, Chunking) {
  scilog::Parser parser;
  EXPECT_EQ(parser.push_data_and_parse("12:00:01,1.23,4.5"), std::nullopt);
  // The chunks "4.5" and "6" rejoin to 4.56, as pressures[1] shows.
  EXPECT_EQ(parser.push_data_and_parse("6,7.89,0,0\r\n")->pressures[1], 4.56F);
  // Two complete lines in one push: the later timestamp 12:00:03 wins and the partial "12:00"
  // stays buffered.
  auto newest = parser.push_data_and_parse("12:00:02,1.00,1.00,1.00,0,0\r\n12:00:03,2.00,2.00,2.00,0,0\r\n12:00");
  ASSERT_TRUE(newest.has_value());
  EXPECT_EQ(newest->timestamp, "12:00:03");
  EXPECT_EQ(parser.rx_buffer(), "12:00");
  // A rejected line after a good one does not hide it.
  EXPECT_EQ(parser.push_data_and_parse(":04,3.00,3.00,3.00,0,0\nbroken\n")->timestamp, "12:00:04");
}

}  // namespace

namespace {

// The expected texts fix the debug format: the struct name, fields by name, a NUL mark shown as
// '\0', floats without a trailing ".0" (2.0 prints as 2), and optional pressures as Some or None.
TEST(LineParserDebugForms, ShowFieldsByName) {
  EXPECT_EQ(ohaus::debug_text(ohaus::Response{1.5F, ohaus::Units::Kilograms, U'?', "G"}),
            "Response { weight: 1.5, units: Kilograms, stability: '?', content: \"G\" }");
  EXPECT_EQ(ohaus::debug_text(ohaus::Response{2.0F, ohaus::Units::Grams, U'\0', ""}),
            "Response { weight: 2, units: Grams, stability: '\\0', content: \"\" }");
  EXPECT_EQ(scilog::debug_text(scilog::Response{{1.25F, std::nullopt, 3.0F}, "12:00:01"}),
            "Response { pressures: [Some(1.25), None, Some(3)], timestamp: \"12:00:01\" }");
}

}  // namespace
}  // namespace line_parsers_test
