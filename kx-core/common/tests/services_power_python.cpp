/*
 * Tests the board power commands and the Python package helpers without running real processes. A
 * RecordingRunner records every Command it is asked to run and answers with the results queued by
 * push_result. This lets each case check the exact program, arguments and time-out, as well as the
 * error text built from a failure. The TestRoot fixture supplies settings_, root_ and the put and
 * get helpers used here.
 */
#include "kx-core/common/system/power.h"
#include "kx-core/common/system/python_packages.h"
#include "kx-core/kx-util/host/recording_runner.h"

#include "services_test_root.h"

namespace common::system::services_power_python {
namespace {

namespace stdfs = std::filesystem;
using kx_util::host::Command;
using kx_util::host::CommandOutput;
using kx_util::host::RecordingRunner;

// Adds nothing to TestRoot; it only gives these tests their own fixture name.
class ServicesPowerPython : public services_test::TestRoot {};

// Off the board, restart and shutdown run nothing and succeed. On the board they run sudo with a
// fixed argument list. A non-zero exit becomes an error naming the command line, its exit status
// and its stderr, while a command that cannot start reports only its error_code message.
TEST_F(ServicesPowerPython, PowerCommandsRunOnlyOnTheBoardAndReportFailures) {
  using Op = error::Result<void> (*)(const SystemSettings&, kx_util::host::Runner&);
  struct Case {
    Op op;
    bool rpi;
    std::optional<RecordingRunner::Result> answer;
    std::vector<Command> commands;
    std::optional<std::string> error;
  };
  // The fields are program, arguments, an unused optional and the time-out shared by both power
  // commands.
  const Command reboot{"/usr/bin/sudo", {"reboot", "now"}, std::nullopt, power::kPowerCommandTimeout};
  const Command shutdown{"/usr/bin/sudo", {"shutdown", "now"}, std::nullopt, power::kPowerCommandTimeout};
  const std::vector<Case> cases = {
      {&power::restart_system, false, std::nullopt, {}, std::nullopt},
      {&power::shutdown_system, false, std::nullopt, {}, std::nullopt},
      {&power::restart_system, true, CommandOutput{}, {reboot}, std::nullopt},
      {&power::shutdown_system, true, CommandOutput{}, {shutdown}, std::nullopt},
      {&power::restart_system, true, CommandOutput{"", "sudo: a password is required\n", {true, 1}}, {reboot},
       "Error: /usr/bin/sudo reboot now failed (exit status 1): sudo: a password is required\n"},
      {&power::shutdown_system, true, std::unexpected(std::make_error_code(std::errc::no_such_file_or_directory)),
       {shutdown}, "No such file or directory"},
  };
  for (const auto& c : cases) {
    RecordingRunner runner;
    // Cases expected to run nothing queue no answer.
    if (c.answer) runner.push_result(*c.answer);
    // settings_ is reused across cases, so each case sets the flag itself.
    settings_.deployment.rpi = c.rpi;
    const auto r = c.op(settings_, runner);
    EXPECT_EQ(runner.commands(), c.commands);
    if (c.error) {
      ASSERT_FALSE(r.has_value());
      EXPECT_EQ(error::to_string(r.error()), *c.error);
    } else {
      EXPECT_TRUE(r.has_value());
    }
  }
}

// The line is split at the first "==" only, with no trimming, so "a==b==c" gives ("a", "b==c"). A
// line without "==" gives nothing.
TEST(ServicesPythonLines, Parsing) {
  using Pair = std::pair<std::string, std::string>;
  struct Case {
    std::string line;
    std::optional<Pair> pair;
  };
  const std::vector<Case> cases = {
      {"requests==2.31.0", Pair{"requests", "2.31.0"}},
      {"a==b==c", Pair{"a", "b==c"}},
      {"pkg==", Pair{"pkg", ""}},
      {" spaced == 1 ", Pair{" spaced ", " 1 "}},
      {"-e git+https://example.org/x.git#egg=x", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(python::parse_package_line(c.line), c.pair) << c.line;
}

// The wheel name is resolved to root_/temp/.python/<name>, and pip installs it with --upgrade. On
// the board the interpreter becomes sudo's first argument.
TEST_F(ServicesPowerPython, InstallAndList) {
  const auto package = root_ / "temp" / ".python" / "pkg-1.0-py3-none-any.whl";
  struct Case {
    std::string label;
    bool rpi;
    std::optional<std::string> python;
    std::optional<RecordingRunner::Result> answer;
    std::vector<Command> commands;
    std::optional<std::string> error;
  };
  // With no Python path, the error comes before any command runs. An empty path still runs, with
  // "" as the program. pip's stderr is made valid UTF-8, so the trailing invalid byte turns into
  // the replacement sequence in the message.
  const std::vector<Case> cases = {
      {"no python", false, std::nullopt, std::nullopt, {}, "Error: Python path not set."},
      {"direct", false, "/usr/bin/python3", CommandOutput{},
       {{"/usr/bin/python3", {"-m", "pip", "install", "--upgrade", package.string()}, std::nullopt, python::kPipInstallTimeout}},
       std::nullopt},
      {"through sudo", true, "/opt/py/bin/python", CommandOutput{},
       {{"/usr/bin/sudo", {"/opt/py/bin/python", "-m", "pip", "install", "--upgrade", package.string()}, std::nullopt,
         python::kPipInstallTimeout}},
       std::nullopt},
      {"pip fails", false, "python3", CommandOutput{"", "ERROR: bad wheel\xFF", {true, 1}},
       {{"python3", {"-m", "pip", "install", "--upgrade", package.string()}, std::nullopt, python::kPipInstallTimeout}},
       "Error: Failed to install Python package pkg-1.0-py3-none-any.whl: ERROR: bad wheel\xEF\xBF\xBD"},
      {"cannot start", false, "", std::unexpected(std::make_error_code(std::errc::no_such_file_or_directory)),
       {{"", {"-m", "pip", "install", "--upgrade", package.string()}, std::nullopt, python::kPipInstallTimeout}},
       "Error: No such file or directory"},
  };
  for (const auto& c : cases) {
    RecordingRunner runner;
    if (c.answer) runner.push_result(*c.answer);
    settings_.deployment.rpi = c.rpi;
    settings_.settings.recipe.python_path = c.python;
    const auto r = python::install_python_package_from_whl(settings_, runner, "pkg-1.0-py3-none-any.whl");
    EXPECT_EQ(runner.commands(), c.commands) << c.label;
    if (c.error) {
      ASSERT_FALSE(r.has_value()) << c.label;
      EXPECT_EQ(error::to_string(r.error()), *c.error) << c.label;
    } else {
      ASSERT_TRUE(r.has_value()) << c.label;
      EXPECT_EQ(*r, package);
    }
  }
  // These are names that are not plain file names or do not end in ".whl" after a non-empty stem;
  // each is refused before any command is recorded.
  for (const auto& bad : {"../evil.whl", "/tmp/x.whl", "pkg.tar.gz", ".whl", "a/b.whl"}) {
    RecordingRunner runner;
    settings_.settings.recipe.python_path = "python3";
    EXPECT_FALSE(python::install_python_package_from_whl(settings_, runner, bad).has_value()) << bad;
    EXPECT_TRUE(runner.commands().empty()) << bad;
  }
}

// pip gets the time-out of its kind unless the caller names another; one that runs out is the
// installation's failure.
TEST_F(ServicesPowerPython, PipRunsWithinATimeOut) {
  // Only the install call gets a queued answer; the two listing calls below are there just to
  // record their time-outs.
  settings_.settings.recipe.python_path = "python3";
  RecordingRunner runner;
  runner.push_result(std::unexpected(make_error_code(kx_util::host::RunError::timed_out)));
  const auto installed =
      python::install_python_package_from_whl(settings_, runner, "pkg.whl", std::chrono::seconds(5));
  ASSERT_FALSE(installed.has_value());
  // A runner time-out reaches the caller as this fixed text.
  EXPECT_EQ(error::to_string(installed.error()), "Error: host command timed out");
  (void)python::get_installed_python_packages(settings_, runner, std::chrono::seconds(7));
  (void)python::get_installed_python_packages(settings_, runner);
  // The commands are recorded in call order: install with 5 s, list with 7 s, then list with its
  // default.
  const auto commands = runner.commands();
  ASSERT_EQ(commands.size(), 3u);
  EXPECT_EQ(commands[0].timeout, std::chrono::seconds(5));
  EXPECT_EQ(commands[1].timeout, std::chrono::seconds(7));
  EXPECT_EQ(commands[2].timeout, python::kPipListTimeout);
}

TEST_F(ServicesPowerPython, ListingReportsFailures) {
  settings_.settings.recipe.python_path = "python3";
  const Command list{"python3", {"-m", "pip", "list", "--format=freeze"}, std::nullopt, python::kPipListTimeout};
  using Pairs = std::vector<std::pair<std::string, std::string>>;
  struct Case {
    RecordingRunner::Result answer;
    std::optional<Pairs> packages;
  };
  // CRLF line ends are stripped, an editable-install line and a line with invalid UTF-8 are
  // dropped, and a last line without a newline is still parsed. Empty output is an empty list. A
  // non-zero exit is a failure even when stdout holds packages.
  const std::vector<Case> cases = {
      {CommandOutput{"numpy==1.26.0\r\n-e git+x#egg=y\nbad\xFF==1\nscipy==1.11.3", "", {true, 0}},
       Pairs{{"numpy", "1.26.0"}, {"scipy", "1.11.3"}}},
      {CommandOutput{"", "", {true, 0}}, Pairs{}},
      {CommandOutput{"numpy==1\n", "sudo: not allowed", {true, 1}}, std::nullopt},
      {std::unexpected(std::make_error_code(std::errc::no_such_file_or_directory)), std::nullopt},
  };
  for (const auto& c : cases) {
    RecordingRunner runner;
    runner.push_result(c.answer);
    const auto r = python::get_installed_python_packages(settings_, runner);
    EXPECT_EQ(runner.commands(), std::vector<Command>{list});
    // Both sides are turned into optionals so that a failure compares equal to an expected
    // nullopt.
    EXPECT_EQ(r.has_value() ? std::optional(*r) : std::nullopt, c.packages);
  }
}

// The earlier file is longer than the new content, so reading back exactly "new" shows the file
// was replaced or truncated, not overwritten in place.
TEST_F(ServicesPowerPython, PackageUploadReplacesAnEarlierFile) {
  update::UploadState state;
  const auto target = root_ / "temp" / ".python" / "pkg.whl";
  put(target, "old package content, longer than the new one");
  const update::ApplicationUpdateUpload one{{"new"}, "pkg.whl", 0, 3, 3, 1, 1, 3};
  const auto r = python::write_python_package_chunk(settings_, state, one);
  ASSERT_TRUE(r.has_value());
  // This single chunk is the whole upload, so the upload is reported complete.
  EXPECT_TRUE(r->complete);
  EXPECT_EQ(get(target), "new");
  // The same upload, but with a name that would leave the .python folder; it is refused and
  // nothing appears at root_/app.
  auto escape = one;
  escape.file_name = "../../app";
  EXPECT_FALSE(python::write_python_package_chunk(settings_, state, escape).has_value());
  EXPECT_FALSE(stdfs::exists(root_ / "app"));
}

}  // namespace
}  // namespace common::system::services_power_python
