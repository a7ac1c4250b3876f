/*
 * Tests the filesystem helpers in common::fs: deleting files and folders, copying a release's
 * static folder, reading from a byte offset with UTF-8 checks, directory listings and their
 * filter, picking the newest entry, keeping relative names inside a folder, and small UTF-8 text
 * helpers. The fixture gives each test its own empty folder under the system temp directory and
 * removes it afterwards. Most tests are tables of cases run in a loop, where each case pairs an
 * input with the expected value or error code.
 */
#include "kx-core/common/fs/files.h"
#include "kx-core/common/fs/text.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <unistd.h>

#include <fstream>
#include <sstream>

namespace common::fs::services_fs {
namespace {

namespace stdfs = std::filesystem;
using namespace std::chrono;

// Every TEST_F here works only inside root_, so tests cannot see each other's files.
class ServicesFs : public ::testing::Test {
 protected:
  // The process id and the test name keep concurrent test processes and different tests out of
  // each other's folders, and remove_all first clears anything left by an earlier run that stopped
  // before TearDown.
  void SetUp() override {
    root_ = stdfs::temp_directory_path() /
            ("services_fs_" + std::to_string(::getpid()) + "_" +
             ::testing::UnitTest::GetInstance()->current_test_info()->name());
    stdfs::remove_all(root_);
    stdfs::create_directories(root_);
  }
  void TearDown() override { stdfs::remove_all(root_); }

  // Parent folders are created first so a nested path can be written in one call, and binary mode
  // writes the bytes exactly as given, with no newline translation.
  void put(const stdfs::path& path, const std::string& text) {
    stdfs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
  }
  // Reads the whole file as raw bytes, so expectations can hold byte sequences that are not valid
  // text.
  static std::string get(const stdfs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }

