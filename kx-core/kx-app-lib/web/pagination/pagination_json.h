/*
 * Binds the paging records to the kx_json record machinery, each field to the JSON key it is read
 * from or written as, and gives a list answer its own writer. A WithPagination is written as one
 * flat object: its body's fields come first, then the pagination block's keys, with no nested
 * "pagination" object.
 */
#pragma once
// The JSON form of the paging records: the query (also read from a URL query string, see
// web/request/query.h) and the pagination block, which a list answer writes flattened into its
// own object.

#include <string_view>
#include <tuple>

#include "kx-core/kx-app-lib/web/pagination/pagination.h"
#include "kx-core/kx-json/codec.h"
#include "kx-core/kx-json/compiled_once.h"
#include "kx-core/kx-json/record.h"

template <>
struct kx_json::Record<kx_app_lib::web::pagination::PaginationRequestQuery> {
  using T = kx_app_lib::web::pagination::PaginationRequestQuery;
  static constexpr std::string_view name = "PaginationRequestQuery";
  // These strings are the query parameter names the front-end sends, so renaming one stops that
  // parameter from being read.
  static constexpr auto fields = std::tuple{
      kx_json::field("page", &T::page),
      kx_json::field("per_page", &T::per_page),
      kx_json::field("sort_key", &T::sort_key),
      kx_json::field("sort_order", &T::sort_order),
      kx_json::field("aged", &T::aged),
  };
};
KX_JSON_COMPILED_ONCE(kx_app_lib::web::pagination::PaginationRequestQuery);

template <>
struct kx_json::Record<kx_app_lib::web::pagination::PaginationResponsePayload> {
  using T = kx_app_lib::web::pagination::PaginationResponsePayload;
  static constexpr std::string_view name = "PaginationResponsePayload";
  // The two URL fields are listed like the rest even though from_params never sets them.
  static constexpr auto fields = std::tuple{
      kx_json::field("next_url", &T::next_url),
      kx_json::field("prev_url", &T::prev_url),
      kx_json::field("next_page", &T::next_page),
      kx_json::field("prev_page", &T::prev_page),
      kx_json::field("page", &T::page),
      kx_json::field("per_page", &T::per_page),
      kx_json::field("sort_key", &T::sort_key),
      kx_json::field("sort_order", &T::sort_order),
      kx_json::field("total_records", &T::total_records),
      kx_json::field("total_pages", &T::total_pages),
  };
};
KX_JSON_COMPILED_ONCE(kx_app_lib::web::pagination::PaginationResponsePayload);

template <class Body>
struct kx_json::Codec<kx_app_lib::web::pagination::WithPagination<Body>> {
  // This codec defines only write; a list answer is produced, never read back, through it.
  template <class W>
  static void write(W& sink, const kx_app_lib::web::pagination::WithPagination<Body>& list) {
    sink.begin_object();
    // Opening the object once and writing both records' fields into it is what flattens the block
    // into the answer. A Body field with the same name as one of the block's keys would therefore
    // share the object with it.
    kx_json::write_record_fields(sink, list.body);
    kx_json::write_record_fields(sink, list.pagination);
    sink.end_object();
  }
};
