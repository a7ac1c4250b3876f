#include <memory>
#include <string>
#include <vector>

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/write.hpp>
#include <gtest/gtest.h>
#include <zstd.h>

#include "kx-core/kx-app-lib/server/http/app.h"
#include "kx-core/kx-app-lib/server/http/server.h"
#include "kx-core/kx-app-lib/web/request/json_body.h"
#include "kx-core/kx-app-lib/web/request/multipart.h"
#include "kx-core/kx-app-lib/web/request/render.h"
#include "kx-core/kx-app-lib/web/response/json_response.h"

namespace http_server_test {
namespace {

namespace asio = boost::asio;
namespace beast_http = boost::beast::http;
using namespace kx_app_lib::server;
using kx_app_lib::server::http::Exchange;
using kx_app_lib::server::http::Request;
using kx_app_lib::server::http::Response;

// The JSON shape that "/api/probe/echo" reads: one string member, which the handler echoes back in
// its success message.
struct Named {
  std::string name;
};

}  // namespace
}  // namespace http_server_test

// The specialization of kx_json::Record is declared after the test namespaces are closed, because
// the language requires it at a scope that encloses the primary template's namespace.
template <>
struct kx_json::Record<http_server_test::Named> {
  static constexpr std::string_view name = "Named";
  // Maps the JSON key "name" to Named::name; a body with any other shape is answered by the
  // reader's 400 before the handler's success path runs.
  static constexpr auto fields = std::tuple{kx_json::field("name", &http_server_test::Named::name)};
};

