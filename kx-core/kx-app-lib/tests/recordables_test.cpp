#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "kx-core/kx-app-lib/db/recordable/query.h"
#include "kx-core/kx-app-lib/state/recordable/user_recordable_state.h"
#include "kx-core/kx-app-lib/tests/state_fixture.h"

namespace recordables_test {
namespace {

using common::types::user::UserId;
using kx_app_lib::state::recordable::Entry;
using kx_app_lib::state::recordable::UserRecordableState;
using kx_app_lib::testing::StateHarness;

Entry device_entry(std::optional<std::uint8_t> dk, std::int64_t t) { return Entry{dk, "x", t, nlohmann::json(t)}; }
Entry user_entry(std::optional<std::string> n, std::int64_t t) { return Entry{std::nullopt, std::move(n), t, 1}; }

std::vector<Entry> device_entries(std::size_t count, std::uint8_t dk = 1) {
  std::vector<Entry> out;
  out.reserve(count);
  for (std::size_t i = 0; i < count; ++i) out.push_back(device_entry(dk, static_cast<std::int64_t>(i)));
  return out;
}

std::vector<std::int64_t> times(const std::vector<Entry>& entries) {
  std::vector<std::int64_t> out;
  for (const auto& e : entries) out.push_back(*e.t);
  return out;
}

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
  EXPECT_EQ(buffers.limit_user(0), 2U);
  EXPECT_TRUE(buffers.user()->empty());
}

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

TEST(RecordableBuffers, DeletionsByIdNameAndAll) {
  const UserRecordableState buffers;
  buffers.insert({device_entry(1, 0), device_entry(std::nullopt, 1), device_entry(2, 2), device_entry(1, 3)},
                 {user_entry("a", 0), user_entry(std::nullopt, 1), user_entry("b", 2), user_entry("A", 3)});

  EXPECT_EQ(buffers.delete_by_device_ids(std::vector<std::uint8_t>{0}), 1U);  // the entry without an id
  EXPECT_EQ(times(*buffers.device()), (std::vector<std::int64_t>{0, 2, 3}));
  EXPECT_EQ(buffers.delete_by_device_ids(std::vector<std::uint8_t>{9}), 0U);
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
  for (const auto& c : std::vector<DeviceCase>{
           {"flag off, no ids", {std::nullopt, std::nullopt}, 0},
           {"flag off, ids", {std::vector<std::uint8_t>{2}, false}, 1},
           {"flag on, ids not looked at", {std::vector<std::uint8_t>{2}, true}, 2},
       }) {
    h.state.user_recordables(user).limit_device(0);
    fill();
    EXPECT_EQ(h.state.clear_stored_device_recordables(user, c.message), c.removed) << c.name;
  }
  h.state.user_recordables(user).limit_user(0);
  fill();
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
  const auto answer = kx_app_lib::db::recordable::get_in_memory_recordables_from_request(UserId::lab(), h.state, request);
  ASSERT_TRUE(answer.has_value());
  EXPECT_EQ(answer->dump(),
            R"({"device":{"data":[],"end":0,"start":0},"request_id":"r-1","user":{"data":[],"end":0,"start":0},)"
            R"("user_id":"L"})");
  EXPECT_TRUE(h.state.recordables().contains(UserId::lab()));
}

TEST(RecordableQuery, PartsAreIndependentAndEntriesKeepTheirForm) {
  StateHarness h;
  const auto user = UserId::user(12);
  h.state.user_recordables(user).insert({device_entry(4, 0), device_entry(4, 1), device_entry(4, 2)},
                                        {user_entry("a", 7), user_entry("b", 8)});
  const auto request = kx_json::from_text<kx_app_lib::web::params::GetUserParamsFromDbRequestPayload>(
      R"({"params":{"user":{"limit":1,"older_than":5}},"request_id":"q"})");
  ASSERT_TRUE(request.has_value());
  const auto answer = kx_app_lib::db::recordable::get_in_memory_recordables_from_request(user, h.state, *request);
  ASSERT_TRUE(answer.has_value());
  EXPECT_EQ((*answer)["device"]["start"], 0);
  EXPECT_EQ((*answer)["device"]["end"], 3);
  EXPECT_EQ((*answer)["device"]["data"][0].dump(), R"({"dk":4,"n":"x","t":0,"v":0})");
  EXPECT_EQ((*answer)["user"]["data"].dump(), R"([{"n":"b","t":8,"v":1}])");
  EXPECT_EQ((*answer)["user"]["start"], 1);
  EXPECT_EQ((*answer)["user_id"], "12");
}

TEST(RecordableQuery, RequestBodies) {
  using kx_app_lib::web::params::GetUserParamsFromDbRequestPayload;
  EXPECT_TRUE(kx_json::from_text<GetUserParamsFromDbRequestPayload>(R"({"params":{},"request_id":"a"})").has_value());
  EXPECT_EQ(kx_json::from_text<GetUserParamsFromDbRequestPayload>(R"({"params":{}})").error().message,
            "missing field `request_id`");
  EXPECT_FALSE(kx_json::from_text<GetUserParamsFromDbRequestPayload>(
                   R"({"params":{"device":{"end":-1}},"request_id":"a"})")
                   .has_value());
}

}  // namespace
}  // namespace recordables_test
