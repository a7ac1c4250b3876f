#include "kx-core/kx-util/host/recording_runner.h"
#include "kx-core/kx-util/host/system_runner.h"

#include <gtest/gtest.h>

namespace kx_util::host {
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
}  // namespace kx_util::host
