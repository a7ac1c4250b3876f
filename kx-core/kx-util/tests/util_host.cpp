#include "kx-core/kx-util/host/recording_runner.h"
#include "kx-core/kx-util/host/system_runner.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>

namespace kx_util::host::util_host {
namespace {

// These run harmless programs only, to check the runner itself.
TEST(UtilHostSystemRunner, RunsArgumentVectorsDirectly) {
  struct Case {
    Command command;
    CommandOutput output;
  };
  const std::vector<Case> cases = {
      {{"/bin/echo", {"a b", "$HOME;`x`"}, std::nullopt}, {"a b $HOME;`x`\n", "", {true, 0}}},
      {{"cat", {}, std::string("fed on stdin")}, {"fed on stdin", "", {true, 0}}},
      {{"/bin/sh", {"-c", "echo out; echo err >&2; exit 3"}, std::nullopt}, {"out\n", "err\n", {true, 3}}},
      {{"/bin/sh", {"-c", "kill -TERM $$"}, std::nullopt}, {"", "", {false, 15}}},
      // a child that never reads its input must not block or kill the caller
      {{"/bin/true", {}, std::string(1 << 20, 'x')}, {"", "", {true, 0}}},
  };
  SystemRunner runner;
  for (const auto& c : cases) {
    const auto out = runner.run(c.command);
    ASSERT_TRUE(out.has_value()) << describe(c.command) << ": " << out.error().message();
    EXPECT_EQ(*out, c.output) << describe(c.command);
  }
}

TEST(UtilHostSystemRunner, LargeOutputIsCapturedWithoutDeadlock) {
  SystemRunner runner;
  const std::string input(300000, 'y');
  const auto out = runner.run({"cat", {}, input});
  ASSERT_TRUE(out.has_value());
  EXPECT_EQ(out->stdout_text, input);
}

TEST(UtilHostSystemRunner, MissingProgramIsAnError) {
  SystemRunner runner;
  for (const auto& program : {"/nonexistent/program", "no-such-program-on-path"}) {
    const auto out = runner.run({program, {}, std::nullopt});
    ASSERT_FALSE(out.has_value()) << program;
    EXPECT_EQ(out.error(), std::errc::no_such_file_or_directory);
  }
}

// Whether the process is gone, a zombie, or has SIGKILL pending (it dies as soon as it runs):
// a process the kernel has been told to kill counts as killed.
bool killed(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  if (!status) return true;
  std::string line;
  while (std::getline(status, line)) {
    if (line.starts_with("State:") && (line.find('Z') != std::string::npos || line.find('X') != std::string::npos)) {
      return true;
    }
    if (line.starts_with("SigPnd:") || line.starts_with("ShdPnd:")) {
      if ((std::stoull(line.substr(7), nullptr, 16) & (1ULL << (SIGKILL - 1))) != 0) return true;
    }
  }
  return false;
}

// A run that outlives its time-out fails with a time-out instead of holding the caller for ever;
// the child's whole process group is killed and the child itself reaped.
TEST(UtilHostSystemRunner, TimeOutKillsTheProcessGroupAndReapsTheChild) {
  const auto dir = std::filesystem::temp_directory_path() /
                   ("kx_runner_" + std::to_string(::getpid()) + "_" + std::to_string(std::random_device{}()));
  std::filesystem::create_directories(dir);
  const std::string pid_file = (dir / "pid").string();
  struct Case {
    const char* name;
    std::string script;  // writes the pid of the process that must die to the pid file
    std::optional<std::string> input;
    bool is_child;  // the pid is the child's own (reaped by the runner), not a grandchild's
  };
  const std::vector<Case> cases = {
      {"a child that hangs", "echo $$ > " + pid_file + "; exec sleep 1000", std::nullopt, true},
      {"a child that closes its output and runs on", "echo $$ > " + pid_file + "; exec >&- 2>&-; exec sleep 1000",
       std::nullopt, true},
      {"a child that never reads a large input", "echo $$ > " + pid_file + "; exec sleep 1000", std::string(1 << 20, 'x'),
       true},
      {"a grandchild that keeps the output open", "sleep 1000 & echo $! > " + pid_file, std::nullopt, false},
  };
  SystemRunner runner;
  for (const auto& c : cases) {
    std::filesystem::remove(pid_file);
    const Command command{"/bin/sh", {"-c", c.script}, c.input, std::chrono::milliseconds(300)};
    const auto out = runner.run(command);
    ASSERT_FALSE(out.has_value()) << c.name;
    EXPECT_EQ(out.error(), RunError::timed_out) << c.name;
    EXPECT_EQ(out.error(), std::errc::timed_out) << c.name;
    EXPECT_EQ(out.error().message(), "host command timed out") << c.name;
    pid_t pid = 0;
    std::ifstream(pid_file) >> pid;
    ASSERT_GT(pid, 0) << c.name;
    if (c.is_child) {
      // Reaped: not even a zombie is left.
      EXPECT_EQ(::kill(pid, 0), -1) << c.name;
      EXPECT_EQ(errno, ESRCH) << c.name;
    } else {
      EXPECT_TRUE(killed(pid)) << c.name;
    }
  }
  std::filesystem::remove_all(dir);

  // Within its time the same kind of command runs as before.
  const auto quick = runner.run({"/bin/sh", {"-c", "sleep 0; echo done"}, std::nullopt, std::chrono::minutes(1)});
  ASSERT_TRUE(quick.has_value()) << quick.error().message();
  EXPECT_EQ(quick->stdout_text, "done\n");
}

// Only standard input, output and error reach a child: a descriptor that was left without
// close-on-exec (as a library may leave one) is closed before the program starts.
TEST(UtilHostSystemRunner, ChildrenGetOnlyTheStandardStreams) {
  const int leaked = ::open("/dev/null", O_RDONLY);  // deliberately without O_CLOEXEC
  ASSERT_GE(leaked, 3);
  const std::string script = "for fd in 0 1 2 " + std::to_string(leaked) +
                             "; do if [ -e /proc/self/fd/$fd ]; then echo \"$fd open\"; else echo \"$fd closed\"; fi; done";
  SystemRunner runner;
  const auto out = runner.run({"/bin/sh", {"-c", script}, std::nullopt});
  ::close(leaked);
  ASSERT_TRUE(out.has_value()) << out.error().message();
  EXPECT_EQ(out->stdout_text, "0 open\n1 open\n2 open\n" + std::to_string(leaked) + " closed\n");
}

TEST(UtilHostRecordingRunner, RecordsAndAnswersInOrder) {
  RecordingRunner runner;
  runner.push_output("first", 0);
  runner.push_result(std::unexpected(std::make_error_code(std::errc::permission_denied)));
  const Command a{"/sbin/a", {"x"}, std::nullopt};
  const Command b{"/sbin/b", {}, std::string("in")};
  EXPECT_EQ(runner.run(a)->stdout_text, "first");
  EXPECT_FALSE(runner.run(b).has_value());
  EXPECT_EQ(runner.run(a), (CommandOutput{}));
  EXPECT_EQ(runner.commands(), (std::vector<Command>{a, b, a}));
}

}  // namespace
}  // namespace kx_util::host::util_host
