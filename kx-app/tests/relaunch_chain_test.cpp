// The self-update relaunch chain as real processes: the built `app` started in each phase on a
// temporary application folder, with a staged update whose new executable is a stand-in that
// records its arguments. Each row follows every process of the chain to its end, or to a hub that
// goes on starting and answers.

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <gtest/gtest.h>

#include "blackbox/tree_paths.h"
#include "kx-core/common/system/system_settings.h"
#include "kx-core/kx-db/tests/test_support.h"

namespace relaunch_chain_test {
namespace {

namespace asio = boost::asio;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  // Through the stream, not its buffer's iterator: a /proc entry whose process ends mid-read
  // fails with ESRCH, which the iterator would throw.
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

void write_file(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

std::uint16_t free_port() {
  asio::io_context io;
  asio::ip::tcp::acceptor acceptor(io, {asio::ip::make_address("127.0.0.1"), 0});
  return acceptor.local_endpoint().port();
}

bool answers(std::uint16_t port) {
  try {
    asio::io_context io;
    asio::ip::tcp::socket socket(io);
    socket.connect({asio::ip::make_address("127.0.0.1"), port});
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

// The living children of this process whose working folder is `root`.
std::vector<pid_t> children_in(const fs::path& root) {
  std::vector<pid_t> found;
  std::error_code error;
  const std::string parent = std::to_string(::getpid());
  const fs::path wanted = fs::weakly_canonical(root, error);
  for (const auto& entry : fs::directory_iterator("/proc", error)) {
    const std::string name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    const std::string stat = read_file(entry.path() / "stat");
    const auto close = stat.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream rest(stat.substr(close + 1));
    std::string state, ppid;
    rest >> state >> ppid;
    std::error_code link_error;
    if (ppid == parent && state != "Z" && fs::read_symlink(entry.path() / "cwd", link_error) == wanted && !link_error) {
      found.push_back(static_cast<pid_t>(std::stol(name)));
    }
  }
  return found;
}

struct Outcome {
  std::vector<int> statuses;  // of every process of the chain that ended, in order
  bool hub_answered = false;  // a process went on starting and its HTTP server answered
};

struct Folder {
  Folder() {
    auto settings = common::system::SystemSettings::defaults();
    settings.root = root().string();
    settings.servers.http = {"127.0.0.1", http_port};
    settings.servers.ws = {"127.0.0.1", free_port()};
    settings.servers.tcp = {"127.0.0.1", free_port()};
    EXPECT_TRUE(settings.write_to(root() / "settings.toml"));
    write_file(root() / "static" / "spa" / "index.html", "old front-end");
  }
  const fs::path& root() const { return dir.path(); }
  fs::path extracted() const { return root() / "temp" / ".update" / "extracted"; }
  void stage(const std::string& executable) const {
    write_file(extracted() / "app", executable);
    write_file(extracted() / "static" / "spa" / "index.html", "new front-end");
  }
  std::string log() const { return read_file(root() / "app.log"); }

  // Starts `executable` with `arguments` in the folder and follows the chain: a process that
  // relaunches ends and its successor becomes this test's child (the test reaps orphans). A hub
  // that answers is stopped with SIGTERM.
  Outcome run(const fs::path& executable, const std::vector<std::string>& arguments) const {
    Outcome outcome;
    const std::string log_path = (root() / "app.log").string();
    const pid_t pid = ::fork();
    if (pid == -1) return outcome;
    if (pid == 0) {
      if (::chdir(root().c_str()) != 0) ::_exit(120);
      const int log = ::open(log_path.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
      if (log >= 0) ::dup2(log, STDERR_FILENO);
      std::vector<std::string> texts{executable.string()};
      texts.insert(texts.end(), arguments.begin(), arguments.end());
      std::vector<char*> argv;
      for (auto& t : texts) argv.push_back(t.data());
      argv.push_back(nullptr);
      ::execv(executable.c_str(), argv.data());
      ::_exit(127);
    }
    const auto until = std::chrono::steady_clock::now() + 90s;
    while (std::chrono::steady_clock::now() < until) {
      int status = 0;
      const pid_t ended = ::waitpid(-1, &status, WNOHANG);
      if (ended > 0) {
        outcome.statuses.push_back(status);
        continue;
      }
      if (ended == -1) break;  // the chain has run out
      if (!outcome.hub_answered && answers(http_port)) {
        outcome.hub_answered = true;
        for (pid_t hub : children_in(root())) ::kill(hub, SIGTERM);
      }
      std::this_thread::sleep_for(10ms);
    }
    for (pid_t left : children_in(root())) {
      ::kill(left, SIGKILL);
      ::waitpid(left, nullptr, 0);
    }
    return outcome;
  }

  kx_db::testing::TempDir dir;
  std::uint16_t http_port = free_port();
};

// The built `app` under another path of the folder, without a copy of its many megabytes where
// the file system allows.
fs::path place_app(const fs::path& at) {
  std::error_code error;
  fs::create_hard_link(KX_APP_EXECUTABLE, at, error);
  if (error) fs::copy_file(KX_APP_EXECUTABLE, at);
  return at;
}

bool exited(int status, int code) { return WIFEXITED(status) && WEXITSTATUS(status) == code; }

class RelaunchChain : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { ASSERT_EQ(::prctl(PR_SET_CHILD_SUBREAPER, 1), 0); }
};

TEST_F(RelaunchChain, EachPhaseLeadsToThePlainStartOfTheNewApp) {
  const std::string fake_app = read_file(KX_FAKE_APP_EXECUTABLE);
  struct Case {
    const char* name;
    std::vector<std::string> arguments;
    bool run_as_backup;       // started as app.bkup in the folder instead of the built `app`
    std::size_t processes;    // of the chain, the new app included
    std::vector<const char*> steps;
  };
  const std::vector<Case> cases{
      {"a plain start with an update staged", {}, false, 4,
       {"Relaunching to begin backup binary...", "Relaunching from backup binary...", "Relaunching from main binary..."}},
      {"the backup phase", {"-bu"}, false, 3, {"Relaunching from backup binary...", "Relaunching from main binary..."}},
      {"the backup phase, with the install's argument too", {"-up", "-bu"}, false, 3,
       {"Making a backup binary to perform application update...", "Relaunching from main binary..."}},
      {"the install phase", {"-up"}, true, 2, {"Applying application update...", "Relaunching from main binary..."}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Folder folder;
    folder.stage(fake_app);
    fs::path executable = KX_APP_EXECUTABLE;
    if (c.run_as_backup) {
      executable = place_app(folder.root() / "app.bkup");
    }
    const Outcome outcome = folder.run(executable, c.arguments);
    const std::string log = folder.log();
    EXPECT_FALSE(outcome.hub_answered) << log;
    EXPECT_EQ(outcome.statuses.size(), c.processes) << log;
    for (int status : outcome.statuses) EXPECT_TRUE(exited(status, 0)) << log;
    EXPECT_EQ(read_file(folder.root() / "fake_app.calls"), "\n") << "one start, without arguments\n" << log;
    EXPECT_EQ(read_file(folder.root() / "app"), fake_app);
    EXPECT_EQ(read_file(folder.root() / "static" / "spa" / "index.html"), "new front-end");
    EXPECT_TRUE(fs::exists(folder.root() / "app.bkup")) << "the new app's own start deletes it";
    EXPECT_FALSE(fs::exists(folder.root() / "temp" / ".update"));
    for (const char* step : c.steps) EXPECT_NE(log.find(step), std::string::npos) << step << "\n" << log;
  }
}

// A failed step never leaves the folder without a working hub: the process goes on starting, with
// its database, and answers.
TEST_F(RelaunchChain, AFailedStepGoesOnAsAHubThatAnswers) {
  const std::string fake_app = read_file(KX_FAKE_APP_EXECUTABLE);
  struct Case {
    const char* name;
    std::function<fs::path(const Folder&)> prepare;  // the executable to start
    std::vector<std::string> arguments;
    const char* error;
    const char* front_end;  // what the folder serves afterwards
    bool staged_after;
  };
  const std::vector<Case> cases{
      {"an executable not named app cannot make the backup",
       [&](const Folder& f) {
         f.stage(fake_app);
         return place_app(f.root() / "hub");
       },
       {}, "Error making backup binary: ", "old front-end", true},
      {"nothing staged for the install",
       [](const Folder&) { return fs::path(KX_APP_EXECUTABLE); },
       {"-up"}, "Error applying application update: InstallError", "old front-end", false},
      {"the executable's place is taken by a folder",
       [&](const Folder& f) {
         f.stage(fake_app);
         write_file(f.root() / "app" / "keep", "x");
         return fs::path(KX_APP_EXECUTABLE);
       },
       {"-up"}, "Error applying application update: MainBinaryReplacement", "old front-end", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Folder folder;
    const fs::path executable = c.prepare(folder);
    const Outcome outcome = folder.run(executable, c.arguments);
    const std::string log = folder.log();
    EXPECT_TRUE(outcome.hub_answered) << log;
    for (int status : outcome.statuses) EXPECT_TRUE(exited(status, 0)) << log;
    EXPECT_NE(log.find(c.error), std::string::npos) << log;
    EXPECT_TRUE(fs::exists(folder.root() / "local" / "app.db")) << log;
    EXPECT_FALSE(fs::exists(folder.root() / "fake_app.calls"));
    EXPECT_EQ(read_file(folder.root() / "static" / "spa" / "index.html"), c.front_end);
    EXPECT_EQ(fs::exists(folder.root() / "temp" / ".update"), c.staged_after);
  }
}

// The new executable is installed but cannot be started: the install phase says so on standard
// error and ends with status 1; there is no further attempt.
TEST_F(RelaunchChain, ANewAppThatCannotStartEndsTheChainWithStatusOne) {
  Folder folder;
  folder.stage("not a program");
  const Outcome outcome = folder.run(KX_APP_EXECUTABLE, {"-up"});
  const std::string log = folder.log();
  ASSERT_EQ(outcome.statuses.size(), 1U) << log;
  EXPECT_TRUE(exited(outcome.statuses.front(), 1)) << log;
  EXPECT_NE(log.find("Failed to restart application: "), std::string::npos) << log;
  EXPECT_FALSE(outcome.hub_answered);
}

}  // namespace
}  // namespace relaunch_chain_test
