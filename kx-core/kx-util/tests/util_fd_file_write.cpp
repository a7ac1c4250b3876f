#include "kx-core/kx-util/fd/file_write.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace kx_util::fd {
namespace {

namespace stdfs = std::filesystem;

std::string read_text(const stdfs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

class UtilFdFileWrite : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = stdfs::temp_directory_path() / ("util_fd_file_write_" + std::to_string(::getpid()));
    stdfs::remove_all(dir_);
    stdfs::create_directories(dir_);
  }
  void TearDown() override { stdfs::remove_all(dir_); }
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
    stdfs::remove(target);
    if (c.existing) std::ofstream(target) << "old";
    const auto written = write_file_atomically(target, "new", 0600, c.placement);
    EXPECT_EQ(written.has_value(), c.ok);
    if (!c.ok) {
      EXPECT_EQ(written.error().stage, AtomicWriteStage::Write);
      EXPECT_EQ(written.error().code, std::errc::file_exists);
    }
    EXPECT_EQ(read_text(target), c.content_after);
    EXPECT_EQ(entries(), 1u);  // no temporary file is left beside it
    struct stat st {};
    ASSERT_EQ(::stat(target.c_str(), &st), 0);
    if (c.ok) {
      EXPECT_EQ(st.st_mode & 0777, 0600u);
    }
  }
}

TEST_F(UtilFdFileWrite, AMissingFolderFailsBeforeAnythingIsWritten) {
  const auto written = write_file_atomically(dir_ / "missing" / "file", "x", 0600);
  ASSERT_FALSE(written.has_value());
  EXPECT_EQ(written.error().stage, AtomicWriteStage::CreateTemporary);
  EXPECT_EQ(written.error().code, std::errc::no_such_file_or_directory);
}

}  // namespace
}  // namespace kx_util::fd
