/*
 * Tests write_file_atomically in a temporary folder named after the process id, made afresh before
 * each test and removed after it. The cases cover replacing or keeping an existing file, writing
 * through relative, absolute, chained and dangling symbolic links, refusing a loop of links, and a
 * missing folder. Each checks the content, the mode, and that no temporary file is left beside the
 * target.
 */
#include "kx-core/kx-util/fd/file_write.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace kx_util::fd::util_fd_file_write {
namespace {

namespace stdfs = std::filesystem;

// Reads the whole file in binary mode. A missing file yields an empty text.
std::string read_text(const stdfs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

class UtilFdFileWrite : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id in the name keeps concurrent runs of the test binary apart.
    dir_ = stdfs::temp_directory_path() / ("util_fd_file_write_" + std::to_string(::getpid()));
    // A folder left behind by an earlier run with the same id is cleared first.
    stdfs::remove_all(dir_);
    stdfs::create_directories(dir_);
  }
  void TearDown() override { stdfs::remove_all(dir_); }
  // Counts only the folder's direct entries; with a single target, 1 means no temporary file
  // remained.
  std::size_t entries() const {
    return static_cast<std::size_t>(std::distance(stdfs::directory_iterator(dir_), stdfs::directory_iterator()));
  }
  stdfs::path dir_;
};

TEST_F(UtilFdFileWrite, PlacesTheWholeFileOrLeavesTheOldOne) {
  struct Case {
    const char* name;
    bool existing;
    Placement placement;
    bool ok;
    const char* content_after;
  };
  const Case cases[] = {
      {"new file, replace", false, Placement::Replace, true, "new"},
      {"new file, only if absent", false, Placement::OnlyIfAbsent, true, "new"},
      {"existing file, replace", true, Placement::Replace, true, "new"},
      {"existing file, only if absent", true, Placement::OnlyIfAbsent, false, "old"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const stdfs::path target = dir_ / "settings.toml";
    // The cases share one path, so each starts without the file.
    stdfs::remove(target);
    if (c.existing) std::ofstream(target) << "old";
    const auto written = write_file_atomically(target, "new", 0600, c.placement);
    EXPECT_EQ(written.has_value(), c.ok);
    if (!c.ok) {
      // With OnlyIfAbsent, an existing file is refused at the write stage with file_exists, and
      // its old content stays.
      EXPECT_EQ(written.error().stage, AtomicWriteStage::Write);
      EXPECT_EQ(written.error().code, std::errc::file_exists);
    }
    EXPECT_EQ(read_text(target), c.content_after);
    EXPECT_EQ(entries(), 1u);  // no temporary file is left beside it
    struct stat st {};
    ASSERT_EQ(::stat(target.c_str(), &st), 0);
    if (c.ok) {
      // The requested mode is checked only after a successful write, including when an existing
      // file was replaced.
      EXPECT_EQ(st.st_mode & 0777, 0600u);
    }
  }
}

// A target that is a link stays a link: the write replaces the file the links lead to (made if
// the last link dangles), beside that file; a loop of links is refused with nothing written.
TEST_F(UtilFdFileWrite, WritesThroughLinksToTheirTarget) {
  struct Case {
    const char* name;
    std::vector<std::pair<const char*, const char*>> links;  // link name -> what it holds
    const char* real;                                         // the file written, "" for none
    Placement placement = Placement::Replace;
    std::errc refused{};                                      // errc{}: written
  };
  const std::vector<Case> cases = {
      {"a relative link", {{"app/settings.toml", "../real/settings.toml"}}, "real/settings.toml"},
      {"an absolute link", {{"app/settings.toml", "@/real/settings.toml"}}, "real/settings.toml"},
      {"a chain of links",
       {{"app/settings.toml", "../real/link.toml"}, {"real/link.toml", "settings.toml"}},
       "real/settings.toml"},
      {"a dangling link", {{"app/settings.toml", "../real/new.toml"}}, "real/new.toml"},
      {"a dangling link, only if absent", {{"app/settings.toml", "../real/new.toml"}}, "real/new.toml",
       Placement::OnlyIfAbsent},
      {"a link to an existing file, only if absent", {{"app/settings.toml", "../real/settings.toml"}}, "",
       Placement::OnlyIfAbsent, std::errc::file_exists},
      {"a loop", {{"app/settings.toml", "../real/a"}, {"real/a", "../app/settings.toml"}}, "", Placement::Replace,
       std::errc::too_many_symbolic_link_levels},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case lays out both folders anew, with real/settings.toml holding "old" before any links
    // are made.
    stdfs::remove_all(dir_);
    stdfs::create_directories(dir_ / "app");
    stdfs::create_directories(dir_ / "real");
    std::ofstream(dir_ / "real" / "settings.toml") << "old";
    for (const auto& [name, holds] : c.links) {
      // A leading '@' marks a link text that becomes absolute by putting the test folder's path,
      // known only at run time, in front of the rest.
      const std::string text = holds[0] == '@' ? (dir_.string() + (holds + 1)) : holds;
      stdfs::create_symlink(text, dir_ / name);
    }
    const stdfs::path target = dir_ / "app" / "settings.toml";
    const auto written = write_file_atomically(target, "new", 0600, c.placement);
    if (c.refused != std::errc{}) {
      ASSERT_FALSE(written.has_value());
      EXPECT_EQ(written.error().code, c.refused);
      // A refused write leaves the file the link leads to unchanged.
      EXPECT_EQ(read_text(dir_ / "real" / "settings.toml"), "old");
    } else {
      ASSERT_TRUE(written.has_value()) << written.error().code.message();
      EXPECT_EQ(read_text(dir_ / c.real), "new");
      // Reading through the link shows the new content, so the link still leads to the file that
      // was written.
      EXPECT_EQ(read_text(target), "new");
      struct stat st {};
      ASSERT_EQ(::stat((dir_ / c.real).c_str(), &st), 0);
      EXPECT_EQ(st.st_mode & 0777, 0600u);
    }
    // In every case the target remains a link and is never replaced by a regular file.
    EXPECT_TRUE(stdfs::is_symlink(target));
    // Nothing but what the case laid out is left in either folder (no temporary file).
    const std::size_t laid_out = c.links.size() + 1 + (c.refused == std::errc{} && std::string(c.real) != "real/settings.toml");
    const auto count = [](const stdfs::path& d) {
      return static_cast<std::size_t>(std::distance(stdfs::directory_iterator(d), stdfs::directory_iterator()));
    };
    EXPECT_EQ(count(dir_ / "app") + count(dir_ / "real"), laid_out);
  }
}

TEST_F(UtilFdFileWrite, AMissingFolderFailsBeforeAnythingIsWritten) {
  const auto written = write_file_atomically(dir_ / "missing" / "file", "x", 0600);
  ASSERT_FALSE(written.has_value());
  // The temporary file cannot be created in a missing folder, so the error names that stage with
  // no_such_file_or_directory.
  EXPECT_EQ(written.error().stage, AtomicWriteStage::CreateTemporary);
  EXPECT_EQ(written.error().code, std::errc::no_such_file_or_directory);
}

}  // namespace
}  // namespace kx_util::fd::util_fd_file_write
