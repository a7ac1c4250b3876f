#pragma once
// Reading records from result rows. Each field of a bound record (kx-entity/binding.h) is read
// from the result column named like it, after an optional prefix ("u_" when two tables are
// selected together). The columns are looked up once per query, then every row is read by
// position.
//
// A NULL in a required field fails the read with "error occurred while decoding <column>: Null";
// a value that does not fit the field (text in an integer column, 300 in a byte) fails with the
// reason; a NULL in an optional field is an absent value.

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>

#include <nlohmann/json_fwd.hpp>

#include "kx-core/kx-db/connection.h"
#include "kx-core/kx-db/error.h"
#include "kx-core/kx-entity/binding.h"
#include "kx-core/kx-entity/value.h"

namespace kx_db {

// One column of the current row as a field's base type: a value, nothing for NULL, or the
// reason it does not fit.
template <class T>
using Decoded = std::expected<std::optional<T>, std::string>;

Decoded<std::int64_t> decode_integer(const Statement& statement, int index, std::int64_t min, std::int64_t max);
Decoded<std::string> decode_text(const Statement& statement, int index);
Decoded<bool> decode_flag(const Statement& statement, int index);
Decoded<kx_entity::Time> decode_time(const Statement& statement, int index);
Decoded<nlohmann::json> decode_json(const Statement& statement, int index);

template <class T>
Decoded<T> decode(const Statement& statement, int index) {
  if constexpr (std::is_same_v<T, bool>) {
    return decode_flag(statement, index);
  } else if constexpr (std::is_integral_v<T>) {
    auto wide = decode_integer(statement, index, std::numeric_limits<T>::min(), std::numeric_limits<T>::max());
    if (!wide) return std::unexpected(std::move(wide.error()));
    if (!*wide) return std::optional<T>{};
    return std::optional<T>{static_cast<T>(**wide)};
  } else if constexpr (std::is_same_v<T, std::string>) {
    return decode_text(statement, index);
  } else if constexpr (std::is_same_v<T, kx_entity::Time>) {
    return decode_time(statement, index);
  } else {
    static_assert(std::is_same_v<T, nlohmann::json>);
    return decode_json(statement, index);
  }
}

// "no column found for name: <column>"
Error missing_column(std::string_view column);

template <kx_entity::BoundRecord M>
class RowReader {
 public:
  // Finds each field's column in the statement's result columns.
  static Result<RowReader> resolve(const Statement& statement, std::string_view prefix = {}) {
    RowReader reader;
    reader.prefix_ = prefix;
    std::optional<Error> missing;
    kx_entity::for_each_field<M>([&](auto index) {
      constexpr std::size_t I = decltype(index)::value;
      if (missing) return;
      const std::string name = reader.column_name<I>();
      auto found = statement.column_index(name);
      if (!found) missing = missing_column(name);
      else reader.index_[I] = *found;
    });
    if (missing) return std::unexpected(std::move(*missing));
    return reader;
  }

  // For a statement that lists every column of the record's table in table order (the ones the
  // layer makes): each field's position is its column's.
  static RowReader in_table_order() {
    RowReader reader;
    kx_entity::for_each_field<M>([&](auto index) {
      constexpr std::size_t I = decltype(index)::value;
      reader.index_[I] = static_cast<int>(std::get<I>(kx_entity::Binding<M>::fields).column);
    });
    return reader;
  }

  // The current row as a record.
  Result<M> read(const Statement& statement) const {
    M out{};
    std::optional<Error> failed;
    kx_entity::for_each_field<M>([&](auto index) {
      constexpr std::size_t I = decltype(index)::value;
      if (failed) return;
      constexpr auto f = std::get<I>(kx_entity::Binding<M>::fields);
      using Member = typename decltype(f)::Type;
      auto& target = out.*(f.member);
      if constexpr (kx_entity::is_optional_v<Member>) {
        auto value = decode<typename Member::value_type>(statement, index_[I]);
        if (!value) failed = decode_error(column_name<I>(), value.error());
        else target = std::move(*value);
      } else {
        auto value = decode<Member>(statement, index_[I]);
        if (!value) failed = decode_error(column_name<I>(), value.error());
        else if (!*value) failed = decode_error(column_name<I>(), "Null");
        else target = std::move(**value);
      }
    });
    if (failed) return std::unexpected(std::move(*failed));
    return out;
  }

 private:
  template <std::size_t I>
  std::string column_name() const {
    return prefix_ + std::string(kx_entity::column_of<M, I>().name);
  }

  std::string prefix_;
  std::array<int, kx_entity::field_count<M>> index_{};
};

}  // namespace kx_db
