// Finding settings.toml, and what each reader does when the file is missing or cannot be used.
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>

#include <gtest/gtest.h>

#include "kx-core/common/system/settings_file.h"
#include "kx-core/common/system/settings_toml_writer.h"

namespace settings_fallback_test {
namespace {

using common::system::IoErrorKind;
using common::system::SystemSettings;
namespace fs = std::filesystem;

// Renders the defaults and swaps the interface line, so a file that was really read (can7 by
// default) can be told apart from a fallback to the defaults, which hold can0.
std::string valid_file(std::string_view can = "can7") {
  std::string text = *common::system::render_toml(SystemSettings::defaults());
  const std::string from = "interface = \"can0\"";
  text.replace(text.find(from), from.size(), "interface = \"" + std::string(can) + "\"");
  return text;
}

// The whole file is read in binary mode, so the tests can check that a file was left byte for byte
// as it was.
std::string slurp(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream buffer;
  buffer << in.rdbuf();
  return buffer.str();
}

// Parent folders are created first. The temporary stream is closed at the end of the statement, so
// the file is complete before the next line runs.
void put(const fs::path& path, std::string_view content) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << content;
}

class SettingsFallback : public ::testing::Test {
 protected:
  // The folder name joins the process id with a random number, so parallel test processes never
  // share a folder.
  void SetUp() override {
    base_ = fs::temp_directory_path() / ("kx_settings_" + std::to_string(::getpid()) + "_" +
                                         std::to_string(std::random_device{}()));
    fs::create_directories(base_);
    // The search climbs above the test folder; a stray file there would decide every case.
    if (common::system::toml::find(base_, "settings.toml")) GTEST_SKIP() << "settings.toml above the temp folder";
  }
  void TearDown() override { fs::remove_all(base_); }

