#include "kx-core/kx-app-lib/web/request/query.h"

#include <boost/url/encoding_opts.hpp>
#include <boost/url/params_view.hpp>
#include <boost/url/parse_query.hpp>

#include <exception>
#include <string>

namespace kx_app_lib::web::request::query {

kx_json::Result<std::vector<QueryPair>> pairs(std::string_view query) {
  // The URL library's parser reads its text up to a NUL whatever length it is given (it ran past
  // a query cut out of the request target, and into a null pointer for an empty one), so it gets
  // a NUL-terminated copy.
  const std::string owned(query);
  const boost::core::string_view text(owned.c_str(), owned.size());
  auto parsed = boost::urls::parse_query(text);
  if (!parsed) return std::unexpected(kx_json::custom_error("invalid query string"));
  boost::urls::encoding_opts opts;
  opts.space_as_plus = false;
  std::vector<QueryPair> out;
  try {
    // The text was checked above, so the view's own check cannot throw; the guard keeps it so.
    for (const auto& param : boost::urls::params_view(text, opts)) {
      out.push_back(QueryPair{std::string(param.key), std::string(param.value)});
    }
  } catch (const std::exception&) {
    return std::unexpected(kx_json::custom_error("invalid query string"));
  }
  return out;
}

namespace {

kx_json::Result<std::uint64_t> digits(std::string_view text) {
  if (text.empty()) return std::unexpected(kx_json::custom_error("cannot parse integer from empty string"));
  std::uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::unexpected(kx_json::custom_error("invalid digit found in string"));
  }
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec == std::errc::result_out_of_range) {
    return std::unexpected(kx_json::custom_error("number too large to fit in target type"));
  }
  if (ec != std::errc{} || end != text.data() + text.size()) {
    return std::unexpected(kx_json::custom_error("invalid digit found in string"));
  }
  return value;
}

}  // namespace

kx_json::Result<std::uint64_t> parse_unsigned(std::string_view text) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  return digits(text);
}

kx_json::Result<std::int64_t> parse_signed(std::string_view text) {
  bool negative = false;
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  auto magnitude = digits(text);
  if (!magnitude) return std::unexpected(magnitude.error());
  constexpr auto kMax = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
  if (!negative && *magnitude > kMax) {
    return std::unexpected(kx_json::custom_error("number too large to fit in target type"));
  }
  if (negative && *magnitude > kMax + 1) {
    return std::unexpected(kx_json::custom_error("number too small to fit in target type"));
  }
  return negative ? static_cast<std::int64_t>(0 - *magnitude) : static_cast<std::int64_t>(*magnitude);
}

std::string refusal_text(const kx_json::Error& error) { return "Query deserialize error: " + error.text(); }

}  // namespace kx_app_lib::web::request::query
