/*
 * Checks the pagination block of list answers: a query string is read into PaginationRequestQuery,
 * turned into params with a sort-column picker, and rendered with a record count as a
 * PaginationResponsePayload whose JSON text is compared whole. Other tests pin the page-count and
 * neighbour-page helpers, where WithPagination places the block beside a record's own fields, and
 * which query strings are refused with which text.
 */
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "kx-core/kx-app-lib/web/pagination/pagination.h"
#include "kx-core/kx-app-lib/web/pagination/pagination_json.h"
#include "kx-core/kx-app-lib/web/request/query.h"
#include "kx-core/kx-json/json.h"

namespace pagination_test {
namespace {

using namespace kx_app_lib::web::pagination;
namespace query = kx_app_lib::web::request::query;

enum class Column : std::uint8_t { Timestamp, Name };

// Only the exact key "name" picks Name; an absent, empty or unknown key gives Timestamp.
Column pick(const std::optional<std::string>& key) { return key == "name" ? Column::Name : Column::Timestamp; }

// The block a list answers for a query string and a record count.
PaginationResponsePayload block_for(std::string_view query_string, std::int32_t total_records) {
  auto read = query::read<PaginationRequestQuery>(query_string);
  EXPECT_TRUE(read) << query_string << ": " << read.error().text();
  // The picker only chooses the column, while from_params gets read->sort_key unchanged, so an
  // unknown key such as "nonsense" is still echoed in the block.
  const auto params = make_pagination_params<Column>(*read, pick);
  return PaginationResponsePayload::from_params(params, read->sort_key, total_records);
}

TEST(PaginationBlock, FromTheQueryString) {
  struct Case {
    const char* query;
    std::int32_t total;
    const char* expected;
  };
  // The expected blocks show several rules. per_page defaults to 20, is raised to 10 from 5 and is
  // capped at 100 from 1000. Page 0 reads as 1, and a sort_order other than 0 reads as 1.
  // next_page and prev_page are page plus and minus one, so page 3 gives 4 and 2. Escapes are
  // decoded first, so %2B2 is page 2 and a%20b is "a b".
  const std::vector<Case> cases{
      {"", 0,
       R"({"next_url":null,"prev_url":null,"next_page":2,"prev_page":0,"page":1,"per_page":20,"sort_key":null,"sort_order":1,"total_records":0,"total_pages":0})"},
      {"per_page=5", 25,
       R"({"next_url":null,"prev_url":null,"next_page":2,"prev_page":0,"page":1,"per_page":10,"sort_key":null,"sort_order":1,"total_records":25,"total_pages":3})"},
      {"per_page=1000&page=0", 250,
       R"({"next_url":null,"prev_url":null,"next_page":2,"prev_page":0,"page":1,"per_page":100,"sort_key":null,"sort_order":1,"total_records":250,"total_pages":3})"},
      {"sort_order=0&sort_key=name&page=3", 20,
       R"({"next_url":null,"prev_url":null,"next_page":4,"prev_page":2,"page":3,"per_page":20,"sort_key":"name","sort_order":0,"total_records":20,"total_pages":1})"},
      {"sort_order=7&sort_key=nonsense&filter=x", 21,
       R"({"next_url":null,"prev_url":null,"next_page":2,"prev_page":0,"page":1,"per_page":20,"sort_key":"nonsense","sort_order":1,"total_records":21,"total_pages":2})"},
      {"page=18446744073709551615", 1,
       R"({"next_url":null,"prev_url":null,"next_page":18446744073709551615,"prev_page":18446744073709551614,"page":18446744073709551615,"per_page":20,"sort_key":null,"sort_order":1,"total_records":1,"total_pages":1})"},
      {"page=%2B2&sort_key=a%20b", 10,
       R"({"next_url":null,"prev_url":null,"next_page":3,"prev_page":1,"page":2,"per_page":20,"sort_key":"a b","sort_order":1,"total_records":10,"total_pages":1})"},
  };
  for (const Case& c : cases) EXPECT_EQ(kx_json::to_text(block_for(c.query, c.total)), c.expected) << c.query;
}

TEST(PaginationBlock, TotalPagesIsTheCeilingForEveryList) {
  struct Case {
    std::int32_t records;
    std::uint64_t per_page;
    std::int32_t pages;
  };
  // Ceiling of records over per_page: 11/10 gives 2 and 2147483647/10 gives 214748365. A negative
  // count or a per_page of 0 gives 0 pages.
  for (const Case& c : {Case{0, 10, 0}, Case{1, 10, 1}, Case{10, 10, 1}, Case{11, 10, 2}, Case{25, 10, 3},
                        Case{std::numeric_limits<std::int32_t>::max(), 10, 214748365},
                        Case{std::numeric_limits<std::int32_t>::max(), 100, 21474837}, Case{-5, 10, 0}, Case{7, 0, 0}}) {
    EXPECT_EQ(total_pages_for(c.records, c.per_page), c.pages) << c.records << "/" << c.per_page;
  }
}

TEST(PaginationBlock, NeighbourPagesSaturate) {
  constexpr auto kMax = std::numeric_limits<std::uint64_t>::max();
  // At the u64 maximum next_page stays put instead of wrapping to 0, and below 1 prev_page stays
  // 0.
  EXPECT_EQ(next_page_of(kMax), kMax);
  EXPECT_EQ(next_page_of(kMax - 1), kMax);
  EXPECT_EQ(prev_page_of(0), 0u);
  EXPECT_EQ(prev_page_of(1), 0u);
}

struct Rows {
  std::vector<std::string> names;
};

}  // namespace
}  // namespace pagination_test

