#pragma once
// The recording state of one device value and the rule that decides which updates are kept.

#include <array>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

#include "kx-core/kx-json/json.h"
#include "kx-core/kx-types/json/numbers.h"

namespace kx_types::recordable {

struct Everytime {
  friend bool operator==(const Everytime&, const Everytime&) = default;
};
struct EveryN {
  std::uint64_t n = 0;
  friend bool operator==(const EveryN&, const EveryN&) = default;
};
struct Interval {
  std::int64_t ms = 0;
  friend bool operator==(const Interval&, const Interval&) = default;
};
struct OnChange {
  friend bool operator==(const OnChange&, const OnChange&) = default;
};

// The variant order is the tag order of the JSON form.
using RecordableType = std::variant<Everytime, EveryN, Interval, OnChange>;

// "Everytime", "EveryN(3)", "Interval(1000)", "OnChange"
std::string debug_string(const RecordableType& kind);

// One recorded value: the update time (UTC milliseconds) and the value.
template <class T>
struct RecordedEntry {
  std::int64_t time = 0;
  T value{};
  friend bool operator==(const RecordedEntry&, const RecordedEntry&) = default;
};

template <class T>
using Entry = std::optional<RecordedEntry<T>>;

template <class T>
struct Recordable {
  bool record = false;
  RecordableType kind = Everytime{};
  // The time of the last recorded sample; the Interval rule measures its gap from here, so a
  // value updated faster than the interval is still recorded once per interval.
  std::int64_t last_time = 0;
  std::optional<T> last_value;  // the value seen at the previous update (OnChange)
  std::uint64_t counter = 0;    // updates since the last recording (EveryN)

  friend bool operator==(const Recordable&, const Recordable&) = default;
};

namespace detail {
// now - since > gap without overflowing at the ends of the 64-bit range.
inline bool gap_exceeds(std::int64_t now, std::int64_t since, std::int64_t gap) {
  std::int64_t elapsed = 0;
  if (__builtin_sub_overflow(now, since, &elapsed)) return now > since;
  return elapsed > gap;
}
}  // namespace detail

// The recording step for one update of the value at time `now`: the entry to record, if the
// rule lets this update through, with the recordable's state moved on.
template <class T>
Entry<T> record_value(Recordable<T>& recordable, const T& value, std::int64_t now) {
  if (!recordable.record) return std::nullopt;
  bool keep = false;
  if (std::holds_alternative<Everytime>(recordable.kind)) {
    keep = true;
  } else if (const auto* every = std::get_if<EveryN>(&recordable.kind)) {
    const std::uint64_t count =
        recordable.counter == std::numeric_limits<std::uint64_t>::max() ? recordable.counter : recordable.counter + 1;
    if (count >= every->n) {
      recordable.counter = 0;
      keep = true;
    } else {
      recordable.counter = count;
    }
  } else if (const auto* interval = std::get_if<Interval>(&recordable.kind)) {
    if (detail::gap_exceeds(now, recordable.last_time, interval->ms)) {
      recordable.last_time = now;
      keep = true;
    }
  } else {  // OnChange; a NaN never equals the stored value, so it is always recorded
    keep = !recordable.last_value || !(value == *recordable.last_value);
    recordable.last_value = value;
  }
  if (!keep) return std::nullopt;
  return RecordedEntry<T>{now, value};
}

// A value the device may not have: absent leaves the recordable untouched and records nothing.
template <class T>
Entry<T> record_value(Recordable<T>& recordable, const std::optional<T>& value, std::int64_t now) {
  if (!value) return std::nullopt;
  return record_value(recordable, *value, now);
}

inline constexpr std::array<std::string_view, 4> recordable_type_names{"Everytime", "EveryN", "Interval", "OnChange"};

}  // namespace kx_types::recordable

// "Everytime" / "OnChange" as names, {"EveryN": n} / {"Interval": ms} with their payload.
template <>
struct kx_json::Codec<kx_types::recordable::RecordableType> {
  using Kind = kx_types::recordable::RecordableType;

