/*
 * Tests signal_process_by_pid against a fake host that records each signal it is asked to send,
 * and the three operations against the running system. The fake cases cover refusals before
 * anything is sent, answers from the process table, and delivery errors. The live cases cover the
 * test's own id, the pid_max id, and a spawned sleep that is stopped, continued and killed, with
 * waitpid confirming each step.
 */
#include "kx-core/kx-util/process/signal.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <fstream>
#include <limits>
#include <optional>
#include <vector>

// posix_spawn is given this process's environment to pass to the child.
extern char** environ;

namespace process_signal_test {
namespace {

using kx_util::process::Error;
using kx_util::process::ErrorKind;
using kx_util::process::Host;

// A host whose process table holds the given ids and that records every signal sent.
struct FakeHost {
  std::vector<pid_t> processes;
  int delivery_error = 0;
  std::vector<std::pair<pid_t, int>> sent;

  // The fake's own id is 100. The lambdas capture `this`, so the Host must not outlive the
  // FakeHost.
  Host host() {
    return Host{100,
                [this](pid_t pid) { return std::find(processes.begin(), processes.end(), pid) != processes.end(); },
                [this](pid_t pid, int signal) {
                  sent.emplace_back(pid, signal);
                  return delivery_error;
                }};
  }
};

TEST(ProcessSignal, RefusesIdsThatCannotNameAnotherProcessBeforeSendingAnything) {
  struct Case {
    std::uint64_t pid;
    ErrorKind expected;
  };
  // The fake lists 100, 7 and 0x7fffffff. An id cut to its low 32 bits would reach a listed id or
  // -1, so these cases must be refused on the full 64-bit value.
  const Case cases[] = {
      {0, ErrorKind::InvalidProcessId},
      {static_cast<std::uint64_t>(std::numeric_limits<pid_t>::max()) + 1, ErrorKind::InvalidProcessId},
      {0xffffffffULL, ErrorKind::InvalidProcessId},  // -1 once cut to 32 bits
      {0x100000000ULL + 7, ErrorKind::InvalidProcessId},  // 7 once cut to 32 bits
      {std::numeric_limits<std::uint64_t>::max(), ErrorKind::InvalidProcessId},
      {100, ErrorKind::OwnProcess},
  };
  for (const auto& c : cases) {
    FakeHost fake;
    fake.processes = {100, 7, static_cast<pid_t>(0x7fffffff)};
    const auto result = kx_util::process::signal_process_by_pid(fake.host(), c.pid, SIGKILL);
    ASSERT_FALSE(result.has_value()) << c.pid;
    EXPECT_EQ(result.error().kind, c.expected) << c.pid;
    // A refused id never reaches send_signal.
    EXPECT_TRUE(fake.sent.empty()) << c.pid;
  }
}

TEST(ProcessSignal, AnswersByTheProcessTableAndTheDelivery) {
  struct Case {
    std::uint64_t pid;
    int delivery_error;
    std::optional<bool> expected;  // nullopt: a failed delivery
    bool sends;
  };
  // The delivery error is passed on as given, so EPERM and ESRCH both become SignalFailed carrying
  // that errno.
  const Case cases[] = {
      {7, 0, true, true},
      {8, 0, false, false},
      {static_cast<std::uint64_t>(std::numeric_limits<pid_t>::max()), 0, true, true},
      {7, EPERM, std::nullopt, true},
      {7, ESRCH, std::nullopt, true},  // ended between the look-up and the signal
  };
  for (const auto& c : cases) {
    FakeHost fake;
    // pid_t's largest value is listed here, so the upper bound itself must be accepted and
    // signalled.
    fake.processes = {7, static_cast<pid_t>(0x7fffffff)};
    fake.delivery_error = c.delivery_error;
    const auto result = kx_util::process::signal_process_by_pid(fake.host(), c.pid, SIGSTOP);
    if (c.expected) {
      ASSERT_TRUE(result.has_value()) << c.pid;
      EXPECT_EQ(*result, *c.expected);
    } else {
      ASSERT_FALSE(result.has_value()) << c.pid;
      EXPECT_EQ(result.error(), (Error{ErrorKind::SignalFailed, c.delivery_error}));
    }
    EXPECT_EQ(fake.sent.size(), c.sends ? 1u : 0u);
    if (c.sends) {
      // The host receives the id narrowed to pid_t and the signal unchanged.
      EXPECT_EQ(fake.sent[0], std::make_pair(static_cast<pid_t>(c.pid), SIGSTOP));
    }
  }
}

TEST(ProcessSignal, RefusesTheHubsOwnProcess) {
  for (auto operation : {kx_util::process::pause_process_by_pid, kx_util::process::resume_process_by_pid,
                         kx_util::process::kill_process_by_pid}) {
    // getpid is the own_pid of system_host, so each operation refuses it before any look-up.
    const auto result = operation(static_cast<std::uint64_t>(::getpid()));
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().kind, ErrorKind::OwnProcess);
  }
}

TEST(ProcessSignal, AnIdNoProcessHasAnswersFalse) {
  // Process ids stay below pid_max, so pid_max itself never names a process.
  std::ifstream pid_max_file{"/proc/sys/kernel/pid_max"};
  std::uint64_t pid_max = 0;
  // The limit is read from the live system, since it differs between machines.
  ASSERT_TRUE(pid_max_file >> pid_max);
  const auto result = kx_util::process::pause_process_by_pid(pid_max);
  ASSERT_TRUE(result.has_value());
  EXPECT_FALSE(*result);
}

TEST(ProcessSignal, PausesResumesAndKillsAChild) {
  pid_t child = 0;
  char program[] = "/bin/sleep";
  char seconds[] = "600";
  char* argv[] = {program, seconds, nullptr};
  // A 600-second sleep stays alive through every step and is ended by the SIGKILL below.
  ASSERT_EQ(::posix_spawn(&child, program, nullptr, nullptr, argv, environ), 0);
  const auto pid = static_cast<std::uint64_t>(child);
  int status = 0;

  ASSERT_EQ(kx_util::process::pause_process_by_pid(pid), true);
  // WUNTRACED makes waitpid report the stop, confirming that the signal took effect.
  ASSERT_EQ(::waitpid(child, &status, WUNTRACED), child);
  EXPECT_TRUE(WIFSTOPPED(status));

  ASSERT_EQ(kx_util::process::resume_process_by_pid(pid), true);
  // WCONTINUED makes waitpid report the resume.
  ASSERT_EQ(::waitpid(child, &status, WCONTINUED), child);
  EXPECT_TRUE(WIFCONTINUED(status));

  ASSERT_EQ(kx_util::process::kill_process_by_pid(pid), true);
  // Waiting here also reaps the killed child.
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFSIGNALED(status));
  EXPECT_EQ(WTERMSIG(status), SIGKILL);
}

TEST(ProcessSignal, ErrorTexts) {
  EXPECT_EQ(kx_util::process::to_string(Error{ErrorKind::InvalidProcessId}), "invalid process id");
  EXPECT_EQ(kx_util::process::to_string(Error{ErrorKind::OwnProcess}), "refusing to signal the hub's own process");
  EXPECT_EQ(kx_util::process::to_string(Error{ErrorKind::SignalFailed, EPERM}),
            "signal not delivered: Operation not permitted");
}

}  // namespace
}  // namespace process_signal_test
