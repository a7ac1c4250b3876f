#pragma once
// A browser's view of the HTTP door: one request per connection, the session cookie kept between
// requests like a browser's cookie jar.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <boost/beast/http/verb.hpp>
#include <nlohmann/json.hpp>

namespace blackbox {

struct Response {
  // 0 when no answer came at all; `body` then says why.
  unsigned status = 0;
  std::string body;
  // The answer's header fields, names in lower case (a repeated field keeps its last value).
  std::map<std::string, std::string> headers = {};
  // The body read as JSON; discarded (is_discarded()) when it is not JSON.
  nlohmann::json json() const { return nlohmann::json::parse(body, nullptr, false); }
  // A header field by its lower-case name; empty when the answer has none.
  std::string header(const std::string& name) const {
    const auto found = headers.find(name);
    return found == headers.end() ? std::string() : found->second;
  }
};

// One field of a multipart form as a browser's file input sends it.
struct FormPart {
  std::string name;
  std::optional<std::string> filename;
  std::string content_type;  // empty: no Content-Type line
  std::string data;
};

class HttpClient {
 public:
  explicit HttpClient(std::uint16_t port) : port_(port) {}

  Response send(boost::beast::http::verb verb, const std::string& target,
                const std::optional<nlohmann::json>& body = std::nullopt);
  Response get(const std::string& target) { return send(boost::beast::http::verb::get, target); }
  Response post(const std::string& target, const nlohmann::json& body) {
    return send(boost::beast::http::verb::post, target, body);
  }
  // Any body with its own content type, sent as it is (moved into the request: a body of many
  // megabytes is not copied again).
  Response send_raw(boost::beast::http::verb verb, const std::string& target, std::string body,
                    const std::string& content_type);
  // A multipart/form-data body of `parts`.
  Response post_form(const std::string& target, const std::vector<FormPart>& parts);

  // "sessionid=..." once the hub has set a session, the way the next request sends it.
  const std::optional<std::string>& cookie() const { return cookie_; }

 private:
  std::uint16_t port_;
  std::optional<std::string> cookie_;
};

// The request target of an absolute link the hub hands out ("http://host:port/api/…?…" gives
// "/api/…?…"); a text that is no absolute link is returned as it is.
std::string target_of(const std::string& link);

// Whether `value` holds, anywhere in its depth, an object whose `key` is `expected`.
bool holds(const nlohmann::json& value, const std::string& key, const nlohmann::json& expected);

}  // namespace blackbox