namespace http_server_test {
namespace {

// Turns a rendered HttpResponse into a Beast response for the same request, carrying over its
// status, body and content type.
Response from(const Request& request, const kx_app_lib::error::HttpResponse& answer) {
  return http::make_response(request, answer.status, answer.body, answer.content_type);
}

// Probe handlers: a greeting, a JSON body echo, a session writer and reader.
// `own`: the names it answers to; its port is set once the server is bound.
std::shared_ptr<const http::App> probe_app(std::shared_ptr<const host::OwnOrigin> own =
                                               std::make_shared<host::OwnOrigin>(host::loopback_names(), 0)) {
  using kx_app_lib::web::response::success_message;
  namespace render = kx_app_lib::web::request::render;
  auto app = std::make_shared<http::App>();
  app->own = std::move(own);
  // A fixed 64-character secret, so every cookie sealed by this server unseals with the same key
  // for as long as it runs.
  app->sealing_key = *session::derive_sealing_key(session::choose_key(std::string(64, 's'))->key);
  // Each resource path below is joined to this prefix, e.g. "/hello/{who}" answers
  // "/api/probe/hello/ann".
  router::Scope<http::Handler> scope{"/api/probe", {}};
  // Only GET is listed, so a POST to the same path gets 405 with "Allow: GET"; the query string
  // plays no part, as "?x=1" still gives "hello ann".
  scope.resources.push_back({"/hello/{who}", {{"GET", [](Exchange& e) {
                                                return from(e.request, render::json(200, success_message("hello " +
                                                                                                         std::string(*router::param(e.params, "who")))));
                                              }}},
                             std::nullopt});
  scope.resources.push_back({"/echo", {{"POST", [](Exchange& e) {
                                          // A missing Content-Type header is passed as nullopt
                                          // rather than as an empty view, so the reader can refuse
                                          // it the way it refuses "text/plain".
                                          auto body = kx_app_lib::web::request::json_body::read<Named>(
                                              e.request[beast_http::field::content_type].empty()
                                                  ? std::nullopt
                                                  : std::optional<std::string_view>(e.request[beast_http::field::content_type]),
                                              e.request.body(), "/api/probe/echo");
                                          if (!body) return http::make_response(e.request, body.error().status, body.error().text);
                                          return from(e.request, render::json(200, success_message(body->name)));
                                        }}},
                             std::nullopt});
  scope.resources.push_back({"/login", {{"POST", [](Exchange& e) {
                                           // Marks the session as changed after writing uid "7";
                                           // the login answer in the session test carries the
                                           // resulting Set-Cookie.
                                           e.session["uid"] = "7";
                                           e.session_changed = true;
                                           return http::make_response(e.request, 200);
                                         }}},
                             std::nullopt});
  scope.resources.push_back({"/whoami", {{"GET", [](Exchange& e) {
                                            // "none" answers any request whose cookie is missing
                                            // or fails to unseal, which is how the session test
                                            // tells a tampered cookie apart.
                                            auto uid = e.session.find("uid");
                                            return http::make_response(e.request, 200, uid == e.session.end() ? "none" : uid->second);
                                          }}},
                             std::nullopt});
  // Streamed multipart bodies: the parts' names and sizes as read piece by piece; "/parts/ignore"
  // answers without reading; "/form" reads the chunked-upload form.
  scope.resources.push_back({"/parts/{how}", {{"POST", [](Exchange& e) {
                                                 // Answers before reading any of the body, so the
                                                 // server is left holding unread body bytes;
                                                 // AStreamedBodyLeftUnreadEndsTheConnectionAfterTheAnswer
                                                 // depends on this.
                                                 if (*router::param(e.params, "how") == "ignore") {
                                                   return http::make_response(e.request, 200, "ignored");
                                                 }
                                                 namespace multipart = kx_app_lib::web::request::multipart;
                                                 // Reads the body piece by piece through body_source
                                                 // rather than from a buffered body, so a part can be
                                                 // far larger than the JSON limit.
                                                 multipart::PartReader reader(
                                                     *multipart::boundary_of(std::string(e.request[beast_http::field::content_type])),
                                                     http::body_source(e));
                                                 std::string seen;
                                                 while (true) {
                                                   // An error ends the request with 400, and an empty
                                                   // result means no parts remain.
                                                   auto head = reader.next_part();
                                                   if (!head) return http::make_response(e.request, 400, head.error().text);
                                                   if (!*head) break;
                                                   std::size_t size = 0;
                                                   // Only the sizes of the pieces are added up and none
                                                   // of them is kept, so a 20,000,000-byte part is
                                                   // reported as "file=20000000;" without being held
                                                   // whole.
                                                   while (true) {
                                                     auto piece = reader.next_data();
                                                     if (!piece) return http::make_response(e.request, 400, piece.error().text);
                                                     if (!*piece) break;
                                                     size += (*piece)->size();
                                                   }
                                                   // Builds up e.g. "file=20000000;note=2;" in part
                                                   // order.
                                                   seen += (*head)->name + "=" + std::to_string(size) + ";";
                                                 }
                                                 return http::make_response(e.request, 200, seen);
                                               },
                                               router::Blocking::Yes,
                                               // Larger than any buffered body: it streams past that limit.
                                               router::HeadRule{router::Access::Open, std::nullopt, 64'000'000}}},
                             std::nullopt});
  scope.resources.push_back({"/form", {{"POST", [](Exchange& e) {
                                          // Reads the chunked-upload form and answers its
                                          // file_name; each refusal's status and text pass
                                          // through, as StreamedFormsAreRefusedWith400 checks.
                                          auto form = kx_app_lib::web::request::multipart::read_upload_form(
                                              std::string_view(e.request[beast_http::field::content_type]), http::body_source(e));
                                          if (!form) return http::make_response(e.request, form.error().status, form.error().text);
                                          return http::make_response(e.request, 200, form->file_name);
                                        },
                                        router::Blocking::Yes,
                                        router::HeadRule{router::Access::Open, std::nullopt, 64'000'000}}},
                             std::nullopt});
  app->routes.scopes.push_back(std::move(scope));
  return app;
}

// One multipart part under boundary B, ending in CRLF; callers append "--B--" to close the form,
// e.g. part("a", "1") + "--B--" is what the 100-continue test sends.
std::string part(const std::string& name, const std::string& data) {
  return "--B\r\nContent-Disposition: form-data; name=\"" + name + "\"\r\n\r\n" + data + "\r\n";
}

class HttpServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto own = std::make_shared<host::OwnOrigin>(host::loopback_names(), 0);
    // Port 0 asks the system for a free port, which is then read back with server_->port().
    auto started = http::RunningServer::start(probe_app(own), http::ServerConfig{"127.0.0.1", 0, 4});
    ASSERT_TRUE(started) << started.error().message();
    server_ = std::move(*started);
    // Without this, origin checks would compare against port 0, and ForeignOriginsMayChangeNothing
    // could not see its own origin accepted.
    own->http_port = server_->port();
  }

  // A connection kept open across requests.
  asio::ip::tcp::socket connect() {
    asio::ip::tcp::socket socket(io_);
    socket.connect({asio::ip::make_address("127.0.0.1"), server_->port()});
    return socket;
  }

  // prepare_payload sets Content-Length from the body before writing, and the read returns one
  // whole answer, so requests can be chained on a kept-alive socket.
  static Response exchange(asio::ip::tcp::socket& socket, Request request) {
    request.prepare_payload();
    beast_http::write(socket, request);
    boost::beast::flat_buffer buffer;
    Response response;
    beast_http::read(socket, buffer, response);
    return response;
  }

