// The start-up decision of the self-update, phase by phase, on a temporary application folder.

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "kx-core/kx-app-lib/lib/on_launch.h"
#include "kx-core/kx-db/tests/test_support.h"

namespace on_launch_test {
namespace {

namespace fs = std::filesystem;
using namespace kx_app_lib::launch;

// dir is declared before settings, so it is constructed first. The constructor relies on that when
// it reads dir.path().
struct Folder {
  Folder() : settings(kx_db::testing::settings_at(dir.path())) {}
  fs::path root() const { return dir.path(); }
  // The place where an unpacked update is looked for.
  fs::path staging() const { return dir.path() / "temp" / ".update"; }
  void file(const fs::path& path, std::string_view text = "x") const {
    fs::create_directories(path.parent_path());
    std::ofstream(path) << text;
  }
  // An unpacked update that can be installed: a new executable and a front-end.
  void stage_update() const {
    file(staging() / "extracted" / "app", "new app");
    file(staging() / "extracted" / "static" / "spa" / "index.html", "new");
  }
  // A created database is the sign that the start went on past the update steps.
  bool has_database() const { return fs::exists(root() / "local" / "app.db"); }
  std::string read(const fs::path& path) const {
    std::ifstream in(path);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

  kx_db::testing::TempDir dir;
  common::system::SystemSettings settings;
};

// Builds the argument vector with a fixed program path first. The executable's real location is
// passed to on_launch separately.
std::vector<std::string> args(std::initializer_list<const char*> rest) {
  std::vector<std::string> out{"/somewhere/app"};
  for (const char* a : rest) out.emplace_back(a);
  return out;
}

TEST(OnLaunch, APlainStartWithAStagedUpdateRelaunchesForTheBackup) {
  Folder folder;
  folder.stage_update();
  // A staged update with no flag makes the process relaunch its own executable to begin the
  // backup.
  const auto decision = on_launch(folder.settings, args({}), folder.root() / "app");
  EXPECT_EQ(decision, Decision(Relaunch{folder.root() / "app", RelaunchArg::BeginBackup}));
  EXPECT_FALSE(folder.has_database()) << "nothing of this process's start happens";
}

TEST(OnLaunch, TheBackupPhaseCopiesTheExecutableAndRelaunchesTheBackup) {
  // "-bu" alone, or after "-up", selects the backup phase.
  for (auto arguments : {args({"-bu"}), args({"-up", "-bu"})}) {
    Folder folder;
    folder.stage_update();
    folder.file(folder.root() / "app", "old app");
    const auto decision = on_launch(folder.settings, arguments, folder.root() / "app");
    // The executable is copied to app.bkup, and that copy is relaunched to apply the update.
    EXPECT_EQ(decision, Decision(Relaunch{folder.root() / "app.bkup", RelaunchArg::ApplyUpdate}));
    EXPECT_EQ(folder.read(folder.root() / "app.bkup"), "old app");
    EXPECT_EQ(folder.read(folder.root() / "app"), "old app") << "the folder never lacks its executable";
  }
}

TEST(OnLaunch, TheInstallPhaseInstallsAndRelaunchesTheNewExecutable) {
  Folder folder;
  folder.stage_update();
  folder.file(folder.root() / "app", "old app");
  folder.file(folder.root() / "app.bkup", "old app");
  // The install phase runs from the backup. It overwrites app with the staged executable and
  // removes the staging folder.
  const auto decision = on_launch(folder.settings, args({"-up"}), folder.root() / "app.bkup");
  // The new executable is relaunched with no phase argument, so it starts normally.
  EXPECT_EQ(decision, Decision(Relaunch{folder.root() / "app", RelaunchArg::None}));
  EXPECT_EQ(folder.read(folder.root() / "app"), "new app");
  EXPECT_FALSE(fs::exists(folder.staging()));
}

// Every start that goes on has its database, also after a failed update step.
TEST(OnLaunch, AFailedStepGoesOnWithTheDatabase) {
  struct Case {
    const char* name;
    bool stage;
    std::vector<std::string> arguments;
    std::expected<fs::path, std::error_code> executable;
  };
  // A failed lookup of the running executable's path.
  const auto no_exe = std::unexpected(std::make_error_code(std::errc::no_such_file_or_directory));
  const std::vector<Case> cases{
      {"the executable's path cannot be read", true, args({}), no_exe},
      {"the executable is not named app", true, args({"-bu"}), fs::path("/x/other")},
      {"nothing is staged for the backup", false, args({"-bu"}), fs::path("/x/app")},
      {"nothing is staged for the install", false, args({"-up"}), fs::path("/x/app.bkup")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The capture is set up before the launch, so it holds every line logged during on_launch.
    kx_db::testing::LogCapture log;
    Folder folder;
    if (c.stage) folder.stage_update();
    EXPECT_EQ(on_launch(folder.settings, c.arguments, c.executable), Decision(GoOn{}));
    EXPECT_TRUE(folder.has_database());
    bool error_logged = false;
    // Each failing step must log at error level under the kx_app_lib target.
    for (const auto& line : log.lines()) error_logged |= line.level == spdlog::level::err && line.target == "kx_app_lib";
    EXPECT_TRUE(error_logged);
  }
}

TEST(OnLaunch, APlainStartDeletesAnOutdatedBackupButNeverTheOneItRuns) {
  {
    Folder folder;
    folder.file(folder.root() / "app.bkup");
    // A leftover backup is deleted when the start runs from app.
    EXPECT_EQ(on_launch(folder.settings, args({}), folder.root() / "app"), Decision(GoOn{}));
    EXPECT_FALSE(fs::exists(folder.root() / "app.bkup"));
    EXPECT_TRUE(folder.has_database());
  }
  {
    Folder folder;
    folder.file(folder.root() / "app.bkup");
    // The backup is kept when it is the running executable.
    EXPECT_EQ(on_launch(folder.settings, args({}), folder.root() / "app.bkup"), Decision(GoOn{}));
    EXPECT_TRUE(fs::exists(folder.root() / "app.bkup"));
  }
  {
    kx_db::testing::LogCapture log;
    Folder folder;
    EXPECT_EQ(on_launch(folder.settings, args({}), folder.root() / "app"), Decision(GoOn{}));
    // A plain start with nothing staged and no backup logs no error.
    for (const auto& line : log.lines()) EXPECT_NE(line.level, spdlog::level::err) << line.text;
  }
}

TEST(OnLaunch, ADatabaseThatCannotBeOpenedStopsTheStart) {
  Folder folder;
  folder.file(folder.root() / "local");  // a file where the database's folder belongs
  const auto decision = on_launch(folder.settings, args({}), folder.root() / "app");
  // Only the variant's kind is checked.
  ASSERT_TRUE(std::holds_alternative<Fatal>(decision));
}

}  // namespace
}  // namespace on_launch_test
