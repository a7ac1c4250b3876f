/*
 * Turns values into compact JSON text. `write_json_string` escapes a string and passes each piece
 * to a callback, so the same escaping fills both a plain `std::string` and a `TextSink` buffer.
 * `TextSink` writes into a string kept at full size and grows it only when `room` finds too little
 * space. `any_value` walks an nlohmann tree and replays it as the sink's own calls.
 */
#include "kx-core/kx-json/sink.h"

#include <algorithm>
#include <cstring>

#include "kx-core/kx-json/number_text.h"
#include "kx-core/kx-json/text_bytes.h"
#include "kx-core/kx-json/utf8.h"

namespace kx_json {

namespace {

// A JSON string with its quotes, given to `put(bytes, count)` piece by piece: runs of bytes that
// stand for themselves in one piece, each escape or replacement in its own.
template <class Put>
void write_json_string(std::string_view text, Put&& put) {
  static constexpr char hex[] = "0123456789abcdef";
  const char* const data = text.data();
  const std::size_t size = text.size();
  put("\"", 1);
  std::size_t i = 0;
  while (true) {
    const std::size_t start = i;
    while (i < size && (text_bytes::of(data[i]) & text_bytes::plain)) ++i;
    if (i != start) put(data + start, i - start);
    if (i == size) break;
    const auto c = static_cast<unsigned char>(data[i]);
    // A valid UTF-8 sequence is copied whole. When `sequence_length` gives 0, U+FFFD is written
    // and only that one byte is passed, so the byte after it is examined afresh.
    if (c >= 0x80) {
      const std::size_t length = utf8::sequence_length(text, i);
      if (length == 0) {
        put("\xEF\xBF\xBD", 3);
        ++i;
      } else {
        put(data + i, length);
        i += length;
      }
      continue;
    }
    switch (c) {
      case '"': put("\\\"", 2); break;
      case '\\': put("\\\\", 2); break;
      case '\b': put("\\b", 2); break;
      case '\f': put("\\f", 2); break;
      case '\n': put("\\n", 2); break;
      case '\r': put("\\r", 2); break;
      case '\t': put("\\t", 2); break;
      default: {
        const char escape[6] = {'\\', 'u', '0', '0', hex[c >> 4], hex[c & 0xF]};
        put(escape, 6);
      }
    }
    ++i;
  }
  put("\"", 1);
}

}  // namespace

void append_json_string(std::string& out, std::string_view text) {
  write_json_string(text, [&](const char* bytes, std::size_t count) { out.append(bytes, count); });
}

void TextSink::grow(std::size_t bytes) {
  // The new size is the largest of double the old size, what is needed now, and 256. For example,
  // size 300, used 290 and a request of 24 gives max(600, 314, 256) = 600.
  out_.resize(std::max({out_.size() * 2, used_ + bytes, std::size_t{256}}));
}

void TextSink::put_string(std::string_view value) {
  write_json_string(value, [this](const char* bytes, std::size_t count) { put(bytes, count); });
}

void TextSink::f32(float value) {
  separate();
  // `write_float` returns the end of the digits it wrote, so the distance from `at` is the byte
  // count added to `used_`.
  char* at = room(max_number_text);
  used_ += static_cast<std::size_t>(write_float(at, value) - at);
}

void TextSink::f64(double value) {
  separate();
  char* at = room(max_number_text);
  used_ += static_cast<std::size_t>(write_double(at, value) - at);
}

template <class J>
void TextSink::any_value(const J& value) {
  using T = typename J::value_t;
  // Object keys follow J's own iteration order, which is insertion order for ordered_json and
  // sorted order for json. Any type not listed, null included, is written as null.
  switch (value.type()) {
    case T::object:
      begin_object();
      for (auto it = value.cbegin(); it != value.cend(); ++it) {
        key(it.key());
        any_value(it.value());
      }
      end_object();
      return;
    case T::array:
      begin_array();
      for (const auto& element : value) any_value(element);
      end_array();
      return;
    case T::string: string(value.template get_ref<const std::string&>()); return;
    case T::boolean: boolean(value.template get<bool>()); return;
    case T::number_integer: signed_integer(value.template get<std::int64_t>()); return;
    case T::number_unsigned: unsigned_integer(value.template get<std::uint64_t>()); return;
    case T::number_float: f64(value.template get<double>()); return;
    default: null(); return;
  }
}

void TextSink::any(const nlohmann::json& value) { any_value(value); }
void TextSink::any(const nlohmann::ordered_json& value) { any_value(value); }

void set_key(std::string& key, std::string_view name) { key.assign(name); }

}  // namespace kx_json
