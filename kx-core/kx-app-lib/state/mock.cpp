/*
 * Builds the device additions for the six mock lab set-ups. `devices_of` lists each set-up's names
 * and mappings. `to_add_device_messages` numbers them 1..n and shuffles the ids unless the set-up
 * is 4 or 5. It then stamps each with the lab user, the serial interface and the settings' record
 * default; set-up 4 goes instead to user 1 as a simulated device. `mock_lab_setup_from` turns a
 * number into a set-up, and `thread_random_index` supplies the default random draws.
 */
#include "kx-core/kx-app-lib/state/mock.h"

#include <numeric>
#include <random>
#include <string>
#include <utility>

#include "kx-core/common/device/kinds.h"

namespace kx_app_lib::state::mock {

namespace {

using common::device::DeviceMapping;
using common::device::kinds::Type;
using common::interface::Interface;
using kx_events::events::messages::AddDeviceMessage;
namespace code = common::device::kinds::v1::model_code;

// A set-up entry before it is given an id and a user.
struct MockDevice {
  std::string name;
  DeviceMapping mapping;
};

// The serial follows the model code with no separator.
std::string named(std::string_view model_code, std::string_view serial) {
  return std::string(model_code) + std::string(serial);
}

std::vector<MockDevice> devices_of(MockLabSetup setup) {
  // Set-ups 0 and 1 share the first mapping and set-up 2 uses the second; they differ only in
  // their last field.
  const DeviceMapping mixed_signal_pump{Type::PeristalticPump, 1, 1};
  const DeviceMapping pump{Type::PeristalticPump, 1, 0};
  switch (setup) {
    case MockLabSetup::Setup0:
      return {{named(code::mixed_signal_peristaltic_pump, "000001"), mixed_signal_pump},
              {named(code::mixed_signal_peristaltic_pump, "000002"), mixed_signal_pump},
              {named(code::mixed_signal_peristaltic_pump, "000003"), mixed_signal_pump},
              {named(code::pressure_transducer_12, "000001"), {Type::PressureTransducer, 12, 0}},
              {named(code::balance_4_rev_a, "000001"), {Type::Balance, 4, 0}},
              {named(code::pinch_valve_1, "000001"), {Type::PinchValve, 1, 0}}};
    case MockLabSetup::Setup1:
      return {{"OIL_PUMP", mixed_signal_pump},
              {"KX_PUMP", mixed_signal_pump},
              {"DILUTION_PUMP", mixed_signal_pump},
              {"PRES_TDCR", {Type::PressureTransducer, 12, 0}},
              {"TEMP_PROBE", {Type::TemperatureProbe, 4, 0}},
              {"SOL_VALVES", {Type::SolenoidValve, 4, 0}},
              {std::string(code::mass_flow_meter_4), {Type::MassFlowMeter, 4, 0}}};
    case MockLabSetup::Setup2:
      return {{"PUMP0", pump}, {"PUMP1", pump}, {"PUMP2", pump}, {"PH_PROBE", {Type::PhProbe, 3, 0}}};
    case MockLabSetup::Setup3:
      return {{"WK6_000001", {Type::PeristalticPump, 6, 0}},
              {named(code::optical_density_3, "000001"), {Type::OpticalDensity, 3, 0}}};
    case MockLabSetup::Setup4:
    case MockLabSetup::Setup5:
      return {{"TFF", {Type::VirtualDevice, 1, 0}}};
  }
  // Reached only for a value outside the enumerators, such as a cast from an unchecked number; it
  // yields no devices.
  return {};
}

}  // namespace

std::optional<MockLabSetup> mock_lab_setup_from(std::uint64_t number) {
  // Checked because `static_cast` would accept any value that fits the underlying type: 5 gives
  // `Setup5`, 6 gives none.
  if (number > 5) return std::nullopt;
  return static_cast<MockLabSetup>(number);
}

RandomIndex thread_random_index() {
  return [](std::size_t upper) {
    // One generator per thread, seeded once from `random_device` on its first use in that thread,
    // so concurrent callers share no state.
    thread_local std::mt19937_64 generator{std::random_device{}()};
    // The bounds of `uniform_int_distribution` are inclusive, so `upper` itself can be drawn.
    return std::uniform_int_distribution<std::size_t>(0, upper)(generator);
  };
}

std::vector<AddDeviceMessage> to_add_device_messages(MockLabSetup setup, const AppState& state,
                                                     const RandomIndex& random) {
  const bool record_by_default = common::system::settings::default_record(state.settings()->settings);
  auto devices = devices_of(setup);
  std::vector<AddDeviceMessage> messages;
  messages.reserve(devices.size());

  // Set-ups 4 and 5 hold a single device, so their only id is always 1.
  const bool fixed = setup == MockLabSetup::Setup4 || setup == MockLabSetup::Setup5;
  std::vector<std::uint8_t> ids(devices.size());
  // Ids start at 1: four devices get {1,2,3,4} before shuffling, and 0 is never used.
  std::iota(ids.begin(), ids.end(), std::uint8_t{1});
  if (!fixed) {
    // Fisher-Yates from the back. With four ids, i = 4 draws `random(3)` in 0..3 and swaps that
    // slot into `ids[3]`, then i = 3 and i = 2 follow. The `% i` keeps a draw from a custom
    // `RandomIndex` inside the vector.
    for (std::size_t i = ids.size(); i > 1; --i) std::swap(ids[i - 1], ids[random(i - 1) % i]);
  }

  for (std::size_t k = 0; k < devices.size(); ++k) {
    AddDeviceMessage message;
    message.user_id = common::types::user::UserId::lab();
    // The k-th device in list order takes the k-th shuffled id, so the messages stay in list
    // order.
    message.device_id = ids[k];
    message.mapping = devices[k].mapping;
    message.name = std::move(devices[k].name);
    message.interface = Interface::Serial;
    message.defaults.record = record_by_default;
    // Set-up 5 has the same device and fixed id, but stays a lab serial device.
    if (setup == MockLabSetup::Setup4) {
      // The filtration demo runs as user 1's simulated device.
      message.user_id = common::types::user::UserId::user(1);
      message.interface = Interface::Sim;
    }
    messages.push_back(std::move(message));
  }
  return messages;
}

}  // namespace kx_app_lib::state::mock
