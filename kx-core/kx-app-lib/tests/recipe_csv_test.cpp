/*
 * Checks that parse_csv_bytes_to_json turns CSV bytes into rows of JSON strings, with every cell
 * kept as its raw text, and that any bad record fails the whole file with an error. Both tests are
 * tables of named cases, and the name is streamed into each failure message.
 */
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "kx-core/kx-app-lib/state/recipe/csv.h"

namespace recipe_csv_test {
namespace {

using kx_app_lib::state::recipe::csv::parse_csv_bytes_to_json;
using nlohmann::json;

TEST(RecipeCsv, CellsStayTexts) {
  struct Case {
    const char* name;
    std::string bytes;
    std::vector<json> rows;
  };
  // In the CR case, "a,b\r1,2\r\n3,4" gives three rows. A lone CR, a CRLF and the end of input
  // each close a record, so the last record needs no line break.
  const std::vector<Case> cases{
      {"header and one row", "a,b\n1,2\n", {json{"a", "b"}, json{"1", "2"}}},
      {"no conversion", "n,flag,none\n007,true,null\n", {json{"n", "flag", "none"}, json{"007", "true", "null"}}},
      {"CR and CRLF end records", "a,b\r1,2\r\n3,4", {json{"a", "b"}, json{"1", "2"}, json{"3", "4"}}},
      {"quotes, doubled quotes, commas and line breaks inside",
       "a,b\n\"x,\"\"y\"\"\",\"l1\nl2\"\n",
       {json{"a", "b"}, json{"x,\"y\"", "l1\nl2"}}},
      {"blanks kept", " a , b\n 1 ,2 \n", {json{" a ", " b"}, json{" 1 ", "2 "}}},
      {"empty lines skipped", "a\n\n1\n\n", {json{"a"}, json{"1"}}},
      {"empty fields", "a,b\n,\n", {json{"a", "b"}, json{"", ""}}},
      {"header only", "a,b", {json{"a", "b"}}},
      {"non-ASCII",
       "t\n\xc2\xb0"
       "C\n",
       {json{"t"}, json{"\xc2\xb0"
                        "C"}}},
  };
  for (const auto& c : cases) {
    const auto rows = parse_csv_bytes_to_json(c.bytes);
    // ASSERT ends this test on failure, so the dereference below never reads an error, and the
    // error text is shown with the case name.
    ASSERT_TRUE(rows) << c.name << ": " << rows.error();
    EXPECT_EQ(*rows, c.rows) << c.name;
  }
}

TEST(RecipeCsv, UnreadableRecordsFailTheWholeFile) {
  struct Case {
    const char* name;
    std::string bytes;
  };
  const std::vector<Case> cases{
      {"more fields than the header", "a,b\n1,2,3\n"},
      {"fewer fields than the header", "a,b\n1\n"},
      {"invalid UTF-8", "a\n\xff\n"},
      {"overlong UTF-8", "a\n\xc0\xaf\n"},
      {"cut UTF-8 at the end", "a\n\xe2\x82"},
      {"unterminated quote", "a\n\"open\n"},
  };
  for (const auto& c : cases) EXPECT_FALSE(parse_csv_bytes_to_json(c.bytes)) << c.name;
  const auto width = parse_csv_bytes_to_json("a,b\n1,2,3\n");
  // Widths are checked against the previous record: the header has 2 fields and "1,2,3" has 3,
  // which yields exactly this message.
  EXPECT_NE(width.error().find("found record with 3 fields, but the previous record has 2 fields"), std::string::npos)
      << width.error();
}

}  // namespace
}  // namespace recipe_csv_test
