/*
 * Checks the per-user recordable buffers and the in-memory answers built from them. Device and
 * user entries go into one UserRecordableState through insert, which the tests trim from the
 * oldest end, delete by device id or name, or clear, while checking what is removed and how the
 * buffer capacity behaves. AppState's clear requests and get_in_memory_recordables_from_request
 * are driven through a StateHarness, and window_of is checked alone for which slice of a buffer a
 * request selects. The longest test repeats appends, trims and deletions on the buffers and on
 * plain vectors side by side, and compares each answer with one written from the plain vectors.
 */
#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "kx-core/kx-app-lib/db/recordable/query.h"
#include "kx-core/kx-app-lib/state/recordable/user_recordable_state.h"
#include "kx-core/kx-app-lib/tests/state_fixture.h"
#include "kx-core/kx-entity/recordable_json.h"

namespace recordables_test {
namespace {

using common::types::user::UserId;
using kx_app_lib::state::recordable::Entry;
using kx_app_lib::state::recordable::UserRecordableState;
using kx_app_lib::testing::StateHarness;

// A device entry's value equals its time, so times and values both show order. A user entry has no
// device id and the value 1.
Entry device_entry(std::optional<std::uint8_t> dk, std::int64_t t) { return Entry{dk, "x", t, nlohmann::json(t)}; }
Entry user_entry(std::optional<std::string> n, std::int64_t t) { return Entry{std::nullopt, std::move(n), t, 1}; }

// The times run 0 to count - 1, so the times left after a trim show which entries went.
std::vector<Entry> device_entries(std::size_t count, std::uint8_t dk = 1) {
  std::vector<Entry> out;
  out.reserve(count);
  for (std::size_t i = 0; i < count; ++i) out.push_back(device_entry(dk, static_cast<std::int64_t>(i)));
  return out;
}

// Every entry is assumed to have a time, since e.t is dereferenced.
std::vector<std::int64_t> times(const kx_app_lib::state::recordable::EntryBlocks& list) {
  std::vector<std::int64_t> out;
  for (const auto& e : list.entries()) out.push_back(*e.t);
  return out;
}

// removed is max(length - n, 0). For example, 8 trimmed to 3 removes 5 and leaves times 5, 6, 7,
// with the front time 8 - 3 = 5.
TEST(RecordableBuffers, Trimming) {
  struct Case {
    std::size_t length, n, removed;
  };
  for (const Case c : {Case{3, 3, 0}, Case{2, 3, 0}, Case{8, 3, 5}, Case{0, 0, 0}}) {
    const UserRecordableState buffers;
    buffers.insert(device_entries(c.length), {});
    EXPECT_EQ(buffers.limit_device(c.n), c.removed) << c.length << " to " << c.n;
    const auto left = times(*buffers.device());
    ASSERT_EQ(left.size(), std::min(c.length, c.n));
    // The oldest go; the rest keep their order.
    if (!left.empty()) {
      EXPECT_EQ(left.front(), static_cast<std::int64_t>(c.length - left.size()));
    }
  }
  const UserRecordableState buffers;
  buffers.insert({}, {user_entry("a", 1), user_entry("b", 2)});
  // A limit of 0 removes every user entry.
  EXPECT_EQ(buffers.limit_user(0), 2U);
  EXPECT_TRUE(buffers.user()->empty());
}

// A buffer starts with room for 10,000 entries. 9,000 entries leave exactly 1,000 free, so nothing
// grows. 9,001 would leave 999 free, so the device buffer grows to at least 19,001 while the
// untouched user buffer keeps its 10,000.
TEST(RecordableBuffers, GrowthKeepsAThousandPlacesFree) {
  {
    const UserRecordableState buffers;
    ASSERT_EQ(buffers.recordables().device.capacity(), 10'000U);
    buffers.insert(device_entries(9'000), {});
    EXPECT_EQ(buffers.recordables().device.capacity(), 10'000U);
  }
  {
    const UserRecordableState buffers;
    buffers.insert(device_entries(9'001), {});
    EXPECT_GE(buffers.recordables().device.capacity(), 19'001U);
    EXPECT_EQ(buffers.recordables().user.capacity(), 10'000U);
  }
}

// 15,000 entries, trimmed to 1,500, lose 13,500 and keep the times 13,500 to 14,999.
TEST(RecordableBuffers, RoomFreedByTrimmingTakesLaterEntries) {
  const UserRecordableState buffers;
  buffers.insert(device_entries(15'000), {});
  const auto capacity = buffers.recordables().device.capacity();
  EXPECT_EQ(buffers.limit_device(1'500), 13'500U);
  EXPECT_EQ(buffers.recordables().device.capacity(), capacity);  // capacity never shrinks
  // Fill up to two thousand free places: what the trim gave back holds them, nothing grows.
  buffers.insert(device_entries(capacity - 1'500 - 2'000), {});
  EXPECT_EQ(buffers.recordables().device.capacity(), capacity);
  const auto left = times(*buffers.device());
  // The new batch has capacity - 3,500 entries, so the total is capacity - 2,000. The kept entries
  // come first from 13,500, and the new times restart at 0 from index 1,500.
  ASSERT_EQ(left.size(), capacity - 2'000);
  EXPECT_EQ(left.front(), 13'500);
  EXPECT_EQ(left[1'500], 0);
}

// Names past the 65,535 a slot indexes, and times weeks apart in one block, are kept beside
// the slots; deletions that move such entries into other blocks keep them whole.
TEST(RecordableBuffers, FarTimesAndManyNamesSurviveDeletionsAcrossBlocks) {
  // kWeek is one week in milliseconds. The 70,000 names n0 to n69999 run past 65,535, and each
  // block mixes times near 0, plus or minus weeks, and the int64 extremes.
  constexpr std::int64_t kWeek = 7LL * 24 * 3'600'000;
  const std::vector<std::int64_t> far_times{0, 3 * kWeek, -5 * kWeek, std::numeric_limits<std::int64_t>::max(),
                                            std::numeric_limits<std::int64_t>::min(), 1'760'000'000'000};
  std::vector<Entry> entries;
  for (std::size_t i = 0; i < 70'000; ++i) {
    const std::int64_t far = far_times[i % far_times.size()];
    const auto off = i % 13 == 0 ? 0 : static_cast<std::int64_t>(i % 997);
    // The offset of at most 996 is subtracted from a non-negative base and added to a negative
    // one, so neither int64 extreme overflows.
    const std::int64_t t = far >= 0 ? far - off : far + off;
    entries.push_back(Entry{static_cast<std::uint8_t>(i % 3), "n" + std::to_string(i), t, nlohmann::json(i)});
  }
  const UserRecordableState buffers;
  buffers.insert(entries, {});
  // Every third entry goes, so every later one moves back, most into another block.
  EXPECT_EQ(buffers.delete_by_device_ids(std::vector<std::uint8_t>{0}), 70'000U / 3 + 1);
  // The indices 0 to 69,999 that are divisible by 3 number 23,334, which is 70,000 / 3 + 1.
  std::erase_if(entries, [](const Entry& e) { return e.dk == 0; });
  const auto kept = buffers.device()->entries();
  ASSERT_EQ(kept.size(), entries.size());
  for (std::size_t i = 0; i < kept.size(); ++i) ASSERT_EQ(kept[i], entries[i]) << i;
}

TEST(RecordableBuffers, DeletionsByIdNameAndAll) {
  const UserRecordableState buffers;
  // The entry without a device id sits among ids 1 and 2, and the user names include "a" and "A"
  // to test case-sensitive matching.
  buffers.insert({device_entry(1, 0), device_entry(std::nullopt, 1), device_entry(2, 2), device_entry(1, 3)},
                 {user_entry("a", 0), user_entry(std::nullopt, 1), user_entry("b", 2), user_entry("A", 3)});

  EXPECT_EQ(buffers.delete_by_device_ids(std::vector<std::uint8_t>{0}), 1U);  // the entry without an id
  EXPECT_EQ(times(*buffers.device()), (std::vector<std::int64_t>{0, 2, 3}));
  EXPECT_EQ(buffers.delete_by_device_ids(std::vector<std::uint8_t>{9}), 0U);
  // Both entries with id 1 go. After that, a nullopt list removes whatever is left, here only the
  // entry with id 2.
  EXPECT_EQ(buffers.delete_by_device_ids(std::vector<std::uint8_t>{1}), 2U);
  EXPECT_EQ(buffers.delete_by_device_ids(std::nullopt), 1U);
  EXPECT_TRUE(buffers.device()->empty());

  EXPECT_EQ(buffers.delete_by_user_params({"a"}), 1U);  // exact match only: "A" stays
  EXPECT_EQ(times(*buffers.user()), (std::vector<std::int64_t>{1, 2, 3}));
  EXPECT_EQ(buffers.delete_by_user_params({"b", "A"}), 2U);
  EXPECT_EQ(times(*buffers.user()), (std::vector<std::int64_t>{1}));  // the one without a name
  EXPECT_EQ(buffers.clear_user(), 1U);
  EXPECT_EQ(buffers.recordables().user.capacity(), 10'000U);  // capacity stays
}

TEST(RecordableBuffers, ClearRequestsThroughTheState) {
  StateHarness h;
  const auto user = UserId::user(3);
  // A user without buffers gets empty ones and nothing is removed.
  EXPECT_EQ(h.state.clear_stored_user_recordables(user, false, std::vector<std::string>{"a"}), 0U);
  // The lookup alone creates the user's buffers.
  EXPECT_TRUE(h.state.recordables().contains(user));

  const auto fill = [&] {
    h.state.user_recordables(user).insert({device_entry(1, 0), device_entry(2, 1)},
                                          {user_entry("a", 0), user_entry("b", 1)});
  };
  struct DeviceCase {
    const char* name;
    kx_events::events::messages::ClearDeviceRecordablesMessage message;
    std::size_t removed;
  };
  // Each message holds the ids and the flag. With the flag on, every device entry is removed
  // whatever the ids say. With it off and no ids, nothing is removed.
  for (const auto& c : std::vector<DeviceCase>{
           {"flag off, no ids", {std::nullopt, std::nullopt}, 0},
           {"flag off, ids", {std::vector<std::uint8_t>{2}, false}, 1},
           {"flag on, ids not looked at", {std::vector<std::uint8_t>{2}, true}, 2},
       }) {
    // The device buffer is emptied before each fill, so every case starts with exactly two device
    // entries. The user entries keep piling up until the limit_user(0) below.
    h.state.user_recordables(user).limit_device(0);
    fill();
    EXPECT_EQ(h.state.clear_stored_device_recordables(user, c.message), c.removed) << c.name;
  }
  h.state.user_recordables(user).limit_user(0);
  fill();
  // The user part follows the same rule: with the flag off and no names, nothing goes, while the
  // flag on clears all that remain, here the single "a".
  EXPECT_EQ(h.state.clear_stored_user_recordables(user, false, std::nullopt), 0U);
  EXPECT_EQ(h.state.clear_stored_user_recordables(user, false, std::vector<std::string>{"b"}), 1U);
  EXPECT_EQ(h.state.clear_stored_user_recordables(user, true, std::vector<std::string>{"zz"}), 1U);
}

TEST(RecordableQuery, Windows) {
  using kx_app_lib::db::recordable::Window;
  using kx_app_lib::db::recordable::window_of;
  using kx_app_lib::web::params::UserParamRequest;
  struct Case {
    const char* name;
    std::uint64_t length;
    std::optional<UserParamRequest> request;
    Window expected;
  };
  // window_of returns [start, end). Without a part it takes the newest 50,000. A limit counts back
  // from end, which defaults to the length and is clamped to it: end 5 with limit 10 gives start
  // max(0, 5 - 10) = 0. UINT64_MAX must not overflow, and older_than has no effect.
  const std::vector<Case> cases{
      {"no part: the newest 50,000", 120'000, std::nullopt, {70'000, 120'000}},
      {"no part, short buffer", 10, std::nullopt, {0, 10}},
      {"limit 3 without end", 10, UserParamRequest{std::nullopt, std::nullopt, 3}, {7, 10}},
      {"end 5 limit 10", 20, UserParamRequest{std::nullopt, 5, 10}, {0, 5}},
      {"end past the buffer", 20, UserParamRequest{std::nullopt, 50, std::nullopt}, {0, 20}},
      {"limit 0", 20, UserParamRequest{std::nullopt, std::nullopt, 0}, {20, 20}},
      {"older_than is ignored", 120'000, UserParamRequest{99, std::nullopt, std::nullopt}, {70'000, 120'000}},
      {"huge numbers", 5, UserParamRequest{std::nullopt, UINT64_MAX, UINT64_MAX}, {0, 5}},
  };
  for (const auto& c : cases) EXPECT_EQ(window_of(c.length, c.request), c.expected) << c.name;
}

TEST(RecordableQuery, AnswerOfAUserWithoutBuffers) {
  StateHarness h;
  const kx_app_lib::web::params::GetUserParamsFromDbRequestPayload request{{}, "r-1"};
  // For a user with no entries, both parts answer empty with start and end 0, and the lab user is
  // written as "L".
  const auto answer = kx_app_lib::db::recordable::get_in_memory_recordables_from_request(UserId::lab(), h.state, request);
  ASSERT_TRUE(answer.has_value());
  EXPECT_EQ(answer->dump(),
            R"({"device":{"data":[],"end":0,"start":0},"request_id":"r-1","user":{"data":[],"end":0,"start":0},)"
            R"("user_id":"L"})");
  // Answering the request also created the lab user's buffers.
  EXPECT_TRUE(h.state.recordables().contains(UserId::lab()));
}

TEST(RecordableQuery, PartsAreIndependentAndEntriesKeepTheirForm) {
  StateHarness h;
  const auto user = UserId::user(12);
  h.state.user_recordables(user).insert({device_entry(4, 0), device_entry(4, 1), device_entry(4, 2)},
                                        {user_entry("a", 7), user_entry("b", 8)});
  // Only the user part is set. Limit 1 gives the window [1, 2), the newest entry "b", while
  // older_than 5 is ignored. The absent device part takes all 3 entries.
  const auto request = kx_json::from_text<kx_app_lib::web::params::GetUserParamsFromDbRequestPayload>(
      R"({"params":{"user":{"limit":1,"older_than":5}},"request_id":"q"})");
  ASSERT_TRUE(request.has_value());
  const auto answer = kx_app_lib::db::recordable::get_in_memory_recordables_from_request(user, h.state, *request);
  ASSERT_TRUE(answer.has_value());
  EXPECT_EQ((*answer)["device"]["start"], 0);
  EXPECT_EQ((*answer)["device"]["end"], 3);
  EXPECT_EQ((*answer)["device"]["data"][0].dump(), R"({"dk":4,"n":"x","t":0,"v":0})");
  // User entries are written without a dk key, and keys appear in sorted order.
  EXPECT_EQ((*answer)["user"]["data"].dump(), R"([{"n":"b","t":8,"v":1}])");
  EXPECT_EQ((*answer)["user"]["start"], 1);
  EXPECT_EQ((*answer)["user_id"], "12");
}

// The stored-parameters answers over a run of appends, trims and deletions that cross many
// thousand-entry steps, each compared with the answer written from a plain list of the same
// entries kept beside the buffers.
struct PlainBuffers {
  std::vector<Entry> device;
  std::vector<Entry> user;
};

// This builds the expected part from a plain vector, using the same window_of and the sorted
// serialisation that the answer uses.
nlohmann::json plain_window(const std::vector<Entry>& list, const std::optional<kx_app_lib::web::params::UserParamRequest>& part) {
  const auto window = kx_app_lib::db::recordable::window_of(list.size(), part);
  nlohmann::json data = nlohmann::json::array();
  for (auto i = window.start; i < window.end; ++i) data.push_back(kx_json::to_sorted_value(list[i]));
  return nlohmann::json{{"data", std::move(data)}, {"end", window.end}, {"start", window.start}};
}

std::string plain_answer(const PlainBuffers& plain, const kx_app_lib::web::params::GetUserParamsFromDbRequestPayload& request,
                         UserId user) {
  // The keys are listed in the sorted order in which the answer writes them.
  return nlohmann::json{{"device", plain_window(plain.device, request.params.device)},
                        {"request_id", request.request_id},
                        {"user", plain_window(plain.user, request.params.user)},
                        {"user_id", common::types::user::to_string(user)}}
      .dump();
}

// Every kind of value a stored parameter may hold, and entries without a time or a value.
Entry varied_entry(std::size_t i, bool device) {
  // The 15 values include an absent value (nullopt), NaN and uint64 max. Names change every third
  // index and cycle through 6, including nullopt and the empty string.
  static const std::vector<std::optional<nlohmann::json>> values{
      nlohmann::json(42),
      nlohmann::json(-7),
      nlohmann::json(std::numeric_limits<std::uint64_t>::max()),
      nlohmann::json(0.1),
      nlohmann::json(-1e300),
      nlohmann::json(true),
      nlohmann::json(false),
      nlohmann::json(nullptr),
      nlohmann::json("text \"q\""),
      nlohmann::json::array({1, "a", nullptr}),
      nlohmann::json{{"b", 1}, {"a", nlohmann::json::array({2.5})}},
      std::nullopt,
      nlohmann::json(std::nan("")),
      nlohmann::json(static_cast<double>(i) * 0.25),
      nlohmann::json(static_cast<std::int64_t>(i)),
  };
  static const std::vector<std::optional<std::string>> names{"g0", "flow", std::nullopt, "ph", "setpoint", ""};
  static const std::vector<std::optional<std::uint8_t>> ids{1, 2, std::nullopt, 200, 0, 255};
  Entry entry;
  if (device) entry.dk = ids[i % ids.size()];
  entry.n = names[(i / 3) % names.size()];
  // Entries with i % 11 == 5 get no time. The others are 2,000 apart, and every seventh is moved
  // 5,000,000,000,000 earlier, so times are not sorted.
  if (i % 11 != 5) entry.t = 1'760'000'000'000 + static_cast<std::int64_t>(i) * 2000 - (i % 7 == 0 ? 5'000'000'000'000 : 0);
  entry.v = values[i % values.size()];
  return entry;
}

TEST(RecordableQuery, AnswersStayThoseOfAPlainListThroughAppendsTrimsAndDeletions) {
  using kx_app_lib::web::params::GetUserParamsFromDbRequestPayload;
  using kx_app_lib::web::params::UserParamRequest;
  StateHarness h;
  const auto user = UserId::user(7);
  const auto buffers = h.state.user_recordables(user);
  PlainBuffers plain;
  std::size_t next = 0;
  // Batches alternate device and user entries, taken from one shared counter, and each batch goes
  // both to the buffers and to the plain vectors.
  const auto append = [&](std::size_t devices, std::size_t users, std::size_t batch) {
    while (devices > 0 || users > 0) {
      std::vector<Entry> d;
      std::vector<Entry> u;
      for (std::size_t i = 0; i < batch && devices > 0; ++i, --devices) d.push_back(varied_entry(next++, true));
      for (std::size_t i = 0; i < batch && users > 0; ++i, --users) u.push_back(varied_entry(next++, false));
      plain.device.insert(plain.device.end(), d.begin(), d.end());
      plain.user.insert(plain.user.end(), u.begin(), u.end());
      buffers.insert(std::move(d), std::move(u));
    }
  };
  // Mirrors limit_device and limit_user on a plain vector: it drops the oldest size - n entries,
  // or none when the size is already n or less.
  const auto limit = [](std::vector<Entry>& list, std::size_t n) {
    const std::size_t k = list.size() > n ? list.size() - n : 0;
    list.erase(list.begin(), list.begin() + static_cast<std::ptrdiff_t>(k));
    return k;
  };
  // The ends and limits 999, 1,001, 1,500 and 10,000 are chosen around thousand-entry steps and
  // past the lengths, and a limit of 0 gives an empty part.
  const std::vector<GetUserParamsFromDbRequestPayload> requests{
      {{}, "newest"},
      {{UserParamRequest{std::nullopt, std::nullopt, 100}, std::nullopt}, "device limit"},
      {{UserParamRequest{std::nullopt, 1'500, 1'200}, UserParamRequest{std::nullopt, 10'000, 0}}, "both"},
      {{UserParamRequest{std::nullopt, 999, 2}, UserParamRequest{std::nullopt, 1'001, 3}}, "around a step"},
      {{std::nullopt, UserParamRequest{std::nullopt, 2, std::nullopt}}, "user start"},
  };
  // Each stage sends every request in turn and compares its dump with the plain answer.
  const auto check = [&](const char* stage) {
    for (const auto& request : requests) {
      const auto answer = kx_app_lib::db::recordable::get_in_memory_recordables_from_request(user, h.state, request);
      ASSERT_TRUE(answer.has_value()) << stage;
      EXPECT_EQ(answer->dump(), plain_answer(plain, request, user)) << stage << ", " << request.request_id;
    }
  };

  check("empty");
  append(2'345, 1'500, 500);
  check("filled");
  EXPECT_EQ(buffers.limit_device(2'000), limit(plain.device, 2'000));
  EXPECT_EQ(buffers.limit_user(1'499), limit(plain.user, 1'499));
  check("trimmed");
  // The plain side treats a missing device id as 0, matching the rule shown in
  // DeletionsByIdNameAndAll.
  EXPECT_EQ(buffers.delete_by_device_ids(std::vector<std::uint8_t>{2, 0}),
            std::erase_if(plain.device, [](const Entry& e) { return e.dk.value_or(0) == 2 || e.dk.value_or(0) == 0; }));
  // Entries whose name is nullopt match neither "flow" nor "", so they stay.
  EXPECT_EQ(buffers.delete_by_user_params({"flow", ""}),
            std::erase_if(plain.user, [](const Entry& e) { return e.n == "flow" || e.n == ""; }));
  check("deleted");
  append(1'200, 2'100, 333);
  EXPECT_EQ(buffers.limit_device(1'001), limit(plain.device, 1'001));
  check("appended and trimmed again");
  EXPECT_EQ(buffers.limit_user(0), limit(plain.user, 0));
  append(3, 3'010, 1'000);
  check("emptied and appended");
  // std::exchange empties the plain list and returns its old contents, whose size is the expected
  // count.
  EXPECT_EQ(buffers.delete_by_device_ids(std::nullopt), std::exchange(plain.device, {}).size());
  EXPECT_EQ(buffers.clear_user(), std::exchange(plain.user, {}).size());
  check("cleared");
  append(5, 5, 5);
  check("refilled");
}

TEST(RecordableQuery, RequestBodies) {
  using kx_app_lib::web::params::GetUserParamsFromDbRequestPayload;
  // request_id is required, and an empty params object is allowed.
  EXPECT_TRUE(kx_json::from_text<GetUserParamsFromDbRequestPayload>(R"({"params":{},"request_id":"a"})").has_value());
  EXPECT_EQ(kx_json::from_text<GetUserParamsFromDbRequestPayload>(R"({"params":{}})").error().message,
            "missing field `request_id`");
  // A negative end is rejected as a request body.
  EXPECT_FALSE(kx_json::from_text<GetUserParamsFromDbRequestPayload>(
                   R"({"params":{"device":{"end":-1}},"request_id":"a"})")
                   .has_value());
}

}  // namespace
}  // namespace recordables_test
