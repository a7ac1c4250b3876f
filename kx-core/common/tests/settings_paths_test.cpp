// The application directory and the paths built under it.
#include <filesystem>
#include <functional>

#include <gtest/gtest.h>

#include "kx-core/common/system/system_settings.h"

namespace settings_paths_test {
namespace {

using common::system::SystemSettings;
namespace fs = std::filesystem;

SystemSettings with_root(std::optional<std::string> root) {
  SystemSettings s = SystemSettings::defaults();
  s.root = std::move(root);
  return s;
}

// Each path accessor is checked under an absolute root and under an empty one. With the empty root
// the results stay relative, for example local_lib_path gives "local/lib" and not "/local/lib", so
// joining onto an empty root adds no leading separator.
TEST(SettingsPaths, PathsUnderTheRoot) {
  struct Case {
    const char* name;
    std::function<fs::path(const SystemSettings&)> path;
    std::string under_srv_hub;
    std::string under_empty_root;
  };
  // Member-function pointers and lambdas both fit the std::function field. The lambdas supply the
  // per-user argument, and a numeric id ("12", "3") and a letter id ("L") show that the id is
  // joined as plain text.
  const std::vector<Case> cases = {
      {"app_root", &SystemSettings::app_root, "/srv/hub", ""},
      {"local_lib_path", &SystemSettings::local_lib_path, "/srv/hub/local/lib", "local/lib"},
      {"local_logs_path", &SystemSettings::local_logs_path, "/srv/hub/local/logs", "local/logs"},
      {"static_root", &SystemSettings::static_root, "/srv/hub/static", "static"},
      {"app_update_dir", &SystemSettings::app_update_dir, "/srv/hub/temp/.update", "temp/.update"},
      {"app_update_extract_path", &SystemSettings::app_update_extract_path, "/srv/hub/temp/.update/extracted",
       "temp/.update/extracted"},
      {"python_package_temp_dir", &SystemSettings::python_package_temp_dir, "/srv/hub/temp/.python", "temp/.python"},
      {"database_path", &SystemSettings::database_path, "/srv/hub/local/app.db", "local/app.db"},
      {"user_logs_path 12", [](const SystemSettings& s) { return s.user_logs_path("12"); }, "/srv/hub/local/logs/12",
       "local/logs/12"},
      {"user_logs_path L", [](const SystemSettings& s) { return s.user_logs_path("L"); }, "/srv/hub/local/logs/L",
       "local/logs/L"},
      {"temp_user_path 3", [](const SystemSettings& s) { return s.temp_user_path("3"); }, "/srv/hub/temp/3", "temp/3"},
      {"user_recipe_stdout_file L", [](const SystemSettings& s) { return s.user_recipe_stdout_file("L"); },
       "/srv/hub/temp/L/recipe.stdout", "temp/L/recipe.stdout"},
      {"user_recipe_stderr_file L", [](const SystemSettings& s) { return s.user_recipe_stderr_file("L"); },
       "/srv/hub/temp/L/recipe.stderr", "temp/L/recipe.stderr"},
  };
  const SystemSettings srv = with_root("/srv/hub");
  const SystemSettings empty = with_root("");
  for (const Case& c : cases) {
    // The case name is streamed into every failure so a mismatch names the accessor that produced
    // it.
    EXPECT_EQ(c.path(srv).string(), c.under_srv_hub) << c.name;
    EXPECT_EQ(c.path(empty).string(), c.under_empty_root) << c.name;
  }
}

TEST(SettingsPaths, DatabaseUrl) {
  struct Case {
    std::string root;
    std::string url;
  };
  for (const Case& c : {Case{"/srv/hub", "sqlite:////srv/hub/local/app.db"}, Case{"", "sqlite:///local/app.db"},
                        Case{"rel/hub", "sqlite:///rel/hub/local/app.db"},
                        Case{"/srv/\xff", "sqlite:////srv/\xEF\xBF\xBD/local/app.db"}}) {
    EXPECT_EQ(with_root(c.root).database_url(), c.url) << c.root;
  }
}

TEST(SettingsPaths, RootIsUsedAsWrittenWithoutResolving) {
  // Neither ".." nor the trailing slash is normalised: the root text is kept as given, and the
  // trailing slash only keeps the separator before "local" from being doubled.
  EXPECT_EQ(with_root("/srv/../hub/").local_lib_path().string(), "/srv/../hub/local/lib");
}

TEST(SettingsPaths, WithoutRootTheExecutableFolderIsTheRoot) {
  const SystemSettings s = with_root(std::nullopt);
  // app_root_for takes the fallback folder as an argument, so the unset-root case can be checked
  // against a fixed path, and a root that is set wins over that fallback.
  EXPECT_EQ(common::system::app_root_for(s, "/opt/hub").string(), "/opt/hub");
  EXPECT_EQ(common::system::app_root_for(with_root("/srv/hub"), "/opt/hub").string(), "/srv/hub");
  auto exe = common::system::executable_dir();
  ASSERT_TRUE(exe.has_value());
  // With no root, the static folder is resolved against the folder of the running test binary.
  EXPECT_EQ(s.static_root(), *exe / "static");
  EXPECT_TRUE(fs::exists(*exe));
}

TEST(SettingsPaths, CreateNothing) {
  const fs::path root = fs::temp_directory_path() / "kx_settings_paths_create_nothing";
  // Leftovers from an earlier run are removed first, so the final check shows that the accessors
  // create nothing.
  fs::remove_all(root);
  const SystemSettings s = with_root(root.string());
  (void)s.local_lib_path();
  (void)s.user_logs_path("L");
  (void)s.app_update_extract_path();
  (void)s.database_url();
  // Computing paths and the database URL must have no effect on disk, not even for the nested
  // update and per-user folders.
  EXPECT_FALSE(fs::exists(root));
}

}  // namespace
}  // namespace settings_paths_test
