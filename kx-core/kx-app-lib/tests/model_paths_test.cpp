// The model routes' vocabulary: path readers, the 400 answer, the batch record, archive names and
// times, and the confinement of recipe log paths.

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <zip.h>

#include "kx-core/kx-app-lib/routes/models/archive.h"
#include "kx-core/kx-app-lib/routes/models/recipe_logs.h"
#include "kx-core/kx-app-lib/web/users/models/account_json.h"
#include "kx-core/kx-app-lib/web/users/models/models.h"
#include "kx-core/kx-app-lib/web/users/models/models_json.h"
#include "kx-core/kx-json/json.h"

namespace model_paths_test {
namespace {

namespace paths = kx_app_lib::web::users::models;
namespace archive = kx_app_lib::routes::models::archive;
namespace recipe_logs = kx_app_lib::routes::models::recipe_logs;
using kx_app_lib::error::ResponseCode;
using kx_app_lib::server::router::PathParams;
namespace fs = std::filesystem;

// Describes one path case. refusal is the expected error code, or nullopt when reading should
// succeed; model_id is then the expected parsed id, which is nullopt when a non-numeric id is
// allowed.
struct PathCase {
  PathParams params;
  std::optional<ResponseCode> refusal;
  std::optional<std::int32_t> model_id;
};

// Negative model ids parse. A non-numeric id is accepted for lab user L with recipe_logs but
// refused for a numbered user, and 4294967296 does not fit the int32 id. Kinds match only exact
// lowercase words. A missing user id gives MissingRequestContent, while a malformed user id or a
// missing kind gives InvalidRequestContent. With both the user id and the kind bad, InvalidModel
// is reported.
TEST(ModelPaths, ReadersRefuseWithTheFirstFailingStep) {
  using P = PathParams;
  const std::vector<PathCase> cases{
      {P{{"user_id", "3"}, {"models", "setups"}, {"model_id", "7"}}, std::nullopt, 7},
      {P{{"user_id", "3"}, {"models", "setups"}, {"model_id", "-3"}}, std::nullopt, -3},
      {P{{"user_id", "L"}, {"models", "recipe_logs"}, {"model_id", "log"}}, std::nullopt, std::nullopt},
      {P{{"user_id", "3"}, {"models", "setups"}, {"model_id", "log"}}, ResponseCode::MissingRequestContent, {}},
      {P{{"user_id", "3"}, {"models", "setups"}, {"model_id", "4294967296"}}, ResponseCode::MissingRequestContent, {}},
      {P{{"user_id", "3"}, {"models", "Setups"}}, ResponseCode::InvalidModel, {}},
      {P{{"user_id", "3"}, {"models", "log_event"}}, ResponseCode::InvalidModel, {}},
      {P{{"user_id", "-3"}, {"models", "setups"}}, ResponseCode::InvalidRequestContent, {}},
      {P{{"user_id", "x3"}, {"models", "setups"}}, ResponseCode::InvalidRequestContent, {}},
      {P{{"models", "setups"}}, ResponseCode::MissingRequestContent, {}},
      {P{{"user_id", "3"}}, ResponseCode::InvalidRequestContent, {}},
      {P{{"user_id", "x"}, {"models", "widgets"}}, ResponseCode::InvalidModel, {}},
  };
  for (const auto& c : cases) {
    auto read = paths::get_user_id_and_model_and_model_id(c.params);
    if (c.refusal) {
      // The parameter count is printed only to tell failing cases apart.
      ASSERT_FALSE(read.has_value()) << c.params.size();
      EXPECT_EQ(read.error(), *c.refusal);
    } else {
      ASSERT_TRUE(read.has_value());
      EXPECT_EQ(read->model_id, c.model_id);
    }
  }
  // The two-part reader takes L as the lab user and maps "logs" to LogEvents.
  auto lab = paths::get_user_id_and_model(PathParams{{"user_id", "L"}, {"models", "logs"}});
  ASSERT_TRUE(lab.has_value());
  EXPECT_TRUE(lab->user.is_lab());
  EXPECT_EQ(lab->kind, paths::UserModel::LogEvents);
}

// Each path code becomes a 400 answer whose JSON holds a top-level message, an error object with
// the numeric code and message, and status "error". Any other code, and no code at all, falls back
// to 65535 "unknown".
TEST(ModelPaths, BadRequestShowsOnlyThePathCodes) {
  const std::vector<std::pair<std::optional<ResponseCode>, std::pair<int, std::string>>> cases{
      {ResponseCode::MissingRequestContent, {4, "missing request content"}},
      {ResponseCode::InvalidRequestContent, {5, "invalid request content"}},
      {ResponseCode::InvalidModel, {7, "invalid model"}},
      {ResponseCode::RecordExists, {65535, "unknown"}},
      {std::nullopt, {65535, "unknown"}},
  };
  for (const auto& [code, expected] : cases) {
    const auto answer = paths::handle_bad_request(code);
    EXPECT_EQ(answer.status, 400u);
    const auto body = nlohmann::json::parse(answer.body);
    EXPECT_EQ(body, (nlohmann::json{{"message", expected.second},
                                    {"error", {{"code", expected.first}, {"message", expected.second}}},
                                    {"status", "error"}}));
  }
}

// Kinds and methods parse only their exact lowercase words. display_text gives the enumerator's
// name, and singular_word gives the singular path word.
TEST(ModelPaths, KindsAndMethodsAreExactWords) {
  EXPECT_EQ(paths::parse_user_model("recipe_logs"), paths::UserModel::RecipeLogs);
  EXPECT_EQ(paths::parse_user_model("RECIPES"), std::nullopt);
  EXPECT_EQ(paths::display_text(paths::UserModel::LogEvents), "LogEvents");
  EXPECT_EQ(paths::singular_word(paths::UserModel::Setups), "setup");
  EXPECT_EQ(paths::parse_model_method("download"), paths::ModelMethod::Download);
  EXPECT_EQ(paths::parse_model_method("Delete"), std::nullopt);
}

// An empty object parses to the default payload, and all:1 reads as true. String ids and
// 2147483648, one past INT32_MAX, are rejected. The answer writes every field in order, with unset
// fields written as null.
TEST(ModelRecords, BatchBodyAndAnswer) {
  auto empty = kx_json::from_text<paths::BatchModifyUsersModelsRequestPayload>("{}");
  ASSERT_TRUE(empty.has_value());
  EXPECT_EQ(*empty, paths::BatchModifyUsersModelsRequestPayload{});
  auto all = kx_json::from_text<paths::BatchModifyUsersModelsRequestPayload>(R"({"all":1,"ids":[1,2]})");
  ASSERT_TRUE(all.has_value());
  EXPECT_EQ(all->all, true);
  EXPECT_FALSE(kx_json::from_text<paths::BatchModifyUsersModelsRequestPayload>(R"({"ids":["1"]})").has_value());
  EXPECT_FALSE(kx_json::from_text<paths::BatchModifyUsersModelsRequestPayload>(R"({"ids":[2147483648]})").has_value());

  const std::string written = kx_json::to_text(
      paths::BatchModifyUsersModelsResponsePayload{true, 2, std::nullopt, std::nullopt, std::nullopt, std::nullopt});
  EXPECT_EQ(written,
            R"({"deleted":true,"deleted_count":2,"refresh_url":null,"link":null,"ids":null,"paths":null})");
}

// settings must be present, and must be either an object with any contents or an empty array. A
// non-empty array is rejected.
TEST(ModelRecords, SettingsBodyTakesAnObjectOrAnEmptyArray) {
  using kx_app_lib::web::users::user_settings::SetUserSettingsRequestPayload;
  EXPECT_TRUE(kx_json::from_text<SetUserSettingsRequestPayload>(R"({"settings":{"anything":1}})").has_value());
  EXPECT_TRUE(kx_json::from_text<SetUserSettingsRequestPayload>(R"({"settings":[]})").has_value());
  EXPECT_FALSE(kx_json::from_text<SetUserSettingsRequestPayload>(R"({"settings":[1]})").has_value());
  EXPECT_FALSE(kx_json::from_text<SetUserSettingsRequestPayload>(R"({})").has_value());
}

// safe_file_name removes slashes, backslashes, quotes, line breaks and ".." runs, and a name made
// only of dots becomes empty. Single dots between name parts are kept. content_disposition writes
// a quoted plain filename and a percent-encoded UTF-8 filename*, where a space becomes %20.
TEST(DownloadNames, StoredNamesCannotLeaveTheArchiveOrBreakTheHeader) {
  const std::vector<std::pair<std::string, std::string>> cases{
      {"Feed", "Feed"},
      {"../../etc/passwd", "etcpasswd"},
      {"a\"b\r\nc", "abc"},
      {"x\\..\\y", "xy"},
      {"....", ""},
      {"mix.1.2", "mix.1.2"},
  };
  for (const auto& [given, expected] : cases) EXPECT_EQ(archive::safe_file_name(given), expected) << given;
  EXPECT_EQ(archive::content_disposition("Feed.setup"),
            "attachment; filename=\"Feed.setup\"; filename*=UTF-8''Feed.setup");
  EXPECT_EQ(archive::content_disposition("a b.setup"),
            "attachment; filename=\"a b.setup\"; filename*=UTF-8''a%20b.setup");
}

// The time word packs hour<<11, minute<<5 and seconds/2, so 12:15:31 stores 15 in the seconds
// field. The date word packs (year - 1980)<<9, month<<5 and day. A time before the DOS range
// clamps to year offset 0, month 1, day 1 and a time of 0.
TEST(DownloadArchives, DosTimeAndItsRange) {
  using namespace std::chrono;
  const auto when = sys_days{year{2024} / 5 / 1} + hours{12} + minutes{15} + seconds{31};
  EXPECT_EQ(archive::dos_time(when), (std::pair<std::uint16_t, std::uint16_t>{
                                         (12 << 11) | (15 << 5) | 15, ((2024 - 1980) << 9) | (5 << 5) | 1}));
  const auto early = sys_days{year{1970} / 1 / 1};
  EXPECT_EQ(archive::dos_time(early), (std::pair<std::uint16_t, std::uint16_t>{0, (1 << 5) | 1}));
}

// Reads the bytes as a read-only in-memory zip and returns each entry's name and content in index
// order, also expecting each entry to use deflate. freep 0 leaves the buffer with the caller, so
// bytes must outlive the archive. The source is freed here on open failure because only a
// successful zip_open_from_source takes it over.
std::vector<std::pair<std::string, std::string>> entries_of(const std::string& bytes) {
  zip_error_t problem;
  zip_error_init(&problem);
  zip_source_t* source = zip_source_buffer_create(bytes.data(), bytes.size(), 0, &problem);
  zip_t* za = zip_open_from_source(source, ZIP_RDONLY, &problem);
  std::vector<std::pair<std::string, std::string>> out;
  if (!za) {
    zip_source_free(source);
    ADD_FAILURE() << "not an archive";
    return out;
  }
  for (zip_int64_t i = 0; i < zip_get_num_entries(za, 0); ++i) {
    zip_stat_t st;
    zip_stat_index(za, static_cast<zip_uint64_t>(i), 0, &st);
    EXPECT_EQ(st.comp_method, ZIP_CM_DEFLATE);
    std::string content(st.size, '\0');
    zip_file_t* f = zip_fopen_index(za, static_cast<zip_uint64_t>(i), 0);
    zip_fread(f, content.data(), content.size());
    zip_fclose(f);
    out.emplace_back(st.name, content);
  }
  // zip_discard closes without writing and releases the source along with the archive.
  zip_discard(za);
  return out;
}

// An empty list still yields a readable archive with no entries. A repeated name gets _1 before
// the extension, and entries keep their given order, including an empty one.
TEST(DownloadArchives, BuiltInMemoryWithEveryEntryInOrder) {
  const auto now = std::chrono::system_clock::now();
  auto empty = archive::zip({}, now);
  ASSERT_TRUE(empty.has_value());
  EXPECT_TRUE(entries_of(*empty).empty());
  // Two entries of one name stay two entries, told apart.
  auto bytes = archive::zip({{"a.setup", "{\"id\":1}"}, {"a.setup", "{\"id\":2}"}, {"b.setup", ""}}, now);
  ASSERT_TRUE(bytes.has_value());
  const auto entries = entries_of(*bytes);
  ASSERT_EQ(entries.size(), 3u);
  EXPECT_EQ(entries[0], (std::pair<std::string, std::string>{"a.setup", "{\"id\":1}"}));
  EXPECT_EQ(entries[1], (std::pair<std::string, std::string>{"a_1.setup", "{\"id\":2}"}));
  EXPECT_EQ(entries[2].first, "b.setup");
}

// Builds a root in the temp directory that is unique to the process and the test. logs/3 is the
// user's folder, logs/4/other.log belongs to another user, and outside.log sits above logs, so the
// confinement checks have real targets to escape to. The root is removed before and after each
// test.
class RecipeLogFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    root = fs::temp_directory_path() / ("kx-recipe-logs-" + std::to_string(::getpid()) + "-" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(root);
    folder = root / "logs" / "3";
    fs::create_directories(folder);
    fs::create_directories(root / "logs" / "4");
    write(folder / "a.log", "alpha");
    write(root / "logs" / "4" / "other.log", "secret");
    write(root / "outside.log", "outside");
  }
  void TearDown() override { fs::remove_all(root); }
  static void write(const fs::path& p, const std::string& text) { std::ofstream(p) << text; }

