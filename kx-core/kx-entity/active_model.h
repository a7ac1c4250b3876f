#pragma once
// The change set of a row record: one slot per column, each not set, unchanged (the value the
// row holds) or set (a value to write). Inserting writes every slot that is set or unchanged
// (an `id` not set is chosen by the database); updating writes only the set slots of the row
// whose `id` the change set holds.
//
//   log_event::ActiveModel event;                       // every slot not set
//   event.set(&log_event::Model::kind, std::uint8_t{0});
//   event.set(&log_event::Model::detail, std::nullopt); // set to NULL
//
//   user::ActiveModel changes{row};                      // every slot unchanged
//   changes.set(&user::Model::failed_login_count, 3);    // only this column is updated

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <type_traits>
#include <utility>

#include "kx-core/kx-entity/binding.h"
#include "kx-core/kx-entity/value.h"

namespace kx_entity {

enum class SlotState : std::uint8_t { NotSet, Unchanged, Set };

template <RowRecord M>
class ActiveModel {
 public:
  using Model = M;
  using Column = typename Binding<M>::Column;
  static constexpr std::size_t size = field_count<M>;

  // Every slot not set.
  ActiveModel() = default;
  // Every slot unchanged, holding the row's values.
  explicit ActiveModel(M row) : values_(std::move(row)) { states_.fill(SlotState::Unchanged); }

  // The slot of `member` holds `value` to be written.
  template <class T>
  void set(T M::*member, std::type_identity_t<T> value) {
    values_.*member = std::move(value);
    states_[index_of(member)] = SlotState::Set;
  }
  // The slot holds `value` as the row's own: inserted, but not written by an update.
  template <class T>
  void set_unchanged(T M::*member, std::type_identity_t<T> value) {
    values_.*member = std::move(value);
    states_[index_of(member)] = SlotState::Unchanged;
  }
  template <class T>
  void unset(T M::*member) {
    states_[index_of(member)] = SlotState::NotSet;
  }

  SlotState state(Column column) const { return states_[static_cast<std::size_t>(column)]; }
  template <class T>
  SlotState state(T M::*member) const {
    return states_[index_of(member)];
  }

  // The typed value of a set or unchanged slot; nullptr when it is not set.
  template <class T>
  const T* value(T M::*member) const {
    return states_[index_of(member)] == SlotState::NotSet ? nullptr : &(values_.*member);
  }

  // The slot's value as a database value, for set and unchanged slots; nothing when not set.
  std::optional<Value> get(Column column) const {
    const std::size_t index = static_cast<std::size_t>(column);
    if (states_[index] == SlotState::NotSet) return std::nullopt;
    return value_at(index);
  }
  // As get, and the slot is not set afterwards.
  std::optional<Value> take(Column column) {
    auto out = get(column);
    states_[static_cast<std::size_t>(column)] = SlotState::NotSet;
    return out;
  }

  // True when an update would write something.
  bool is_changed() const {
    for (SlotState s : states_) {
      if (s == SlotState::Set) return true;
    }
    return false;
  }

  // The values of every slot, whatever its state (a slot not set holds its last value or the
  // record's default).
  const M& values() const { return values_; }

 private:
  template <class T>
  static constexpr std::size_t index_of(T M::*member) {
    std::size_t found = size;
    for_each_field<M>([&](auto index) {
      constexpr std::size_t I = decltype(index)::value;
      constexpr auto f = std::get<I>(Binding<M>::fields);
      if constexpr (std::is_same_v<decltype(f.member), T M::*>) {
        if (found == size && f.member == member) found = I;
      }
    });
    return found;
  }

  Value value_at(std::size_t index) const {
    Value out;
    for_each_field<M>([&](auto i) {
      constexpr std::size_t I = decltype(i)::value;
      if (I == index) out = Value::of(values_.*(std::get<I>(Binding<M>::fields).member));
    });
    return out;
  }

  M values_{};
  std::array<SlotState, size> states_{};
};

}  // namespace kx_entity
