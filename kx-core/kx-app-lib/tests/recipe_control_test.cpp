/*
 * Drives AppState's recipe controls through RecipeHarness with real child processes. Queueing
 * spawns a shell or interpreter for a user, and pause, estop, resume and kill signal that child,
 * move the recipe status and may log user events. The tests check which combinations of
 * application user, recipe user and live process produce an audit event. They also check that
 * signals really stop, continue and kill the child and that it is reaped, and what environment,
 * folder and files a started child gets. Further cases cover a second queue, a failing command,
 * and shutdown ending every recipe; process_state gives 'T' for stopped and 0 once no entry is
 * left.
 */
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "kx-core/kx-app-lib/tests/recipe_fixture.h"

namespace recipe_control_test {
namespace {

using common::types::user::UserId;
using kx_app_lib::db::log_event::LogEvent;
using kx_app_lib::db::log_event::UserLogEvent;
using kx_app_lib::db::log_event::UserLogEventType;
using kx_app_lib::handlers::HandlerResponse;
using kx_app_lib::testing::eventually;
using kx_app_lib::testing::process_state;
using kx_app_lib::testing::RecipeHarness;
using kx_types::recipe::RecipeStatus;

// exec makes the sleeping program the shell's own process, so the tracked PID is the one that gets
// stopped or killed, and 60 seconds keeps it alive through any test.
constexpr const char* kSleep = "exec sleep 60";

// std::get throws if an event is not a UserLogEvent, which fails the test instead of hiding other
// kinds.
std::vector<UserLogEvent> user_events(const HandlerResponse& response) {
  std::vector<UserLogEvent> events;
  for (const auto& event : response.log_events) events.push_back(std::get<UserLogEvent>(event));
  return events;
}

// A missing file yields an empty string, since the stream's iterators then compare equal at once.
std::string slurp(const std::filesystem::path& path) {
  std::ifstream in(path);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

enum class Op { Pause, Estop, Resume, Kill };

// Resume is always given Estopped as the prior status, which is why its expected detail ends with
// "from the estopped state".
HandlerResponse run(kx_app_lib::state::AppState& state, Op op, std::optional<UserId> app_user, UserId user) {
  switch (op) {
    case Op::Pause:
      return state.pause_recipe(app_user, user);
    case Op::Estop:
      return state.estop_recipe(app_user, user);
    case Op::Resume:
      return state.resume_recipe(app_user, user, RecipeStatus::Estopped);
    case Op::Kill:
      return state.kill_recipe(app_user, user);
  }
  // Reached only with a value outside the four enumerators.
  return {};
}

TEST(RecipeControl, EventOnlyForANumberedApplicationUserWhenALiveProcessTookTheSignal) {
  struct Case {
    Op op;
    UserLogEventType kind;
    RecipeStatus status;
    const char* text;
  };
  const std::vector<Case> ops{
      {Op::Pause, UserLogEventType::PausedRecipe, RecipeStatus::Paused, "paused recipe"},
      {Op::Estop, UserLogEventType::EstoppedRecipe, RecipeStatus::Estopped, "estopped recipe"},
      {Op::Resume, UserLogEventType::ResumedRecipe, RecipeStatus::Running, "resumed recipe"},
      {Op::Kill, UserLogEventType::KilledRecipe, RecipeStatus::Killed, "killed recipe"},
  };
  // Only UserId::user(7) is a numbered application user, so every expected event carries user 7;
  // no user and the lab user never log.
  const std::vector<std::optional<UserId>> app_users{std::nullopt, UserId::lab(), UserId::user(7)};
  for (const auto& c : ops) {
    for (const auto& app_user : app_users) {
      for (const auto recipe_user : {UserId::user(3), UserId::lab()}) {
        for (const bool running : {true, false}) {
          // Every combination gets a fresh harness: 4 operations, 3 application users, 2 recipe
          // users and running or not give 48 runs.
          RecipeHarness r;
          const auto label = ::testing::Message()
                             << c.text << " app user " << (app_user ? to_string(*app_user) : "-") << " recipe user "
                             << to_string(recipe_user) << " running " << running;
          std::shared_ptr<kx_app_lib::state::recipe::TrackedProcess> child;
          if (running) {
            child = r.queue(recipe_user, kSleep);
            ASSERT_TRUE(child) << label;
          }
          // Captured before the call so the cases without a process can assert that the status is
          // unchanged.
          const auto before = r.state().setup(recipe_user).recipe().get_status();
          const auto response = run(r.state(), c.op, app_user, recipe_user);
          // These control calls answer no response body, only log events.
          EXPECT_FALSE(response.response) << label;
          // The audit rule: an event is logged only when a live child took the signal and the
          // application user is present and not lab.
          const bool audited = running && app_user && !app_user->is_lab();
          if (audited) {
            // The detail names the recipe user's mode and the child PID, e.g. pausing user 3's
            // recipe with PID 4242 reads "paused recipe in sim mode with PID 4242".
            auto detail = std::string(c.text) + " in " + (recipe_user.is_lab() ? "lab" : "sim") + " mode with PID " +
                          std::to_string(child->pid());
            if (c.op == Op::Resume) detail += " from the estopped state";
            EXPECT_EQ(user_events(response), (std::vector<UserLogEvent>{{7, c.kind, detail}})) << label;
          } else {
            EXPECT_TRUE(response.log_events.empty()) << label;
          }
          // With a live child the status becomes the operation's target; without one it stays as
          // it was.
          EXPECT_EQ(r.state().setup(recipe_user).recipe().get_status(), running ? c.status : before) << label;
        }
      }
    }
  }
}

TEST(RecipeControl, SignalsReachTheChildAndAnEndedOneIsLeftAlone) {
  RecipeHarness r;
  const auto user = UserId::user(1);
  const auto child = r.queue(user, kSleep);
  ASSERT_TRUE(child);
  (void)r.state().pause_recipe(std::nullopt, user);
  // A process state of 'T' means stopped, so the pause reached the child; the resume below must
  // clear it.
  EXPECT_TRUE(eventually([&] { return process_state(child->pid()) == 'T'; }));
  (void)r.state().resume_recipe(std::nullopt, user, std::nullopt);
  EXPECT_TRUE(eventually([&] { return process_state(child->pid()) != 'T'; }));
  (void)r.state().kill_recipe(std::nullopt, user);
  // wait_reaped gives the child's exit code and status: CLD_KILLED with SIGKILL shows a kill, not
  // a normal exit.
  const auto [code, status] = child->wait_reaped();
  EXPECT_EQ(code, CLD_KILLED);
  EXPECT_EQ(status, SIGKILL);
  EXPECT_EQ(process_state(child->pid()), 0) << "reaped, no zombie left";

  // The recipe ended: a later run must not claim it is running, nor signal what has its id now.
  const auto recipe = r.state().setup(user).recipe();
  recipe.update_status("complete");
  // Even with the numbered application user 2 this resume logs nothing and leaves Complete in
  // place.
  EXPECT_TRUE(r.state().resume_recipe(UserId::user(2), user, RecipeStatus::Complete).log_events.empty());
  EXPECT_EQ(recipe.get_status(), RecipeStatus::Complete);
  EXPECT_EQ(recipe.get_pid(), static_cast<std::uint64_t>(child->pid())) << "kept for display";
}

TEST(RecipeControl, AStoredIdTheHubNeverStartedIsNeverSignalled) {
  RecipeHarness r;
  const auto user = UserId::user(1);
  // Our own parent stands for any process that is not the recipe's.
  r.state().set_recipe_pid(user, static_cast<std::uint64_t>(::getppid()));
  // With no spawned child behind the stored id, kill logs nothing even for user 2, and the status
  // stays Fresh.
  EXPECT_TRUE(r.state().kill_recipe(UserId::user(2), user).log_events.empty());
  EXPECT_EQ(r.state().setup(user).recipe().get_status(), RecipeStatus::Fresh);
}

TEST(RecipeQueue, StartsTheChildWithItsEnvironmentFolderAndFiles) {
  RecipeHarness r;
  const auto user = UserId::user(4);
  // A descriptor the hub left without close-on-exec must not reach the child.
  const int leaked = ::open("/dev/null", O_RDONLY);
  ASSERT_GE(leaked, 0);
  // The script reports its environment (user id, pause-on-queue flag, unbuffered output), its
  // resolved working folder and what its stdin points to. It also reports whether the leaked
  // descriptor number exists in its own /proc fd table, and sends its last line to stderr.
  const std::string code =
      "echo \"user=$KX_USER_ID pause=$KX_PAUSE_ON_QUEUE unbuffered=$PYTHONUNBUFFERED\"; echo \"cwd=$(pwd -P)\";"
      "echo \"stdin=$(readlink /proc/$$/fd/0)\"; [ -e /proc/$$/fd/" +
      std::to_string(leaked) + " ] && echo leaked; echo oops >&2";
  const auto child = r.queue(user, code);
  ::close(leaked);
  ASSERT_TRUE(child);
  // Waiting for the child to end makes its output files complete before they are read.
  child->wait_reaped();
  const auto root = r.root.path();
  // Output lands in temp/<user id>/recipe.stdout and recipe.stderr under the harness root, here
  // for user 4, while the working folder is local/lib.
  const auto out = slurp(root / "temp" / "4" / "recipe.stdout");
  EXPECT_NE(out.find("user=4 pause=1 unbuffered=TRUE"), std::string::npos) << out;
  EXPECT_NE(out.find("cwd=" + std::filesystem::canonical(root / "local" / "lib").string()), std::string::npos) << out;
  EXPECT_NE(out.find("stdin=/dev/null"), std::string::npos) << out;
  EXPECT_EQ(out.find("leaked"), std::string::npos) << out;
  EXPECT_EQ(slurp(root / "temp" / "4" / "recipe.stderr"), "oops\n");
  EXPECT_EQ(r.state().setup(user).recipe().get_pid(), static_cast<std::uint64_t>(child->pid()));
}

TEST(RecipeQueue, CodeIsOneArgumentNeverShellText) {
  RecipeHarness r("python3");
  const auto user = UserId::user(5);
  // With python3 the code is the single argument after -c, so sys.argv is ['-c'] and the first
  // line reads 1 '-c'. $(id) ;x comes back verbatim because no shell expanded it.
  const auto child = r.queue(user, "import sys; print(len(sys.argv), repr(sys.argv[0])); print('$(id) ;x')");
  ASSERT_TRUE(child);
  child->wait_reaped();
  EXPECT_EQ(slurp(r.root.path() / "temp" / "5" / "recipe.stdout"), "1 '-c'\n$(id) ;x\n");
}

TEST(RecipeQueue, SecondQueueKillsTheFirstAndResetsTheRecipe) {
  RecipeHarness r;
  const auto user = UserId::user(2);
  const auto recipe = r.state().setup(user).recipe();
  recipe.set_name("mix");
  const auto first = r.queue(user, kSleep);
  ASSERT_TRUE(first);
  recipe.set_prompt({"ok?", std::nullopt, 1, std::nullopt});
  // No code is passed, so the code stored by the first queue runs again; the application user here
  // is 9.
  auto second = r.state().queue_recipe(UserId::user(9), user, std::nullopt);
  ASSERT_TRUE(second);
  // queue_recipe answers only a response, so the new child is taken from the process registry and
  // added to r.started.
  const auto child = r.state().recipe_processes().get(user).spawned;
  ASSERT_TRUE(child);
  r.started.push_back(child);
  EXPECT_NE(child->pid(), first->pid());
  EXPECT_EQ(first->wait_reaped().second, SIGKILL);
  // Events come in order: the kill of the first child, the queue naming the recipe 'mix', then the
  // start with the new PID.
  EXPECT_EQ(
      user_events(*second),
      (std::vector<UserLogEvent>{
          {9, UserLogEventType::KilledRecipe, "killed recipe in sim mode with PID " + std::to_string(first->pid())},
          {9, UserLogEventType::QueuedRecipe, "queued recipe 'mix' in sim mode"},
          {9, UserLogEventType::StartedRecipe,
           "started recipe from queued state in sim mode with PID " + std::to_string(child->pid())}}));
  EXPECT_EQ(recipe.get_status(), RecipeStatus::Killed) << "until the new process reports";
  // Queueing clears the prompt that was set after the first start.
  EXPECT_EQ(recipe.get_prompt(), std::nullopt);
  EXPECT_EQ(recipe.get_code(), kSleep) << "the stored code runs again";
}

TEST(RecipeQueue, OutcomesWithoutCodeOrWithAFailingCommand) {
  struct Case {
    const char* name;
    std::optional<std::string> python;
    bool store_code;
    std::optional<std::string> error_variant;
  };
  // None of these starts a child. With no code at all the queue succeeds without starting
  // anything; without a python path it fails as Common; with a missing interpreter it fails as
  // StdIO.
  const std::vector<Case> cases{
      {"no code at all", "/bin/sh", false, std::nullopt},
      {"no python path", std::nullopt, true, "Common"},
      {"interpreter missing", "/nonexistent/python", true, "StdIO"},
  };
  for (const auto& c : cases) {
    RecipeHarness running;  // the earlier process, started by a working interpreter
    const auto user = UserId::user(6);
    const auto earlier = running.queue(user, kSleep);
    ASSERT_TRUE(earlier) << c.name;
    // A second harness with the case's interpreter setting takes over the earlier child, so every
    // case first kills a running recipe.
    RecipeHarness r(c.python);
    // The same user's recipe in a state whose settings differ: hand over the earlier process.
    r.state().recipe_processes().set_spawned(user, earlier);
    r.state().set_recipe_pid(user, static_cast<std::uint64_t>(earlier->pid()));
    // For the no-code case the stored code is cleared and none is passed, leaving nothing to run.
    if (!c.store_code) r.state().set_recipe_code(user, std::nullopt);
    const auto code = c.store_code ? std::optional<std::string>("exit 0") : std::nullopt;
    const auto result = r.state().queue_recipe(UserId::user(8), user, code);
    const std::vector<UserLogEvent> expected{
        {8, UserLogEventType::KilledRecipe, "killed recipe in sim mode with PID " + std::to_string(earlier->pid())},
        {8, UserLogEventType::QueuedRecipe, "queued recipe 'unknown' in sim mode"}};
    if (c.error_variant) {
      ASSERT_FALSE(result) << c.name;
      EXPECT_EQ(result.error().error.variant_name(), *c.error_variant) << c.name;
      // A failed start still carries the kill and queue events in the error's response, and the
      // passed code stays stored.
      EXPECT_EQ(user_events(result.error().response), expected) << c.name << ": the kill's events are kept";
      EXPECT_EQ(r.state().setup(user).recipe().get_code(), "exit 0") << c.name;
    } else {
      ASSERT_TRUE(result) << c.name;
      EXPECT_EQ(user_events(*result), expected) << c.name;
    }
    EXPECT_EQ(earlier->wait_reaped().second, SIGKILL) << c.name;
    EXPECT_EQ(r.state().recipe_processes().get(user).spawned, earlier) << c.name << ": nothing new started";
    EXPECT_EQ(r.state().setup(user).recipe().get_pid(), static_cast<std::uint64_t>(earlier->pid())) << c.name;
  }
}

TEST(RecipeQueue, NoEventsWithoutANumberedApplicationUser) {
  // Neither a missing application user nor the lab user logs anything, even though a child is
  // started.
  for (const auto& app_user : {std::optional<UserId>{}, std::optional<UserId>{UserId::lab()}}) {
    RecipeHarness r;
    auto result = r.state().queue_recipe(app_user, UserId::lab(), std::string("exit 0"));
    ASSERT_TRUE(result);
    const auto child = r.state().recipe_processes().get(UserId::lab()).spawned;
    ASSERT_TRUE(child);
    r.started.push_back(child);
    EXPECT_TRUE(result->log_events.empty());
  }
}

TEST(RecipeQueue, ShutdownEndsAndReapsEveryRecipe) {
  RecipeHarness r;
  const auto a = r.queue(UserId::user(1), kSleep);
  const auto b = r.queue(UserId::lab(), kSleep);
  ASSERT_TRUE(a && b);
  (void)r.state().pause_recipe(std::nullopt, UserId::lab());
  r.state().shutdown();
  // The process may end as soon as shutdown returns: both are reaped by then (no zombie entry
  // left), not merely sent their signal.
  EXPECT_EQ(process_state(a->pid()), 0);
  EXPECT_EQ(process_state(b->pid()), 0);
  EXPECT_EQ(a->wait_reaped().second, SIGKILL);
  EXPECT_EQ(b->wait_reaped().second, SIGKILL) << "a stopped recipe is killed too";
}

TEST(RecipeQueue, ShutdownEndsASpawnedChildWhoseSignalsGoElsewhere) {
  RecipeHarness r;
  const auto a = r.queue(UserId::user(1), kSleep);
  const auto b = r.queue(UserId::user(2), kSleep);
  ASSERT_TRUE(a && b);
  // User 2's signals now go to a process that registered for it (here user 1's child), so the
  // recipe kill of user 2 reaches nothing of its own.
  r.state().recipe_processes().set_target(UserId::user(2), a);
  // Shutdown still ends b, the child spawned for user 2, although that user's signals now go to a.
  r.state().shutdown();
  EXPECT_EQ(process_state(b->pid()), 0);
  EXPECT_EQ(b->wait_reaped().second, SIGKILL);
}

TEST(RecipeControl, KillWithoutAProcessStillResetsTheRecipe) {
  RecipeHarness r;
  const auto user = UserId::user(1);
  const auto setup = r.state().setup(user);
  setup.recipe().set_prompt({"p", std::nullopt, 1, true});
  kx_types::recipe::Input input;
  input.message = "i";
  setup.recipe().set_input(input);
  setup.user_params().create_or_update_user_params({kx_param::Param{"x", "float", 1.0, std::nullopt}});
  // No live process took the signal, so nothing is logged even for user 2; prompt, input, status
  // and live user parameters are still all reset.
  EXPECT_TRUE(r.state().kill_recipe(UserId::user(2), user).log_events.empty());
  EXPECT_EQ(setup.recipe().get_prompt(), std::nullopt);
  EXPECT_EQ(setup.recipe().get_input(), std::nullopt);
  EXPECT_EQ(setup.recipe().get_status(), RecipeStatus::Fresh);
  EXPECT_TRUE(setup.user_params().to_live().empty());
}

TEST(RecipeCsvInput, AnswersThePendingInputAndContinuesAPausedRecipe) {
  RecipeHarness r;
  const auto user = UserId::user(1);
  const auto recipe = r.state().setup(user).recipe();
  const auto child = r.queue(user, kSleep);
  ASSERT_TRUE(child);

  // No input pending: parsed, nothing stored, nothing resumed.
  (void)r.state().pause_recipe(std::nullopt, user);
  ASSERT_TRUE(r.state().set_recipe_csv_input(user, "a,b\n1,2\n"));
  EXPECT_EQ(recipe.get_status(), RecipeStatus::Paused);

  kx_types::recipe::Input input;
  input.message = "table?";
  input.pause_recipe = true;
  input.value = "old";
  recipe.set_input(input);
  // A row with three cells under a two-cell header fails as Csv, and the old value and the paused
  // state stay as they were.
  const auto bad = r.state().set_recipe_csv_input(user, "a,b\n1,2,3\n");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().variant_name(), "Csv");
  EXPECT_EQ(recipe.get_input_value(), nlohmann::json("old"));
  EXPECT_EQ(recipe.get_status(), RecipeStatus::Paused);

  // A valid table is stored as rows of strings, so 007 keeps its leading zeros. The pending pause
  // is lifted: the status becomes Running and the child is no longer stopped.
  ASSERT_TRUE(r.state().set_recipe_csv_input(user, "a,b\n1,007\n"));
  EXPECT_EQ(recipe.get_input_value(),
            nlohmann::json::array({nlohmann::json::array({"a", "b"}), nlohmann::json::array({"1", "007"})}));
  EXPECT_EQ(recipe.get_status(), RecipeStatus::Running);
  EXPECT_TRUE(eventually([&] { return process_state(child->pid()) != 'T'; }));
}

}  // namespace
}  // namespace recipe_control_test
