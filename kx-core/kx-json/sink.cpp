#include "kx-core/kx-json/sink.h"

#include <charconv>

#include "kx-core/kx-json/number_text.h"
#include "kx-core/kx-json/utf8.h"

namespace kx_json {

void append_json_string(std::string& out, std::string_view text) {
  static constexpr char hex[] = "0123456789abcdef";
  out += '"';
  for (std::size_t i = 0; i < text.size();) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    if (c >= 0x80) {
      std::size_t length = utf8::sequence_length(text, i);
      if (length == 0) {
        out += "\xEF\xBF\xBD";
        ++i;
      } else {
        out.append(text.substr(i, length));
        i += length;
      }
      continue;
    }
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (c < 0x20) {
          out += "\\u00";
          out += hex[c >> 4];
          out += hex[c & 0xF];
        } else {
          out += static_cast<char>(c);
        }
    }
    ++i;
  }
  out += '"';
}

void TextSink::separate() {
  if (need_comma_) out_ += ',';
  need_comma_ = true;
}

void TextSink::null() {
  separate();
  out_ += "null";
}

void TextSink::boolean(bool value) {
  separate();
  out_ += value ? "true" : "false";
}

void TextSink::unsigned_integer(std::uint64_t value) {
  separate();
  char buffer[24];
  auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value);
  out_.append(buffer, end);
}

void TextSink::signed_integer(std::int64_t value) {
  separate();
  char buffer[24];
  auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value);
  out_.append(buffer, end);
}

void TextSink::f32(float value) {
  separate();
  append_float(out_, value);
}

void TextSink::f64(double value) {
  separate();
  append_double(out_, value);
}

void TextSink::string(std::string_view value) {
  separate();
  append_json_string(out_, value);
}

void TextSink::begin_array() {
  separate();
  out_ += '[';
  need_comma_ = false;
}

void TextSink::end_array() {
  out_ += ']';
  need_comma_ = true;
}

void TextSink::begin_object() {
  separate();
  out_ += '{';
  need_comma_ = false;
}

void TextSink::key(std::string_view name) {
  separate();
  append_json_string(out_, name);
  out_ += ':';
  need_comma_ = false;
}

void TextSink::end_object() {
  out_ += '}';
  need_comma_ = true;
}

template <class J>
void TextSink::any_value(const J& value) {
  using T = typename J::value_t;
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

}  // namespace kx_json