  fs::path root;
  fs::path folder;
};

// confined_file accepts a relative name, or an absolute canonical path, only when it names an
// existing regular file directly in the folder. It refuses traversal to another user, absolute
// paths elsewhere, a symlink leading out, files in subfolders, a folder itself, a name with an
// embedded NUL, an empty name, and a missing file.
TEST_F(RecipeLogFiles, OnlyRegularFilesDirectlyInTheUsersFolder) {
  fs::create_symlink(root / "outside.log", folder / "link.log");
  fs::create_directories(folder / "sub");
  write(folder / "sub" / "deep.log", "deep");
  const std::string canonical = fs::canonical(folder / "a.log").string();
  const std::vector<std::pair<std::string, bool>> cases{
      {"a.log", true},
      {canonical, true},
      {"../4/other.log", false},
      {(root / "logs" / "4" / "other.log").string(), false},
      {(root / "outside.log").string(), false},
      {"link.log", false},
      {"sub/deep.log", false},
      {"sub", false},
      {std::string("a.log\0x", 7), false},
      {"", false},
      {"missing.log", false},
  };
  for (const auto& [given, allowed] : cases) {
    EXPECT_EQ(recipe_logs::confined_file(folder, given).has_value(), allowed) << given;
  }
  // Each result pairs content with name. A single escaping path refuses the whole batch with
  // InvalidRequestContent.
  auto read = recipe_logs::get_recipe_logs_by_paths(folder, {"a.log"});
  ASSERT_TRUE(read.has_value());
  EXPECT_EQ(read->front(), (std::pair<std::string, std::string>{"alpha", "a.log"}));
  auto refused = recipe_logs::get_recipe_logs_by_paths(folder, {"a.log", "../4/other.log"});
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(std::get<ResponseCode>(refused.error().value()), ResponseCode::InvalidRequestContent);
}

// Missing and escaping names are skipped without failing. The answer lists only the removed names,
// in request order, and the other user's file stays in place.
TEST_F(RecipeLogFiles, DeleteReportsOnlyWhatItRemoved) {
  write(folder / "b.log", "beta");
  auto deleted = recipe_logs::delete_user_recipe_logs(folder, {"a.log", "missing.log", "../4/other.log", "b.log"});
  ASSERT_TRUE(deleted.has_value());
  EXPECT_EQ(*deleted, (std::vector<std::string>{"a.log", "b.log"}));
  EXPECT_TRUE(fs::exists(root / "logs" / "4" / "other.log"));
  EXPECT_FALSE(fs::exists(folder / "a.log"));
}

// Setup's a.log plus 24 files, written one second apart, give 25 records. The default listing puts
// the newest first, 20 to a page, so there are two pages, f23.log comes first, and sort_key is
// null. Ordering by name with sort_order 0 leaves five names on page 2 ending with f23.log. A
// folder that does not exist yields an empty page and zero pages.
TEST_F(RecipeLogFiles, ListingSortsPagesAndAnswersAnEmptyPageForAMissingFolder) {
  using kx_app_lib::web::pagination::PaginationRequestQuery;
  const auto base = fs::last_write_time(folder / "a.log");
  for (int i = 0; i < 24; ++i) {
    // Zero-padding the numbers keeps name order the same as numeric order.
    const auto file = folder / ("f" + std::string(i < 10 ? "0" : "") + std::to_string(i) + ".log");
    write(file, "x");
    fs::last_write_time(file, base + std::chrono::seconds(i + 1));
  }
  auto first = recipe_logs::list_page(folder, common::types::user::UserId::user(3), std::nullopt);
  ASSERT_TRUE(first.has_value());
  EXPECT_EQ((*first)["recipe_logs"].size(), 20u);
  EXPECT_EQ((*first)["recipe_logs"][0]["name"], "f23.log");  // newest first
  EXPECT_EQ((*first)["total_records"], 25);
  EXPECT_EQ((*first)["total_pages"], 2);
  EXPECT_EQ((*first)["sort_key"], nullptr);
  PaginationRequestQuery by_name;
  by_name.sort_key = "name";
  by_name.sort_order = 0;
  by_name.page = 2;
  auto second = recipe_logs::list_page(folder, common::types::user::UserId::user(3), by_name);
  ASSERT_TRUE(second.has_value());
  ASSERT_EQ((*second)["recipe_logs"].size(), 5u);
  EXPECT_EQ((*second)["recipe_logs"][4]["name"], "f23.log");
  EXPECT_EQ((*second)["recipe_logs"][0]["user_id"], "3");
  auto none = recipe_logs::list_page(root / "logs" / "9", common::types::user::UserId::user(9), std::nullopt);
  ASSERT_TRUE(none.has_value());
  EXPECT_EQ((*none)["recipe_logs"].size(), 0u);
  EXPECT_EQ((*none)["total_pages"], 0);
}

}  // namespace
}  // namespace model_paths_test
