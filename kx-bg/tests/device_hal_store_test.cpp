/*
 * Checks how recorded values are written into stored parameter lists. store_device_values takes a
 * recordable-update message whose entries map names to a [time, value] array and keeps only
 * members whose first element is an integer fitting a signed 64-bit time. store_user_values stores
 * each parameter at its own timestamp or at the given now. A series keeps one value per time
 * stamp, the last written.
 */
#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "kx-bg/src/device_hal/bus_events.h"
#include "kx-bg/src/log/capture.h"

namespace device_hal_store_test {
namespace {

namespace device_hal = kx_bg::device_hal;
using common::types::user::UserId;
using nlohmann::json;

// A member as sent and the series expected under its name.
struct MemberCase {
  std::string name;
  json member;
  kx_param::TimeSeries stored;
};

TEST(StoreDeviceValuesTest, MembersWithAnIntegerTimeStampAreStored) {
  // Only an integer time that fits int64 counts: -5 and INT64_MAX pass. 1.5, INT64_MAX + 1 as
  // unsigned, a one-element array, a plain string and a string time are skipped, and elements
  // after the value are ignored.
  const std::vector<MemberCase> cases = {
      {"positive time", json::array({5, 7.5}), {{5, 7.5}}},
      {"negative time", json::array({-5, 7.5}), {{-5, 7.5}}},
      {"further elements ignored", json::array({6, "x", 1, 2}), {{6, "x"}}},
      {"largest signed time", json::array({INT64_MAX, 1}), {{INT64_MAX, 1}}},
      {"fraction skipped", json::array({1.5, 7.5}), {}},
      {"too large skipped", json::array({static_cast<std::uint64_t>(INT64_MAX) + 1, 7.5}), {}},
      {"short array skipped", json::array({3}), {}},
      {"text skipped", "7.5", {}},
      {"text time skipped", json::array({"5", 7.5}), {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh capture and store per case; no case may log anything.
    kx_bg::log::Capture capture;
    kx_param::StoredDeviceParamsList store;
    device_hal::store_device_values(store, {UserId::user(1), 3, {{3, json{{"v", c.member}}}}});
    // A new name gets its map even when nothing of it was stored.
    EXPECT_EQ((*store.read()).at(3).at("v"), c.stored);
    EXPECT_TRUE(capture.records().empty());
  }
}

TEST(StoreDeviceValuesTest, NonObjectEntryIsLoggedAndOthersAreStillStored) {
  kx_bg::log::Capture capture;
  kx_param::StoredDeviceParamsList store;
  // The entries' keys are not used: both go under the message's device id.
  device_hal::store_device_values(store, {UserId::user(2), 9, {{1, json(4)}, {9, json{{"w", json::array({1, 2})}}}}});
  // The object entry is still stored, at time 1 with value 2, although the other entry is a bare
  // number.
  EXPECT_EQ((*store.read()).at(9).at("w"), (kx_param::TimeSeries{{1, 2}}));
  // The log line dumps the whole message, both entries included.
  EXPECT_EQ(capture.texts("kx_bg::device_hal"),
            (std::vector<std::string>{"Unrecognized DeviceRecordableUpdated message: DeviceRecordableUpdatedMessage { "
                                      "user_id: User(2), device_id: 9, data: {1: 4, 9: {\"w\":[1,2]}} }"}));
}

TEST(StoreDeviceValuesTest, SameTimeStampKeepsTheLastValue) {
  kx_param::StoredDeviceParamsList store;
  device_hal::store_device_values(store, {UserId::user(1), 3, {{3, json{{"v", json::array({5, 1})}}}}});
  device_hal::store_device_values(store, {UserId::user(1), 3, {{3, json{{"v", json::array({5, 2})}}}}});
  // The second write at time 5 replaces the first instead of adding a point.
  EXPECT_EQ((*store.read()).at(3).at("v"), (kx_param::TimeSeries{{5, 2}}));
}

TEST(StoreUserValuesTest, ParametersWithoutTimeStampAreStoredAtNow) {
  kx_param::StoredParamsList store;
  auto stamped = kx_param::Param::make("a", json(1));
  stamped.timestamp = -20;
  const auto unstamped = kx_param::Param::make("a", json(2));
  auto replaced = kx_param::Param::make("b", json("x"));
  replaced.timestamp = 100;
  // With now at 100, a gets -20 from its own stamp and 100 for the unstamped value, and b goes in
  // at its stamp 100.
  device_hal::store_user_values(store, {stamped, unstamped, replaced}, 100);
  auto again = kx_param::Param::make("b", json("y"));
  again.timestamp = 100;
  // now is 500, but again carries stamp 100, so it replaces "x" with "y" at that time.
  device_hal::store_user_values(store, {again}, 500);
  const auto& stored = *store.read();
  EXPECT_EQ(stored.at("a"), (kx_param::TimeSeries{{-20, 1}, {100, 2}}));
  EXPECT_EQ(stored.at("b"), (kx_param::TimeSeries{{100, "y"}}));
}

}  // namespace
}  // namespace device_hal_store_test
