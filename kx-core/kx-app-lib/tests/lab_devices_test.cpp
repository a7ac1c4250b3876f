// The lab device bootstrap: placeholders, peripheral-layer pairs and the mock set-ups.

#include <algorithm>
#include <numeric>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "kx-core/kx-app-lib/state/lab_devices.h"
#include "kx-core/kx-app-lib/tests/handler_fixture.h"

namespace lab_devices_test {
namespace {

using common::device::kinds::Type;
using common::interface::Interface;
using common::types::user::UserId;
using kx_app_lib::state::mock::MockLabSetup;
using kx_app_lib::testing::GlobalEvent;
using kx_app_lib::testing::HandlerHarness;
using kx_events::events::messages::AddDeviceMessage;

// add_temp_device keeps a requested id only if it is neither 0 nor 255 and is still free.
// Otherwise it gives the lowest free id. Trace: 5 is taken first. Then zero gives 1, 255 gives 2,
// the taken 5 gives 3, none gives 4, and the free 200 is kept.
TEST(AddTempDevice, TakesTheRequestedIdOnlyWhenUsable) {
  struct Case {
    const char* name;
    std::optional<std::uint8_t> requested;
    std::uint8_t expected;
  };
  kx_app_lib::testing::StateHarness h;
  const auto lab = UserId::lab();
  ASSERT_EQ(h.state.add_temp_device(lab, 5), 5);
  // The cases must run in this order, because each call sees the ids the earlier calls took.
  for (const auto& c : std::vector<Case>{{"zero", 0, 1}, {"255", 255, 2}, {"taken", 5, 3}, {"none", std::nullopt, 4},
                                         {"free", 200, 200}}) {
    EXPECT_EQ(h.state.add_temp_device(lab, c.requested), c.expected) << c.name;
  }
  // A new user's state is made on the way.
  EXPECT_EQ(h.state.add_temp_device(UserId::user(4), std::nullopt), 1);

  // Requesting ids 1 to 254 for user 5 uses up every usable id. The next request without an id
  // then has nothing left and fails with a Common error.
  for (int id = 1; id <= 254; ++id) (void)h.state.add_temp_device(UserId::user(5), static_cast<std::uint8_t>(id));
  const auto full = h.state.add_temp_device(UserId::user(5), std::nullopt);
  ASSERT_FALSE(full.has_value());
  EXPECT_EQ(full.error().variant_name(), "Common");
}

// With no pal section in the settings, create_pal_device_messages succeeds with an empty list and
// reserves no lab device.
TEST(PalDevicePairs, NoSectionGivesNothing) {
  kx_app_lib::testing::StateHarness h;
  ASSERT_FALSE(h.state.settings()->pal.has_value());
  const auto pairs = h.state.create_pal_device_messages();
  ASSERT_TRUE(pairs.has_value());
  EXPECT_TRUE(pairs->empty());
  EXPECT_EQ(h.state.get_device_list(UserId::lab()).size(), 0u);
}

// Each configured port yields a create/add pair that shares the next lab id, in map order: Mio1
// gets 1 and Mio2 gets 2. Every device is mapped as a one-channel peristaltic pump on the Pal
// interface, whatever its name. Both ids then stay reserved in the lab's device list.
TEST(PalDevicePairs, EachConfiguredDeviceGetsAReservedLabId) {
  using common::system::pal::PalDevice;
  using common::system::pal::PalPort;
  auto settings = common::system::SystemSettings::defaults();
  settings.pal = common::system::pal::Pal{};
  settings.pal->devices = std::map<PalPort, PalDevice>{{PalPort::Mio1, PalDevice{"pump", std::nullopt, std::nullopt, std::nullopt}},
                                                       {PalPort::Mio2, PalDevice{"other", std::nullopt, std::nullopt, std::nullopt}}};
  kx_app_lib::testing::StateHarness h(settings);
  const auto pairs = h.state.create_pal_device_messages();
  ASSERT_TRUE(pairs.has_value());
  ASSERT_EQ(pairs->size(), 2u);
  for (std::size_t i = 0; i < pairs->size(); ++i) {
    const auto& pair = (*pairs)[i];
    EXPECT_EQ(pair.create.device_id, i + 1);
    EXPECT_EQ(pair.add.device_id, i + 1);
    EXPECT_EQ(pair.add.user_id, UserId::lab());
    EXPECT_EQ(pair.add.mapping, (common::device::DeviceMapping{Type::PeristalticPump, 1, 1}));
    EXPECT_EQ(pair.add.interface, Interface::Pal);
    EXPECT_EQ(pair.add.name, i == 0 ? "pump" : "other");
    EXPECT_EQ(pair.add.virtual_device_id, std::nullopt);
    EXPECT_EQ(pair.add.json, std::nullopt);
  }
  EXPECT_EQ(h.state.get_device_list(UserId::lab()).size(), 2u);

  // A UART entry without a type stops the list; the placeholders reserved before stay.
  settings.pal->devices->emplace(PalPort::Uart2, PalDevice{"scale", std::nullopt, std::nullopt, std::nullopt});
  // A fresh harness with the extended settings starts from an empty lab list, so the failure comes
  // only from the new UART entry.
  kx_app_lib::testing::StateHarness refused(settings);
  const auto failed = refused.state.create_pal_device_messages();
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error().variant_name(), "Common");
}

// Keeps only the AddDevice events from a recorded event list, in their original order, and drops
// every other kind.
std::vector<AddDeviceMessage> announced(const std::vector<GlobalEvent>& events) {
  std::vector<AddDeviceMessage> out;
  for (const auto& event : events) {
    if (const auto* add = event.get_if<GlobalEvent::AddDevice>()) out.push_back(add->message);
  }
  return out;
}

// Row n of the table lists, in output order, the names and mappings that mock setup number n
// yields. Setup 4 belongs to user 1 on the Sim interface. Every other setup belongs to the lab on
// the Serial interface. Setups 4 and 5 both hold one virtual TFF device.
TEST(MockLabSetups, TableOfDevices) {
  namespace code = common::device::kinds::v1::model_code;
  struct Expected {
    std::string name;
    common::device::DeviceMapping mapping;
  };
  const common::device::DeviceMapping ms{Type::PeristalticPump, 1, 1};
  // Mock serial names join a model code from model_code with a six-digit suffix. Some devices use
  // fixed names instead.
  const std::vector<std::vector<Expected>> table{
      {{std::string(code::mixed_signal_peristaltic_pump) + "000001", ms},
       {std::string(code::mixed_signal_peristaltic_pump) + "000002", ms},
       {std::string(code::mixed_signal_peristaltic_pump) + "000003", ms},
       {std::string(code::pressure_transducer_12) + "000001", {Type::PressureTransducer, 12, 0}},
       {std::string(code::balance_4_rev_a) + "000001", {Type::Balance, 4, 0}},
       {std::string(code::pinch_valve_1) + "000001", {Type::PinchValve, 1, 0}}},
      {{"OIL_PUMP", ms}, {"KX_PUMP", ms}, {"DILUTION_PUMP", ms}, {"PRES_TDCR", {Type::PressureTransducer, 12, 0}},
       {"TEMP_PROBE", {Type::TemperatureProbe, 4, 0}}, {"SOL_VALVES", {Type::SolenoidValve, 4, 0}},
       {std::string(code::mass_flow_meter_4), {Type::MassFlowMeter, 4, 0}}},
      {{"PUMP0", {Type::PeristalticPump, 1, 0}}, {"PUMP1", {Type::PeristalticPump, 1, 0}},
       {"PUMP2", {Type::PeristalticPump, 1, 0}}, {"PH_PROBE", {Type::PhProbe, 3, 0}}},
      {{"WK6_000001", {Type::PeristalticPump, 6, 0}},
       {std::string(code::optical_density_3) + "000001", {Type::OpticalDensity, 3, 0}}},
      {{"TFF", {Type::VirtualDevice, 1, 0}}},
      {{"TFF", {Type::VirtualDevice, 1, 0}}},
  };
  kx_app_lib::testing::StateHarness h;
  // The last index every time: the ids stay in list order.
  const kx_app_lib::state::mock::RandomIndex keep = [](std::size_t upper) { return upper; };
  // The same harness is reused across setups. The expected ids still start at 1 each time, because
  // to_add_device_messages only builds messages.
  for (std::uint64_t number = 0; number < table.size(); ++number) {
    const auto setup = kx_app_lib::state::mock::mock_lab_setup_from(number);
    ASSERT_TRUE(setup.has_value());
    const auto messages = kx_app_lib::state::mock::to_add_device_messages(*setup, h.state, keep);
    ASSERT_EQ(messages.size(), table[number].size()) << number;
    for (std::size_t k = 0; k < messages.size(); ++k) {
      const auto& m = messages[k];
      EXPECT_EQ(m.name, table[number][k].name) << number << "/" << k;
      EXPECT_EQ(m.mapping, table[number][k].mapping) << number << "/" << k;
      EXPECT_EQ(m.device_id, k + 1) << number << "/" << k;
      EXPECT_EQ(m.user_id, number == 4 ? UserId::user(1) : UserId::lab());
      EXPECT_EQ(m.interface, number == 4 ? Interface::Sim : Interface::Serial);
      EXPECT_TRUE(m.defaults.record);
      EXPECT_EQ(m.virtual_device_id, std::nullopt);
      EXPECT_EQ(m.json, std::nullopt);
    }
  }
  // Numbers past the last setup give no setup.
  EXPECT_EQ(kx_app_lib::state::mock::mock_lab_setup_from(6), std::nullopt);

  // Drawing index 0 each time rotates the ids.
  const auto rotated =
      kx_app_lib::state::mock::to_add_device_messages(MockLabSetup::Setup2, h.state, [](std::size_t) { return 0; });
  std::vector<std::uint8_t> ids;
  for (const auto& m : rotated) ids.push_back(*m.device_id);
  // With index 0 drawn each time, the four Setup2 devices get ids 2, 3, 4, 1. The first listed
  // device ends up with the last id.
  EXPECT_EQ(ids, (std::vector<std::uint8_t>{2, 3, 4, 1}));
}

// load_mock_lab_devices clears the lab's existing devices, including the sim probe added just
// before. The lab list stays empty, and the new devices only appear as AddDevice events. These
// come last-listed first, so PH_PROBE comes before PUMP0, and together they use ids 1 to 4.
TEST(MockLabSetups, ClearTheLabAndAnnounceLastFirst) {
  HandlerHarness h;
  const auto lab = UserId::lab();
  // Two rounds show that a repeated load gives the same events and ids.
  for (int round = 0; round < 2; ++round) {
    ASSERT_TRUE(h.state.setup(lab).add_sim_device("ph_probe", lab, false).has_value());
    ASSERT_TRUE(h.state.load_mock_lab_devices(MockLabSetup::Setup2).has_value());
    EXPECT_EQ(h.state.get_device_list(lab).size(), 0u);
    const auto messages = announced(h.events());
    ASSERT_EQ(messages.size(), 4u);
    EXPECT_EQ(messages.front().name, "PH_PROBE");
    EXPECT_EQ(messages.back().name, "PUMP0");
    std::vector<std::uint8_t> ids;
    for (const auto& m : messages) ids.push_back(*m.device_id);
    std::sort(ids.begin(), ids.end());
    EXPECT_EQ(ids, (std::vector<std::uint8_t>{1, 2, 3, 4}));
  }

  // Setup4 clears the lab but leaves user 1's own device. It announces its single virtual device
  // for user 1 with id 1.
  ASSERT_TRUE(h.state.setup(lab).add_sim_device("ph_probe", lab, false).has_value());
  ASSERT_TRUE(h.state.setup(UserId::user(1)).add_sim_device("ph_probe", UserId::user(1), false).has_value());
  ASSERT_TRUE(h.state.load_mock_lab_devices(MockLabSetup::Setup4).has_value());
  EXPECT_EQ(h.state.get_device_list(lab).size(), 0u);
  EXPECT_EQ(h.state.get_device_list(UserId::user(1)).size(), 1u);
  const auto tff = announced(h.events());
  ASSERT_EQ(tff.size(), 1u);
  EXPECT_EQ(tff[0].user_id, UserId::user(1));
  EXPECT_EQ(tff[0].device_id, 1);
  EXPECT_EQ(tff[0].mapping.type, Type::VirtualDevice);
}

}  // namespace
}  // namespace lab_devices_test
