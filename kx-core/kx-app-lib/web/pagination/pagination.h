#pragma once
// The paging of the listings: the URL query as the front-end sends it, and the parameters a
// listing's parser makes of it. The query-string reader and the answer's pagination block belong
// to the web layer.

#include <cstdint>
#include <optional>
#include <string>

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

}  // namespace kx_app_lib::web::pagination
