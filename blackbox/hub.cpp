#include "blackbox/hub.h"

#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <mutex>
#include <random>
#include <set>
#include <sstream>
#include <stdexcept>
#include <thread>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

#include "blackbox/http_client.h"
#include "blackbox/tree_paths.h"

namespace blackbox {

namespace fs = std::filesystem;

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  // Through the stream, not its buffer's iterator: a /proc entry whose process ends mid-read
  // fails with ESRCH, which the iterator would throw.
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

namespace {

void replace_all(std::string& text, const std::string& from, const std::string& to) {
  for (auto at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
}

// The run folder's template, as a new user's first run gets it, with this hub's root and ports;
// the installation secrets go into its deployment section, which the template ends with.
std::string settings_text(const fs::path& root, const Ports& ports, const SettingsEdits& edits) {
  std::string text = read_file(fs::path(KX_SOURCE_DIR) / "scripts" / "settings.template.toml");
  if (text.empty()) throw std::runtime_error("the settings template is missing");
  for (const auto& [from, to] : edits) {
    const auto at = text.find(from);
    if (at == std::string::npos) throw std::runtime_error("the settings template has no \"" + from + "\"");
    text.replace(at, from.size(), to);
  }
  replace_all(text, "@ROOT@", root.string());
  replace_all(text, "@PYTHON@", "/usr/bin/python3");
  replace_all(text, "port = 5000", "port = " + std::to_string(ports.http));
  replace_all(text, "port = 8080", "port = " + std::to_string(ports.ws));
  replace_all(text, "port = 59000", "port = " + std::to_string(ports.tcp));
  if (!text.ends_with('\n')) text += '\n';
  text += std::string("registration_code = \"") + kRegistrationCode + "\"\n";
  text += std::string("reserved_users_password = \"") + kReservedUsersPassword + "\"\n";
  return text;
}

}  // namespace

std::uint16_t free_port() {
  // Below the kernel's range of ephemeral ports: a port taken from that range is free only until
  // some client connection (the journeys open hundreds, in parallel shards) is given it as its
  // local port, and the hub then fails to bind. A random pick from the ports below it, checked by
  // binding, and never handed out twice by this process.
  static std::mutex mutex;
  static std::set<std::uint16_t> handed_out;
  static std::mt19937 pick{std::random_device{}()};
  std::uint16_t ephemeral_low = 32768;
  if (std::ifstream range("/proc/sys/net/ipv4/ip_local_port_range"); range) {
    unsigned low = 0;
    if (range >> low && low > 12000 && low <= 65535) ephemeral_low = static_cast<std::uint16_t>(low);
  }
  std::uniform_int_distribution<unsigned> ports(10000, ephemeral_low - 1u);
  const std::lock_guard lock(mutex);
  for (int attempt = 0; attempt < 1000; ++attempt) {
    const auto port = static_cast<std::uint16_t>(ports(pick));
    if (handed_out.contains(port)) continue;
    boost::asio::io_context io;
    boost::asio::ip::tcp::acceptor acceptor(io);
    boost::system::error_code error;
    const boost::asio::ip::tcp::endpoint endpoint(boost::asio::ip::make_address("127.0.0.1"), port);
    acceptor.open(endpoint.protocol(), error);
    if (!error) acceptor.bind(endpoint, error);
    if (error) continue;
    handed_out.insert(port);
    return port;
  }
  throw std::runtime_error("no free loopback port below the ephemeral range");
}

bool adopt_orphans() { return ::prctl(PR_SET_CHILD_SUBREAPER, 1) == 0; }

std::vector<pid_t> children_in(const fs::path& root) {
  std::vector<pid_t> found;
  std::error_code error;
  const std::string parent = std::to_string(::getpid());
  // The kernel shows the working folder resolved.
  const fs::path wanted = fs::weakly_canonical(root, error);
  for (const auto& entry : fs::directory_iterator("/proc", error)) {
    const std::string name = entry.path().filename().string();
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
    // "pid (comm) state ppid ...": the command may hold spaces and parentheses, so read after the last ')'.
    const std::string stat = read_file(entry.path() / "stat");
    const auto close = stat.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream rest(stat.substr(close + 1));
    std::string state, ppid;
    rest >> state >> ppid;
    if (ppid != parent || state == "Z") continue;
    std::error_code link_error;
    if (fs::read_symlink(entry.path() / "cwd", link_error) == wanted && !link_error) {
      found.push_back(static_cast<pid_t>(std::stol(name)));
    }
  }
  return found;
}

Hub::Hub() : Hub(SettingsEdits{}) {}

Hub::Hub(const BeforeStart& before_start) : Hub(SettingsEdits{}, before_start) {}

Hub::Hub(const SettingsEdits& edits, const BeforeStart& before_start) {
  std::string pattern = (fs::temp_directory_path() / "kx-blackbox-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("cannot make a temporary root");
  root_ = pattern;
  ports_ = Ports{free_port(), free_port(), free_port()};
  try {
    std::ofstream(root_ / "settings.toml") << settings_text(root_, ports_, edits);
  } catch (...) {
    std::error_code ignored;
    fs::remove_all(root_, ignored);
    throw;
  }
  if (before_start) before_start(root_);
  launch();
}

bool Hub::restart() {
  if (pid_ > 0) return false;
  launch();
  return true;
}

// Each start appends to the one log, so a failure message shows every start on this root.
void Hub::launch() {
  const std::string log = (root_ / "app.log").string();
  const std::string cwd = root_.string();
  pid_ = ::fork();
  if (pid_ == -1) throw std::runtime_error("cannot fork");
  if (pid_ == 0) {
    if (::chdir(cwd.c_str()) != 0) ::_exit(120);
    const int out = ::open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    if (out >= 0) {
      ::dup2(out, STDOUT_FILENO);
      ::dup2(out, STDERR_FILENO);
    }
    // A fresh installation: no session key from the environment, so the hub draws its own.
    ::unsetenv("SECRET_KEY");
    ::execl(KX_APP_EXECUTABLE, KX_APP_EXECUTABLE, static_cast<char*>(nullptr));
    ::_exit(127);
  }
}

Hub::~Hub() {
  if (pid_ > 0) {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
  std::error_code ignored;
  fs::remove_all(root_, ignored);
}

bool Hub::ready(std::chrono::seconds limit) {
  HttpClient probe(ports_.http);
  const auto until = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < until) {
    if (pid_ <= 0 || ::waitpid(pid_, nullptr, WNOHANG) == pid_) {
      pid_ = -1;
      return false;
    }
    const auto code = probe.post("/api/auth/registration/code", {{"code", kRegistrationCode}});
    if (code.status == 200 && code.json()["data"]["token"].is_string()) return true;
    // A probe costs the hub little; every journey starts with this wait.
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

std::optional<int> Hub::stop(int signal, std::chrono::seconds limit) {
  if (pid_ <= 0 || ::kill(pid_, signal) != 0) return std::nullopt;
  const auto until = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < until) {
    int status = 0;
    if (::waitpid(pid_, &status, WNOHANG) == pid_) {
      pid_ = -1;
      return status;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return std::nullopt;
}

bool Hub::follow_relaunch(std::chrono::seconds limit) {
  const auto until = std::chrono::steady_clock::now() + limit;
  int status = -1;
  while (pid_ > 0 && std::chrono::steady_clock::now() < until) {
    if (::waitpid(pid_, &status, WNOHANG) == pid_) {
      pid_ = -1;
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  if (pid_ > 0 || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return false;
  while (std::chrono::steady_clock::now() < until) {
    if (const auto successors = children_in(root_); !successors.empty()) {
      pid_ = successors.front();
      return true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

std::string Hub::log() const { return read_file(root_ / "app.log"); }

}  // namespace blackbox
