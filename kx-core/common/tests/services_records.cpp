/*
 * Tests the JSON and text forms of the shared record types. These are RFC 3339 timestamps,
 * directory and file listings, the names of error enums, the update status, and RecipeFileData
 * read from a parsed JSON value or straight from text. The expected strings are compared byte for
 * byte against ordered_json dumps, so they fix key order, null versus missing fields, and number
 * formatting. The parse cases also fix the exact wording of each refusal.
 */
#include "kx-core/common/fs/error.h"
#include "kx-core/common/fs/file_info.h"
#include "kx-core/common/system/recipe_error.h"
#include "kx-core/common/system/recipe_file_data.h"
#include "kx-core/common/system/update_error.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace services_records {
namespace {

using Json = nlohmann::ordered_json;
using namespace std::chrono;

// Times are written in UTC with a "Z". A zero fraction is left out, and otherwise the fraction
// uses 3, 6 or 9 digits, as few as hold it exactly: 250 ms gives ".250", 5 µs gives ".000005".
TEST(ServicesRecords, TimestampsInRfc3339) {
  struct Case {
    common::fs::Timestamp time;
    std::string text;
  };
  const std::vector<Case> cases = {
      {common::fs::Timestamp{seconds{0}}, "1970-01-01T00:00:00Z"},
      {common::fs::Timestamp{seconds{1'700'000'000} + milliseconds{250}}, "2023-11-14T22:13:20.250Z"},
      {common::fs::Timestamp{seconds{1} + microseconds{5}}, "1970-01-01T00:00:01.000005Z"},
      {common::fs::Timestamp{seconds{1} + nanoseconds{7}}, "1970-01-01T00:00:01.000000007Z"},
  };
  for (const auto& c : cases) EXPECT_EQ(common::fs::to_rfc3339(c.time), c.text);
}

// A file's children are null while an empty folder's are [], and a missing user id is written as
// null.
TEST(ServicesRecords, ListingJson) {
  const common::fs::DirectoryInfo tree{
      "lib", common::fs::Timestamp{seconds{0}}, "local/lib", std::nullopt,
      std::vector<common::fs::DirectoryInfo>{
          {"a.py", common::fs::Timestamp{seconds{1}}, "local/lib/a.py", std::nullopt, std::nullopt},
          {"empty", common::fs::Timestamp{seconds{2}}, "local/lib/empty", std::nullopt,
           std::vector<common::fs::DirectoryInfo>{}}}};
  const auto json = common::fs::to_json_value(tree);
  ASSERT_TRUE(json.has_value());
  EXPECT_EQ(json->dump(),
            R"({"name":"lib","timestamp":"1970-01-01T00:00:00Z","path":"local/lib","user_id":null,"children":[)"
            R"({"name":"a.py","timestamp":"1970-01-01T00:00:01Z","path":"local/lib/a.py","user_id":null,"children":null},)"
            R"({"name":"empty","timestamp":"1970-01-01T00:00:02Z","path":"local/lib/empty","user_id":null,"children":[]}]})");

  // A vector of FileInfo becomes a JSON array. FileInfo has no children field.
  const common::fs::FileInfo log{"run.log", common::fs::Timestamp{seconds{3}}, "/root/local/logs/4/run.log", "4"};
  EXPECT_EQ(common::fs::to_json_value(std::vector{log})->dump(),
            R"([{"name":"run.log","timestamp":"1970-01-01T00:00:03Z","path":"/root/local/logs/4/run.log","user_id":"4"}])");

  // A path with invalid UTF-8 cannot go into JSON, so the conversion fails with this text.
  auto bad = log;
  bad.path = "/root/\xFF.log";
  const auto refused = common::fs::to_json_value(bad);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(common::fs::to_string(refused.error()), "path contains invalid UTF-8 characters");
}

// Each error enum's message is its enumerator's name.
TEST(ServicesRecords, ErrorTexts) {
  EXPECT_EQ(std::error_code(common::fs::Error::NotADirectory).message(), "NotADirectory");
  EXPECT_EQ(std::error_code(common::fs::Error::DoesNotExist).message(), "DoesNotExist");
  EXPECT_EQ(std::error_code(common::fs::Error::NotAFile).message(), "NotAFile");
  using common::system::settings::recipe::error::RecipeErrorCode;
  EXPECT_EQ(to_string(RecipeErrorCode::QueuingError), "QueuingError");
  EXPECT_EQ(to_string(RecipeErrorCode::Generic), "Generic");
  using common::system::update::AppUpdateError;
  const std::vector<std::string> names = {"InvalidSignature", "InvalidArchitecture", "ArchiveNotFound",
                                          "PermissionsError", "InstallError",        "CleanUpError",
                                          "BackupBinaryCreation", "MainBinaryReplacement"};
  // The casts rely on AppUpdateError numbering its values from 0 in this order, so reordering the
  // enumerators changes these texts.
  for (std::size_t i = 0; i < names.size(); ++i) {
    EXPECT_EQ(to_string(static_cast<AppUpdateError>(i)), names[i]);
  }
  // Messages keep their order, and the error is written by its enumerator name.
  const common::system::update::AppUpdateStatus status{{"Error: update package not found", "Error: ArchiveNotFound"},
                                                       0.0F, AppUpdateError::ArchiveNotFound};
  EXPECT_EQ(to_json_value(status).dump(),
            R"({"messages":["Error: update package not found","Error: ArchiveNotFound"],"pct_done":0.0,"error":"ArchiveNotFound"})");
}

// In JSON, a FileInfo is an object with size, name and modified.
TEST(ServicesRecords, RecipeFileDataJson) {
  using namespace common::system::settings::recipe;
  const UpdatedRecipeFileData updated{{std::nullopt, FileInfo{12, "recipe.stdout", 99}, std::nullopt},
                                      std::nullopt, "hello", std::nullopt};
  EXPECT_EQ(to_json_value(updated).dump(),
            R"({"data":{"log":null,"stdout":{"size":12,"name":"recipe.stdout","modified":99},"stderr":null},)"
            R"("log":null,"stdout":"hello","stderr":null})");

  struct Case {
    std::string json;
    std::expected<RecipeFileData, std::string> read;
  };
  // A missing key and an explicit null both give nothing, and unknown keys are ignored. name is
  // optional, but size and modified are required. A negative size is refused because size must fit
  // an unsigned 64-bit value.
  const std::vector<Case> cases = {
      {R"({})", RecipeFileData{}},
      {R"({"stdout":{"size":3,"modified":1},"log":null,"other":5})",
       RecipeFileData{std::nullopt, FileInfo{3, std::nullopt, 1}, std::nullopt}},
      {R"({"log":{"size":3,"name":"a.log","modified":1}})", RecipeFileData{FileInfo{3, "a.log", 1}, {}, {}}},
      {R"({"stderr":{"modified":1}})", std::unexpected(std::string("missing field `size`"))},
      {R"({"stderr":{"size":1}})", std::unexpected(std::string("missing field `modified`"))},
      {R"({"stderr":{"size":-1,"modified":1}})", std::unexpected(std::string("invalid value: integer `-1`, expected u64"))},
  };
  for (const auto& c : cases) EXPECT_EQ(recipe_file_data_from_json(Json::parse(c.json)), c.read) << c.json;
}

// Reading straight from text also accepts a FileInfo written as the array [size, name, modified].
// It refuses duplicate keys and anything after the value, and its errors name the line and column.
TEST(ServicesRecords, RecipeFileDataFromText) {
  using namespace common::system::settings::recipe;
  struct Case {
    std::string text;
    std::expected<RecipeFileData, std::string> read;
  };
  const std::vector<Case> cases = {
      {R"({"stdout":{"size":3,"modified":1},"log":null,"other":5})",
       RecipeFileData{std::nullopt, FileInfo{3, std::nullopt, 1}, std::nullopt}},
      {R"({"log":[3,"a.log",1]})", RecipeFileData{FileInfo{3, "a.log", 1}, {}, {}}},
      // A parsed value keeps the last of two equal keys; the text is refused instead.
      {R"({"log":null,"log":{"size":3,"modified":1}})",
       std::unexpected(std::string("duplicate field `log` at line 1 column 17"))},
      {R"({"log":{"size":3,"size":4,"modified":1}})",
       std::unexpected(std::string("duplicate field `size` at line 1 column 23"))},
      {R"({"log":{"size":3}})", std::unexpected(std::string("missing field `modified` at line 1 column 17"))},
      {R"({} x)", std::unexpected(std::string("trailing characters at line 1 column 4"))},
  };
  for (const auto& c : cases) {
    const auto read = recipe_file_data_from_text(c.text);
    EXPECT_EQ(read, c.read) << c.text << ": " << (read ? std::string("read") : read.error());
  }
}

// A default status has no messages, 0.0 progress and a null error.
TEST(ServicesRecords, UpdateStatusJson) {
  using common::system::update::AppUpdateError;
  using common::system::update::AppUpdateStatus;
  struct Case {
    AppUpdateStatus status;
    std::string text;
  };
  // pct_done is a 32-bit float and is written as its own shortest form, not widened first.
  const std::vector<Case> cases = {
      {AppUpdateStatus{}, R"({"messages":[],"pct_done":0.0,"error":null})"},
      {AppUpdateStatus{{"a"}, 0.1F, std::nullopt}, R"({"messages":["a"],"pct_done":0.1,"error":null})"},
      {AppUpdateStatus{{}, 1.0F, AppUpdateError::MainBinaryReplacement},
       R"({"messages":[],"pct_done":1.0,"error":"MainBinaryReplacement"})"},
  };
  for (const auto& c : cases) EXPECT_EQ(to_json_value(c.status).dump(), c.text);
}

}  // namespace
}  // namespace services_records
