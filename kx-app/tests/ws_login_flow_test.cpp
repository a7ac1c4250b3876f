// The real executable with no session key setting (so each run draws a temporary one): a login on
// the HTTP server gives a cookie that the WebSocket server opens, so the browser joins its own
// user's room and receives that room's pushes.

#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <gtest/gtest.h>

#include "blackbox/tree_paths.h"
#include "kx-core/common/system/system_settings.h"
#include "kx-core/kx-app-lib/tests/db_fixture.h"
#include "kx-core/kx-db/connection.h"
#include "kx-core/kx-db/tests/test_support.h"

namespace ws_login_flow_test {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace beast_http = beast::http;
namespace websocket = beast::websocket;
namespace fs = std::filesystem;
using tcp = asio::ip::tcp;

// Binding to port 0 lets the kernel pick a free port. The acceptor closes on return, so the port
// is free again but not reserved for the app.
std::uint16_t free_port() {
  asio::io_context io;
  tcp::acceptor acceptor(io, {asio::ip::make_address("127.0.0.1"), 0});
  return acceptor.local_endpoint().port();
}

// A 10-second SO_RCVTIMEO makes a blocking read fail instead of hanging. Beast then throws, which
// send turns into nullopt and which fails the test in read_until.
void bound_reads(tcp::socket& socket) {
  timeval timeout{10, 0};
  setsockopt(socket.native_handle(), SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
}

// One connection per request. Any exception (refused connection, timeout, bad reply) gives
// nullopt, which the start-up loop reads as "not answering yet".
std::optional<beast_http::response<beast_http::string_body>> send(std::uint16_t port, beast_http::verb verb,
                                                                  const std::string& target, const std::string& body) {
  try {
    asio::io_context io;
    tcp::socket socket(io);
    socket.connect({asio::ip::make_address("127.0.0.1"), port});
    bound_reads(socket);
    beast_http::request<beast_http::string_body> request{verb, target, 11};
    request.set(beast_http::field::host, "127.0.0.1:" + std::to_string(port));
    // Content-Type is set only when there is a body, so the GET of "/" carries none.
    if (!body.empty()) request.set(beast_http::field::content_type, "application/json");
    request.body() = body;
    request.prepare_payload();
    beast_http::write(socket, request);
    beast::flat_buffer buffer;
    beast_http::response<beast_http::string_body> response;
    beast_http::read(socket, buffer, response);
    return response;
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

// Skips every message whose text does not start with prefix. The only limit is the read timeout,
// which throws after 10 seconds without a message.
std::string read_until(websocket::stream<tcp::socket, false>& ws, const std::string& prefix) {
  for (;;) {
    beast::flat_buffer buffer;
    ws.read(buffer);
    auto text = beast::buffers_to_string(buffer.data());
    if (text.starts_with(prefix)) return text;
  }
}

TEST(WsLoginFlow, ALoginsCookieJoinsItsUserOverTheWebSocketServer) {
  kx_db::testing::TempDir dir;
  const fs::path root = dir.path();
  auto settings = common::system::SystemSettings::defaults();
  settings.root = root.string();
  // Together with removing SECRET_KEY from the child's environment, this leaves the executable
  // with no key from either place.
  settings.deployment.secret_key = std::nullopt;
  const std::uint16_t http_port = free_port();
  const std::uint16_t ws_port = free_port();
  settings.servers.http = {"127.0.0.1", http_port};
  settings.servers.ws = {"127.0.0.1", ws_port};
  settings.servers.tcp = {"127.0.0.1", free_port()};
  ASSERT_TRUE(settings.write_to(root / "settings.toml"));
  fs::create_directories(root / "static" / "spa");
  std::ofstream(root / "static" / "spa" / "index.html") << "<html>hub</html>";

  const pid_t pid = ::fork();
  ASSERT_NE(pid, -1);
  if (pid == 0) {
    // Exit code 120 tells a failed chdir apart from the 127 of a failed exec.
    if (::chdir(root.c_str()) != 0) ::_exit(120);
    // Truncated on each run and used as the child's stderr, so the assertion messages can print
    // this run's log.
    const int log = ::open((root / "app.log").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (log >= 0) ::dup2(log, STDERR_FILENO);
    ::unsetenv("SECRET_KEY");
    ::execl(KX_APP_EXECUTABLE, KX_APP_EXECUTABLE, static_cast<char*>(nullptr));
    ::_exit(127);
  }
  // On any early return from an ASSERT, the guard kills and reaps the child. A non-positive pid
  // disables it.
  struct Stop {
    pid_t pid;
    ~Stop() {
      if (pid <= 0) return;
      ::kill(pid, SIGKILL);
      ::waitpid(pid, nullptr, 0);
    }
  } stop{pid};
  // Reads app.log at the moment it is called, so each message shows the log as it stands then.
  auto log_text = [&] {
    std::ifstream in(root / "app.log");
    return std::string(std::istreambuf_iterator<char>(in), {});
  };

  std::optional<beast_http::response<beast_http::string_body>> index;
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  // Polls GET / every 20 ms for up to 30 s, until the server answers.
  while (!index && std::chrono::steady_clock::now() < until) {
    index = send(http_port, beast_http::verb::get, "/", "");
    if (!index) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ASSERT_TRUE(index) << log_text();

  // Opens the database the running app created, so the user inserted here is visible to its login
  // route.
  auto db = kx_db::Connection::open(root / "local" / "app.db");
  ASSERT_TRUE(db);
  const auto ann = kx_app_lib::testing::insert_user(*db, "ann", 1, "secret");
  const auto login =
      send(http_port, beast_http::verb::post, "/api/auth/login", R"({"username":"ann","password":"secret"})");
  ASSERT_TRUE(login);
  ASSERT_EQ(login->result_int(), 200U) << login->body();
  // at() throws if the login sent no Set-Cookie.
  const std::string set_cookie(login->at(beast_http::field::set_cookie));
  const auto cookie = set_cookie.substr(0, set_cookie.find(';'));
  ASSERT_TRUE(cookie.starts_with("sessionid=")) << set_cookie;

  asio::io_context io;
  websocket::stream<tcp::socket, false> ws(io);  // the hub never offers compression
  ws.next_layer().connect({asio::ip::make_address("127.0.0.1"), ws_port});
  bound_reads(ws.next_layer());
  ws.set_option(websocket::stream_base::decorator([&](websocket::request_type& request) {
    request.set(beast_http::field::cookie, cookie);
    request.set(beast_http::field::origin, "http://127.0.0.1:" + std::to_string(http_port));
  }));
  ws.handshake("127.0.0.1:" + std::to_string(ws_port), "/ws/");
  // Right after the handshake the hub sends a joined message for user_id "0", before any join
  // request.
  EXPECT_EQ(read_until(ws, "[\"joined\""), R"(["joined","{\"user_id\":\"0\"}"])");

  const auto id = std::to_string(ann.id);
  // Uses ann's id for both user_id and app_user_id. The reply carries the id as a string inside a
  // JSON-encoded string.
  ws.write(asio::buffer(R"({"request":"join","payload":{"user_id":)" + id + R"(,"app_user_id":)" + id + "}}"));
  EXPECT_EQ(read_until(ws, "[\"joined\""), R"(["joined","{\"user_id\":\")" + id + R"(\"}"])") << log_text();

  // A request of the room: its failure comes back as the room's push, through the bus.
  ws.write(asio::buffer(std::string(R"({"request":"clear_device_recordables","payload":"x"})")));
  // The payload "x" makes the request fail, and the error push must name
  // ClearDeviceRecordablesMessage.
  EXPECT_NE(read_until(ws, "[\"error\"").find("ClearDeviceRecordablesMessage"), std::string::npos);
  ws.close(websocket::close_code::normal);

  // The room's push tasks end with the service: the process stops cleanly.
  ASSERT_EQ(::kill(pid, SIGTERM), 0);
  int status = 0;
  std::optional<int> ended;
  // Waits up to 2000 × 10 ms = 20 s for the process to exit.
  for (int i = 0; i < 2000 && !ended; ++i) {
    if (::waitpid(pid, &status, WNOHANG) == pid) ended = status;
    if (!ended) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_TRUE(ended) << "still running after SIGTERM\n" << log_text();
  // The child is already reaped, so the guard must not kill or wait on a pid that may now belong
  // to another process.
  stop.pid = -1;
  // A clean stop means a normal exit with status 0, not death by signal.
  EXPECT_TRUE(WIFEXITED(*ended) && WEXITSTATUS(*ended) == 0) << log_text();
}

}  // namespace
}  // namespace ws_login_flow_test
