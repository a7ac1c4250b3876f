#include "kx-bg/src/tcp/framing.h"

#include <optional>

#include <nlohmann/json.hpp>

namespace kx_bg::tcp::framing {

namespace {

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// The length of the value at the start of `text` once its brackets close, counting only
// brackets outside strings; none while it is still open. Whether it is valid JSON is the
// parser's to say.
std::optional<std::size_t> closed_length(std::string_view text) {
  std::size_t depth = 0;
  bool in_string = false;
  bool escaped = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (in_string) {
      if (escaped) {
        escaped = false;
      } else if (c == '\\') {
        escaped = true;
      } else if (c == '"') {
        in_string = false;
      }
      continue;
    }
    if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      ++depth;
    } else if (c == ']' || c == '}') {
      if (depth == 0) return i + 1;  // a stray closer: the parser refuses it
      if (--depth == 0) return i + 1;
    }
  }
  return std::nullopt;
}

// Records where the parser gave up.
struct ErrorAt : nlohmann::json_sax<nlohmann::json> {
  std::size_t position = 0;
  bool null() override { return true; }
  bool boolean(bool) override { return true; }
  bool number_integer(number_integer_t) override { return true; }
  bool number_unsigned(number_unsigned_t) override { return true; }
  bool number_float(number_float_t, const string_t&) override { return true; }
  bool string(string_t&) override { return true; }
  bool binary(binary_t&) override { return true; }
  bool start_object(std::size_t) override { return true; }
  bool key(string_t&) override { return true; }
  bool end_object() override { return true; }
  bool start_array(std::size_t) override { return true; }
  bool end_array() override { return true; }
  bool parse_error(std::size_t at, const std::string&, const nlohmann::detail::exception&) override {
    position = at;
    return false;
  }
};

// An open value can still become valid JSON only if the parser ran out of input before it found
// anything wrong (it then reports a position past the end).
bool can_still_complete(std::string_view open) {
  ErrorAt handler;
  nlohmann::json::sax_parse(open, &handler, nlohmann::json::input_format_t::json, false);
  return handler.position > open.size();
}

}  // namespace

std::vector<std::string> take_messages(PendingBytes& pending, std::string_view read, std::size_t max_pending) {
  std::vector<std::string> messages;
  pending.bytes.append(read);
  std::string_view rest = pending.bytes;
  for (;;) {
    while (!rest.empty() && is_space(rest.front())) rest.remove_prefix(1);
    if (rest.empty()) break;
    if (rest.front() != '[') {
      rest = {};  // not the start of a message: the rest of this read goes
      break;
    }
    const auto length = closed_length(rest);
    if (!length) {
      if (rest.size() > max_pending || !can_still_complete(rest)) rest = {};
      break;
    }
    const auto value = rest.substr(0, *length);
    if (value.size() > max_pending) {
      rest.remove_prefix(*length);  // too long for one read: dropped, as a single read would be
      continue;
    }
    if (!nlohmann::json::accept(value)) {
      rest = {};  // broken syntax: nothing after it in this read can be trusted
      break;
    }
    messages.emplace_back(value);
    rest.remove_prefix(*length);
  }
  pending.bytes = std::string(rest);
  return messages;
}

}  // namespace kx_bg::tcp::framing