// Registers Rows with kx_json by its name and its one field. An explicit specialization must be
// declared in kx_json's namespace scope, so the anonymous namespace is closed around it.
template <>
struct kx_json::Record<pagination_test::Rows> {
  static constexpr std::string_view name = "Rows";
  static constexpr auto fields = std::tuple{kx_json::field("names", &pagination_test::Rows::names)};
};

namespace pagination_test {
namespace {

TEST(PaginationBlock, ListAnswersCarryTheBlockInTheirOwnObjectAfterTheRows) {
  const auto list = WithPagination<Rows>{Rows{{"a", "b"}}, block_for("per_page=10", 2)};
  // One flat object: the record's own fields come first, then every block field.
  EXPECT_EQ(kx_json::to_text(list),
            R"({"names":["a","b"],"next_url":null,"prev_url":null,"next_page":2,"prev_page":0,"page":1,"per_page":10,"sort_key":null,"sort_order":1,"total_records":2,"total_pages":1})");
}

TEST(PaginationQuery, RefusedBeforeTheHandler) {
  struct Case {
    const char* query;
    const char* message;
  };
  // Unsigned fields reject a sign, also when it arrives as %2D1. A key with no value reads as
  // empty, a repeated known key is a duplicate, 2^64 overflows per_page, aged takes no fraction,
  // and a bad escape fails the whole string.
  for (const Case& c : {
           Case{"page=-1", "invalid digit found in string"},
           Case{"page=abc", "invalid digit found in string"},
           Case{"page=", "cannot parse integer from empty string"},
           Case{"page", "cannot parse integer from empty string"},
           Case{"page=1&page=2", "duplicate field `page`"},
           Case{"sort_key=a&sort_key=a", "duplicate field `sort_key`"},
           Case{"per_page=18446744073709551616", "number too large to fit in target type"},
           Case{"aged=1.5", "invalid digit found in string"},
           Case{"sort_order=%2D1", "invalid digit found in string"},
           Case{"page=%zz", "invalid query string"},
       }) {
    auto read = query::read<PaginationRequestQuery>(c.query);
    ASSERT_FALSE(read) << c.query;
    EXPECT_EQ(read.error().text(), c.message) << c.query;
    EXPECT_EQ(query::refusal_text(read.error()), std::string("Query deserialize error: ") + c.message);
  }
}

TEST(PaginationQuery, ReadsEveryKeyAndIgnoresOthers) {
  // Leading plus signs are accepted and an empty sort_key is an empty string rather than absent.
  // per_page 0 is kept as read, and the repeated unknown key filter is ignored.
  auto read = query::read<PaginationRequestQuery>("aged=%2B3&sort_key=&filter=1&filter=2&page=+4&per_page=0&sort_order=0");
  ASSERT_TRUE(read) << read.error().text();
  EXPECT_EQ(*read, (PaginationRequestQuery{4, 0, std::string(), 0, 3}));
  EXPECT_EQ(*query::read<PaginationRequestQuery>(""), PaginationRequestQuery{});
}

}  // namespace
}  // namespace pagination_test