  template <class S>
  static Status read(S& source, Kind& out) {
    using namespace kx_types::recordable;
    auto find = [&](std::string_view given) -> Result<std::size_t> {
      for (std::size_t i = 0; i < recordable_type_names.size(); ++i) {
        if (recordable_type_names[i] == given) return i;
      }
      return std::unexpected(source.positioned(unknown_variant(given, recordable_type_names)));
    };
    auto peeked = source.peek();
    if (!peeked) return std::unexpected(peeked.error());
    if (*peeked == Peek::string) {
      auto text = source.scalar();
      if (!text) return std::unexpected(text.error());
      auto index = find(text->string);
      if (!index) return std::unexpected(index.error());
      if (*index == 1 || *index == 2) {
        Scalar unit;
        unit.kind = Scalar::Kind::unit_variant;
        return std::unexpected(source.positioned(invalid_type(unit, "newtype variant")));
      }
      out = *index == 0 ? Kind{Everytime{}} : Kind{OnChange{}};
      return {};
    }
    if (*peeked != Peek::object) return std::unexpected(source.not_an_enum());
    if (auto ok = source.begin_object(); !ok) return ok;
    auto key = source.next_key();
    if (!key) return std::unexpected(source.close_object(key.error()));
    if (!*key) return std::unexpected(source.close_object(invalid_value(Scalar::map(), "map with a single key")));
    auto index = find(**key);
    if (!index) return std::unexpected(source.close_object(index.error()));
    if (*index == 1) {
      auto n = read_integer<std::uint64_t>(source);
      if (!n) return std::unexpected(source.close_object(n.error()));
      out = EveryN{*n};
    } else if (*index == 2) {
      auto ms = read_integer<std::int64_t>(source);
      if (!ms) return std::unexpected(source.close_object(ms.error()));
      out = Interval{*ms};
    } else {
      auto content = take_scalar(source, "unit variant");
      if (!content) return std::unexpected(source.close_object(content.error()));
      if (content->kind != Scalar::Kind::null) {
        return std::unexpected(source.close_object(source.positioned(invalid_type(*content, "unit variant"))));
      }
      out = *index == 0 ? Kind{Everytime{}} : Kind{OnChange{}};
    }
    auto more = source.next_key();
    if (!more) return std::unexpected(source.close_object(more.error()));
    if (*more) return std::unexpected(source.close_object(invalid_value(Scalar::map(), "map with a single key")));
    if (auto ok = source.end_object(); !ok) return std::unexpected(source.positioned(ok.error()));
    return {};
  }

  template <class W>
  static void write(W& sink, const Kind& value) {
    using namespace kx_types::recordable;
    if (const auto* every = std::get_if<EveryN>(&value)) {
      sink.begin_object();
      sink.key("EveryN");
      sink.unsigned_integer(every->n);
      sink.end_object();
    } else if (const auto* interval = std::get_if<Interval>(&value)) {
      sink.begin_object();
      sink.key("Interval");
      sink.signed_integer(interval->ms);
      sink.end_object();
    } else {
      sink.string(std::holds_alternative<Everytime>(value) ? "Everytime" : "OnChange");
    }
  }
};

// Read by every unit that reads a device's recordables: compiled once, in recordable.cpp, for the
// layer's own inputs.
extern template kx_json::Status kx_json::Codec<kx_types::recordable::RecordableType>::read<kx_json::TextSource>(
    kx_json::TextSource&, kx_types::recordable::RecordableType&);
extern template kx_json::Status kx_json::Codec<kx_types::recordable::RecordableType>::read<kx_json::ValueSource>(
    kx_json::ValueSource&, kx_types::recordable::RecordableType&);

template <class T>
struct kx_json::Record<kx_types::recordable::Recordable<T>> {
  using R = kx_types::recordable::Recordable<T>;
  static constexpr std::string_view name = "Recordable";
  static constexpr auto fields = std::tuple{
      kx_json::field("r", &R::record),
      kx_json::field("k", &R::kind),
      kx_json::field("t", &R::last_time),
      kx_json::field("v", &R::last_value),
      kx_json::field("c", &R::counter),
  };
};

namespace kx_types::recordable {
// How a recorded value is written: a 32-bit float widened to 64 bits, floats that are not finite
// as null, integers as integers.
template <class T>
using RecordedValueForm = std::conditional_t<
    std::is_same_v<T, float>, json::WidenedFloat,
    std::conditional_t<std::is_same_v<T, double>, json::FiniteOrNull, kx_json::Codec<T>>>;
}  // namespace kx_types::recordable

// [time, value]
template <class T>
struct kx_json::Record<kx_types::recordable::RecordedEntry<T>> {
  using R = kx_types::recordable::RecordedEntry<T>;
  static constexpr std::string_view name = "RecordedEntry";
  static constexpr bool tuple = true;
  static constexpr auto fields = std::tuple{
      kx_json::field("time", &R::time),
      kx_json::field_with<kx_types::recordable::RecordedValueForm<T>>("value", &R::value),
  };
};
