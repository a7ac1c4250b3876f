#pragma once
// The paging of the listings: the URL query as the front-end sends it, the parameters a listing's
// parser makes of it, and the pagination block every list answer carries beside its rows.

#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <utility>

namespace kx_app_lib::web::pagination {

// "?page=2&per_page=50&sort_key=name&sort_order=0&aged=1"; absent when the request has no query.
struct PaginationRequestQuery {
  std::optional<std::uint64_t> page;
  std::optional<std::uint64_t> per_page;
  std::optional<std::string> sort_key;
  std::optional<std::uint64_t> sort_order;
  std::optional<std::uint64_t> aged;

  friend bool operator==(const PaginationRequestQuery&, const PaginationRequestQuery&) = default;
};

enum class SortOrder : std::uint8_t { Ascending, Descending };

// One page of a listing ordered by a column of its table (`Column`, the table's column enumeration).
template <class Column>
struct PaginationParams {
  SortOrder sort_order = SortOrder::Descending;
  std::uint64_t page = 1;      // from 1
  std::uint64_t per_page = 20;  // 10 to 100
  Column sort_key{};

  friend bool operator==(const PaginationParams&, const PaginationParams&) = default;
};

inline constexpr std::uint64_t kDefaultPerPage = 20;
inline constexpr std::uint64_t kMinPerPage = 10;
inline constexpr std::uint64_t kMaxPerPage = 100;

// The rules every listing's parser shares: page at least 1 (absent and 0 give 1); per_page
// lowered to 100, then raised to 10, 20 when absent; sort_order 0 ascending, anything else or
// nothing descending. The column is the parser's choice from the query's sort_key.
template <class Column, class PickColumn>
PaginationParams<Column> make_pagination_params(const std::optional<PaginationRequestQuery>& query,
                                                PickColumn&& pick_column) {
  PaginationParams<Column> params;
  const std::optional<std::string>* key = nullptr;
  if (query) {
    if (query->page && *query->page > 1) params.page = *query->page;
    if (query->per_page) {
      std::uint64_t n = *query->per_page;
      if (n > kMaxPerPage) n = kMaxPerPage;
      if (n < kMinPerPage) n = kMinPerPage;
      params.per_page = n;
    }
    if (query->sort_order && *query->sort_order == 0) params.sort_order = SortOrder::Ascending;
    key = &query->sort_key;
  }
  static const std::optional<std::string> none;
  params.sort_key = pick_column(key ? *key : none);
  return params;
}

// The block written into a list answer's own object, after its rows: all ten keys, always.
struct PaginationResponsePayload {
  std::optional<std::string> next_url;  // always absent
  std::optional<std::string> prev_url;  // always absent
  std::optional<std::uint64_t> next_page;
  std::optional<std::uint64_t> prev_page;
  std::uint64_t page = 1;
  std::uint64_t per_page = kDefaultPerPage;
  std::optional<std::string> sort_key;  // the request's text, unchanged
  std::uint64_t sort_order = 1;         // 1 descending, 0 ascending
  std::int32_t total_records = 0;
  std::int32_t total_pages = 0;

  template <class Column>
  static PaginationResponsePayload from_params(PaginationParams<Column> params, std::optional<std::string> sort_key,
                                               std::int32_t total_records);

  friend bool operator==(const PaginationResponsePayload&, const PaginationResponsePayload&) = default;
};

// ceil(total_records / per_page): the number of pages a list of that length fills, 0 for an empty
// (or negative) count or a per_page of 0. Every list takes its page count from here, so no list
// can report its record count, or a floored count, as its pages.
std::int32_t total_pages_for(std::int32_t total_records, std::uint64_t per_page);

// page + 1 and page − 1, held within 0..2^64−1: a page number from the URL may be anything.
inline std::uint64_t next_page_of(std::uint64_t page) {
  return page == std::numeric_limits<std::uint64_t>::max() ? page : page + 1;
}
inline std::uint64_t prev_page_of(std::uint64_t page) { return page == 0 ? 0 : page - 1; }

template <class Column>
PaginationResponsePayload PaginationResponsePayload::from_params(PaginationParams<Column> params,
                                                                 std::optional<std::string> sort_key,
                                                                 std::int32_t total_records) {
  PaginationResponsePayload block;
  block.next_page = next_page_of(params.page);
  block.prev_page = prev_page_of(params.page);
  block.page = params.page;
  block.per_page = params.per_page;
  block.sort_key = std::move(sort_key);
  block.sort_order = params.sort_order == SortOrder::Descending ? 1 : 0;
  block.total_records = total_records;
  block.total_pages = total_pages_for(total_records, params.per_page);
  return block;
}

// A list answer: the list's own record (its rows under their key) with the pagination block's ten
// keys written into the same object after it. `Body` is a declared record.
template <class Body>
struct WithPagination {
  Body body;
  PaginationResponsePayload pagination;

  friend bool operator==(const WithPagination&, const WithPagination&) = default;
};

}  // namespace kx_app_lib::web::pagination