  fs::path base_;
};

// find climbs from the start folder through its ancestors and returns the first path named
// settings.toml that resolves to a regular file.
TEST_F(SettingsFallback, FindsTheNearestRegularFile) {
  struct Case {
    const char* name;
    // Every case gets a fresh top folder, and a/b is created before lay_out runs.
    std::function<void(const fs::path& top)> lay_out;  // top holds a/b; the search starts in top/a/b
    std::string found;                                  // relative to top, empty for not found
  };
  const std::vector<Case> cases = {
      {"in the start folder", [](const fs::path& t) { put(t / "a/b/settings.toml", "x"); }, "a/b/settings.toml"},
      {"in an ancestor", [](const fs::path& t) { put(t / "settings.toml", "x"); }, "settings.toml"},
      {"nearest wins",
       [](const fs::path& t) {
         put(t / "settings.toml", "x");
         put(t / "a/settings.toml", "x");
       },
       "a/settings.toml"},
      {"a folder of that name is passed over",
       [](const fs::path& t) {
         // A directory named settings.toml in the start folder is skipped, and the search goes on
         // upward to a.
         fs::create_directories(t / "a/b/settings.toml");
         put(t / "a/settings.toml", "x");
       },
       "a/settings.toml"},
      {"a dangling link is passed over",
       [](const fs::path& t) {
         // The link points to nothing, so it does not count as a file and the search keeps
         // climbing.
         fs::create_symlink(t / "nowhere", t / "a/b/settings.toml");
         put(t / "settings.toml", "x");
       },
       "settings.toml"},
      {"a link to a file is followed",
       [](const fs::path& t) {
         put(t / "elsewhere.toml", "x");
         // The result is the link's own path inside a/b, not the path of the file it points to.
         fs::create_symlink(t / "elsewhere.toml", t / "a/b/settings.toml");
       },
       "a/b/settings.toml"},
      {"nothing anywhere", [](const fs::path&) {}, ""},
  };
  int n = 0;
  for (const Case& c : cases) {
    // Each case gets its own numbered top folder, so files from earlier cases cannot be found.
    const fs::path top = base_ / std::to_string(n++);
    fs::create_directories(top / "a/b");
    c.lay_out(top);
    auto found = common::system::toml::find(top / "a/b", "settings.toml");
    // The "nothing anywhere" case relies on SetUp having checked that no ancestor of base_ holds
    // the file.
    if (c.found.empty()) {
      ASSERT_FALSE(found.has_value()) << c.name;
      EXPECT_EQ(found.error().kind, IoErrorKind::NotFound) << c.name;
      EXPECT_EQ(found.error().message, "path not found") << c.name;
    } else {
      ASSERT_TRUE(found.has_value()) << c.name << ": " << found.error().message;
      EXPECT_EQ(*found, top / c.found) << c.name;
    }
  }
}

// read_or_defaults_from returns the defaults on any failure and never creates or rewrites a file.
TEST_F(SettingsFallback, ReadFallsBackToTheDefaultsAndWritesNothing) {
  struct Case {
    const char* name;
    std::optional<std::string> content;  // none: no file at all
    std::string can;                     // the interface the result holds
    IoErrorKind kind;                    // of the underlying read, when it fails
  };
  std::string without_rpi = valid_file();
  // 12 is the length of "rpi = false\n". Cutting that line leaves a deployment table that the read
  // rejects.
  without_rpi.erase(without_rpi.find("rpi = false\n"), 12);
  const std::vector<Case> cases = {
      {"a valid file is read", valid_file(), "can7", IoErrorKind::Other},
      {"no file", std::nullopt, "can0", IoErrorKind::NotFound},
      {"an empty file", "", "can0", IoErrorKind::Other},
      {"not TOML", "servers = [", "can0", IoErrorKind::Other},
      {"not UTF-8", valid_file() + "# \xff\xfe\n", "can0", IoErrorKind::InvalidData},
      {"deployment without rpi", without_rpi, "can0", IoErrorKind::Other},
  };
  int n = 0;
  for (const Case& c : cases) {
    const fs::path dir = base_ / std::to_string(n) / "work";
    // n is only incremented here, so both folders share the case's number.
    const fs::path app = base_ / std::to_string(n++) / "app";
    fs::create_directories(dir);
    fs::create_directories(app);
    if (c.content) put(dir / "settings.toml", *c.content);
    // The application folder is empty, so only the working folder's file can be read.
    const SystemSettings s = common::system::read_or_defaults_from(dir, app);
    EXPECT_EQ(s.settings.can.interface, c.can) << c.name;
    // Only for the fallback cases does the direct read show why: NotFound for a missing file,
    // InvalidData for bad UTF-8, and Other for the rest.
    if (c.can == "can0") {
      EXPECT_EQ(s, SystemSettings::defaults()) << c.name;
      auto direct = common::system::toml::read_from(dir);
      ASSERT_FALSE(direct.has_value()) << c.name;
      EXPECT_EQ(direct.error().kind, c.kind) << c.name << ": " << direct.error().message;
    }
    // A file that was there is untouched, and a missing file is not created.
    if (c.content) {
      EXPECT_EQ(slurp(dir / "settings.toml"), *c.content) << c.name;
    } else {
      EXPECT_FALSE(fs::exists(dir / "settings.toml")) << c.name;
    }
  }
}

// read_or_create_default_from writes the defaults into the application folder only when neither
// folder has a file. Invalid files are kept as they are, and the read still succeeds with the
// defaults.
TEST_F(SettingsFallback, StartUpReadCreatesOnlyAMissingFile) {
  struct Case {
    const char* name;
    std::optional<std::string> in_work;     // settings.toml in the working folder
    std::optional<std::string> in_app_dir;  // settings.toml in the executable's folder
    std::string can;                        // the interface the result holds
    bool app_dir_file_written;              // the defaults were written there
  };
  const std::vector<Case> cases = {
      {"found and valid", valid_file("can5"), std::nullopt, "can5", false},
      {"found but invalid: defaults, nothing written", "[servers", std::nullopt, "can0", false},
      {"missing: defaults are written", std::nullopt, std::nullopt, "can0", true},
      {"missing here, but one in the application folder is read", std::nullopt, valid_file("can9"), "can9", false},
      {"missing here, an invalid one in the application folder is left alone", std::nullopt, "oops", "can0", false},
  };
  int n = 0;
  for (const Case& c : cases) {
    const fs::path work = base_ / std::to_string(n) / "work";
    const fs::path app = base_ / std::to_string(n++) / "app";
    fs::create_directories(work);
    fs::create_directories(app);
    if (c.in_work) put(work / "settings.toml", *c.in_work);
    if (c.in_app_dir) put(app / "settings.toml", *c.in_app_dir);

    // Every case here must succeed, including the ones with invalid files.
    auto s = common::system::read_or_create_default_from(work, app);
    ASSERT_TRUE(s.has_value()) << c.name << ": " << common::error::to_string(s.error());
    EXPECT_EQ(s->settings.can.interface, c.can) << c.name;
    if (c.in_work) {
      EXPECT_EQ(slurp(work / "settings.toml"), *c.in_work) << c.name;
    }
    if (c.in_app_dir) {
      EXPECT_EQ(slurp(app / "settings.toml"), *c.in_app_dir) << c.name;
    }
    if (c.app_dir_file_written) {
      EXPECT_EQ(slurp(app / "settings.toml"), *common::system::render_toml(SystemSettings::defaults())) << c.name;
      struct stat info {};
      ASSERT_EQ(::stat((app / "settings.toml").c_str(), &info), 0);
      // Masking with 07777 drops the file-type bits. The written file must be readable and
      // writable by its owner only.
      EXPECT_EQ(info.st_mode & 07777, 0600u) << c.name;
    } else if (!c.in_app_dir) {
      EXPECT_FALSE(fs::exists(app / "settings.toml")) << c.name;
    }
    // Nothing but the settings file is left in the application folder (no temporary files).
    std::size_t entries = std::distance(fs::directory_iterator(app), fs::directory_iterator());
    EXPECT_EQ(entries, c.app_dir_file_written || c.in_app_dir ? 1u : 0u) << c.name;
  }
}

// With the working folder outside the application folder, start-up falls back to the application
// folder's file; every later read must end on the same file, or the servers would run on other
// settings than start-up used (another port, no session key).
TEST_F(SettingsFallback, LaterReadsFindTheFileStartUpFound) {
  struct Case {
    const char* name;
    std::function<void(const fs::path& work, const fs::path& app)> lay_out;
    // Both the start-up read and the later plain read must hold this interface.
    std::string can;  // the interface both reads hold
  };
  const std::vector<Case> cases = {
      {"only in the application folder", [](const fs::path&, const fs::path& a) { put(a / "settings.toml", valid_file("can9")); },
       "can9"},
      {"only in the working folder", [](const fs::path& w, const fs::path&) { put(w / "settings.toml", valid_file("can5")); },
       "can5"},
      {"in both: the search wins",
       [](const fs::path& w, const fs::path& a) {
         put(w / "settings.toml", valid_file("can5"));
         put(a / "settings.toml", valid_file("can9"));
       },
       "can5"},
      {"above the working folder",
       [](const fs::path& w, const fs::path& a) {
         // The file sits in top, the parent of work. The upward search reaches it before the
         // application folder is tried.
         put(w.parent_path() / "settings.toml", valid_file("can4"));
         put(a / "settings.toml", valid_file("can9"));
       },
       "can4"},
      {"a link in the application folder", [](const fs::path& w, const fs::path& a) {
         put(w.parent_path() / "elsewhere" / "real.toml", valid_file("can8"));
         // The link in the application folder is followed to a file outside it.
         fs::create_symlink(w.parent_path() / "elsewhere" / "real.toml", a / "settings.toml");
       },
       "can8"},
      {"invalid in the application folder", [](const fs::path&, const fs::path& a) { put(a / "settings.toml", "[servers"); },
       "can0"},
      {"a folder of that name in the application folder",
       [](const fs::path&, const fs::path& a) { fs::create_directories(a / "settings.toml"); }, "can0"},
      {"nowhere: start-up writes the defaults", [](const fs::path&, const fs::path&) {}, "can0"},
  };
  int n = 0;
  for (const Case& c : cases) {
    // work sits two levels below the case folder, so a file placed in its parent is not inside
    // app.
    const fs::path work = base_ / std::to_string(n) / "top" / "work";
    const fs::path app = base_ / std::to_string(n++) / "app";
    fs::create_directories(work);
    fs::create_directories(app);
    c.lay_out(work, app);
    auto at_start = common::system::read_or_create_default_from(work, app);
    ASSERT_TRUE(at_start.has_value()) << c.name << ": " << common::error::to_string(at_start.error());
    EXPECT_EQ(at_start->settings.can.interface, c.can) << c.name;
    const SystemSettings later = common::system::read_or_defaults_from(work, app);
    // The later read must produce exactly the settings start-up used, not only the same interface.
    EXPECT_EQ(later, *at_start) << c.name;
  }
  // Without the executable's folder only the search is left.
  const fs::path lone = base_ / "lone";
  fs::create_directories(lone);
  // An error in place of the executable's folder leaves only the upward search, which finds
  // nothing here.
  auto none = common::system::read_settings_file(
      lone, std::unexpected(common::system::IoError{IoErrorKind::NotFound, "no executable"}));
  ASSERT_FALSE(none.has_value());
  EXPECT_EQ(none.error().message, "path not found");
}

TEST_F(SettingsFallback, TheNextStartFindsTheWrittenFile) {
  const fs::path app = base_ / "app";
  fs::create_directories(app);
  // work and app are the same folder here, so the defaults written at start-up are where a plain
  // read_from looks.
  ASSERT_TRUE(common::system::read_or_create_default_from(app, app).has_value());
  auto again = common::system::toml::read_from(app);
  ASSERT_TRUE(again.has_value());
  EXPECT_EQ(*again, SystemSettings::defaults());
}

TEST_F(SettingsFallback, AFailedWriteOfTheDefaultsIsTheError) {
  const fs::path work = base_ / "work";
  fs::create_directories(work);
  // The application folder does not exist, so writing the defaults fails and the call reports a
  // StdIo error.
  auto s = common::system::read_or_create_default_from(work, base_ / "no" / "such" / "folder");
  ASSERT_FALSE(s.has_value());
  EXPECT_TRUE(std::holds_alternative<common::error::StdIo>(s.error().value));
  // With no executable folder there is nowhere to write the defaults, so the call fails.
  auto unknown = common::system::read_or_create_default_from(
      work, std::unexpected(common::system::IoError{IoErrorKind::NotFound, "no executable"}));
  ASSERT_FALSE(unknown.has_value());
}

}  // namespace
}  // namespace settings_fallback_test
