/*
 * Tests how UserRecipe pauses, estops, resumes and kills its recipe process through a
 * kx_util::process::Host, which supplies the own process id, a liveness check and a signal sender.
 * A table drives each operation against FakeHost, which records every signal that got through.
 * Each case checks the outcome or error kind, the status left behind, and that the stored id is
 * kept. Two tests use a sender that reports a status or races a second thread, and the last
 * signals a real forked child and watches it with waitpid.
 */
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <latch>
#include <mutex>
#include <thread>

#include "kx-core/kx-types/recipe/user_recipe.h"

namespace recipe_process_test {
namespace {

using namespace kx_types::recipe;
using kx_util::process::ErrorKind;

enum class Op { Pause, Estop, Resume, Kill };

struct FakeHost {
  std::set<pid_t> running;
  int delivery_error = 0;
  std::vector<std::pair<pid_t, int>> sent;

  // The first value is the host's own process id, which is why a recipe holding 100 is refused as
  // OwnProcess. The sender records a signal only when delivery_error is 0, and returns that value
  // as its result.
  kx_util::process::Host host() {
    return {100, [this](pid_t p) { return running.contains(p); },
            [this](pid_t p, int s) {
              if (delivery_error == 0) sent.emplace_back(p, s);
              return delivery_error;
            }};
  }
};

struct ProcessCase {
  std::string name;
  Op op;
  std::optional<std::uint64_t> stored_pid;
  std::set<pid_t> running;
  int delivery_error;
  // expectations
  std::optional<SignalOutcome> outcome;  // nullopt: an error
  std::optional<ErrorKind> error;
  RecipeStatus status_after;              // from Running... or Fresh without a pid
  std::vector<std::pair<pid_t, int>> sent;
};

class RecipeProcessOps : public testing::TestWithParam<ProcessCase> {};

TEST_P(RecipeProcessOps, SignalsThenSetsTheStatus) {
  const auto& c = GetParam();
  FakeHost fake{c.running, c.delivery_error, {}};
  UserRecipe recipe;
  if (c.stored_pid) {
    recipe.assign_pid(*c.stored_pid);
    // Queued makes any status change by the operation visible; without a pid the recipe stays
    // Fresh.
    recipe.update_status_and_file_data(RecipeStatus::Queued, {});
  }
  const auto host = fake.host();
  UserRecipe::SignalResult result;
  switch (c.op) {
    case Op::Pause: result = recipe.pause_recipe(host); break;
    case Op::Estop: result = recipe.estop_recipe(host); break;
    case Op::Resume: result = recipe.resume_recipe(host); break;
    case Op::Kill: result = recipe.kill_recipe(host); break;
  }
  if (c.outcome) {
    ASSERT_TRUE(result) << kx_util::process::to_string(result.error());
    EXPECT_EQ(*result, *c.outcome);
  } else {
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().kind, *c.error);
  }
  EXPECT_EQ(recipe.get_status(), c.status_after);
  EXPECT_EQ(fake.sent, c.sent);
  EXPECT_EQ(recipe.get_pid(), c.stored_pid) << "the id is never forgotten";
}

const SignalOutcome kNone{};
SignalOutcome delivered(std::uint64_t pid) { return {true, pid}; }

// A process that is not running, or whose send reports ESRCH, gets nothing and no error; EPERM
// gives an error. An id of 0, one above the pid_t range, or the host's own id is refused before
// any send. 0xFFFFFFFF read as a 32-bit pid_t is -1, which kill() takes as every process the
// caller may signal.
INSTANTIATE_TEST_SUITE_P(
    Cases, RecipeProcessOps,
    testing::Values(
        ProcessCase{"no_pid_nothing_changes", Op::Pause, std::nullopt, {}, 0, kNone, {}, RecipeStatus::Fresh, {}},
        ProcessCase{"no_pid_kill", Op::Kill, std::nullopt, {}, 0, kNone, {}, RecipeStatus::Fresh, {}},
        ProcessCase{"pause", Op::Pause, 42, {42}, 0, delivered(42), {}, RecipeStatus::Paused, {{42, SIGSTOP}}},
        ProcessCase{"estop_stops_not_kills", Op::Estop, 42, {42}, 0, delivered(42), {}, RecipeStatus::Estopped, {{42, SIGSTOP}}},
        ProcessCase{"resume", Op::Resume, 42, {42}, 0, delivered(42), {}, RecipeStatus::Running, {{42, SIGCONT}}},
        ProcessCase{"kill", Op::Kill, 42, {42}, 0, delivered(42), {}, RecipeStatus::Killed, {{42, SIGKILL}}},
        ProcessCase{"gone_process_left_alone", Op::Kill, 42, {}, 0, kNone, {}, RecipeStatus::Queued, {}},
        ProcessCase{"ended_before_signal", Op::Pause, 42, {42}, ESRCH, kNone, {}, RecipeStatus::Queued, {}},
        ProcessCase{"delivery_refused", Op::Kill, 42, {42}, EPERM, std::nullopt, ErrorKind::SignalFailed, RecipeStatus::Queued, {}},
        ProcessCase{"pid_zero_refused", Op::Kill, 0, {0}, 0, std::nullopt, ErrorKind::InvalidProcessId, RecipeStatus::Queued, {}},
        ProcessCase{"pid_too_large_refused", Op::Pause, std::uint64_t{1} << 40, {}, 0, std::nullopt, ErrorKind::InvalidProcessId, RecipeStatus::Queued, {}},
        ProcessCase{"wraps_to_minus_one_refused", Op::Kill, 0xFFFFFFFFu, {-1}, 0, std::nullopt, ErrorKind::InvalidProcessId, RecipeStatus::Queued, {}},
        ProcessCase{"own_pid_refused", Op::Kill, 100, {100}, 0, std::nullopt, ErrorKind::OwnProcess, RecipeStatus::Queued, {}}),
    [](const auto& info) { return info.param.name; });

// A continued recipe may finish and report it before the thread that continued it runs again:
// its report must stand, not be overwritten by "running".
TEST(RecipeProcessOps, AReportOfTheContinuedProcessIsNotOverwritten) {
  UserRecipe recipe;
  recipe.assign_pid(42);
  (void)recipe.update_status("paused");
  // The sender stands in for a child that finishes at once: it reports complete while
  // resume_recipe is still inside the send.
  const kx_util::process::Host host{100, [](pid_t) { return true; }, [&](pid_t, int) {
                                      EXPECT_TRUE(recipe.update_status("complete"));
                                      return 0;
                                    }};
  const auto result = recipe.resume_recipe(host);
  ASSERT_TRUE(result);
  EXPECT_EQ(*result, (SignalOutcome{true, 42}));
  // The report made during the send must stand over the Running that the resume would set.
  EXPECT_EQ(recipe.get_status(), RecipeStatus::Complete);
}

// Pauses and resumes from two handlers at once: whichever signal reached the process last, the
// status must say the same.
TEST(RecipeProcessOps, ConcurrentOperationsLeaveTheStatusOfTheLastSignal) {
  std::mutex mutex;
  std::optional<int> last_signal;
  const kx_util::process::Host host{
      100, [](pid_t) { return true; },
      [&](pid_t, int signal) {
        {
          std::lock_guard lock(mutex);
          last_signal = signal;
        }
        // Yielding after recording widens the gap between a send and its status write, where the
        // two threads can cross.
        std::this_thread::yield();
        return 0;
      }};
  UserRecipe recipe;
  recipe.assign_pid(42);
  int mismatches = 0;
  for (int round = 0; round < 100; ++round) {
    // The latch releases both threads together, so their signals race in each round.
    std::latch start(2);
    std::thread pauser([&] {
      start.arrive_and_wait();
      (void)recipe.pause_recipe(host);
    });
    std::thread resumer([&] {
      start.arrive_and_wait();
      (void)recipe.resume_recipe(host);
    });
    pauser.join();
    resumer.join();
    std::lock_guard lock(mutex);
    // Every send succeeds, so each round records at least one signal and last_signal is set.
    const auto expected = *last_signal == SIGSTOP ? RecipeStatus::Paused : RecipeStatus::Running;
    if (recipe.get_status() != expected) ++mismatches;
  }
  EXPECT_EQ(mismatches, 0);
}

TEST(RecipeProcessOps, StopsContinuesAndKillsARealChild) {
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // The child idles in pause() until it is killed.
    for (;;) ::pause();
  }
  UserRecipe recipe;
  recipe.assign_pid(static_cast<std::uint64_t>(child));
  int status = 0;

