// Time from exec of the real `app` on a fresh root (first start: settings written, database
// created, accounts made) to its first answered HTTP request. Each iteration starts a new process
// in a new temporary root with free loopback ports, polls the HTTP port until a GET is answered,
// then ends the process with SIGTERM. Run an optimised build, pinned as the hub would be, e.g.
//   taskset -c 2,3 kx_app_bench_startup --benchmark_repetitions=10

#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <thread>

#include <benchmark/benchmark.h>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>

#include "blackbox/tree_paths.h"

namespace {

namespace fs = std::filesystem;
namespace asio = boost::asio;
using Clock = std::chrono::steady_clock;

std::uint16_t free_port() {
  asio::io_context io;
  asio::ip::tcp::acceptor acceptor(io, {asio::ip::make_address("127.0.0.1"), 0});
  return acceptor.local_endpoint().port();
}

void replace_all(std::string& text, const std::string& from, const std::string& to) {
  for (auto at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
}

// The run folder's template with this root and free ports, as a first run gets it.
std::uint16_t write_settings(const fs::path& root) {
  std::ifstream in(fs::path(KX_SOURCE_DIR) / "scripts" / "settings.template.toml", std::ios::binary);
  std::string text(std::istreambuf_iterator<char>(in), {});
  if (text.empty()) throw std::runtime_error("the settings template is missing");
  const std::uint16_t http = free_port();
  replace_all(text, "@ROOT@", root.string());
  replace_all(text, "@PYTHON@", "/usr/bin/python3");
  replace_all(text, "port = 5000", "port = " + std::to_string(http));
  replace_all(text, "port = 8080", "port = " + std::to_string(free_port()));
  replace_all(text, "port = 59000", "port = " + std::to_string(free_port()));
  std::ofstream(root / "settings.toml") << text;
  return http;
}

// Whether a GET on the port gets any HTTP answer now.
bool answers(std::uint16_t port) {
  asio::io_context io;
  asio::ip::tcp::socket socket(io);
  boost::system::error_code error;
  socket.connect({asio::ip::make_address("127.0.0.1"), port}, error);
  if (error) return false;
  const std::string request = "GET /api/app/devices/types HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                              "\r\nConnection: close\r\n\r\n";
  asio::write(socket, asio::buffer(request), error);
  if (error) return false;
  char head[12];
  asio::read(socket, asio::buffer(head), error);
  return !error && std::string(head, 5) == "HTTP/";
}

void BM_ExecToFirstAnsweredRequest(benchmark::State& state) {
  for (auto _ : state) {
    std::string pattern = (fs::temp_directory_path() / "kx-startup-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) {
      state.SkipWithError("cannot make a temporary root");
      return;
    }
    const fs::path root = pattern;
    const std::uint16_t port = write_settings(root);
    const std::string log = (root / "app.log").string();

    const auto started = Clock::now();
    const pid_t pid = ::fork();
    if (pid == 0) {
      if (::chdir(root.c_str()) != 0) ::_exit(120);
      const int out = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      if (out >= 0) {
        ::dup2(out, STDOUT_FILENO);
        ::dup2(out, STDERR_FILENO);
      }
      ::execl(KX_APP_EXECUTABLE, KX_APP_EXECUTABLE, static_cast<char*>(nullptr));
      ::_exit(127);
    }
    bool answered = false;
    while (Clock::now() - started < std::chrono::seconds(30)) {
      if (answers(port)) {
        answered = true;
        break;
      }
      if (::waitpid(pid, nullptr, WNOHANG) == pid) break;
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    const std::chrono::duration<double> took = Clock::now() - started;
    ::kill(pid, SIGTERM);
    ::waitpid(pid, nullptr, 0);
    std::error_code ignored;
    fs::remove_all(root, ignored);
    if (!answered) {
      state.SkipWithError("the hub never answered");
      return;
    }
    state.SetIterationTime(took.count());
  }
}
BENCHMARK(BM_ExecToFirstAnsweredRequest)->UseManualTime()->Iterations(10)->Unit(benchmark::kMillisecond);

}  // namespace
