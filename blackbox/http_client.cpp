/*
 * Sends each request of an HttpClient on a new loopback TCP connection through Boost.Beast. send()
 * serialises a JSON body, and post_form() builds a multipart body and passes it to send_raw(); all
 * of them end in exchange(). exchange() writes the request, reads the whole answer, and replaces
 * the client's cookie whenever the answer sets one. A failure to connect, write or read becomes a
 * Response with status 0 instead of an exception. target_of() and holds() are free helpers for the
 * journeys.
 */
#include "blackbox/http_client.h"

#include <sys/socket.h>
#include <sys/time.h>

#include <algorithm>
#include <cctype>
#include <utility>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/http/write.hpp>

namespace blackbox {

namespace asio = boost::asio;
namespace beast_http = boost::beast::http;

namespace {

// One request on a fresh connection; the answer, or status 0 with the reason in the body.
Response exchange(std::uint16_t port, std::optional<std::string>& cookie, beast_http::verb verb,
                  const std::string& target, std::optional<std::string> body, const std::string& content_type) {
  // The try covers connecting, writing and reading, so a Boost exception from any of these becomes
  // a status-0 Response.
  try {
    asio::io_context io;
    asio::ip::tcp::socket socket(io);
    socket.connect({asio::ip::make_address("127.0.0.1"), port});
    // A hub that stops answering fails the journey instead of hanging it.
    timeval timeout{20, 0};
    ::setsockopt(socket.native_handle(), SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    // Beast encodes the version as major times ten plus minor, so 11 means HTTP/1.1.
    beast_http::request<beast_http::string_body> request{verb, target, 11};
    request.set(beast_http::field::host, "127.0.0.1:" + std::to_string(port));
    if (cookie) request.set(beast_http::field::cookie, *cookie);
    if (body) {
      request.set(beast_http::field::content_type, content_type);
      request.body() = std::move(*body);
    }
    // Fills in the length framing from the body the request carries, so the hub can tell where the
    // request ends.
    request.prepare_payload();
    beast_http::write(socket, request);
    boost::beast::flat_buffer buffer;
    beast_http::response_parser<beast_http::string_body> parser;
    // The limit is 64 × 1024 × 1024 = 67,108,864 bytes; a longer body makes read() throw, and the
    // answer comes back as status 0.
    parser.body_limit(64 * 1024 * 1024);
    beast_http::read(socket, buffer, parser);
    auto response = parser.release();
    // Only the first Set-Cookie field counts, cut to its name=value part: "sessionid=abc; Path=/"
    // gives "sessionid=abc". An answer without the field leaves the earlier cookie in place.
    if (const auto set = response.find(beast_http::field::set_cookie); set != response.end()) {
      const std::string value(set->value());
      cookie = value.substr(0, value.find(';'));
    }
    std::map<std::string, std::string> headers;
    for (const auto& field : response) {
      std::string name(field.name_string());
      // Names are lower-cased so that header("content-type") finds a field sent as "Content-Type".
      std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return std::tolower(c); });
      headers[name] = std::string(field.value());
    }
    return Response{response.result_int(), std::move(response.body()), std::move(headers)};
  } catch (const std::exception& failure) {
    return Response{0, std::string("no answer: ") + failure.what()};
  }
}

}  // namespace

Response HttpClient::send(beast_http::verb verb, const std::string& target, const std::optional<nlohmann::json>& body) {
  // Without a JSON body no Content-Type is sent, because exchange() sets it only when there is a
  // body.
  return exchange(port_, cookie_, verb, target, body ? std::optional<std::string>(body->dump()) : std::nullopt,
                  "application/json");
}

Response HttpClient::send_raw(beast_http::verb verb, const std::string& target, std::string body,
                              const std::string& content_type) {
  return exchange(port_, cookie_, verb, target, std::move(body), content_type);
}

Response HttpClient::post_form(const std::string& target, const std::vector<FormPart>& parts) {
  const std::string boundary = "blackbox-form-7d1f0c2a";
  std::string body;
  for (const FormPart& part : parts) {
    // Each part is a delimiter line, a Content-Disposition line, an optional Content-Type line, an
    // empty line, then the data followed by CRLF.
    body += "--" + boundary + "\r\n";
    body += "Content-Disposition: form-data; name=\"" + part.name + "\"";
    if (part.filename) body += "; filename=\"" + *part.filename + "\"";
    body += "\r\n";
    if (!part.content_type.empty()) body += "Content-Type: " + part.content_type + "\r\n";
    body += "\r\n" + part.data + "\r\n";
  }
  // The closing delimiter is the boundary with a trailing "--".
  body += "--" + boundary + "--\r\n";
  return send_raw(beast_http::verb::post, target, std::move(body), "multipart/form-data; boundary=" + boundary);
}

std::string target_of(const std::string& link) {
  const auto scheme = link.find("://");
  if (scheme == std::string::npos) return link;
  const auto path = link.find('/', scheme + 3);
  return path == std::string::npos ? std::string("/") : link.substr(path);
}

// The search is depth-first: an object's own `key` is checked before its members, scalars give
// false, and the values are compared as JSON values, so 6 matches 6 but not "6".
bool holds(const nlohmann::json& value, const std::string& key, const nlohmann::json& expected) {
  if (value.is_object()) {
    if (const auto found = value.find(key); found != value.end() && *found == expected) return true;
  }
  if (value.is_structured()) {
    for (const auto& item : value) {
      if (holds(item, key, expected)) return true;
    }
  }
  return false;
}

}  // namespace blackbox
