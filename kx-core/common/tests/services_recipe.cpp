/*
 * Tests how a Python recipe is prepared and followed. to_queue_python_recipe_cmd builds the
 * command, working folder and environment and creates the user's folders.
 * user_recipe_stdout_stderr empties the output files and returns descriptors that the tests write
 * to, the way a running recipe would. read_offset_file and update_user_recipe_file_data then
 * return only what has appeared since a given offset. The last tests cover writing to, listing and
 * deleting from the local Python library.
 */
#include "kx-core/common/system/recipe_files.h"
#include "kx-core/common/system/recipe_library.h"
#include "kx-core/common/system/recipe_process.h"

#include "services_test_root.h"

#include <nlohmann/json.hpp>

#include <unistd.h>

namespace common::system::settings::recipe::services_recipe {
namespace {

namespace stdfs = std::filesystem;

class ServicesRecipe : public services_test::TestRoot {};

// The recipe runs as "python -c <code>" in the canonical local/lib folder. canonical only resolves
// existing paths, so that folder exists by then.
TEST_F(ServicesRecipe, QueuingDescribesTheProcess) {
  settings_.settings.recipe.python_path = "/usr/bin/python3";
  // With pause_on_queue unset the variable reads "1", and with false it reads "0". With no serial
  // number the variable is absent, and with one it is its decimal text.
  settings_.settings.recipe.pause_on_queue = std::nullopt;
  settings_.deployment.serial_number = std::nullopt;
  const auto cmd = to_queue_python_recipe_cmd(settings_, "7", "print('hi')");
  ASSERT_TRUE(cmd.has_value()) << ::common::error::to_string(cmd.error());
  EXPECT_EQ(cmd->program, "/usr/bin/python3");
  EXPECT_EQ(cmd->args, (std::vector<std::string>{"-c", "print('hi')"}));
  EXPECT_EQ(cmd->working_dir, stdfs::canonical(root_ / "local" / "lib"));
  struct Var {
    std::string name;
    std::optional<std::string> value;
  };
  const std::vector<Var> vars = {
      {"KX_USER_ID", "7"},
      {"KX_TCP_ADDRESS", settings_.servers.tcp.ip},
      {"KX_TCP_PORT", std::to_string(settings_.servers.tcp.port)},
      {"KX_PAUSE_ON_QUEUE", "1"},
      {"KX_LOG_PATH", (root_ / "local" / "logs" / "7").string()},
      {"KX_SERIAL_NUMBER", std::nullopt},
      {"PYTHONUNBUFFERED", "TRUE"},
  };
  for (const auto& v : vars) {
    // env_value gives a pointer to the variable's value, or null when the command does not set it.
    const auto* value = env_value(*cmd, v.name);
    EXPECT_EQ(value ? std::optional(*value) : std::nullopt, v.value) << v.name;
  }
  EXPECT_NE(env_value(*cmd, "PATH"), nullptr);  // the hub's own environment is kept

  settings_.settings.recipe.pause_on_queue = false;
  settings_.deployment.serial_number = 4242;
  const auto again = to_queue_python_recipe_cmd(settings_, "L", "x");
  ASSERT_TRUE(again.has_value());
  EXPECT_EQ(*env_value(*again, "KX_PAUSE_ON_QUEUE"), "0");
  EXPECT_EQ(*env_value(*again, "KX_SERIAL_NUMBER"), "4242");
}

// The root is relative to the working directory at call time, and KX_LOG_PATH must still come out
// absolute.
TEST_F(ServicesRecipe, LogPathIsAbsoluteWithARelativeRoot) {
  settings_.settings.recipe.python_path = "python3";
  const auto cwd = stdfs::current_path();
  stdfs::current_path(root_);
  settings_.root = "relative-root";
  const auto cmd = to_queue_python_recipe_cmd(settings_, "3", "x");
  stdfs::current_path(cwd);
  ASSERT_TRUE(cmd.has_value());
  EXPECT_EQ(*env_value(*cmd, "KX_LOG_PATH"), (root_ / "relative-root" / "local" / "logs" / "3").string());
}

// The folders are created before the Python path is checked, so they exist even though queuing
// fails.
TEST_F(ServicesRecipe, QueuingWithoutPythonKeepsTheFolders) {
  settings_.settings.recipe.python_path = std::nullopt;
  const auto cmd = to_queue_python_recipe_cmd(settings_, "L", "x");
  ASSERT_FALSE(cmd.has_value());
  EXPECT_EQ(cmd.error(), (::common::error::Error{::common::error::RecipeError{
                             error::RecipeErrorCode::QueuingError, "python path not set"}}));
  EXPECT_TRUE(stdfs::is_directory(root_ / "local" / "lib"));
  EXPECT_TRUE(stdfs::is_directory(root_ / "local" / "logs" / "L"));
}

TEST_F(ServicesRecipe, OutputFilesAreEmptiedAndReadIncrementally) {
  put(root_ / "temp" / "5" / "recipe.stdout", "previous run");
  // The earlier run's text is removed when the files are opened. files->first is the stdout
  // descriptor.
  auto files = user_recipe_stdout_stderr(settings_, "5");
  ASSERT_TRUE(files.has_value());
  EXPECT_EQ(get(root_ / "temp" / "5" / "recipe.stdout"), "");
  ASSERT_EQ(::write(files->first.get(), "caf\xC3", 4), 4);  // a character cut in the middle

  // Reads go through the path while writes go through the open descriptor, the way a reader
  // follows a running recipe.
  const auto stdout_path = settings_.user_recipe_stdout_file("5");
  struct Step {
    std::string append;
    std::string text;
    std::uint64_t next;
  };
  // Each read starts where the previous answer says; nothing is returned twice or lost.
  const std::vector<Step> steps = {
      {"", "caf", 3},
      {"\xA9 ok\n", "\xC3\xA9 ok\n", 9},
      {"", "", 9},
      {"\xE2\x82\xAC", "\xE2\x82\xAC", 12},
  };
  // Worked through: 4 bytes are written and the last one starts an unfinished sequence, so the
  // first read returns 3 bytes and reports size 3. The next read then picks up the held-back byte
  // with its continuation: 3 + 2 + 4 = 9.
  std::uint64_t offset = 0;
  for (const auto& s : steps) {
    if (!s.append.empty()) {
      ASSERT_EQ(::write(files->first.get(), s.append.data(), s.append.size()), static_cast<ssize_t>(s.append.size()));
    }
    const auto read = read_offset_file(stdout_path, offset);
    ASSERT_TRUE(read.has_value());
    ASSERT_TRUE(read->first.has_value());
    EXPECT_EQ(read->second, s.text);
    EXPECT_EQ(read->first->size, s.next);
    EXPECT_EQ(read->first->name, std::optional<std::string>("recipe.stdout"));
    // The next offset is the size the answer reports, which can be less than the file's length
    // while a sequence is unfinished.
    offset = read->first->size;
  }
  // An offset inside a character does not fail: the cut part shows as U+FFFD.
  const auto inside = read_offset_file(stdout_path, 10);
  ASSERT_TRUE(inside.has_value());
  EXPECT_EQ(inside->second, "\xEF\xBF\xBD\xEF\xBF\xBD");

  // A missing file is not an error: the answer simply holds no info and no text.
  const auto missing = read_offset_file(root_ / "nothing", 0);
  ASSERT_TRUE(missing.has_value());
  EXPECT_EQ(missing->first, std::nullopt);
  EXPECT_EQ(missing->second, std::nullopt);

  // A new run empties the file: the old offset is past its end, and the answer's size sends the
  // next read back to where the new output starts.
  auto rerun = user_recipe_stdout_stderr(settings_, "5");
  ASSERT_TRUE(rerun.has_value());
  ASSERT_EQ(::write(rerun->first.get(), "new", 3), 3);
  // Offset 12 is past the new 3-byte file, so the answer is empty text with size 3.
  const auto past = read_offset_file(stdout_path, offset);
  ASSERT_TRUE(past.has_value() && past->first.has_value());
  EXPECT_EQ(past->second, "");
  EXPECT_EQ(past->first->size, 3u);
  ASSERT_EQ(::write(rerun->first.get(), " run", 4), 4);
  const auto next = read_offset_file(stdout_path, past->first->size);
  ASSERT_TRUE(next.has_value());
  EXPECT_EQ(next->second, " run");
}

TEST_F(ServicesRecipe, UpdateRequests) {
  put(settings_.user_recipe_stdout_file("2"), "hello");
  put(settings_.user_logs_path("2") / "run.log", "log line\n");
  put(root_ / "secret.txt", "outside");
  struct Case {
    std::string label;
    RecipeFileData request;
    bool ok;
    std::optional<std::string> log, out, err;
  };
  // Stdout "hello" read from 5 is empty and from 2 is "llo". A log request without a name reads
  // nothing. "run.log" from 4 skips "log ". A name leading out of the log folder, or an absolute
  // one, fails the whole request.
  const std::vector<Case> cases = {
      {"stdout at its end", {std::nullopt, FileInfo{5, std::nullopt, 0}, std::nullopt}, true, std::nullopt, "", std::nullopt},
      {"stdout from 2", {std::nullopt, FileInfo{2, std::nullopt, 0}, FileInfo{0, std::nullopt, 0}}, true, std::nullopt,
       "llo", std::nullopt},
      {"log without name", {FileInfo{0, std::nullopt, 0}, std::nullopt, std::nullopt}, true, std::nullopt, std::nullopt,
       std::nullopt},
      {"log by name", {FileInfo{4, "run.log", 0}, std::nullopt, std::nullopt}, true, "line\n", std::nullopt, std::nullopt},
      {"log escape", {FileInfo{0, "../../../secret.txt", 0}, std::nullopt, std::nullopt}, false, {}, {}, {}},
      {"log absolute", {FileInfo{0, (root_ / "secret.txt").string(), 0}, std::nullopt, std::nullopt}, false, {}, {}, {}},
  };
  for (const auto& c : cases) {
    const auto r = update_user_recipe_file_data(settings_, "2", c.request);
    ASSERT_EQ(r.has_value(), c.ok) << c.label;
    // A refused request has no result to check.
    if (!r) continue;
    EXPECT_EQ(r->log, c.log) << c.label;
    EXPECT_EQ(r->stdout_text, c.out) << c.label;
    EXPECT_EQ(r->stderr_text, c.err) << c.label;
    EXPECT_EQ(r->data.stderr_info, std::nullopt) << c.label;  // the file does not exist
  }
  // An empty request gives all nulls, and the keys come out in the order data, log, stdout,
  // stderr.
  const auto json = to_json_value(*update_user_recipe_file_data(settings_, "2", {}));
  EXPECT_EQ(json.dump(), R"({"data":{"log":null,"stdout":null,"stderr":null},"log":null,"stdout":null,"stderr":null})");

  // The single entry is run.log, tagged with the user it was listed for. A user without a log
  // folder gets an error, not an empty list.
  const auto logs = get_user_log_files(settings_, "2");
  ASSERT_TRUE(logs.has_value());
  ASSERT_EQ(logs->size(), 1u);
  EXPECT_EQ((*logs)[0].user_id, std::optional<std::string>("2"));
  EXPECT_FALSE(get_user_log_files(settings_, "9").has_value());
  // A missing stderr file is success holding nothing.
  EXPECT_EQ(*read_user_recipe_stderr(settings_, "2"), std::nullopt);
}

TEST_F(ServicesRecipe, LibraryWritesListsAndDeletes) {
  const auto lib = settings_.local_lib_path();
  // Writing the same name twice appends, which gives "abcd", and missing folders such as "pkg" are
  // created.
  ASSERT_TRUE(write_file_to_local_lib(settings_, "pkg/mod.py", "ab").has_value());
  ASSERT_TRUE(write_file_to_local_lib(settings_, "pkg/mod.py", "cd").has_value());
  EXPECT_EQ(get(lib / "pkg" / "mod.py"), "abcd");
  put(lib / "__pycache__" / "mod.cpython-311.pyc", "c");
  put(lib / "pkg" / "mod.pyc", "c");
  put(root_ / "outside.py", "keep");
  // Names that are empty, absolute or that climb out of the library are refused, and the file
  // outside keeps its content.
  for (const auto& bad : {"../outside.py", "/etc/passwd", "pkg/../../outside.py", ""}) {
    EXPECT_FALSE(write_file_to_local_lib(settings_, bad, "x").has_value()) << bad;
  }
  EXPECT_EQ(get(root_ / "outside.py"), "keep");

  // The listing leaves out __pycache__ folders and .pyc files but keeps the .py file.
  const auto tree = get_local_lib_hierarchy(settings_);
  ASSERT_TRUE(tree.has_value());
  const auto text = ::common::fs::to_json_value(*tree)->dump();
  EXPECT_EQ(text.find("pycache"), std::string::npos);
  EXPECT_EQ(text.find(".pyc"), std::string::npos);
  EXPECT_NE(text.find("mod.py"), std::string::npos);

  // The first two paths resolve outside the library and are skipped without failing the call,
  // while the "pkg" folder inside is removed with its contents.
  const std::vector<std::string> paths = {(lib / ".." / "outside.py").string(), (root_ / "outside.py").string(),
                                          (lib / "pkg").string()};
  ASSERT_TRUE(delete_from_local_lib(settings_, false, paths).has_value());
  EXPECT_EQ(get(root_ / "outside.py"), "keep");
  EXPECT_FALSE(stdfs::exists(lib / "pkg"));
  // Without the flag and with no paths, nothing is deleted and the call succeeds.
  EXPECT_TRUE(delete_from_local_lib(settings_, false, std::nullopt).has_value());
  // With the flag set, the whole library folder is removed, so listing it fails afterwards.
  ASSERT_TRUE(delete_from_local_lib(settings_, true, std::nullopt).has_value());
  EXPECT_FALSE(stdfs::exists(lib));
  EXPECT_FALSE(get_local_lib_hierarchy(settings_).has_value());
}

// Times before the epoch clamp to 0, and fractions are truncated: 1999 ms gives 1. A missing file
// has no info.
TEST(ServicesRecipeTime, SecondsSinceEpoch) {
  using namespace std::chrono;
  EXPECT_EQ(system_time_to_seconds(::common::fs::Timestamp{seconds{-5}}), 0u);
  EXPECT_EQ(system_time_to_seconds(::common::fs::Timestamp{milliseconds{1999}}), 1u);
  EXPECT_EQ(file_info_from_path("/nonexistent/file"), std::nullopt);
}

}  // namespace
}  // namespace common::system::settings::recipe::services_recipe