  stdfs::path root_;
};

TEST_F(ServicesFs, DeletingSinglePaths) {
  put(root_ / "file", "x");
  stdfs::create_directories(root_ / "dir" / "inner");
  put(root_ / "dir" / "inner" / "f", "y");
  // as_dir picks delete_dir over delete_file, an empty error means success is expected, and gone
  // is whether the path must be absent afterwards.
  struct Case {
    bool as_dir;
    stdfs::path path;
    std::error_code error;
    bool gone;
  };
  // A missing path succeeds for both calls. A path of the wrong kind fails with NotAFile or
  // NotADirectory and stays. "dir" is removed together with its nested file. A path below a
  // regular file counts as missing.
  const std::vector<Case> cases = {
      {false, root_ / "missing", {}, true},
      {true, root_ / "missing", {}, true},
      {false, root_ / "dir", Error::NotAFile, false},
      {true, root_ / "file", Error::NotADirectory, false},
      {false, root_ / "file", {}, true},
      {true, root_ / "dir", {}, true},
      {false, root_ / "file" / "below", {}, true},  // through a file: names nothing
      {true, root_ / "file" / "below", {}, true},
  };
  for (const auto& c : cases) {
    const auto r = c.as_dir ? delete_dir(c.path) : delete_file(c.path);
    // The message is compared as well as the code, so the error category must give each fs::Error
    // its own text.
    if (c.error) {
      ASSERT_FALSE(r.has_value()) << c.path;
      EXPECT_EQ(r.error(), c.error);
      EXPECT_EQ(r.error().message(), c.error.message());
    } else {
      EXPECT_TRUE(r.has_value()) << c.path;
    }
    // This is checked on failures too, so a refused deletion must leave the path where it was.
    EXPECT_EQ(!stdfs::exists(c.path), c.gone) << c.path;
  }
}

TEST_F(ServicesFs, DeleteFilesStopsAtTheFirstFailure) {
  put(root_ / "a", "1");
  put(root_ / "c", "3");
  // Unlike a single delete_file, a missing entry in the list is a failure: "a" is deleted, "b"
  // fails, and "c" is never reached.
  const auto r = delete_files({root_ / "a", root_ / "b", root_ / "c"});
  ASSERT_FALSE(r.has_value());
  EXPECT_FALSE(stdfs::exists(root_ / "a"));
  EXPECT_TRUE(stdfs::exists(root_ / "c"));
  // On success the result lists the deleted paths.
  EXPECT_EQ(delete_files({root_ / "c"}), (std::vector<stdfs::path>{root_ / "c"}));
}

// copy_dir copies only the source's "static" folder, so the "app" binary stays behind.
TEST_F(ServicesFs, CopyDirCopiesOnlyStaticWithoutFollowingLinks) {
  const auto source = root_ / "extracted";
  put(source / "static" / "index.html", "new index");
  put(source / "static" / "js" / "app.js", "new js");
  put(source / "app", "binary");
  put(root_ / "secret", "outside");
  // A link inside the source that points outside it; it must not reach the destination.
  stdfs::create_symlink(root_ / "secret", source / "static" / "leak");
  const auto dest = root_ / "install";
  put(dest / "static" / "index.html", "old index");
  put(root_ / "victim", "untouched");
  stdfs::create_symlink(root_ / "victim", dest / "static" / "js");  // a link where a folder goes

  // The third argument allows replacing a destination that already exists, as the refusal cases
  // below show.
  ASSERT_TRUE(copy_dir(source, dest, true).has_value());
  EXPECT_EQ(get(dest / "static" / "index.html"), "new index");
  EXPECT_EQ(get(dest / "static" / "js" / "app.js"), "new js");
  EXPECT_FALSE(stdfs::is_symlink(dest / "static" / "js"));
  // The link at "js" is replaced by a real folder rather than written through, so the file it
  // pointed to keeps its content.
  EXPECT_EQ(get(root_ / "victim"), "untouched");
  // symlink_status is used so that a copied link would count as present even if its target were
  // gone.
  EXPECT_FALSE(stdfs::exists(stdfs::symlink_status(dest / "static" / "leak")));
  EXPECT_FALSE(stdfs::exists(dest / "app"));
}

TEST_F(ServicesFs, CopyDirRefusals) {
  put(root_ / "plain", "x");
  stdfs::create_directories(root_ / "src" / "other");
  stdfs::create_directories(root_ / "exists");
  struct Case {
    stdfs::path source;
    stdfs::path dest;
    bool overwrite;
    std::error_code error;
  };
  // In order: missing source, source that is a file, existing destination without overwrite, the
  // filesystem root as destination, and a source with no "static" folder, which succeeds.
  const std::vector<Case> cases = {
      {root_ / "none", root_ / "d1", true, Error::DoesNotExist},
      {root_ / "plain", root_ / "d2", true, Error::NotADirectory},
      {root_ / "src", root_ / "exists", false, std::make_error_code(std::errc::file_exists)},
      {root_ / "src", "/", true, std::make_error_code(std::errc::invalid_argument)},
      {root_ / "src", root_ / "d3", true, {}},  // no static folder: nothing copied
  };
  for (const auto& c : cases) {
    const auto r = copy_dir(c.source, c.dest, c.overwrite);
    if (c.error) {
      ASSERT_FALSE(r.has_value()) << c.source;
      EXPECT_EQ(r.error().message(), c.error.message()) << c.source;
    } else {
      EXPECT_TRUE(r.has_value()) << c.source;
    }
  }
  // The succeeding case copied nothing, so no "static" folder was created under "d3".
  EXPECT_FALSE(stdfs::exists(root_ / "d3" / "static"));
}

TEST_F(ServicesFs, CopyDirToARelativeName) {
  put(root_ / "src" / "static" / "index.html", "page");
  const auto previous = stdfs::current_path();
  stdfs::current_path(root_);
  // ".static.new" has an empty parent path, and the copy must still work.
  const auto r = copy_dir("src", ".static.new", true);  // an application root given as ""
  // The working directory is restored before any ASSERT can return early, so a failure does not
  // leave the process inside a folder TearDown deletes.
  stdfs::current_path(previous);
  ASSERT_TRUE(r.has_value()) << r.error().message();
  EXPECT_EQ(get(root_ / ".static.new" / "static" / "index.html"), "page");
}

TEST_F(ServicesFs, ReadingFromAnOffset) {
  put(root_ / "text", "hello w\xC3\xB6rld");
  put(root_ / "bad", "ok\xFF");
  struct Case {
    stdfs::path path;
    std::uint64_t offset;
    std::optional<std::string> text;  // none: an error
    std::errc error;
  };
  // "hello w" is 7 bytes, followed by a two-byte sequence at offsets 7 and 8. Offset 6 starts at
  // "w". Offset 8 lands on the sequence's second byte and fails. Offset 100 is past the end and
  // gives empty text, not an error.
  const std::vector<Case> cases = {
      {root_ / "text", 0, "hello w\xC3\xB6rld", {}},
      {root_ / "text", 6, "w\xC3\xB6rld", {}},
      {root_ / "text", 100, "", {}},
      {root_ / "text", 8, std::nullopt, std::errc::illegal_byte_sequence},
      {root_ / "bad", 0, std::nullopt, std::errc::illegal_byte_sequence},
      {root_ / "none", 0, std::nullopt, std::errc::no_such_file_or_directory},
  };
  for (const auto& c : cases) {
    const auto r = read_file_from_seek(c.path, c.offset);
    if (c.text) {
      ASSERT_TRUE(r.has_value()) << c.path << c.offset;
      EXPECT_EQ(*r, *c.text);
    } else {
      ASSERT_FALSE(r.has_value()) << c.path << c.offset;
      EXPECT_EQ(r.error(), c.error);
    }
  }

  // The second member of the pair is the file's name alone, without its folder.
  const auto both = read_file_content_and_filename(root_ / "text");
  ASSERT_TRUE(both.has_value());
  EXPECT_EQ(both->second, "text");
}

TEST_F(ServicesFs, ListingsAndFilter) {
  stdfs::create_directories(root_ / "lib" / "__pycache__");
  put(root_ / "lib" / "__pycache__" / "x.cpython.pyc", "c");
  put(root_ / "lib" / "mod.py", "p");
  put(root_ / "lib" / "mod.pyc", "c");
  put(root_ / "lib" / "pyc", "plain");
  put(root_ / "lib" / ".pyc", "hidden");
  stdfs::create_directories(root_ / "lib" / "empty");
  // A link back to an ancestor; following it would recurse through root_ again.
  stdfs::create_symlink(root_, root_ / "lib" / "loop");

  const auto tree = get_directory_hierarchy(root_ / "lib");
  ASSERT_TRUE(tree.has_value());
  EXPECT_EQ(tree->name, "lib");
  // The six entries are __pycache__, mod.py, mod.pyc, pyc, .pyc and empty.
  EXPECT_EQ(tree->children->size(), 6u);  // the link is left out
  // The filter removes entries whose extension is ".pyc" and folders named "__pycache__". "pyc"
  // and ".pyc" have no extension, so both are kept.
  const auto filtered = filter_directory_info(*tree, {".pyc"}, {"__pycache__"});
  std::vector<std::string> names;
  for (const auto& child : *filtered.children) {
    names.push_back(child.name);
    if (child.name == "empty") {
      // An empty folder's children serialise as an empty array, while a file's are null, which
      // tells the two apart in JSON.
      EXPECT_EQ(to_json_value(child)->at("children"), nlohmann::ordered_json::array());
    }
    if (child.name == "mod.py") {
      EXPECT_TRUE(to_json_value(child)->at("children").is_null());
      EXPECT_EQ(child.path, root_ / "lib" / "mod.py");
    }
  }
  // Sorted because the listing's order is not fixed.
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{".pyc", "empty", "mod.py", "pyc"}));

