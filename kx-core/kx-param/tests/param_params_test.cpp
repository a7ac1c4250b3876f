/*
 * Checks Dtype texts, Param writing, debug text and reading, ParamsList update and sharing, and
 * the stored-value writers' key order and value encoding. The table-driven suites run one check
 * per case and name each instance by the case's name field. Reads are checked from text and also,
 * where the text parses, from an nlohmann value.
 */
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "kx-core/kx-param/dtype.h"
#include "kx-core/kx-param/param.h"
#include "kx-core/kx-param/params_list.h"
#include "kx-core/kx-param/stored_params.h"

namespace param_params_test {
namespace {

using kx_param::Param;
using nlohmann::json;

// Builds a Param directly, so unlike Param::make it can carry a time stamp; t defaults to absent.
Param param(std::string name, std::string dtype, json value, std::optional<std::int64_t> t = {}) {
  return Param{std::move(name), std::move(dtype), std::move(value), t};
}

TEST(ParamDtype, Texts) {
  EXPECT_EQ(kx_param::to_text(kx_param::Dtype::Bool), "bool");
  EXPECT_EQ(kx_param::to_text(kx_param::Dtype::Float), "float");
  EXPECT_EQ(kx_param::to_text(kx_param::Dtype::Int), "int");
  EXPECT_EQ(fmt::format("{}", kx_param::Dtype::String), "string");
}

struct WriteCase {
  std::string name;
  Param param;
  std::string text;
};

class ParamWrite : public testing::TestWithParam<WriteCase> {};

// dump() of the ordered value must match exactly, so each case fixes the key order n, d, v, t and
// a null for an absent time.
TEST_P(ParamWrite, KeysInOrderWithNullTime) {
  EXPECT_EQ(kx_param::to_json_value(GetParam().param).dump(), GetParam().text);
}

// json{1.5} is a one-element array under nlohmann brace initialisation, hence "v":[1.5]; the -3
// shows that a negative time is written as given.
INSTANTIATE_TEST_SUITE_P(
    Cases, ParamWrite,
    testing::Values(WriteCase{"made_from_nothing", Param::make(), R"({"n":"","d":"","v":null,"t":null})"},
                    WriteCase{"made_from_parts", Param::make("speed", json{1.5}, "float"),
                              R"({"n":"speed","d":"float","v":[1.5],"t":null})"},
                    WriteCase{"with_time", param("on", "bool", true, -3),
                              R"({"n":"on","d":"bool","v":true,"t":-3})"}),
    [](const auto& info) { return info.param.name; });

TEST(ParamWrite, DebugNamesEveryField) {
  EXPECT_EQ(kx_param::debug_string(param("a", "int", 3, 7)),
            R"(Param { name: "a", dtype: "int", value: 3, timestamp: Some(7) })");
  EXPECT_EQ(kx_param::debug_string(Param::make()),
            R"(Param { name: "", dtype: "", value: null, timestamp: None })");
}

struct UpdateCase {
  std::string name;
  std::vector<Param> before;
  std::vector<Param> incoming;
  json live;
};

class ParamsListUpdate : public testing::TestWithParam<UpdateCase> {};

TEST_P(ParamsListUpdate, CreatesOrReplacesOnlyTheValue) {
  const auto& c = GetParam();
  kx_param::ParamsList list;
  {
    // These entries go in directly, bypassing the update path, so their dtypes and time stamps
    // survive. The guard's scope must end before the update call, which takes the same write lock
    // again.
    auto map = list.write();
    for (const auto& p : c.before) map->emplace(p.name, p);
  }
  list.create_or_update_user_params(c.incoming);
  EXPECT_EQ(list.to_live(), c.live);
}

// In same_name_twice_last_wins the first x is added with dtype int and the second only replaces
// the value, so the result is v 2 with d int, not bool.
INSTANTIATE_TEST_SUITE_P(
    Cases, ParamsListUpdate,
    testing::Values(
        UpdateCase{"nothing", {}, {}, json::object()},
        UpdateCase{"unknown_name_is_added_without_its_time",
                   {},
                   {param("x", "float", 2.5, 1000)},
                   json::parse(R"({"x":{"n":"x","d":"float","v":2.5,"t":null}})")},
        UpdateCase{"known_name_changes_only_the_value",
                   {param("x", "float", 1, 5)},
                   {param("x", "string", "new", 9)},
                   json::parse(R"({"x":{"n":"x","d":"float","v":"new","t":5}})")},
        UpdateCase{"same_name_twice_last_wins",
                   {},
                   {param("x", "int", 1), param("x", "bool", 2)},
                   json::parse(R"({"x":{"n":"x","d":"int","v":2,"t":null}})")},
        UpdateCase{"others_untouched",
                   {param("a", "int", 1)},
                   {param("b", "int", 2)},
                   json::parse(R"({"a":{"n":"a","d":"int","v":1,"t":null},"b":{"n":"b","d":"int","v":2,"t":null}})")}),
    [](const auto& info) { return info.param.name; });

// A copy shares the state, so it compares equal, a change through copy shows in list, and clear on
// list empties copy; a fresh list has its own state and compares unequal.
TEST(ParamsList, CopiesShareTheMapAndClearEmptiesIt) {
  kx_param::ParamsList list;
  auto copy = list;
  EXPECT_EQ(copy, list);
  copy.create_or_update_user_params({param("a", "int", 1)});
  EXPECT_EQ(list.read()->size(), 1u);
  list.clear();
  EXPECT_EQ(copy.to_live(), json::object());
  EXPECT_NE(kx_param::ParamsList{}, list);
}

TEST(StoredParams, TimesAreWrittenInAscendingOrderAsTextKeys) {
  kx_param::StoredParamsList list;
  {
    auto map = list.write();
    (*map)["p"][2000] = 2;
    (*map)["p"][1000] = 1;
    (*map)["p"][-5] = "neg";
    (*map)["p"][999] = nullptr;
  }
  // The keys follow integer order (-5, 999, 1000, 2000), which string order would not give, and
  // the ordered output keeps that order.
  EXPECT_EQ(kx_param::to_json_text(list), R"({"p":{"-5":"neg","999":null,"1000":1,"2000":2}})");
}

TEST(StoredParams, ClearByKeyRemovesOnlyThatName) {
  kx_param::StoredParamsList list;
  (*list.write())["a"][1] = 1;
  (*list.write())["b"][1] = 2;
  // An unknown name leaves both entries in place.
  list.clear_by_key("missing");
  EXPECT_EQ(list.read()->size(), 2u);
  list.clear_by_key("a");
  EXPECT_EQ(kx_param::to_json_text(list), R"({"b":{"1":2}})");
  list.clear();
  EXPECT_EQ(kx_param::to_json_text(list), "{}");
}

TEST(StoredParams, ValuesAreWrittenByTheRecordLayer) {
  struct Case {
    json value;
    std::string text;
  };
  // Bytes that are not UTF-8 become U+FFFD rather than failing the whole write; large and small
  // floats take the shortest round-trip form with a bare exponent.
  const Case cases[] = {
      {json("a\xFF" "b"), "\"a\xEF\xBF\xBD" "b\""},
      {json(1e20), "1e20"},
      {json(2.5e-7), "2.5e-7"},
      {json(3.0), "3.0"},
  };
  for (const auto& c : cases) {
    kx_param::StoredParamsList list;
    (*list.write())["p"][1] = c.value;
    EXPECT_EQ(kx_param::to_json_text(list), R"({"p":{"1":)" + c.text + "}}") << c.text;
  }
}

TEST(StoredDeviceParams, KeyedByDeviceIdText) {
  kx_param::StoredDeviceParamsList list;
  {
    auto map = list.write();
    (*map)[12]["g0"][5] = 1.5;
    (*map)[3]["md1"][7] = json::array({1, 2});
  }
  // Device 3 comes before 12 by numeric key order; sorted as text, "12" would come first.
  EXPECT_EQ(kx_param::to_json_text(list), R"({"3":{"md1":{"7":[1,2]}},"12":{"g0":{"5":1.5}}})");
  list.clear();
  EXPECT_EQ(kx_param::to_json_text(list), "{}");
}

}  // namespace

namespace {

struct ReadCase {
  std::string name;
  std::string text;
  std::optional<Param> expected;  // nullopt: refused
  std::string error;              // the error text without position, when refused
};

class ParamRead : public testing::TestWithParam<ReadCase> {};

TEST_P(ParamRead, FromTextAndFromValue) {
  const auto& c = GetParam();
  auto got = kx_param::param_from_text(c.text);
  if (c.expected) {
    ASSERT_TRUE(got) << got.error().text();
    EXPECT_EQ(*got, *c.expected);
  } else {
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().message, c.error);
  }
  // The value path is skipped for texts nlohmann cannot parse and for duplicate-key cases, because
  // a parsed object cannot hold the same key twice.
  if (auto parsed = json::parse(c.text, nullptr, false); !parsed.is_discarded() && c.error.rfind("duplicate", 0) != 0) {
    auto from_value = kx_param::param_from_value(parsed);
    // Both paths must agree on success; error messages are compared only for the text path.
    EXPECT_EQ(from_value.has_value(), c.expected.has_value());
    if (from_value && c.expected) {
      EXPECT_EQ(*from_value, *c.expected);
    }
  }
}

// In time_missing_extra_key the unknown key x is skipped, keys come in any order and a missing t
// reads as absent. array_form gives the four values in field order, and a float t fails because
// i64 is expected.
INSTANTIATE_TEST_SUITE_P(
    Cases, ParamRead,
    testing::Values(
        ReadCase{"full", R"({"n":"a","d":"int","v":3,"t":9})", param("a", "int", 3, 9), ""},
        ReadCase{"null_value_and_time", R"({"n":"a","d":"int","v":null,"t":null})", param("a", "int", nullptr), ""},
        ReadCase{"time_missing_extra_key", R"({"x":1,"d":"bool","n":"b","v":[true]})", param("b", "bool", json::array({true})), ""},
        ReadCase{"array_form", R"(["c","float",1.5,-2])", param("c", "float", 1.5, -2), ""},
        ReadCase{"value_missing", R"({"n":"a","d":"int"})", std::nullopt, "missing field `v`"},
        ReadCase{"name_missing", R"({"d":"int","v":1})", std::nullopt, "missing field `n`"},
        ReadCase{"duplicate_key", R"({"n":"a","n":"b","d":"int","v":1})", std::nullopt, "duplicate field `n`"},
        ReadCase{"wrong_type_time", R"({"n":"a","d":"int","v":1,"t":1.5})", std::nullopt, "invalid type: floating point `1.5`, expected i64"},
        ReadCase{"not_an_object", R"("a")", std::nullopt, "invalid type: string \"a\", expected struct Param"}),
    [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace param_params_test
