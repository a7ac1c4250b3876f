/*
 * Exercises DeviceList: choosing ids for temporary and full devices, reserving ids right after a
 * virtual device for its children, and running the add and delete hooks. It also covers simulation
 * parameters, emergency stop and resume, live and JSON views, and adds, deletes and updates from
 * several threads. fill places one-channel probes at given ids, all_ids lists 1 to 254, and
 * is_addition_error matches the addition refusal. The expectations show ids 0 and 255 never count
 * as taken when the list picks an id.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <thread>
#include <vector>

#include "kx-core/kx-types/device/device_list.h"
#include "kx-core/kx-types/device/temp_device.h"
#include "kx-core/kx-types/tests/device_test_kind.h"

namespace device_list_test {
namespace {

using namespace kx_types::device;
using common::types::user::UserId;
using test_kind::Probe;
using test_kind::probe_obj;

const UserId owner = UserId::user(1);

void fill(DeviceList& list, const std::vector<std::uint8_t>& ids) {
  for (auto id : ids) list.insert(id, probe_obj(1));
}

// Filling every id in this range leaves the list with no free id to hand out.
std::vector<std::uint8_t> all_ids() {
  std::vector<std::uint8_t> ids;
  for (unsigned id = 1; id <= 254; ++id) ids.push_back(static_cast<std::uint8_t>(id));
  return ids;
}

bool is_addition_error(const common::error::Error& error) {
  return error == common::error::Error{common::device::error::Error{common::device::error::AdditionError{}}};
}

TEST(DeviceList, NextAvailableId) {
  struct Case {
    std::vector<std::uint8_t> taken;
    std::optional<std::uint8_t> expected;
  };
  // {0, 255} still gives 1, so the ends of the byte range are ignored; a full 1 to 254 gives
  // nullopt.
  const std::vector<Case> cases = {{{}, 1}, {{1, 2, 4}, 3}, {{0, 255}, 1}, {all_ids(), std::nullopt}};
  for (const auto& c : cases) {
    DeviceList list;
    fill(list, c.taken);
    EXPECT_EQ(list.get_next_available_id(), c.expected) << c.taken.size();
  }
}

TEST(DeviceList, TempDevicesTakeTheRequestedOrTheLowestFreeId) {
  struct Case {
    std::vector<std::uint8_t> taken;
    std::optional<std::uint8_t> requested;
    std::uint8_t expected;
  };
  const std::vector<Case> cases = {
      {{}, std::nullopt, 1}, {{}, 9, 9}, {{1}, 0, 2}, {{1}, 255, 2}, {{1, 9}, 9, 2},
  };
  for (const auto& c : cases) {
    DeviceList list;
    fill(list, c.taken);
    auto id = list.add_temp_device(owner, c.requested);
    ASSERT_TRUE(id.has_value());
    EXPECT_EQ(*id, c.expected);
    auto guard = list.get(*id);
    ASSERT_TRUE(guard.has_value());
    // The stored temporary device keeps device id 255 and the name "_255" whatever list id it sits
    // under.
    EXPECT_EQ((*guard)->device->base().device_id, 255);
    EXPECT_EQ((*guard)->device->base().name.str(), "_255");
    // rfind with position 0 checks the prefix, and the result is 0 only if the text starts with
    // it.
    EXPECT_EQ(to_text(**guard).rfind(R"({"device":{"type":"unknown","random_id":[],)", 0), 0u);
  }
}

TEST(DeviceList, FullListRefusesAdditionsAndStaysAsItWas) {
  DeviceList list;
  fill(list, all_ids());
  // Even a requested id refuses on a full list, and does not replace the probe already at 3.
  auto temp = list.add_temp_device(owner, 3);
  ASSERT_FALSE(temp.has_value());
  EXPECT_TRUE(is_addition_error(temp.error()));
  auto device = list.add_device(DeviceAddition{owner, std::nullopt, std::nullopt, std::nullopt}, probe_obj(1));
  ASSERT_FALSE(device.has_value());
  EXPECT_TRUE(is_addition_error(device.error()));
  EXPECT_EQ(list.size(), 254u);
  // Entry 3 is still the one-channel probe inserted by fill.
  EXPECT_EQ(dynamic_cast<const Probe*>((*list.get(3))->device.get())->size(), 1u);
}

TEST(DeviceList, AddDeviceUsesTheGivenIdAsItIs) {
  DeviceList list;
  list.add_temp_device(owner, 7);
  // A given id is used even when taken: the temporary device at 7 is replaced, and the given name
  // "pump" is used.
  auto replaced = list.add_device(DeviceAddition{owner, 7, "pump", std::nullopt}, probe_obj(2));
  ASSERT_TRUE(replaced.has_value());
  EXPECT_EQ(*replaced, 7);
  EXPECT_EQ((*list.get(7))->device->registry_name(), "probe");
  EXPECT_EQ((*list.get(7))->device->base().name.str(), "pump");
  // add_device accepts 255, unlike add_temp_device. With no name, the name is the registry name
  // plus the id, and the fourth field becomes virtual_device_id.
  auto top = list.add_device(DeviceAddition{owner, 255, std::nullopt, 3}, probe_obj(1));
  ASSERT_TRUE(top.has_value());
  EXPECT_EQ(*top, 255);
  EXPECT_EQ((*list.get(255))->device->base().name.str(), "probe_255");
  EXPECT_EQ((*list.get(255))->device->base().virtual_device_id, std::optional<std::uint8_t>(3));
  // Deleting the absent 100 is a no-op.
  list.delete_device(100);
  list.delete_device(7);
  EXPECT_EQ(list.ids(), std::vector<std::uint8_t>{255});
}

// The children of a virtual device always sit right after it.
TEST(DeviceList, VirtualDeviceChildrenSitRightAfterTheirParent) {
  DeviceList list;
  fill(list, {1, 2, 5});
  // The last argument asks room for two children. With 1, 2 and 5 taken, 6, 7 and 8 is the lowest
  // run of three free ids.
  auto parent = list.add_device(DeviceAddition{owner, std::nullopt, "filter", std::nullopt}, probe_obj(0), 2);
  ASSERT_TRUE(parent.has_value());
  EXPECT_EQ(*parent, 6);  // 3 and 4 are free, but 5 is not

  // An unrelated addition while the children are being built cannot take their ids.
  auto other = list.add_temp_device(owner, std::nullopt);
  // 7 and 8 stay reserved for the children, so the next ids go to 3, then 4, then 9.
  EXPECT_EQ(*other, 3);
  auto between = list.add_device(DeviceAddition{owner, std::nullopt, std::nullopt, std::nullopt}, probe_obj(1));
  EXPECT_EQ(*between, 4);
  auto next = list.add_device(DeviceAddition{owner, std::nullopt, std::nullopt, std::nullopt}, probe_obj(1));
  EXPECT_EQ(*next, 9);

  // The hook receives the parent and returns the children's objects with their additions. Each
  // addition names the parent's id as its virtual device.
  AfterAddHook children = [&](Device& device) {
    // A hook may use other entries of the same list without a deadlock.
    EXPECT_TRUE(list.get(1).has_value());
    std::vector<std::pair<DeviceObj, DeviceAddition>> made;
    for (int i = 0; i < 2; ++i) {
      made.emplace_back(probe_obj(1), DeviceAddition{owner, std::nullopt, std::nullopt, device.base().device_id});
    }
    return std::optional(std::move(made));
  };
  list.after_add_device(*parent, children);
  // The children were placed at the reserved 7 and 8, each with its own id as device_id.
  for (std::uint8_t child : {7, 8}) {
    auto guard = list.get(child);
    ASSERT_TRUE(guard.has_value());
    EXPECT_EQ((*guard)->device->registry_name(), "probe");
    EXPECT_EQ((*guard)->device->base().virtual_device_id, std::optional<std::uint8_t>(6));
    EXPECT_EQ((*guard)->device->base().device_id, child);
  }

  // A hook naming more ids than the device's children removes only its own.
  BeforeDeleteHook doomed = [](Device&) { return std::optional(std::vector<std::uint8_t>{7, 8, 9, 200}); };
  list.before_delete_device(*parent, doomed);
  // Only 7 and 8 are removed with the parent; the unrelated 9 survives and the absent 200 is
  // ignored.
  list.delete_device(*parent);
  EXPECT_EQ(list.ids(), (std::vector<std::uint8_t>{1, 2, 3, 4, 5, 9}));
}

TEST(DeviceList, GivenIdWithoutRoomForTheChildrenIsRefused) {
  DeviceList list;
  fill(list, {12});
  // Id 10 with three children needs 11 to 13, and 12 is taken, so the request is refused with that
  // range in the text.
  auto refused = list.add_device(DeviceAddition{owner, 10, std::nullopt, std::nullopt}, probe_obj(0), 3);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(common::error::to_string(refused.error()).find("11 to 13") != std::string::npos, true)
      << common::error::to_string(refused.error());
  // Id 253 with two children would need 254 and 255, and 255 is outside the range.
  auto near_end = list.add_device(DeviceAddition{owner, 253, std::nullopt, std::nullopt}, probe_obj(0), 2);
  EXPECT_FALSE(near_end.has_value());
  EXPECT_EQ(list.ids(), std::vector<std::uint8_t>{12});
  // Id 13 fits because 14 to 16 are free, and the children take them in order.
  auto fits = list.add_device(DeviceAddition{owner, 13, std::nullopt, std::nullopt}, probe_obj(0), 3);
  ASSERT_TRUE(fits.has_value());
  EXPECT_EQ(list.ids(), (std::vector<std::uint8_t>{12, 13, 14, 15, 16}));
}

TEST(DeviceList, SimParamsOfUnknownDevices) {
  DeviceList list;
  list.add_temp_device(owner, 1);
  list.insert(2, probe_obj(1));
  // An absent id and a temporary device both give null, and only the probe gives an array.
  EXPECT_TRUE(list.get_sim_params(9).is_null());
  EXPECT_TRUE(list.get_sim_params(1).is_null());
  EXPECT_TRUE(list.get_sim_params(2).is_array());
  // Updating an absent id reports failure, while the probe takes both parameters.
  EXPECT_FALSE(list.update_sim_params(9, {SimParam{}}).has_value());
  ASSERT_TRUE(list.update_sim_params(2, {SimParam{}, SimParam{}}).has_value());
  EXPECT_EQ(dynamic_cast<const Probe*>((*list.get(2))->device.get())->sim_params_taken, 2u);
}

TEST(DeviceList, EmergencyStopAndResume) {
  DeviceList empty;
  // An empty list offers no action; a list with devices offers "confirm", with no messages before
  // any stop.
  EXPECT_EQ(empty.get_eresume_messages().action, "");

  DeviceList list;
  list.add_temp_device(owner, 1);
  list.insert(2, probe_obj(1));
  auto before = list.get_eresume_messages();
  EXPECT_EQ(before.action, "confirm");
  EXPECT_TRUE(before.messages.empty());

  list.estop();
  auto offered = list.get_eresume_messages();
  // After estop only the probe offers a resume message.
  ASSERT_EQ(offered.messages.size(), 1u);
  // A nullopt selection resumes nothing and leaves the probe's cached actions in place.
  EXPECT_TRUE(list.execute_eresume(std::nullopt).empty());
  EXPECT_TRUE((*list.get(2))->device->get_eresume_actions().has_value());  // nothing touched

  // Selecting action 1 for device 2 resumes it and clears its cached actions.
  auto resumed = list.execute_eresume(DeviceList::ResumeSelection{{2, {1}}});
  EXPECT_EQ(resumed.size(), 1u);
  EXPECT_FALSE((*list.get(2))->device->get_eresume_actions().has_value());  // cache cleared

  list.estop();
  // An empty selection resumes nothing, yet still clears the cached actions, unlike nullopt.
  EXPECT_TRUE(list.execute_eresume(DeviceList::ResumeSelection{}).empty());
  EXPECT_FALSE((*list.get(2))->device->get_eresume_actions().has_value());
}

TEST(DeviceList, LiveViewAndJsonForms) {
  DeviceList list;
  list.insert(2, probe_obj(1));
  list.insert(10, probe_obj(2));
  // The live view is keyed by id as a string with one number per channel, and the dump sorts the
  // keys, so "10" comes before "2".
  EXPECT_EQ(list.to_live().dump(), R"({"10":[0.0,0.0],"2":[0.0]})");
  auto value = list.to_value();
  EXPECT_EQ(value["2"]["device"]["type"], "probe");
  EXPECT_EQ(nlohmann::json::parse(list.to_text()), value);
  // A copy shares storage with the original, so clearing the copy empties both.
  DeviceList shared = list;
  shared.clear();
  EXPECT_EQ(list.size(), 0u);
}

// Adds, deletes and frame updates from several threads on one list.
TEST(DeviceList, ConcurrentAddsDeletesAndUpdatesLoseNothing) {
  DeviceList list;
  constexpr int threads = 4;
  constexpr int per_thread = 30;
  std::vector<std::vector<std::uint8_t>> kept(threads);
  std::atomic<int> updates{0};
  std::vector<std::thread> workers;
  for (int t = 0; t < threads; ++t) {
    workers.emplace_back([&, t] {
      for (int i = 0; i < per_thread; ++i) {
        auto id = list.add_device(DeviceAddition{owner, std::nullopt, std::nullopt, std::nullopt}, probe_obj(1));
        ASSERT_TRUE(id.has_value());
        auto temp = list.add_temp_device(owner, std::nullopt);
        ASSERT_TRUE(temp.has_value());
        // Each temporary device is deleted right away, so only the full devices remain at the end.
        list.delete_device(*temp);
        if (auto guard = list.get_mut(*id)) {
          // The update runs with a null publisher, and each one must succeed exactly once per
          // device.
          auto done = (*guard)->device->update_and_record(common::interface::InterfaceMessage::tick(), i, nullptr);
          if (done) ++updates;
        }
        kept[t].push_back(*id);
        (void)list.to_live();
      }
    });
  }
  for (auto& worker : workers) worker.join();
  std::set<std::uint8_t> distinct;
  for (const auto& ids : kept) distinct.insert(ids.begin(), ids.end());
  EXPECT_EQ(distinct.size(), static_cast<std::size_t>(threads * per_thread));
  EXPECT_EQ(list.size(), static_cast<std::size_t>(threads * per_thread));
  EXPECT_EQ(updates.load(), threads * per_thread);
  for (auto id : distinct) {
    auto guard = list.get(id);
    ASSERT_TRUE(guard.has_value());
    // One successful update leaves the probe's first live value at 1.0, and its device_id matches
    // its list key.
    EXPECT_EQ(dynamic_cast<const Probe*>((*guard)->device.get())->state.live[0], 1.0f);
    EXPECT_EQ((*guard)->device->base().device_id, id);
  }
}

}  // namespace
}  // namespace device_list_test
