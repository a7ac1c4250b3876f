/*
 * Exercises the recordable types. It covers the rules by which record_value turns updates into
 * recorded entries, the JSON forms Recordable reads and writes, and how a RecordableStream keys
 * its entries and when it publishes them. It also covers how simulation parameters are built from
 * action entries and read from JSON. The rule tests feed timed values into a Recordable prepared
 * by recording and check which updates return an entry. The JSON reading tests either expect
 * success or look for a piece of the error text.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "kx-core/kx-types/recordable/recordable.h"
#include "kx-core/kx-types/recordable/stream.h"
#include "kx-core/kx-types/recordable/update.h"
#include "kx-core/kx-types/sim/sim_param.h"

namespace recordable_test {
namespace {

using namespace kx_types::recordable;

// Presets the switch, the rule, the last recorded time and the update counter, so each case starts
// from a known state.
Recordable<float> recording(RecordableType kind, std::int64_t last_time = 0, std::uint64_t counter = 0, bool on = true) {
  Recordable<float> recordable;
  recordable.record = on;
  recordable.kind = kind;
  recordable.last_time = last_time;
  recordable.counter = counter;
  return recordable;
}

// Which of a run of updates (at the given times) the rule records.
struct RuleCase {
  std::string name;
  RecordableType kind;
  std::vector<std::int64_t> times;
  std::vector<float> values;  // empty: the value 1.0 every time
  std::vector<bool> recorded;
};

// EveryN{3} records the 3rd and 6th updates, and both 0 and 1 record every update. Interval{1000}
// starts from last_time 0 and measures from the last recorded time. So 100, 200 and 1000 are
// skipped, because 1000 - 0 is not more than 1000. 1100 is recorded; 2100 is then skipped, since
// 2100 - 1100 = 1000, and 2200 is recorded. OnChange records only a value that differs from the
// last one, and every NaN is recorded because NaN never equals itself.
TEST(Recordable, RulesRecordTheExpectedUpdates) {
  const std::vector<RuleCase> cases = {
      {"every time", Everytime{}, {1, 2, 3}, {}, {true, true, true}},
      {"every third", EveryN{3}, {1, 2, 3, 4, 5, 6}, {}, {false, false, true, false, false, true}},
      {"every 0th", EveryN{0}, {1, 2, 3}, {}, {true, true, true}},
      {"every 1st", EveryN{1}, {1, 2}, {}, {true, true}},
      // Measured from the last recorded sample: fast updates are still recorded once a second.
      {"interval, fast updates", Interval{1000}, {100, 200, 1000, 1100, 1200, 2100, 2200}, {},
       {false, false, false, true, false, false, true}},
      {"interval, slow updates", Interval{1000}, {1500, 3000, 4500}, {}, {true, true, true}},
      {"interval, equal gap", Interval{1000}, {1000, 2000}, {}, {false, true}},
      {"on change", OnChange{}, {1, 2, 3, 4}, {1.0f, 1.0f, 2.0f, 2.0f}, {true, false, true, false}},
      {"on change, NaN", OnChange{}, {1, 2}, {NAN, NAN}, {true, true}},
  };
  for (const auto& c : cases) {
    auto recordable = recording(c.kind);
    for (std::size_t i = 0; i < c.times.size(); ++i) {
      const float value = c.values.empty() ? 1.0f : c.values[i];
      auto entry = record_value(recordable, value, c.times[i]);
      EXPECT_EQ(entry.has_value(), c.recorded[i]) << c.name << " update " << i;
      if (entry) {
        EXPECT_EQ(entry->time, c.times[i]) << c.name;
      }
    }
  }
}

// A Recordable that is off records nothing and keeps its counter at 1. A missing value records
// nothing and does not set last_value.
TEST(Recordable, OffOrMissingValueLeavesTheStateUntouched) {
  auto off = recording(EveryN{2}, 0, 1, false);
  EXPECT_FALSE(record_value(off, 1.0f, 5));
  EXPECT_EQ(off.counter, 1u);
  auto on = recording(OnChange{});
  EXPECT_FALSE(record_value(on, std::optional<float>{}, 5));
  EXPECT_FALSE(on.last_value.has_value());
}

// The gap from the int64 minimum to the int64 maximum does not fit in int64, yet the update is
// still expected to be recorded.
TEST(Recordable, IntervalSurvivesTheEndsOfTheTimeRange) {
  auto recordable = recording(Interval{10}, std::numeric_limits<std::int64_t>::min());
  EXPECT_TRUE(record_value(recordable, 1.0f, std::numeric_limits<std::int64_t>::max()));
}

struct JsonCase {
  std::string text;
  std::optional<std::string> error;  // a part of the error text
};

// Recordable reads either an object with the keys r, k, t, v and c or a five-element array; v may
// be missing or null, but c is required. Rules without data are bare names, and EveryN and
// Interval are one-key objects. A bare EveryN, data attached to OnChange, a lowercase name and a
// negative EveryN are rejected, but a negative Interval is accepted.
TEST(Recordable, ReadsItsJsonForms) {
  const std::vector<JsonCase> cases = {
      {R"({"r":true,"k":"Everytime","t":5,"v":1.5,"c":2})", std::nullopt},
      {R"({"r":true,"k":{"EveryN":3},"t":5,"c":2})", std::nullopt},
      {R"({"r":true,"k":{"Interval":-3},"t":5,"v":null,"c":2})", std::nullopt},
      {R"([true,"OnChange",5,null,2])", std::nullopt},
      {R"({"r":true,"k":"Everytime","t":5,"v":1.5})", "missing field `c`"},
      {R"({"r":true,"r":true,"k":"Everytime","t":5,"c":1})", "duplicate field `r`"},
      {R"([true,"OnChange",5])", "struct Recordable with 5 elements"},
      {R"({"r":true,"k":"everytime","t":5,"c":1})",
       "unknown variant `everytime`, expected one of `Everytime`, `EveryN`, `Interval`, `OnChange`"},
      {R"({"r":true,"k":"EveryN","t":5,"c":1})", "invalid type"},
      {R"({"r":true,"k":{"OnChange":4},"t":5,"c":1})", "invalid type"},
      {R"({"r":true,"k":{"EveryN":-1},"t":5,"c":1})", "invalid value"},
  };
  for (const auto& c : cases) {
    auto read = kx_json::from_text<Recordable<float>>(c.text);
    if (!c.error) {
      EXPECT_TRUE(read.has_value()) << c.text << ": " << read.error().text();
    } else {
      ASSERT_FALSE(read.has_value()) << c.text;
      EXPECT_NE(read.error().text().find(*c.error), std::string::npos) << read.error().text();
    }
  }
}

// Values round-trip through text. The written form always has all five keys, with a missing value
// written as null.
TEST(Recordable, WritesAndReadsBack) {
  const std::vector<Recordable<double>> cases = {
      {true, EveryN{4}, 12, 2.5, 3},
      {false, Interval{1000}, -1, std::nullopt, 0},
      {true, OnChange{}, 0, 0.0, 0},
  };
  for (const auto& recordable : cases) {
    const std::string text = kx_json::to_text(recordable);
    auto back = kx_json::from_text<Recordable<double>>(text);
    ASSERT_TRUE(back.has_value()) << text;
    EXPECT_EQ(*back, recordable) << text;
  }
  EXPECT_EQ(kx_json::to_text(Recordable<float>{true, EveryN{3}, 7, std::nullopt, 1}),
            R"({"r":true,"k":{"EveryN":3},"t":7,"v":null,"c":1})");
  EXPECT_EQ(debug_string(RecordableType{Interval{1000}}), "Interval(1000)");
  EXPECT_EQ(debug_string(RecordableType{Everytime{}}), "Everytime");
}

// Each key is a field prefix followed by the device index, so a balance value at index 2 becomes
// g2. Each entry is written as [time, value]. The pump keys come out alphabetically, NaN and
// infinity are written as null, and an empty stream gives null JSON.
TEST(RecordableStream, JsonKeysAndValues) {
  using namespace kx_types::recordable::types;
  balance::Stream balances(3);
  balances[2].value = RecordedEntry<float>{10, 1.5f};
  EXPECT_EQ(RecordableStream{balances}.to_json()->dump(), R"({"g2":[10,1.5]})");

  pump::peristaltic::Stream pumps(1);
  pumps[0] = {RecordedEntry<double>{7, 0.1}, RecordedEntry<float>{7, 2.0f}, RecordedEntry<std::uint8_t>{7, 1},
              RecordedEntry<std::uint8_t>{7, 3}};
  EXPECT_EQ(RecordableStream{pumps}.to_json()->dump(), R"({"d0":[7,1],"m0":[7,3],"md0":[7,0.1],"mm0":[7,2.0]})");

  balance::Stream odd(2);
  odd[0].value = RecordedEntry<float>{1, NAN};
  odd[1].value = RecordedEntry<float>{1, INFINITY};
  EXPECT_EQ(RecordableStream{odd}.to_json()->dump(), R"({"g0":[1,null],"g1":[1,null]})");

  EXPECT_TRUE(RecordableStream{}.to_json()->is_null());
}

// has_data is true once any field in any slot holds an entry; here only m at index 1 does. Slots
// with no entries do not count.
TEST(RecordableStream, HasDataOnlyWithAnEntry) {
  using namespace kx_types::recordable::types;
  optical_density::Stream only_m(2);
  only_m[1].m = RecordedEntry<float>{1, 2.0f};
  const std::vector<std::pair<RecordableStream, bool>> cases = {
      {RecordableStream{}, false},
      {RecordableStream{balance::Stream{}}, false},
      {RecordableStream{balance::Stream(3)}, false},
      {RecordableStream{only_m}, true},
  };
  for (const auto& [stream, expected] : cases) EXPECT_EQ(stream.has_data(), expected) << stream.value.index();
}

// A stream without data publishes nothing. Otherwise one update is sent with the base's device and
// user ids, and the stream JSON sits under the device id. The last two calls only have to return.
TEST(RecordableStream, PublishesOnlyStreamsWithData) {
  using namespace kx_types::recordable::types;
  auto base = common::device::DeviceBase{};
  base.device_id = 4;
  base.user_id = common::types::user::UserId::user(3);
  std::vector<DeviceRecordableUpdate> sent;
  RecordablePublisher publish = [&](DeviceRecordableUpdate update) -> std::expected<void, std::string> {
    sent.push_back(std::move(update));
    return {};
  };
  update_recordable_from_stream(RecordableStream{}, base, publish);
  update_recordable_from_stream(RecordableStream{balance::Stream(2)}, base, publish);
  EXPECT_TRUE(sent.empty());

  temperature::Stream temperatures(1);
  temperatures[0].value = RecordedEntry<float>{9, 21.5f};
  update_recordable_from_stream(RecordableStream{temperatures}, base, publish);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].device_id, 4);
  EXPECT_EQ(sent[0].user_id, base.user_id);
  ASSERT_EQ(sent[0].data.size(), 1u);
  EXPECT_EQ(sent[0].data.at(4).dump(), R"({"c0":[9,21.5]})");

  // A failing send is logged and dropped, and an absent publisher is no crash.
  update_recordable_from_stream(RecordableStream{temperatures}, base,
                                [](DeviceRecordableUpdate) -> std::expected<void, std::string> {
                                  return std::unexpected(std::string("closed"));
                                });
  update_recordable_from_stream(RecordableStream{temperatures}, base, nullptr);
}

// ---- simulation parameters ----------------------------------------------------------------------

using kx_types::device::SimParam;

// Entry 0, which sets its first and third fields, gives value and noise at index 0. The absent
// entry 1 is skipped, and entry 2, which sets only its second field, gives roc at index 2. A NaN
// becomes JSON null.
TEST(SimParams, BuiltFromActionEntries) {
  using Entry = common::action::SetSimParamCommandT;
  auto params = kx_types::device::into_sim_params(
      {Entry{1.5f, std::nullopt, 0.1f}, std::nullopt, Entry{std::nullopt, 2.0f, std::nullopt}});
  ASSERT_EQ(params.size(), 3u);
  const std::vector<std::pair<std::string, std::uint64_t>> expected = {{"value", 0}, {"noise", 0}, {"roc", 2}};
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(params[i].key, expected[i].first);
    EXPECT_EQ(params[i].index, expected[i].second);
    EXPECT_EQ(params[i].dtype, "float");
    EXPECT_FALSE(params[i].display.has_value());
  }
  EXPECT_DOUBLE_EQ(params[0].value.get<double>(), 1.5);
  EXPECT_DOUBLE_EQ(params[2].value.get<double>(), 2.0);

  EXPECT_TRUE(kx_types::device::into_sim_params({}).empty());
  EXPECT_TRUE(kx_types::device::into_sim_params({std::nullopt, std::nullopt}).empty());
  auto nan = kx_types::device::into_sim_params({Entry{NAN, std::nullopt, std::nullopt}});
  ASSERT_EQ(nan.size(), 1u);
  EXPECT_TRUE(nan[0].value.is_null());
}

// SimParam reads either an object, where display and index are optional and unknown keys are
// ignored, or a five-element array. dtype is required and a negative index is rejected. Written
// text always carries all five keys.
TEST(SimParams, JsonForm) {
  const std::vector<JsonCase> cases = {
      {R"({"key":"value","value":3,"dtype":"float"})", std::nullopt},
      {R"({"display":null,"key":"roc","index":null,"value":0.5,"dtype":"float","other":1})", std::nullopt},
      {R"([null,"noise",2,1.0,"float"])", std::nullopt},
      {R"({"display":"x","key":"roc","index":1,"value":0.5})", "missing field `dtype`"},
      {R"({"key":"roc","key":"roc","value":0.5,"dtype":"float"})", "duplicate field `key`"},
      {R"([null,"noise",2])", "struct SimParam with 5 elements"},
      {R"({"key":"roc","index":-1,"value":0.5,"dtype":"float"})", "invalid value"},
  };
  for (const auto& c : cases) {
    auto read = kx_json::from_text<SimParam>(c.text);
    if (!c.error) {
      EXPECT_TRUE(read.has_value()) << c.text << ": " << read.error().text();
    } else {
      ASSERT_FALSE(read.has_value()) << c.text;
      EXPECT_NE(read.error().text().find(*c.error), std::string::npos) << read.error().text();
    }
  }
  auto plain = kx_json::from_text<SimParam>(R"({"key":"value","value":3,"dtype":"float"})");
  EXPECT_FALSE(plain->display.has_value());
  EXPECT_FALSE(plain->index.has_value());
  EXPECT_EQ(kx_json::to_text(SimParam{"Flow", "roc", 1, 0.5, "float"}),
            R"({"display":"Flow","key":"roc","index":1,"value":0.5,"dtype":"float"})");
}

}  // namespace
}  // namespace recordable_test
