/*
 * Checks mapping_from_peripheral, which turns a rpi_hal create-device message into a DeviceMapping
 * based on its port config. A MIO config gives one peristaltic pump with kind 1, while a UART
 * config is mapped by its driver type string.
 */
#include "kx-core/common/device/peripheral_mapping.h"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include "kx-rpi-hal/create_device_message.h"

namespace core_peripheral_mapping_test {
namespace {

using common::device::DeviceMapping;
using common::device::kinds::Type;

// Only the driver type varies; id 3 and the name "instrument" are the same in each UART case.
rpi_hal::CreateDeviceMessage uart_device(std::string type) {
  rpi_hal::UartConfig config;
  config.type = std::move(type);
  return rpi_hal::CreateDeviceMessage{3, "instrument", config};
}

TEST(PeripheralMapping, ByPortAndDriver) {
  struct Case {
    rpi_hal::CreateDeviceMessage message;
    std::optional<DeviceMapping> expected;
    std::string error;
  };
  // Driver names are exact, case-sensitive and untrimmed. The size comes from the driver, e.g. wk6
  // gives 6 pumps and scipres gives 3 transducers. A refused name is echoed after "InvalidPeriph:
  // ".
  const Case cases[] = {
      {rpi_hal::CreateDeviceMessage{1, "pump", rpi_hal::interface::config::MioConfig{}},
       DeviceMapping{Type::PeristalticPump, 1, 1}, ""},
      {uart_device("ohaus"), DeviceMapping{Type::Balance, 1, 0}, ""},
      {uart_device("wk6"), DeviceMapping{Type::PeristalticPump, 6, 0}, ""},
      {uart_device("scipres"), DeviceMapping{Type::PressureTransducer, 3, 0}, ""},
      {uart_device("Ohaus"), std::nullopt, "InvalidPeriph: Ohaus"},
      {uart_device("wk6 "), std::nullopt, "InvalidPeriph: wk6 "},
  };
  for (const auto& c : cases) {
    const auto mapping = common::device::mapping_from_peripheral(c.message);
    if (c.expected) {
      ASSERT_TRUE(mapping.has_value()) << fmt::format("{}", mapping.error());
      EXPECT_EQ(*mapping, *c.expected);
    } else {
      ASSERT_FALSE(mapping.has_value());
      EXPECT_EQ(fmt::format("{}", mapping.error()), c.error);
    }
  }
}

}  // namespace
}  // namespace core_peripheral_mapping_test
