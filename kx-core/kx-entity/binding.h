#pragma once
// Binding<M> ties a record's fields to the columns of its table:
//
//   template <> struct kx_entity::Binding<log_event::Model> {
//     using Column = log_event::Column;
//     static constexpr const TableDef& table = log_event::Entity;
//     static constexpr auto fields = std::tuple{
//         kx_entity::field(Column::Id, &log_event::Model::id),
//         kx_entity::field(Column::Kind, &log_event::Model::kind), ...};
//   };
//
// A row record lists every column in column order and gets a change set (ActiveModel<M>); a
// list record lists some of them. Either is read from a result row by the database layer, each
// field from the column named like it (with an optional prefix). The kinds of the fields are
// checked against the table at compile time (check_binding<M>()).

#include <cstddef>
#include <tuple>
#include <type_traits>
#include <utility>

#include "kx-core/kx-entity/column.h"
#include "kx-core/kx-entity/value.h"

namespace kx_entity {

template <class M>
struct Binding;  // specialise: Column, table, fields

template <class M>
concept BoundRecord = requires {
  typename Binding<M>::Column;
  Binding<M>::table;
  Binding<M>::fields;
};

template <class Column, class M, class T>
struct FieldBinding {
  using Record = M;
  using Type = T;
  Column column;
  T M::*member;
};

template <class Column, class M, class T>
constexpr FieldBinding<Column, M, T> field(Column column, T M::*member) {
  return {column, member};
}

template <class M>
inline constexpr std::size_t field_count = std::tuple_size_v<std::remove_cvref_t<decltype(Binding<M>::fields)>>;

template <class M, class F>
constexpr void for_each_field(F&& f) {
  [&]<std::size_t... I>(std::index_sequence<I...>) {
    (f(std::integral_constant<std::size_t, I>{}), ...);
  }(std::make_index_sequence<field_count<M>>{});
}

template <class M, std::size_t I>
constexpr const ColumnDef& column_of() {
  return Binding<M>::table.columns[static_cast<std::size_t>(std::get<I>(Binding<M>::fields).column)];
}

// Every field's type holds its column's kind.
template <class M>
constexpr bool check_binding() {
  bool ok = true;
  for_each_field<M>([&](auto index) {
    constexpr std::size_t I = decltype(index)::value;
    using Field = std::remove_cvref_t<decltype(std::get<I>(Binding<M>::fields))>;
    if (kind_of<typename Field::Type> != column_of<M, I>().kind) ok = false;
  });
  return ok;
}

// A row record: every column once, in column order.
template <class M>
constexpr bool is_row_record() {
  if (field_count<M> != Binding<M>::table.columns.size()) return false;
  bool ok = true;
  for_each_field<M>([&](auto index) {
    constexpr std::size_t I = decltype(index)::value;
    if (static_cast<std::size_t>(std::get<I>(Binding<M>::fields).column) != I) ok = false;
  });
  return ok;
}

template <class M>
concept RowRecord = BoundRecord<M> && is_row_record<M>();

}  // namespace kx_entity