  // Opens a fresh connection for each request, so no test case depends on an earlier one's
  // connection state.
  Response once(Request request) {
    auto socket = connect();
    return exchange(socket, std::move(request));
  }

  Request request(beast_http::verb verb, std::string target, std::string body = {}) {
    // Version 11 is HTTP/1.1, and the Host header names the address the server was bound to.
    Request r{verb, target, 11};
    r.set(beast_http::field::host, "127.0.0.1:" + std::to_string(server_->port()));
    r.body() = std::move(body);
    return r;
  }

  asio::io_context io_;
  std::unique_ptr<http::RunningServer> server_;
};

TEST_F(HttpServerTest, AnswersThroughTheRouteTable) {
  struct Case {
    beast_http::verb verb;
    const char* target;
    unsigned status;
    const char* body;
    const char* allow;
  };
  for (const Case& c : {
           // The path parameter is taken from before the query; an empty "who" and a path with no
           // route both give 404, and "/index.html" does too because this app sets no static
           // folder.
           Case{beast_http::verb::get, "/api/probe/hello/ann?x=1", 200, R"({"message":"hello ann","status":"success"})", ""},
           Case{beast_http::verb::post, "/api/probe/hello/ann", 405, "", "GET"},
           Case{beast_http::verb::get, "/api/probe/hello/", 404, "", ""},
           Case{beast_http::verb::get, "/api/probe/nothing", 404, "", ""},
           Case{beast_http::verb::get, "/index.html", 404, "", ""},
       }) {
    const Response response = once(request(c.verb, c.target));
    EXPECT_EQ(response.result_int(), c.status) << c.target;
    EXPECT_EQ(response.body(), c.body) << c.target;
    EXPECT_EQ(std::string(response[beast_http::field::allow]), c.allow) << c.target;
  }
}

TEST_F(HttpServerTest, JsonBodiesAreRefusedBeforeTheHandler) {
  struct Case {
    const char* content_type;
    std::string body;
    unsigned status;
    std::string answer;
  };
  for (const Case& c : {
           // Each refusal comes from the JSON reader with its own message, and a duplicate key is
           // refused rather than letting one value win.
           Case{"application/json", R"({"name":"x"})", 200, R"({"message":"x","status":"success"})"},
           Case{"text/plain", R"({"name":"x"})", 400, "Content type error"},
           Case{"application/json", R"({"name":"x","name":"y"})", 400,
                "Json deserialize error: duplicate field `name` at line 1 column 18"},
           Case{"application/json", R"({"name":"x"} 1)", 400, "Json deserialize error: trailing characters at line 1 column 14"},
       }) {
    auto r = request(beast_http::verb::post, "/api/probe/echo", c.body);
    r.set(beast_http::field::content_type, c.content_type);
    const Response response = once(std::move(r));
    EXPECT_EQ(response.result_int(), c.status) << c.body;
    EXPECT_EQ(response.body(), c.answer) << c.body;
  }
}

TEST_F(HttpServerTest, ABodyOverTheLimitIsAnswered413) {
  auto socket = connect();
  // Only the head is written and no body bytes follow, so the 413 must come from the announced
  // length alone.
  const std::string head = "POST /api/probe/echo HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(server_->port()) + "\r\nContent-Type: application/json\r\n"
                           "Content-Length: 8000001\r\n\r\n";
  asio::write(socket, asio::buffer(head));
  boost::beast::flat_buffer buffer;
  Response response;
  beast_http::read(socket, buffer, response);
  EXPECT_EQ(response.result_int(), 413u);
}

TEST_F(HttpServerTest, ZstdBodiesAreDecodedBeforeTheReaders) {
  const std::string json = R"({"name":"packed"})";
  // ZSTD_compressBound gives the worst-case compressed size, and the buffer is then shrunk to what
  // ZSTD_compress actually wrote at level 3.
  std::string packed(ZSTD_compressBound(json.size()), '\0');
  packed.resize(ZSTD_compress(packed.data(), packed.size(), json.data(), json.size(), 3));
  struct Case {
    std::string body;
    const char* encoding;
    unsigned status;
    std::string answer;
  };
  // Valid zstd is decoded before the JSON reader sees it; bytes that do not decode give 400, and
  // an encoding the server does not handle, "br", gives 415.
  for (const Case& c : {Case{packed, "zstd", 200, R"({"message":"packed","status":"success"})"},
                        Case{"garbage", "zstd", 400, "Payload error: the zstd body does not decode"},
                        Case{json, "br", 415, "Unsupported content encoding"}}) {
    auto r = request(beast_http::verb::post, "/api/probe/echo", c.body);
    r.set(beast_http::field::content_type, "application/json");
    r.set(beast_http::field::content_encoding, c.encoding);
    const Response response = once(std::move(r));
    EXPECT_EQ(response.result_int(), c.status) << c.encoding;
    EXPECT_EQ(response.body(), c.answer) << c.encoding;
  }
}

