/*
 * Checks a WebSocket upgrade request in three separate steps: check_handshake for the protocol's
 * form, check_addressing for Host and Origin, and session_user for the cookie's user id. Each
 * returns at its first failure, so a request with several faults gets only the first refusal.
 * Header lists are compared case-insensitively by lowering the whole text and trimming the spaces
 * around each comma-separated item.
 */
#include "kx-ws/route/handshake.h"

#include <algorithm>
#include <cctype>

#include <nlohmann/json.hpp>


namespace kx_ws::route {

namespace {

namespace http = boost::beast::http;

std::string lower(std::string_view text) {
  std::string out(text);
  // Going through unsigned char keeps std::tolower defined for bytes above 127.
  std::ranges::transform(out, out.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

// Whether a comma-separated header list names `token`, case-insensitively.
bool lists_token(std::string_view header, std::string_view token) {
  const auto text = lower(header);
  std::size_t start = 0;
  // `<=` lets an empty header or a trailing comma yield a final empty item, which never matches a
  // non-empty token; "keep-alive, Upgrade" yields "keep-alive" and then "upgrade".
  while (start <= text.size()) {
    auto end = text.find(',', start);
    if (end == std::string::npos) end = text.size();
    auto item = std::string_view(text).substr(start, end - start);
    while (!item.empty() && std::isspace(static_cast<unsigned char>(item.front()))) item.remove_prefix(1);
    while (!item.empty() && std::isspace(static_cast<unsigned char>(item.back()))) item.remove_suffix(1);
    if (item == token) return true;
    // After the last item `start` passes the end, which ends the loop.
    start = end + 1;
  }
  return false;
}

}  // namespace

std::optional<Refusal> check_handshake(const Request& request) {
  // Only a GET refusal sets allow_get, with an empty body.
  if (request.method() != http::verb::get) return Refusal{405, "", true};
  if (!lists_token(request[http::field::upgrade], "websocket")) {
    return Refusal{400, "No WebSocket Upgrade header found"};
  }
  if (!lists_token(request[http::field::connection], "upgrade")) return Refusal{400, "No Connection upgrade"};
  const auto version = request.find(http::field::sec_websocket_version);
  if (version == request.end()) return Refusal{400, "WebSocket version header is required"};
  const auto v = version->value();
  // Versions 13, 8 and 7 are accepted; the comparison is exact, so " 13" is refused.
  if (v != "13" && v != "8" && v != "7") return Refusal{400, "Unsupported WebSocket version"};
  // Only the key's presence is checked here.
  if (request.find(http::field::sec_websocket_key) == request.end()) return Refusal{400, "Handshake error"};
  return std::nullopt;
}

std::optional<Refusal> check_addressing(const Request& request, const kx_app_lib::server::host::OwnOrigin* own,
                                        std::uint16_t ws_port) {
  namespace host = kx_app_lib::server::host;
  // Refuses both a missing Host and a repeated one.
  if (request.count(http::field::host) != 1) return Refusal{400, "Invalid Host header"};
  const auto named = request[http::field::host];
  const std::string_view host_header(named.data(), named.size());
  if (!host::parse_authority(host_header)) return Refusal{400, "Invalid Host header"};
  // A null `own` refuses every request as misdirected, before the Origin is looked at.
  if (own == nullptr || !host::host_is_own(own->names, host_header, ws_port)) {
    return Refusal{421, "Misdirected Request"};
  }
  const auto origin = request.find(http::field::origin);
  // `own` is non-null here. The Origin is matched against own->port(), the front-end's port, not
  // `ws_port`.
  if (origin == request.end() ||
      !host::origin_is_own(own->names, std::string_view(origin->value().data(), origin->value().size()), own->port())) {
    return Refusal{403, "Forbidden"};
  }
  return std::nullopt;
}

std::optional<std::int32_t> session_user(const Request& request,
                                         const kx_app_lib::server::session::SealingKey& key) {
  namespace session = kx_app_lib::server::session;
  const auto header = request.find(http::field::cookie);
  if (header == request.end()) return std::nullopt;
  const auto value = session::cookie_value(header->value());
  if (!value) return std::nullopt;
  const auto state = session::open(key, *value);
  if (!state) return std::nullopt;
  const auto uid = state->find("uid");
  if (uid == state->end()) return std::nullopt;
  // Parsing without exceptions turns invalid text into a discarded value, which is no integer, so
  // it yields none; "uid" may be a bare number such as 42 or an object such as {"id":42}.
  const auto json = nlohmann::json::parse(uid->second, nullptr, false);
  const auto* id = &json;
  if (json.is_object()) {
    const auto found = json.find("id");
    if (found == json.end()) return std::nullopt;
    id = &*found;
  }
  if (!id->is_number_integer()) return std::nullopt;
  const auto number = id->get<std::int64_t>();
  // Only 1 to INT32_MAX are accepted, so zero, negatives and larger values give none.
  if (number <= 0 || number > INT32_MAX) return std::nullopt;
  return static_cast<std::int32_t>(number);
}

}  // namespace kx_ws::route
