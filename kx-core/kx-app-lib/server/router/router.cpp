/*
 * Does the segment-by-segment path work behind router.h. It matches a scope prefix and then a
 * resource pattern against a request path, collecting "{x}" parameters in order. It also rebuilds
 * a URL from a prefix, a pattern and values. next_segment drives all three walks, taking one
 * "/"-led segment at a time from a view it shortens.
 */
#include "kx-core/kx-app-lib/server/router/router.h"

#include <fmt/format.h>

namespace kx_app_lib::server::router {

// This is a linear scan that returns the first pair with that name. The returned view points into
// params and is valid only while params lives.
std::optional<std::string_view> param(const PathParams& params, std::string_view name) {
  for (const auto& [key, value] : params) {
    if (key == name) return std::string_view(value);
  }
  return std::nullopt;
}

namespace detail {

namespace {

bool is_param(std::string_view segment) {
  return segment.size() >= 2 && segment.front() == '{' && segment.back() == '}';
}

// Takes the next "/segment" of a pattern or path (without its "/"); false at the end.
bool next_segment(std::string_view& text, std::string_view& segment) {
  if (text.empty()) return false;
  // The text is expected to start with "/". For "/a/b" the segment is "a" and the text becomes
  // "/b". For "/a/" it yields "a", then an empty segment.
  text.remove_prefix(1);  // the "/"
  const std::size_t end = text.find('/');
  segment = text.substr(0, end);
  text = end == std::string_view::npos ? std::string_view() : text.substr(end);
  return true;
}

bool segment_matches(std::string_view pattern, std::string_view segment, PathParams& params) {
  if (is_param(pattern)) {
    // An empty segment, from a doubled or trailing "/", never fills a parameter.
    if (segment.empty()) return false;
    params.emplace_back(std::string(pattern.substr(1, pattern.size() - 2)), std::string(segment));
    return true;
  }
  return pattern == segment;
}

std::string_view rooted(std::string_view prefix, std::string& storage) {
  // When a "/" must be added, the returned view points into storage, so the caller's storage must
  // outlive it.
  if (!prefix.empty() && prefix.front() == '/') return prefix;
  storage = "/";
  storage += prefix;
  return storage;
}

}  // namespace

std::optional<std::string_view> take_prefix(std::string_view prefix, std::string_view path, PathParams& params) {
  std::string storage;
  std::string_view pattern = rooted(prefix, storage);
  if (path.empty() || path.front() != '/') return std::nullopt;
  std::string_view rest = path;
  std::string_view expected;
  std::string_view segment;
  // Example: prefix "api/users/{user_id}" is rooted to "/api/users/{user_id}". For the path
  // "/api/users/5/setups" this consumes three segments, adds user_id=5 and leaves "/setups".
  while (next_segment(pattern, expected)) {
    if (!next_segment(rest, segment) || !segment_matches(expected, segment, params)) return std::nullopt;
  }
  return rest;  // "" or "/…": a prefix never ends inside a segment
}

bool matches_pattern(std::string_view pattern, std::string_view rest, PathParams& params) {
  if (pattern.empty()) return rest.empty();
  std::string_view expected;
  std::string_view segment;
  while (next_segment(pattern, expected)) {
    if (!next_segment(rest, segment) || !segment_matches(expected, segment, params)) return false;
  }
  // Path segments left over fail the match, so a pattern never matches a longer path.
  return rest.empty();
}

std::optional<std::string> fill(std::string_view prefix, std::string_view pattern, std::span<const std::string> values) {
  std::string storage;
  std::string whole(rooted(prefix, storage));
  whole += pattern;
  std::string out;
  std::size_t used = 0;
  std::string_view text = whole;
  std::string_view segment;
  while (next_segment(text, segment)) {
    out += '/';
    if (!is_param(segment)) {
      out += segment;
      continue;
    }
    // Values are used in order. Running out, or meeting an empty value, gives nothing.
    if (used == values.size() || values[used].empty()) return std::nullopt;
    for (unsigned char c : values[used++]) {
      const bool unreserved = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                              c == '-' || c == '.' || c == '_' || c == '~';
      if (unreserved) out += static_cast<char>(c);
      else out += fmt::format("%{:02X}", c);
    }
  }
  // Values left over also give nothing.
  if (used != values.size()) return std::nullopt;
  return out;
}

}  // namespace detail

}  // namespace kx_app_lib::server::router