  // Four results means only the regular files directly in "lib" are returned: not folders, not the
  // link, and not the file inside __pycache__.
  const auto files = find_files_in_directory(root_ / "lib", "7");
  ASSERT_TRUE(files.has_value());
  EXPECT_EQ(files->size(), 4u);
  for (const auto& f : *files) {
    EXPECT_EQ(f.user_id, std::optional<std::string>("7"));
    EXPECT_TRUE(f.path.is_absolute());
  }
  // A missing directory is an error, not an empty list.
  EXPECT_FALSE(find_files_in_directory(root_ / "none", std::nullopt).has_value());
}

TEST(ServicesFsNewest, EqualTimesKeepTheFirst) {
  // t2 is one nanosecond after t1, so the comparison must keep nanosecond resolution.
  const Timestamp t1{seconds{10}}, t2{seconds{10} + nanoseconds{1}};
  struct Case {
    std::vector<StatusEntry> entries;
    std::optional<std::string> newest;
  };
  // An empty list gives nothing. Only a strictly later time replaces the current pick, so on a tie
  // the earlier entry stays: "b" is kept over "c".
  const std::vector<Case> cases = {
      {{}, std::nullopt},
      {{{"a", t1}, {"b", t1}}, "a"},
      {{{"a", t1}, {"b", t2}, {"c", t2}}, "b"},
      {{{"a", t2}, {"b", t1}}, "a"},
  };
  for (const auto& c : cases) {
    const auto newest = find_newest_file(c.entries);
    EXPECT_EQ(newest ? std::optional(newest->path.string()) : std::nullopt, c.newest);
  }
}

