// The per-port lookup of the serial settings.
#include <gtest/gtest.h>

#include "kx-core/common/system/settings_file.h"

namespace settings_serial_test {
namespace {

using common::system::SystemSettings;

// The defaults are the built-in values a lookup returns when nothing applies: 115200 baud, 1000 ms
// discovery delay, 50 ms rediscovery duration, 5 ms transmit interval, no rediscovery interval,
// shared_bus unset and the port not blocked.
struct Expect {
  std::uint32_t baud = 115200;
  std::uint64_t discovery = 1000;
  std::uint64_t rediscovery_duration = 50;
  std::optional<std::uint64_t> rediscovery_interval;
  std::uint64_t transmit = 5;
  std::optional<bool> shared_bus;
  bool blocked = false;
};

struct Case {
  const char* name;
  std::string serial;  // the settings.serial tables
  std::string port;
  Expect expect;
};

TEST(SettingsSerial, LookupPerPort) {
  const std::string common_9600 = "[settings.serial.common]\nbaud_rate = 9600\nrediscovery_interval_ms = 700\n"
                                  "block = true\n";
  const std::string usb0 = "[[settings.serial.ports]]\nport = \"/dev/ttyUSB0\"\n";
  // A port with its own entry uses that entry alone and falls back to built-in values, not to
  // common. The first entry naming a port decides, even when later ones repeat it. An entry
  // without port matches nothing. Ports compare as exact text, so letter case or a trailing slash
  // gives a different port. A port with no entry uses common, but block in common blocks no port.
  const std::vector<Case> cases = {
      {"neither common nor ports", "[settings.serial]\n", "/dev/ttyUSB0", {}},
      {"an empty ports list", "[settings.serial]\nports = []\n", "/dev/ttyUSB0", {}},
      {"common applies to an unnamed port", common_9600 + usb0, "/dev/ttyUSB1",
       {9600, 1000, 50, 700, 5, std::nullopt, false}},
      {"a port entry without the key takes the built-in value, not common", common_9600 + usb0, "/dev/ttyUSB0", {}},
      {"block in common blocks nothing", common_9600, "/dev/ttyUSB0", {9600, 1000, 50, 700, 5, std::nullopt, false}},
      {"the first entry decides alone",
       usb0 + "transmit_interval_ms = 9\n" + usb0 + "transmit_interval_ms = 1\nblock = true\nbaud_rate = 1\n",
       "/dev/ttyUSB0", {115200, 1000, 50, std::nullopt, 9, std::nullopt, false}},
      {"an entry without port applies to no port",
       "[[settings.serial.ports]]\nblock = true\nbaud_rate = 1\n", "/dev/ttyUSB0", {}},
      {"a blocked port", usb0 + "block = true\n", "/dev/ttyUSB0", {115200, 1000, 50, std::nullopt, 5, std::nullopt, true}},
      {"block false leaves the port open", usb0 + "block = false\n", "/dev/ttyUSB0", {}},
      {"letter case differs", usb0 + "block = true\nbaud_rate = 1\n", "/dev/ttyusb0", {}},
      {"a trailing slash differs", usb0 + "block = true\nbaud_rate = 1\n", "/dev/ttyUSB0/", {}},
      {"every key of a port entry",
       usb0 + "baud_rate = 57600\ndiscovery_delay_ms = 1\nrediscovery_duration_ms = 2\nrediscovery_interval_ms = 3\n"
              "shared_bus = false\ntransmit_interval_ms = 4\nblock = true\n",
       "/dev/ttyUSB0", {57600, 1, 2, 3, 4, false, true}},
      {"every key of common",
       "[settings.serial.common]\nbaud_rate = 57600\ndiscovery_delay_ms = 1\nrediscovery_duration_ms = 2\n"
       "rediscovery_interval_ms = 3\nshared_bus = true\ntransmit_interval_ms = 4\nblock = true\n",
       "/dev/serial0", {57600, 1, 2, 3, 4, true, false}},
  };
  // Unlike kBase, this document has no serial entry under settings, so the headers each case
  // appends supply it without a redefinition.
  const std::string base = R"(
[servers]
http = { ip = "127.0.0.1", port = 5000 }
ws = { ip = "127.0.0.1", port = 8080 }
tcp = { ip = "127.0.0.1", port = 59000 }
[settings]
can = { interface = "can0" }
db = { recordable_limit = 1 }
devices = { timeout_ms = 2000 }
recipe = {}
ws = { live_interval_ms = 100, recordable_interval_ms = 100 }
[deployment]
rpi = false
)";
  for (const Case& c : cases) {
    auto s = common::system::toml::parse(base + c.serial);
    // ASSERT stops the test at the first case that fails to parse, since its lookups would mean
    // nothing.
    ASSERT_TRUE(s.has_value()) << c.name << ": " << s.error().message;
    EXPECT_EQ(s->serial_baud_rate(c.port), c.expect.baud) << c.name;
    EXPECT_EQ(s->serial_initialization_delay_ms(c.port), c.expect.discovery) << c.name;
    EXPECT_EQ(s->serial_rediscovery_duration_ms(c.port), c.expect.rediscovery_duration) << c.name;
    // Only the rediscovery interval and shared_bus are optional, because neither has a built-in
    // value.
    EXPECT_EQ(s->serial_rediscovery_interval_ms(c.port), c.expect.rediscovery_interval) << c.name;
    EXPECT_EQ(s->serial_transmit_interval_ms(c.port), c.expect.transmit) << c.name;
    EXPECT_EQ(s->serial_shared_bus(c.port), c.expect.shared_bus) << c.name;
    EXPECT_EQ(s->serial_port_is_blocked(c.port), c.expect.blocked) << c.name;
  }
}

// defaults() gives the same values as a parsed document with an empty serial section.
TEST(SettingsSerial, TheDefaultsGiveTheBuiltInValues) {
  const SystemSettings s = SystemSettings::defaults();
  EXPECT_EQ(s.serial_baud_rate("/dev/serial0"), 115200u);
  EXPECT_EQ(s.serial_initialization_delay_ms("/dev/serial0"), 1000u);
  EXPECT_EQ(s.serial_rediscovery_duration_ms("/dev/serial0"), 50u);
  EXPECT_EQ(s.serial_rediscovery_interval_ms("/dev/serial0"), std::nullopt);
  EXPECT_EQ(s.serial_transmit_interval_ms("/dev/serial0"), 5u);
  EXPECT_EQ(s.serial_shared_bus("/dev/serial0"), std::nullopt);
  EXPECT_FALSE(s.serial_port_is_blocked("/dev/serial0"));
}

}  // namespace
}  // namespace settings_serial_test