TEST_F(HttpServerTest, ForeignOriginsMayChangeNothing) {
  const std::string own = "http://127.0.0.1:" + std::to_string(server_->port());
  struct Case {
    beast_http::verb verb;
    const char* target;
    std::string origin;
    unsigned status;
    const char* allow_origin;
  };
  // A foreign origin may read with GET but may not POST (403), and it never gets
  // Access-Control-Allow-Origin; the server's own origin gets that header with its own value.
  for (const Case& c : {Case{beast_http::verb::post, "/api/probe/login", "http://evil.example", 403, ""},
                        Case{beast_http::verb::post, "/api/probe/login", own, 200, "own"},
                        Case{beast_http::verb::get, "/api/probe/whoami", "http://evil.example", 200, ""},
                        Case{beast_http::verb::get, "/api/probe/whoami", own, 200, "own"}}) {
    auto r = request(c.verb, c.target);
    r.set(beast_http::field::origin, c.origin);
    const Response response = once(std::move(r));
    EXPECT_EQ(response.result_int(), c.status) << c.origin;
    EXPECT_EQ(std::string(response[beast_http::field::access_control_allow_origin]),
              std::string(c.allow_origin) == "own" ? own : "")
        << c.origin;
  }
}

TEST_F(HttpServerTest, TheSessionTravelsSealedInItsCookieOverOneKeptAliveConnection) {
  auto socket = connect();
  const Response login = exchange(socket, request(beast_http::verb::post, "/api/probe/login"));
  const std::string set_cookie(login[beast_http::field::set_cookie]);
  ASSERT_TRUE(set_cookie.starts_with("sessionid=")) << set_cookie;
  EXPECT_TRUE(set_cookie.ends_with("; Path=/; HttpOnly; SameSite=Lax")) << set_cookie;
  // The uid is stored only inside the sealed value, so its name does not show up in the cookie
  // text.
  EXPECT_EQ(set_cookie.find("uid"), std::string::npos) << "the state is sealed, not readable";
  const std::string cookie = set_cookie.substr(0, set_cookie.find(';'));

  auto with_cookie = request(beast_http::verb::get, "/api/probe/whoami");
  with_cookie.set(beast_http::field::cookie, "theme=dark; " + cookie);
  EXPECT_EQ(exchange(socket, with_cookie).body(), "7");

  auto tampered = request(beast_http::verb::get, "/api/probe/whoami");
  std::string changed = cookie;
  // Switching the last character between 'A' and 'B' always changes it, so the seal check must
  // fail and the session comes back empty.
  changed.back() = changed.back() == 'A' ? 'B' : 'A';
  tampered.set(beast_http::field::cookie, changed);
  EXPECT_EQ(exchange(socket, tampered).body(), "none");
  // A request without any cookie on the same connection also sees no uid, so nothing of the
  // session stays with the connection.
  EXPECT_EQ(exchange(socket, request(beast_http::verb::get, "/api/probe/whoami")).body(), "none");
}

TEST_F(HttpServerTest, MultipartBodiesAreStreamedPastTheJsonLimitOnAKeptAliveConnection) {
  auto socket = connect();
  const std::string big(20'000'000, 'x');
  // A 20,000,000-byte part, well past the JSON limit, goes to the streaming route.
  auto upload = request(beast_http::verb::post, "/api/probe/parts/read", part("file", big) + part("note", "hi") + "--B--\r\n");
  upload.set(beast_http::field::content_type, "multipart/form-data; boundary=B");
  const Response answered = exchange(socket, std::move(upload));
  EXPECT_EQ(answered.result_int(), 200U);
  EXPECT_EQ(answered.body(), "file=20000000;note=2;");
  // The whole body was read by the handler, so the connection stays open and a second request is
  // answered on it.
  EXPECT_TRUE(answered.keep_alive());
  EXPECT_EQ(exchange(socket, request(beast_http::verb::get, "/api/probe/whoami")).body(), "none");
}