  // With no host given, the real process calls are used; estop must stop the child, not kill it.
  EXPECT_EQ(recipe.estop_recipe(), (UserRecipe::SignalResult{SignalOutcome{true, std::uint64_t(child)}}));
  // WUNTRACED makes waitpid report the stop as well as an exit.
  ASSERT_EQ(::waitpid(child, &status, WUNTRACED), child);
  EXPECT_TRUE(WIFSTOPPED(status)) << "stopped, not killed";
  EXPECT_EQ(recipe.get_status(), RecipeStatus::Estopped);

  EXPECT_TRUE(recipe.resume_recipe().value().delivered);
  ASSERT_EQ(::waitpid(child, &status, WCONTINUED), child);
  EXPECT_TRUE(WIFCONTINUED(status));
  EXPECT_EQ(recipe.get_status(), RecipeStatus::Running);

  EXPECT_TRUE(recipe.kill_recipe().value().delivered);
  // Reaping the child here means its id names no process afterward; an unreaped child would still
  // count as existing.
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
  EXPECT_EQ(recipe.get_status(), RecipeStatus::Killed);

  // The id now names no process: nothing is delivered and the status stays.
  recipe.update_status("complete");
  // Nothing is delivered to the reaped id, and the status set just before is left as it is.
  EXPECT_EQ(recipe.resume_recipe().value(), SignalOutcome{});
  EXPECT_EQ(recipe.get_status(), RecipeStatus::Complete);
}

}  // namespace
}  // namespace recipe_process_test
