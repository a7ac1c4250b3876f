// The real executable on a fresh temporary application folder with free loopback ports: it
// answers HTTP and ends cleanly on SIGTERM.

#include <fcntl.h>
#include <signal.h>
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
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/http/write.hpp>
#include <gtest/gtest.h>

#include "blackbox/tree_paths.h"
#include "kx-core/common/system/system_settings.h"
#include "kx-core/kx-db/tests/test_support.h"

namespace app_process_test {
namespace {

namespace asio = boost::asio;
namespace beast_http = boost::beast::http;
namespace fs = std::filesystem;

// Binding to port 0 makes the kernel pick an unused loopback port. The acceptor closes when the
// function returns, leaving the number for the child process to bind.
std::uint16_t free_port() {
  asio::io_context io;
  asio::ip::tcp::acceptor acceptor(io, {asio::ip::make_address("127.0.0.1"), 0});
  return acceptor.local_endpoint().port();
}

// Sends one HTTP/1.1 GET on a new connection and reads the whole response. Any exception, such as
// a refused connection while the app is still starting, becomes nullopt, which the caller reads as
// "not answering yet".
std::optional<beast_http::response<beast_http::string_body>> get(std::uint16_t port, const std::string& target) {
  try {
    asio::io_context io;
    asio::ip::tcp::socket socket(io);
    socket.connect({asio::ip::make_address("127.0.0.1"), port});
    // Beast encodes the version as major times ten plus minor, so 11 is HTTP/1.1.
    beast_http::request<beast_http::string_body> request{beast_http::verb::get, target, 11};
    request.set(beast_http::field::host, "127.0.0.1:" + std::to_string(port));
    beast_http::write(socket, request);
    boost::beast::flat_buffer buffer;
    beast_http::response<beast_http::string_body> response;
    beast_http::read(socket, buffer, response);
    return response;
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

// The child's exit status, or nothing when it is still running after `limit`.
std::optional<int> wait_for(pid_t pid, std::chrono::milliseconds limit) {
  const auto until = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < until) {
    int status = 0;
    // With WNOHANG, waitpid returns 0 while the child is still running and the pid once it has
    // ended, so the status is collected and the child reaped in the same call.
    if (::waitpid(pid, &status, WNOHANG) == pid) return status;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return std::nullopt;
}

TEST(AppProcess, AnswersHttpAndEndsCleanlyOnTerminate) {
  kx_db::testing::TempDir dir;
  const fs::path root = dir.path();
  // Each of the three servers gets its own port so that the child can bind all of them without two
  // servers asking for the same one.
  auto settings = common::system::SystemSettings::defaults();
  settings.root = root.string();
  const std::uint16_t http_port = free_port();
  settings.servers.http = {"127.0.0.1", http_port};
  settings.servers.ws = {"127.0.0.1", free_port()};
  settings.servers.tcp = {"127.0.0.1", free_port()};
  // The settings file and the SPA index go into the folder the child later changes into. The index
  // body is what the first request must return.
  ASSERT_TRUE(settings.write_to(root / "settings.toml"));
  fs::create_directories(root / "static" / "spa");
  std::ofstream(root / "static" / "spa" / "index.html") << "<html>hub</html>";

  const pid_t pid = ::fork();
  ASSERT_NE(pid, -1);
  if (pid == 0) {
    // Distinct exit codes, 120 for a failed chdir and 127 for a failed exec, tell the two failures
    // apart in the child's status.
    if (::chdir(root.c_str()) != 0) ::_exit(120);
    // The child's stderr goes to app.log, so every failed assertion below can append what the app
    // printed.
    const int log = ::open((root / "app.log").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (log >= 0) ::dup2(log, STDERR_FILENO);
    ::execl(KX_APP_EXECUTABLE, KX_APP_EXECUTABLE, static_cast<char*>(nullptr));
    ::_exit(127);
  }

  std::optional<beast_http::response<beast_http::string_body>> index;
  // Polls for up to 30 s, every 20 ms, until the server answers; get returns nullopt until the
  // listener is up.
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!index && std::chrono::steady_clock::now() < until) {
    index = get(http_port, "/");
    if (!index) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  // Rereads the whole log on each call, so a message built later includes lines written since.
  auto log_text = [&] {
    std::ifstream in(root / "app.log");
    return std::string(std::istreambuf_iterator<char>(in), {});
  };
  // The child is killed before the assertion can end the test, so a server that never answered
  // does not outlive it.
  if (!index) ::kill(pid, SIGKILL);
  ASSERT_TRUE(index) << log_text();
  EXPECT_EQ(index->result_int(), 200U);
  EXPECT_EQ(index->body(), "<html>hub</html>");
  // An unknown path under /api/ must give 404 rather than the SPA index.
  auto api = get(http_port, "/api/auth/nothing-here");
  ASSERT_TRUE(api);
  EXPECT_EQ(api->result_int(), 404U);
  // The app creates its database under local/ inside the folder it was started in.
  EXPECT_TRUE(fs::exists(root / "local" / "app.db"));

  // After SIGTERM the child has 20 s to exit. If it has not exited by then, it is killed so the
  // test does not hang on it.
  ASSERT_EQ(::kill(pid, SIGTERM), 0);
  const auto status = wait_for(pid, std::chrono::seconds(20));
  if (!status) ::kill(pid, SIGKILL);
  ASSERT_TRUE(status) << "still running after SIGTERM\n" << log_text();
  // A clean end means a normal exit with status 0, not death by a signal, and a log showing both
  // shutdown messages.
  EXPECT_TRUE(WIFEXITED(*status)) << log_text();
  EXPECT_EQ(WEXITSTATUS(*status), 0) << log_text();
  const std::string log = log_text();
  EXPECT_NE(log.find("ctrl-c received..."), std::string::npos) << log;
  EXPECT_NE(log.find("Exiting manager thread..."), std::string::npos) << log;
}

}  // namespace

namespace {

// The run script fills the template's two placeholders; what it gives must stay the built-in
// settings with those two values.
TEST(RunFolderSettings, TheTemplateIsTheBuiltInSettingsWithRootAndPython) {
  // Reads the template from the source tree that KX_SOURCE_DIR names.
  std::ifstream in(fs::path(KX_SOURCE_DIR) / "scripts" / "settings.template.toml");
  ASSERT_TRUE(in);
  std::string text((std::istreambuf_iterator<char>(in)), {});
  kx_db::testing::TempDir dir;
  for (const auto& [placeholder, value] : {std::pair{std::string("@ROOT@"), dir.path().string()},
                                           std::pair{std::string("@PYTHON@"), std::string("/usr/bin/python3")}}) {
    // Each search restarts at the start of the text, so every occurrence is replaced. The loop
    // ends only because neither value contains its own placeholder.
    for (auto at = text.find(placeholder); at != std::string::npos; at = text.find(placeholder)) {
      text.replace(at, placeholder.size(), value);
    }
  }
  std::ofstream(dir.path() / "settings.toml") << text;
  // The filled file is read back as settings, with the temporary folder given for both path
  // arguments.
  auto read = common::system::read_settings_file(dir.path(), dir.path());
  ASSERT_TRUE(read);
  // The expected value differs from the defaults only in root and the recipe python path, so any
  // other setting the template changes makes the comparison fail.
  auto expected = common::system::SystemSettings::defaults();
  expected.root = dir.path().string();
  expected.settings.recipe.python_path = "/usr/bin/python3";
  EXPECT_EQ(*read, expected);
}

}  // namespace
}  // namespace app_process_test