TEST_F(HttpServerTest, AStreamedBodyLeftUnreadEndsTheConnectionAfterTheAnswer) {
  auto socket = connect();
  // This route answers without reading, and only 1000 of the roughly 4 MB body are written below.
  auto upload = request(beast_http::verb::post, "/api/probe/parts/ignore", part("file", std::string(4'000'000, 'x')) + "--B--");
  upload.set(beast_http::field::content_type, "multipart/form-data; boundary=B");
  upload.prepare_payload();
  // Only the head and a little of the body: the answer comes before the rest is sent.
  beast_http::request_serializer<beast_http::string_body> serializer(upload);
  beast_http::write_header(socket, serializer);
  asio::write(socket, asio::buffer(upload.body().data(), 1000));
  boost::beast::flat_buffer buffer;
  Response response;
  beast_http::read(socket, buffer, response);
  EXPECT_EQ(response.body(), "ignored");
  // The rest of the body was never read, so the server closes the connection after its answer
  // instead of keeping it alive.
  EXPECT_FALSE(response.keep_alive());
}

TEST_F(HttpServerTest, StreamedFormsAreRefusedWith400) {
  const std::string fields = part("file_name", "a.zip") + part("start", "0") + part("end", "1") + part("size", "1") +
                             part("chunk", "1") + part("chunks", "1") + part("chunk_size", "1");
  struct Case {
    const char* name;
    std::string body;
    std::string declared_length;  // more than is sent: the client breaks off
    unsigned status;
    std::string answer;
  };
  const std::vector<Case> cases{
      {"whole", part("file", "x") + fields + "--B--", "", 200, "a.zip"},
      {"over its memory limit", part("file", std::string(2'100'000, 'x')) + fields + "--B--", "", 400,
       "Multipart error: the form is over its memory limit"},
      {"repeated file_name", fields + part("file_name", "b.zip") + "--B--", "", 400,
       "Multipart error: field `file_name` is repeated"},
      {"closing boundary missing", part("file", "x") + fields, "", 400,
       "Multipart error: the body ends inside a part"},
      {"client breaks off", part("file", "x") + fields, "100000", 400,
       "Multipart error: the body could not be read: partial message"},
  };
  for (const Case& c : cases) {
    auto socket = connect();
    // A declared length larger than the body makes the server wait for bytes that never come.
    const std::string length = c.declared_length.empty() ? std::to_string(c.body.size()) : c.declared_length;
    const std::string head = "POST /api/probe/form HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(server_->port()) + "\r\nContent-Type: multipart/form-data; boundary=B\r\n"
                             "Content-Length: " + length + "\r\n\r\n";
    asio::write(socket, asio::buffer(head));
    asio::write(socket, asio::buffer(c.body));
    // Closing the sending side lets the server see end of stream before the declared 100000 bytes
    // arrive, which the form reader reports as a partial message.
    if (!c.declared_length.empty()) socket.shutdown(asio::ip::tcp::socket::shutdown_send);
    boost::beast::flat_buffer buffer;
    Response response;
    beast_http::read(socket, buffer, response);
    EXPECT_EQ(response.result_int(), c.status) << c.name;
    EXPECT_EQ(response.body(), c.answer) << c.name;
  }
}

TEST_F(HttpServerTest, AStreamedBodyWaitsForExpect100Continue) {
  auto socket = connect();
  const std::string body = part("a", "1") + "--B--";
  const std::string head = "POST /api/probe/parts/read HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(server_->port()) + "\r\nExpect: 100-continue\r\n"
                           "Content-Type: multipart/form-data; boundary=B\r\nContent-Length: " +
                           std::to_string(body.size()) + "\r\n\r\n";
  asio::write(socket, asio::buffer(head));
  boost::beast::flat_buffer buffer;
  // A parser with an empty body reads the interim 100 answer on its own; the body is written only
  // after it arrives.
  beast_http::response_parser<beast_http::empty_body> go_on;
  beast_http::read(socket, buffer, go_on);
  EXPECT_EQ(go_on.get().result_int(), 100U);
  asio::write(socket, asio::buffer(body));
  Response response;
  // The same buffer is reused, so any bytes read past the 100 answer are kept for the final
  // response.
  beast_http::read(socket, buffer, response);
  EXPECT_EQ(response.body(), "a=1;");
}

TEST_F(HttpServerTest, AnAddressInUseLeavesASecondServerUnboundUntilItIsFree) {
  // Starting a second server on a port already in use still succeeds; the missed bind shows up
  // only as port 0.
  auto second = http::RunningServer::start(probe_app(), http::ServerConfig{"127.0.0.1", server_->port(), 1});
  ASSERT_TRUE(second);
  EXPECT_EQ((*second)->port(), 0);  // binds again once the port is free (http_bind_again_test.cpp)
  (*second)->stop();
}

}  // namespace
}  // namespace http_server_test