TEST_F(ServicesFs, ConfinedNames) {
  const auto lib = root_ / "lib";
  stdfs::create_directories(lib / "pkg");
  stdfs::create_symlink(root_, lib / "out");
  struct Case {
    std::string name;
    bool accepted;
  };
  // Accepted names may name folders that do not exist yet. Refused names are empty, absolute,
  // climbing above lib, passing through the "out" link that leads outside, naming lib itself, or
  // holding a NUL byte.
  const std::vector<Case> cases = {
      {"mod.py", true},        {"pkg/sub/new.py", true}, {"./mod.py", true},
      {"", false},             {"/etc/passwd", false},   {"../x", false},
      {"pkg/../../x", false},  {"out/x", false},         {".", false},
      {std::string("a\0b", 3), false},
  };
  for (const auto& c : cases) {
    const auto r = confined_path(lib, c.name);
    EXPECT_EQ(r.has_value(), c.accepted) << c.name;
    // The error kind is checked only for names that were correctly refused.
    if (!c.accepted && !r) {
      EXPECT_EQ(r.error(), Error::InvalidName) << c.name;
    }
  }
}

TEST(ServicesFsText, Utf8Helpers) {
  struct Case {
    std::string bytes;
    std::size_t tail;
  };
  // The tail is the number of trailing bytes that start a multi-byte sequence but do not finish
  // it, for example 2 for the first two bytes of a three-byte sequence. A finished sequence gives
  // 0.
  const std::vector<Case> cases = {
      {"", 0},         {"abc", 0},          {"a\xC3", 1},         {"a\xC3\xB6", 0},
      {"\xE2\x82", 2}, {"\xE2\x82\xAC", 0}, {"\xF0\x9F\x98", 3}, {"\xF0\x9F\x98\x80", 0},
  };
  for (const auto& c : cases) EXPECT_EQ(incomplete_utf8_tail(c.bytes), c.tail);
  // The invalid byte becomes the three-byte replacement sequence, while the bytes around it stay
  // as they are.
  EXPECT_EQ(to_utf8_lossy("a\xFF" "b"), "a\xEF\xBF\xBD" "b");
  EXPECT_TRUE(is_plain_file_name("pkg-1.0-py3-none-any.whl"));
  // Empty names, dot names and anything with a separator are not plain file names.
  for (const auto& bad : {"", ".", "..", "a/b", "/abs"}) EXPECT_FALSE(is_plain_file_name(bad)) << bad;
}

}  // namespace
}  // namespace common::fs::services_fs
