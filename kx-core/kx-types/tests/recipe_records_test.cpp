/*
 * Checks the recipe record types through what they do: the text of each RecipeStatus, which texts
 * update_status accepts, when should_update reports a change, the exact JSON of new and filled
 * records and their live view, and how prompts and input requests hold and give up their answers.
 * Most tests drive a UserRecipe through its setters and compare the results or the dumped JSON
 * text with fixed strings. Copies of a UserRecipe are expected to share one record, so a change
 * made through one copy shows through the other.
 */
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "kx-core/kx-types/recipe/input.h"
#include "kx-core/kx-types/recipe/prompt.h"
#include "kx-core/kx-types/recipe/recipe.h"
#include "kx-core/kx-types/recipe/response.h"
#include "kx-core/kx-types/recipe/user_recipe.h"

namespace recipe_records_test {
namespace {

using namespace kx_types::recipe;
using nlohmann::json;

// Each status is checked three ways: to_text, the fmt formatter and status_from_text must agree.
// The active flag in the status data must be true exactly for Running, Paused and Estopped, so
// Paused gives {"paused", true} and Complete gives {"complete", false}.
TEST(RecipeStatusText, EveryStatusRoundTrips) {
  const std::vector<std::pair<RecipeStatus, std::string>> all = {
      {RecipeStatus::CompilationError, "compilation error"}, {RecipeStatus::Fresh, "fresh"},
      {RecipeStatus::Queued, "queued"},     {RecipeStatus::Running, "running"},
      {RecipeStatus::Paused, "paused"},     {RecipeStatus::Estopped, "estopped"},
      {RecipeStatus::CommError, "comm error"}, {RecipeStatus::Failed, "failed"},
      {RecipeStatus::Killed, "killed"},     {RecipeStatus::Complete, "complete"},
      {RecipeStatus::Unknown, "unknown"}};
  for (const auto& [status, text] : all) {
    EXPECT_EQ(to_text(status), text);
    EXPECT_EQ(fmt::format("{}", status), text);
    EXPECT_EQ(status_from_text(text), status) << text;
    const bool active = status == RecipeStatus::Running || status == RecipeStatus::Paused ||
                        status == RecipeStatus::Estopped;
    UserRecipe recipe;
    recipe.update_status_and_file_data(status, {});
    EXPECT_EQ(recipe.to_recipe_status_data(), (RecipeStatusData{text, active})) << text;
  }
}

// One update_status case: the text given, and the status expected afterwards when the recipe
// started as Running.
struct UpdateStatusCase {
  std::string text;
  RecipeStatus after;  // from Running
};

class RecipeUpdateStatus : public testing::TestWithParam<UpdateStatusCase> {};

// update_status matches texts exactly. A different case, an underscore, a leading blank, an
// unknown word or the empty string each leave the status at Running, and none of them is reported
// as an error.
TEST_P(RecipeUpdateStatus, OnlyExactTextsChangeTheStatus) {
  UserRecipe recipe;
  recipe.update_status_and_file_data(RecipeStatus::Running, {});
  recipe.update_status(GetParam().text);
  EXPECT_EQ(recipe.get_status(), GetParam().after);
}

INSTANTIATE_TEST_SUITE_P(Cases, RecipeUpdateStatus,
                         testing::Values(UpdateStatusCase{"comm error", RecipeStatus::CommError},
                                         UpdateStatusCase{"complete", RecipeStatus::Complete},
                                         UpdateStatusCase{"Comm Error", RecipeStatus::Running},
                                         UpdateStatusCase{"COMPLETE", RecipeStatus::Running},
                                         UpdateStatusCase{"comm_error", RecipeStatus::Running},
                                         UpdateStatusCase{" fresh", RecipeStatus::Running},
                                         UpdateStatusCase{"finished", RecipeStatus::Running},
                                         UpdateStatusCase{"", RecipeStatus::Running}));

// Builds a FileInfo whose name defaults to log.txt and whose modified time defaults to 10, so each
// case below changes just one field.
FileInfo file(std::uint64_t size, std::optional<std::string> name = "log.txt", std::uint64_t modified = 10) {
  return FileInfo{size, std::move(name), modified};
}

struct ShouldUpdateCase {
  std::string name;
  RecipeStatus status;
  RecipeFileData files;
  bool expected;
};

class RecipeShouldUpdate : public testing::TestWithParam<ShouldUpdateCase> {};

// The stored record is Running, with a log of size 5, no stdout and a stderr of size 1.
// should_update is true as soon as the status differs, or as soon as any of the three entries
// differs in presence, size, name or modified time.
TEST_P(RecipeShouldUpdate, ComparesStatusAndEveryFileEntry) {
  UserRecipe recipe;
  recipe.update_status_and_file_data(RecipeStatus::Running, RecipeFileData{file(5), std::nullopt, file(1)});
  EXPECT_EQ(recipe.should_update(GetParam().status, GetParam().files), GetParam().expected);
}

// The name generator gives each instance its case name, for example
// Cases/RecipeShouldUpdate.ComparesStatusAndEveryFileEntry/log_grew.
INSTANTIATE_TEST_SUITE_P(
    Cases, RecipeShouldUpdate,
    testing::Values(
        ShouldUpdateCase{"same", RecipeStatus::Running, {file(5), std::nullopt, file(1)}, false},
        ShouldUpdateCase{"status", RecipeStatus::Complete, {file(5), std::nullopt, file(1)}, true},
        ShouldUpdateCase{"log_grew", RecipeStatus::Running, {file(6), std::nullopt, file(1)}, true},
        ShouldUpdateCase{"log_renamed", RecipeStatus::Running, {file(5, "b"), std::nullopt, file(1)}, true},
        ShouldUpdateCase{"log_name_gone", RecipeStatus::Running, {file(5, std::nullopt), std::nullopt, file(1)}, true},
        ShouldUpdateCase{"log_touched", RecipeStatus::Running, {file(5, "log.txt", 11), std::nullopt, file(1)}, true},
        ShouldUpdateCase{"stdout_appeared", RecipeStatus::Running, {file(5), file(0), file(1)}, true},
        ShouldUpdateCase{"stderr_vanished", RecipeStatus::Running, {file(5), std::nullopt, std::nullopt}, true}),
    [](const auto& info) { return info.param.name; });

// A default UserRecipe is fresh, with every optional field null and every number 0. The dumped
// text also fixes the key order, so reordering the serializer's fields fails this test. The live
// view keeps only status, prompt, input and the file data, which it writes under the key data.
TEST(RecipeJson, NewRecordIsWrittenWithEveryKeyInOrder) {
  UserRecipe recipe;
  EXPECT_EQ(to_json_value(recipe.to_recipe()).dump(),
            R"({"status":"fresh","prompt":null,"input":null,"started_at":0,"finished_at":0,)"
            R"("last_ping":null,"pid":null,"host":0,"process_kind":0,"code":null,"name":null,)"
            R"("file_data":{"log":null,"stdout":null,"stderr":null}})");
  EXPECT_EQ(recipe.to_live().dump(),
            R"({"status":"fresh","prompt":null,"input":null,"data":{"log":null,"stdout":null,"stderr":null}})");
  EXPECT_EQ(recipe.to_recipe_status_data(), (RecipeStatusData{"fresh", false}));
  EXPECT_EQ(to_json_value(recipe.to_recipe_status_data()).dump(), R"({"status":"fresh","active":false})");
  EXPECT_EQ(recipe.get_pid(), std::nullopt);
}

// A UserRecipe built from a filled Recipe keeps every field as given; for example, a last_ping of
// -1 is written as -1. The live view shows the same prompt and log entry as the full record.
TEST(RecipeJson, FilledRecordAndLiveView) {
  Recipe r;
  r.status = RecipeStatus::Paused;
  r.prompt = Prompt{"go?", 30, 1700, true};
  r.pid = 4321;
  r.last_ping = -1;
  r.code = "x = 1";
  r.name = "r.py";
  r.file_data.log = file(3, "a.log", 9);
  UserRecipe recipe(r);
  EXPECT_EQ(to_json_value(recipe.to_recipe()).dump(),
            R"({"status":"paused","prompt":{"message":"go?","timeout_s":30,"start_time":1700,"pause_recipe":true},)"
            R"("input":null,"started_at":0,"finished_at":0,"last_ping":-1,"pid":4321,"host":0,"process_kind":0,)"
            R"("code":"x = 1","name":"r.py","file_data":{"log":{"size":3,"name":"a.log","modified":9},)"
            R"("stdout":null,"stderr":null}})");
  EXPECT_EQ(recipe.to_live().dump(),
            R"({"status":"paused","prompt":{"message":"go?","timeout_s":30,"start_time":1700,"pause_recipe":true},)"
            R"("input":null,"data":{"log":{"size":3,"name":"a.log","modified":9},"stdout":null,"stderr":null}})");
}

// A copy shares the original's record: code, name and pid set on the copy show through the
// original, the two compare equal, and a fresh UserRecipe compares unequal.
TEST(RecipeFields, CodeNameAndPidAreStoredAndShared) {
  UserRecipe recipe;
  auto other = recipe;
  other.set_code("x = 1");
  other.set_name("mix");
  other.assign_pid(77);
  EXPECT_EQ(recipe.get_code(), "x = 1");
  EXPECT_EQ(recipe.get_name(), "mix");
  EXPECT_EQ(recipe.get_pid(), 77u);
  EXPECT_EQ(other, recipe);
  EXPECT_NE(UserRecipe{}, recipe);
}

Input text_input(std::string message) {
  Input in;
  in.message = std::move(message);
  in.start_time = 5;
  in.dtype = "string";
  return in;
}

// The answer lives inside the pending input request. An answer given with no request is dropped, a
// new request discards the old answer, and a JSON null still counts as an answer. reset clears
// both prompt and input, while clear_prompt leaves the input in place.
TEST(RecipePromptInput, PendingPromptAndInput) {
  UserRecipe recipe;
  recipe.set_input_value("early");
  EXPECT_EQ(recipe.get_input(), std::nullopt) << "an answer without a request is dropped";
  EXPECT_EQ(recipe.get_input_value(), std::nullopt);

  recipe.set_input(text_input("first"));
  EXPECT_EQ(recipe.get_input_value(), std::nullopt) << "no answer yet";
  recipe.set_input_value(json{{"a", 1}});
  EXPECT_EQ(recipe.get_input_value(), (json{{"a", 1}}));
  recipe.set_input_value(nullptr);
  EXPECT_EQ(recipe.get_input_value(), json(nullptr)) << "a null answer is an answer";

  recipe.set_input(text_input("second"));
  EXPECT_EQ(recipe.get_input_value(), std::nullopt) << "a new request discards the old answer";
  EXPECT_EQ(recipe.get_input()->message, "second");

  recipe.set_prompt(Prompt{"ok?", std::nullopt, 1, std::nullopt});
  recipe.set_prompt(Prompt{"sure?", std::nullopt, 2, false});
  EXPECT_EQ(recipe.get_prompt()->message, "sure?");
  recipe.reset();
  EXPECT_EQ(recipe.get_prompt(), std::nullopt);
  EXPECT_EQ(recipe.get_input(), std::nullopt);

  recipe.set_prompt(Prompt{"a", std::nullopt, 1, std::nullopt});
  recipe.set_input(text_input("b"));
  recipe.clear_prompt();
  EXPECT_TRUE(recipe.get_input());
  recipe.clear_input();
  EXPECT_EQ(recipe.get_input(), std::nullopt);
}

// take_input_value ends the request even when no answer has arrived, so a second take returns
// nothing.
TEST(RecipePromptInput, TakingTheAnswerEndsTheRequest) {
  UserRecipe recipe;
  EXPECT_EQ(recipe.take_input_value(), std::nullopt) << "no request";
  recipe.set_input(text_input("q"));
  EXPECT_EQ(recipe.take_input_value(), std::nullopt) << "no answer yet";
  EXPECT_EQ(recipe.get_input(), std::nullopt) << "the request is gone all the same";
  recipe.set_input(text_input("q"));
  recipe.set_input_value(nullptr);
  EXPECT_EQ(recipe.take_input_value(), json(nullptr));
  EXPECT_EQ(recipe.take_input_value(), std::nullopt) << "taken once";
}

// Every key is written, nulls included, in a fixed order. The object option given as z, b comes
// out as b, z, because nlohmann::json keeps object keys sorted by default.
TEST(RecipePromptInput, WrittenWithEveryKeyInOrder) {
  EXPECT_EQ(to_json_value(Prompt{"m", std::nullopt, 3, std::nullopt}).dump(),
            R"({"message":"m","timeout_s":null,"start_time":3,"pause_recipe":null})");
  Input in = text_input("pick");
  in.input_type = InputType::Dropdown;
  in.options = {json("a"), json{{"z", 1}, {"b", 2}}};
  in.rows = {json::array({1, 2})};
  in.timeout_s = 9;
  in.pause_recipe = false;
  in.set_value(json::array({true}));
  EXPECT_EQ(to_json_value(in).dump(),
            R"({"message":"pick","timeout_s":9,"start_time":5,"pause_recipe":false,"input_type":"dropdown",)"
            R"("options":["a",{"b":2,"z":1}],"rows":[[1,2]],"dtype":"string","value":[true]})");
}

// input_type_from_text never fails. Only the five exact lowercase texts map to their own types;
// anything else, including a capitalised name or the empty string, falls back to TextInput.
TEST(RecipeInputType, TextsAndLenientReading) {
  const std::vector<std::pair<std::string, InputType>> cases = {
      {"dropdown", InputType::Dropdown}, {"text_input", InputType::TextInput},
      {"buttons", InputType::Buttons},   {"table", InputType::Table},
      {"csv", InputType::Csv},           {"slider", InputType::TextInput},
      {"Dropdown", InputType::TextInput}, {"", InputType::TextInput}};
  for (const auto& [text, type] : cases) EXPECT_EQ(input_type_from_text(text), type) << text;
  EXPECT_EQ(to_text(input_type_from_text("slider")), "text_input");
  EXPECT_EQ(to_text(InputType::Csv), "csv");
}

// confirm gives the action confirm, an empty status and a null error, and it lists each device
// with its message lines and actions in the order given. An error set afterwards appears in the
// JSON.
TEST(RecipeStatusPayloadJson, EmergencyResumeProposal) {
  auto payload = RecipeStatusPayload::confirm(
      {RecipeStatusPayloadMessage{3, "pump_03", {"ch 0: 10 rpm", "ch 1: 5 rpm"}, {1, 0}},
       RecipeStatusPayloadMessage{9, "syringe", {}, {}}});
  EXPECT_EQ(to_json_value(payload).dump(),
            R"({"action":"confirm","status":"","error":null,"messages":[)"
            R"({"device_id":3,"name":"pump_03","messages":["ch 0: 10 rpm","ch 1: 5 rpm"],"actions":[1,0]},)"
            R"({"device_id":9,"name":"syringe","messages":[],"actions":[]}]})");
  payload.error = "boom";
  payload.status = "failed";
  EXPECT_EQ(to_json_value(payload)["error"], "boom");
}

}  // namespace
}  // namespace recipe_records_test
