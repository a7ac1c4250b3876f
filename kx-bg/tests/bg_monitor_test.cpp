// The recipe monitor with real children: one that fails, one left a zombie, one stopped.
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fcntl.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "kx-bg/src/bg/monitor.h"
#include "kx-bg/src/log/capture.h"
#include "kx-bg/tests/tcp_fixture.h"
#include "kx-core/kx-db/tests/test_support.h"

// Declared by hand, as POSIX asks; spawn passes it to posix_spawnp so each child inherits the
// test's environment.
extern char** environ;

namespace bg_monitor_test {
namespace {

using common::system::settings::recipe::FileInfo;
using common::types::user::UserId;
using kx_app_lib::db::log_event::LogEvent;
using kx_app_lib::db::log_event::SystemLogEvent;
using kx_app_lib::db::log_event::SystemLogEventType;
using kx_bg::bg::ProcessState;
using kx_types::recipe::RecipeStatus;
using kx_bg::log::Capture;

// The cases pin where the state letter is read: after the name's closing paren even when the name
// itself holds one, as in "(a) b)", which still yields Zombie; an empty line or a name never
// closed reads as Missing.
TEST(ProcessState, ReadsTheStateLetterAfterTheName) {
  struct Case {
    const char* line;
    ProcessState state;
  };
  const std::vector<Case> cases{
      {"12 (sleep) S 1 12", ProcessState::Other},  {"12 (sleep) R 1", ProcessState::Other},
      {"12 (sleep) T 1", ProcessState::Stopped},   {"12 (a) b) Z 1", ProcessState::Zombie},
      {"12 (x) X 1", ProcessState::Dead},          {"", ProcessState::Missing},
      {"12 (unterminated", ProcessState::Missing},
  };
  for (const auto& c : cases) EXPECT_EQ(kx_bg::bg::state_from_stat_line(c.line), c.state) << c.line;
  // S and R both map to Other, so the running test process reads as Other; pid 0 gives Missing
  // rather than an error.
  EXPECT_EQ(kx_bg::bg::read_process_state(::getpid()), ProcessState::Other);
  EXPECT_EQ(kx_bg::bg::read_process_state(0), ProcessState::Missing);
}

TEST(DeriveStatus, FromProcessAndErrorOutput) {
  // empty and written differ only in their first field, 0 against 5; missing stands for no error
  // file at all.
  const std::optional<FileInfo> empty = FileInfo{0, "recipe.stderr", 1};
  const std::optional<FileInfo> written = FileInfo{5, "recipe.stderr", 1};
  const std::optional<FileInfo> missing;
  struct Case {
    const char* name;
    RecipeStatus current;
    std::optional<ProcessState> process;
    std::optional<FileInfo> stderr_info;
    RecipeStatus expected;
  };
  // Read together: a stopped process pauses only a Running recipe; a gone or zombie process
  // completes unless error output was written, which makes it Failed even after a kill; with no
  // pid the status stays as it is.
  const std::vector<Case> cases{
      {"no pid", RecipeStatus::Running, std::nullopt, written, RecipeStatus::Running},
      {"alive", RecipeStatus::Running, ProcessState::Other, written, RecipeStatus::Running},
      {"stopped while running", RecipeStatus::Running, ProcessState::Stopped, empty, RecipeStatus::Paused},
      {"stopped while estopped", RecipeStatus::Estopped, ProcessState::Stopped, empty, RecipeStatus::Estopped},
      {"gone, empty stderr", RecipeStatus::Running, ProcessState::Missing, empty, RecipeStatus::Complete},
      {"gone, no stderr", RecipeStatus::Paused, ProcessState::Missing, missing, RecipeStatus::Complete},
      {"zombie, stderr written", RecipeStatus::Running, ProcessState::Zombie, written, RecipeStatus::Failed},
      {"dead, killed, empty", RecipeStatus::Killed, ProcessState::Dead, empty, RecipeStatus::Killed},
      {"gone, killed, no stderr", RecipeStatus::Killed, ProcessState::Missing, missing, RecipeStatus::Killed},
      {"gone, killed, stderr written", RecipeStatus::Killed, ProcessState::Missing, written, RecipeStatus::Failed},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(kx_bg::bg::derive_status(c.current, c.process, c.stderr_info), c.expected) << c.name;
  }
}

// A child of the test, not reaped until the test says so.
pid_t spawn(std::vector<std::string> args, const std::optional<std::filesystem::path>& stderr_file = {}) {
  // With a stderr file, the child's fd 2 is opened on it for appending; O_CREAT is not passed, so
  // the file must exist already, as Monitored::stderr_file makes sure.
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (stderr_file) posix_spawn_file_actions_addopen(&actions, 2, stderr_file->c_str(), O_WRONLY | O_APPEND, 0);
  std::vector<char*> argv;
  // argv points into the strings of args, which, being a by-value parameter, outlives the
  // posix_spawnp call.
  for (auto& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  const int failed = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // -1 on a failed spawn, which each test catches with ASSERT_GT(pid, 0).
  return failed ? -1 : pid;
}

// root is declared before state, so it is built first and root.path() is valid when the settings
// are made from it.
struct Monitored {
  kx_db::testing::TempDir root;
  kx_app_lib::state::AppState state =
      kx_app_lib::state::AppState::with_settings(kx_db::testing::settings_at(root.path()), 64);

  // Creates the folders and touches the file in append mode, so content already there stays and
  // spawn's open without O_CREAT succeeds.
  std::filesystem::path stderr_file(UserId user) {
    const auto path = state.settings()->user_recipe_stderr_file(common::types::user::to_string(user));
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::app).flush();
    return path;
  }
  // One monitor pass; only its log events are copied out.
  std::vector<LogEvent> pass() {
    auto events = kx_bg::bg::monitor_recipes(state);
    return {events.log_events.begin(), events.log_events.end()};
  }
};

TEST(RecipeMonitor, AFailedRecipeGetsItsErrorOutputAsDetail) {
  Monitored m;
  const auto user = UserId::user(3);
  // The child writes "oops" to its error output and exits 1; waitpid reaps it, so at the pass its
  // pid is gone entirely.
  const pid_t pid = spawn({"sh", "-c", "echo oops >&2; exit 1"}, m.stderr_file(user));
  ASSERT_GT(pid, 0);
  ::waitpid(pid, nullptr, 0);
  const auto recipe = m.state.setup(user).recipe();
  recipe.assign_pid(static_cast<std::uint64_t>(pid));
  recipe.update_status("running");

  const auto events = m.pass();
  EXPECT_EQ(recipe.get_status(), RecipeStatus::Failed);
  // The detail carries the pid, the mode (sim for a numbered user) and the error output with its
  // newline.
  const std::string detail = "recipe with PID " + std::to_string(pid) + " failed in sim mode: oops\n";
  EXPECT_EQ(events, (std::vector<LogEvent>{SystemLogEvent{SystemLogEventType::RecipeFailed, detail}}));
  // The status is already Failed, so a second pass finds nothing to report.
  EXPECT_TRUE(m.pass().empty()) << "nothing changed since";

  // A new log file stores the records again, and the event comes again with it.
  const auto logs = m.state.settings()->user_logs_path("3");
  std::filesystem::create_directories(logs);
  std::ofstream(logs / "run.log") << "line\n";
  EXPECT_EQ(m.pass().size(), 1u);
}

TEST(RecipeMonitor, AZombieHasEndedAndCompletes) {
  Monitored m;
  const auto lab = UserId::lab();
  const pid_t pid = spawn({"sh", "-c", "exit 0"}, m.stderr_file(lab));
  ASSERT_GT(pid, 0);
  // The child is left unreaped; within_bound polls until it shows as a zombie, so the pass sees
  // Zombie rather than Missing.
  ASSERT_TRUE(kx_bg::testing::within_bound([&] { return kx_bg::bg::read_process_state(pid) == ProcessState::Zombie; }));
  const auto recipe = m.state.setup(lab).recipe();
  recipe.assign_pid(static_cast<std::uint64_t>(pid));
  recipe.update_status("running");
  const auto events = m.pass();
  ::waitpid(pid, nullptr, 0);
  EXPECT_EQ(recipe.get_status(), RecipeStatus::Complete);
  // An empty error output makes it Completed, and the lab user's detail says lab mode.
  const std::string detail = "recipe with PID " + std::to_string(pid) + " completed in lab mode";
  EXPECT_EQ(events, (std::vector<LogEvent>{SystemLogEvent{SystemLogEventType::RecipeCompleted, detail}}));
}

TEST(RecipeMonitor, AStoppedProcessPausesARunningRecipeOnly) {
  Monitored m;
  const pid_t pid = spawn({"sleep", "30"});
  ASSERT_GT(pid, 0);
  ::kill(pid, SIGSTOP);
  ASSERT_TRUE(kx_bg::testing::within_bound([&] { return kx_bg::bg::read_process_state(pid) == ProcessState::Stopped; }));
  // Two recipes share one stopped pid, and a third has none: the pause must apply to the Running
  // one alone.
  const auto running = m.state.setup(UserId::user(1)).recipe();
  running.assign_pid(static_cast<std::uint64_t>(pid));
  running.update_status("running");
  const auto estopped = m.state.setup(UserId::user(2)).recipe();
  estopped.assign_pid(static_cast<std::uint64_t>(pid));
  estopped.update_status("estopped");
  const auto no_pid = m.state.setup(UserId::user(4)).recipe();
  no_pid.update_status("running");
  // A pause writes no log event, so the pass returns nothing.
  EXPECT_TRUE(m.pass().empty());
  ::kill(pid, SIGKILL);
  ::waitpid(pid, nullptr, 0);
  // Checked after the child is killed and reaped: the statuses were stored by the pass, not read
  // live.
  EXPECT_EQ(running.get_status(), RecipeStatus::Paused);
  EXPECT_EQ(estopped.get_status(), RecipeStatus::Estopped);
  EXPECT_EQ(no_pid.get_status(), RecipeStatus::Running);
}

TEST(RecipeMonitor, AnUnreadableErrorOutputSkipsOnlyThatUser) {
  Capture capture;
  Monitored m;
  // User 1's error output is a folder: examined, it has a size, but it cannot be read.
  const auto bad = m.state.settings()->user_recipe_stderr_file("1");
  std::filesystem::create_directories(bad);
  std::ofstream(bad / "filler") << "x";
  const auto bad_recipe = m.state.setup(UserId::user(1)).recipe();
  bad_recipe.assign_pid(999'999'999);  // no such process
  bad_recipe.update_status("running");
  const auto good_recipe = m.state.setup(UserId::user(2)).recipe();
  good_recipe.assign_pid(999'999'999);
  good_recipe.update_status("running");

  // Both pids are gone; the unreadable file stops only user 1's recipe, while user 2 completes and
  // gives the single event.
  const auto events = m.pass();
  EXPECT_EQ(bad_recipe.get_status(), RecipeStatus::Running) << "nothing stored: tried again next pass";
  EXPECT_EQ(good_recipe.get_status(), RecipeStatus::Complete);
  EXPECT_EQ(events.size(), 1u);
  const auto texts = capture.texts("kx_bg::bg");
  // Exactly one error line, for the user that could not be read.
  EXPECT_EQ(std::count_if(texts.begin(), texts.end(),
                          [](const std::string& t) { return t.starts_with("Error monitor_recipe: "); }),
            1);
}

}  // namespace
}  // namespace bg_monitor_test
