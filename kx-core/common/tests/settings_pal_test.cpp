// The peripheral device table: entries to creation messages and reported devices back to entries.
#include <gtest/gtest.h>

#include "kx-core/common/system/pal_conversion.h"
#include "kx-core/common/system/settings_file.h"
#include "kx-core/common/system/settings_json.h"
#include "kx-core/common/system/settings_toml_writer.h"
#include "kx-firmware/hal-drivers/pump/peristaltic/masterflex/config.h"
#include "kx-rpi-hal/uart_options_json.h"

namespace settings_pal_test {
namespace {

using common::system::SystemSettings;
using common::system::pal::Pal;
using common::system::pal::PalDevice;
using common::system::pal::PalPort;
using Json = nlohmann::json;
namespace masterflex = hal_drivers::pump::peristaltic::masterflex::config;

// Builds the message for a reported serial device, always with id 7, name "scale" and type
// "ohaus".
rpi_hal::CreateDeviceMessage uart_message(rpi_hal::UartIndex port, std::optional<rpi_hal::UartOpenOptions> options,
                                          std::optional<nlohmann::ordered_json> config) {
  rpi_hal::UartConfig uart;
  uart.type = "ohaus";
  uart.settings = std::move(options);
  uart.periph = port;
  uart.config = std::move(config);
  return rpi_hal::CreateDeviceMessage{7, "scale", uart};
}

// Builds the message for a reported pump with id 9 and name "pump". It starts from the built-in
// pump config and sets only rx_adc_read_value_high, which later tests look for.
rpi_hal::CreateDeviceMessage mio_message(rpi_hal::MioIndex port, rpi_hal::MioSettings settings) {
  rpi_hal::interface::config::MioConfig mio;
  mio.settings = settings;
  mio.periph = port;
  mio.config.rx_adc_read_value_high = 4000.0F;  // derived values stay absent
  return rpi_hal::CreateDeviceMessage{9, "pump", mio};
}

// try_into turns a port and its table entry into a creation message, mapping the port to the
// matching hardware index. Every case expects device id 255 and the entry's own name.
TEST(SettingsPal, EntriesBecomeCreationMessages) {
  struct Case {
    const char* name;
    PalPort port;
    PalDevice entry;
    std::function<void(const rpi_hal::CreateDeviceMessage&)> check;
  };
  const std::vector<Case> cases = {
      {"a mixed-signal entry without config and settings takes the built-in ones", PalPort::Mio1,
       PalDevice{"pump", "ohaus", std::nullopt, std::nullopt},
       [](const rpi_hal::CreateDeviceMessage& m) {
         const auto& mio = std::get<rpi_hal::interface::config::MioConfig>(m.config);
         EXPECT_EQ(mio.periph, rpi_hal::MioIndex::One);
         // With no config given, the whole built-in pump configuration is used, including its
         // absent offsets.
         EXPECT_EQ(mio.config, masterflex::MioConfig{});
         EXPECT_EQ(mio.config.rx_adc_ml_min_value_low, 7.6F);
         EXPECT_EQ(mio.config.tx_adc_write_value_low, 1000.0F);
         EXPECT_EQ(mio.config.rx_offset_adc, std::nullopt);
         // Settings with no entry take the built-in values 50, 100 and 10: event interval, update
         // interval and averaging samples.
         EXPECT_EQ(mio.settings, (rpi_hal::MioSettings{50, 100, 10}));
       }},
      {"a mixed-signal entry whose values do not read takes the built-in ones", PalPort::Mio0,
       PalDevice{"pump", std::nullopt, Json("fast"), Json::parse(R"({"rx_adc_read_value_high": "x"})")},
       [](const rpi_hal::CreateDeviceMessage& m) {
         const auto& mio = std::get<rpi_hal::interface::config::MioConfig>(m.config);
         // A settings value that is a string rather than an object, and a config field that is a
         // string rather than a number, make the whole of each fall back to the built-in values.
         EXPECT_EQ(mio.config, masterflex::MioConfig{});
         EXPECT_EQ(mio.settings, (rpi_hal::MioSettings{50, 100, 10}));
       }},
      {"a mixed-signal entry's own values, missing keys absent", PalPort::Mio2,
       PalDevice{"pump", std::nullopt, Json::parse(R"({"update_interval_ms": 7})"),
                 Json::parse(R"({"rx_adc_ml_min_value_high": 1, "rx_adc_ml_min_value_low": 2,
                    "rx_adc_read_value_high": 3, "rx_adc_read_value_low": 4, "tx_adc_ml_min_value_high": 5,
                    "tx_adc_ml_min_value_low": 6, "tx_adc_write_value_high": 7, "tx_adc_write_value_low": 8,
                    "tx_offset_adc": 9.5})")},
       [](const rpi_hal::CreateDeviceMessage& m) {
         const auto& mio = std::get<rpi_hal::interface::config::MioConfig>(m.config);
         EXPECT_EQ(mio.periph, rpi_hal::MioIndex::Two);
         // Once the entry's own settings read, keys missing from them stay absent instead of
         // taking built-in values.
         EXPECT_EQ(mio.settings, (rpi_hal::MioSettings{std::nullopt, 7, std::nullopt}));
         EXPECT_EQ(mio.config.rx_adc_ml_min_value_high, 1.0F);
         EXPECT_EQ(mio.config.tx_offset_adc, 9.5F);
         EXPECT_EQ(mio.config.rx_offset_adc, std::nullopt);
       }},
      {"a UART entry with valid options and a driver config", PalPort::Uart5,
       PalDevice{"scale", "wk6", Json::parse(R"({"baud": 9600})"), Json::parse(R"({"unit": "g"})")},
       [](const rpi_hal::CreateDeviceMessage& m) {
         const auto& uart = std::get<rpi_hal::UartConfig>(m.config);
         EXPECT_EQ(uart.type, "wk6");
         EXPECT_EQ(uart.periph, rpi_hal::UartIndex::Five);
         ASSERT_TRUE(uart.settings.has_value());
         EXPECT_EQ(uart.settings->baud, 9600u);
         EXPECT_EQ(uart.config, nlohmann::ordered_json::parse(R"({"unit": "g"})"));
       }},
      {"a UART entry whose options do not read is created without them; the type is not checked", PalPort::Uart2,
       PalDevice{"scale", "no such driver", Json::parse(R"({"baud": "fast"})"), std::nullopt},
       [](const rpi_hal::CreateDeviceMessage& m) {
         const auto& uart = std::get<rpi_hal::UartConfig>(m.config);
         EXPECT_EQ(uart.type, "no such driver");
         EXPECT_EQ(uart.periph, rpi_hal::UartIndex::Two);
         // Options that fail to read are dropped, but the device is still created, and its
         // unchecked type is passed through.
         EXPECT_EQ(uart.settings, std::nullopt);
         EXPECT_EQ(uart.config, std::nullopt);
       }},
  };
  for (const Case& c : cases) {
    auto message = common::system::pal::try_into({c.port, c.entry});
    ASSERT_TRUE(message.has_value()) << c.name;
    EXPECT_EQ(message->device_id, 255) << c.name;
    EXPECT_EQ(message->name, c.entry.name) << c.name;
    // SCOPED_TRACE labels failures raised inside check, since check has no case name of its own.
    SCOPED_TRACE(c.name);
    c.check(*message);
  }
}

// A serial entry must name a driver type. Without one, try_into returns an RpiPal error whose text
// is "InvalidPeriph: " with nothing after the colon.
TEST(SettingsPal, AUartEntryWithoutTypeIsRefused) {
  const PalDevice entry{"scale", std::nullopt, std::nullopt, std::nullopt};
  auto message = common::system::pal::try_into({PalPort::Uart3, entry});
  ASSERT_FALSE(message.has_value());
  const auto* pal = std::get_if<common::error::RpiPal>(&message.error().value);
  ASSERT_NE(pal, nullptr) << common::error::debug_string(message.error());
  EXPECT_EQ(rpi_hal::error::display(pal->error), "InvalidPeriph: ");
  EXPECT_EQ(common::error::to_string(message.error()), "InvalidPeriph: ");
}

// set_pal_device files a reported device under the port derived from its message, and reports
// success in every case here. An entry already on that port keeps its settings (absent ones stay
// absent), while the name, type and config come from the message. A table that is absent stays
// absent.
TEST(SettingsPal, RecordingAReportedDevice) {
  struct Case {
    const char* name;
    std::optional<std::map<PalPort, PalDevice>> devices;
    rpi_hal::CreateDeviceMessage message;
    std::optional<PalDevice> stored;  // under the message's port; none: nothing stored
  };
  const PalDevice old_scale{"old", "wk6", Json::parse(R"({"baud": 1200})"), Json::parse(R"({"old": true})")};
  const PalDevice old_pump{"old pump", "ohaus", std::nullopt, std::nullopt};
  rpi_hal::UartOpenOptions options;
  // Only baud is set, and the stored settings in these cases hold only that key.
  options.baud = 19200;
  const std::vector<Case> cases = {
      {"no devices table: nothing is stored", std::nullopt, uart_message(rpi_hal::UartIndex::Three, options, {}),
       std::nullopt},
      {"an empty table takes the device",
       std::map<PalPort, PalDevice>{}, uart_message(rpi_hal::UartIndex::Three, options, {}),
       PalDevice{"scale", "ohaus", Json::parse(R"({"baud": 19200})"), std::nullopt}},
      {"a device without options or config leaves both out", std::map<PalPort, PalDevice>{},
       uart_message(rpi_hal::UartIndex::Four, std::nullopt, std::nullopt),
       PalDevice{"scale", "ohaus", std::nullopt, std::nullopt}},
      {"an existing entry keeps its settings",
       std::map<PalPort, PalDevice>{{PalPort::Uart3, old_scale}},
       uart_message(rpi_hal::UartIndex::Three, options, nlohmann::ordered_json::parse(R"({"new": 1})")),
       PalDevice{"scale", "ohaus", Json::parse(R"({"baud": 1200})"), Json::parse(R"({"new": 1})")}},
      {"an existing entry without settings keeps none",
       std::map<PalPort, PalDevice>{{PalPort::Mio0, old_pump}},
       mio_message(rpi_hal::MioIndex::Zero, {1, 2, 3}),
       PalDevice{"pump", std::nullopt, std::nullopt, std::nullopt}},
      {"nulls inside a serial device's configuration are dropped at every depth", std::map<PalPort, PalDevice>{},
       uart_message(rpi_hal::UartIndex::Five, std::nullopt,
                    nlohmann::ordered_json::parse(R"({"unit": null, "tare": {"auto": null, "g": 2}, "zero": [1, null, {"x": null}]})")),
       PalDevice{"scale", "ohaus", std::nullopt, Json::parse(R"({"tare": {"g": 2}, "zero": [1, {}]})")}},
      {"a mixed-signal device under a new key", std::map<PalPort, PalDevice>{},
       mio_message(rpi_hal::MioIndex::Two, {std::nullopt, 5, std::nullopt}),
       PalDevice{"pump", std::nullopt, Json::parse(R"({"update_interval_ms": 5})"), std::nullopt}},
  };
  for (const Case& c : cases) {
    Pal pal;
    pal.devices = c.devices;
    // The port is taken from the message before the call, so the stored entry can be looked up
    // afterwards.
    const PalPort port = common::system::pal::pal_port_of(c.message);
    ASSERT_TRUE(common::system::pal::set_pal_device(pal, c.message).has_value()) << c.name;
    if (!c.stored) {
      EXPECT_EQ(pal.devices, std::nullopt) << c.name;
      continue;
    }
    ASSERT_TRUE(pal.devices.has_value()) << c.name;
    const PalDevice& got = pal.devices->at(port);
    EXPECT_EQ(got.name, c.stored->name) << c.name;
    EXPECT_EQ(got.type, c.stored->type) << c.name;
    EXPECT_EQ(got.settings, c.stored->settings) << c.name;
    // Ports from Mio0 onward are treated as pumps. Their stored config is the full calibration,
    // checked through the value set in mio_message.
    if (port >= PalPort::Mio0) {
      // The pump configuration is written with its calibration, the absent derived values left out.
      ASSERT_TRUE(got.config.has_value()) << c.name;
      EXPECT_EQ(got.config->at("rx_adc_read_value_high"), 4000.0) << c.name;
      EXPECT_FALSE(got.config->contains("rx_offset_adc")) << c.name;
    } else {
      EXPECT_EQ(got.config, c.stored->config) << c.name;
    }
    // Whatever is recorded can be written and read back.
    SystemSettings s = SystemSettings::defaults();
    s.pal = pal;
    auto text = common::system::render_toml(s);
    ASSERT_TRUE(text.has_value()) << c.name << ": " << text.error();
    auto back = common::system::toml::parse(*text);
    ASSERT_TRUE(back.has_value()) << c.name << ": " << back.error().message;
    EXPECT_EQ(back->pal, s.pal) << c.name;
  }
}

// This traces a pump end to end: store, render, parse, then convert back to a message that must
// equal the reported one.
TEST(SettingsPal, AReportedPumpReadsBackAsTheSameMessage) {
  Pal pal;
  // An empty table is needed, because set_pal_device stores nothing when the table is absent.
  pal.devices.emplace();
  const auto message = mio_message(rpi_hal::MioIndex::One, {50, 100, 10});
  ASSERT_TRUE(common::system::pal::set_pal_device(pal, message).has_value());
  SystemSettings s = SystemSettings::defaults();
  s.pal = pal;
  auto back = common::system::toml::parse(*common::system::render_toml(s));
  ASSERT_TRUE(back.has_value());
  // Keys stay in the records' own order through the file, not in alphabetical order.
  auto keys = [](const nlohmann::ordered_json& object) {
    std::vector<std::string> names;
    for (const auto& [key, value] : object.items()) names.push_back(key);
    return names;
  };
  const PalDevice& stored = back->pal->devices->at(PalPort::Mio1);
  EXPECT_EQ(keys(*stored.settings),
            (std::vector<std::string>{"event_interval_ms", "update_interval_ms", "rx_averaging_samples"}));
  // The offsets are missing from this list because the message left them unset, and absent values
  // are not written.
  EXPECT_EQ(keys(*stored.config),
            (std::vector<std::string>{"rx_adc_ml_min_value_high", "rx_adc_ml_min_value_low", "rx_adc_read_value_high",
                                      "rx_adc_read_value_low", "tx_adc_ml_min_value_high", "tx_adc_ml_min_value_low",
                                      "tx_adc_write_value_high", "tx_adc_write_value_low"}));
  auto again = common::system::pal::try_into({PalPort::Mio1, back->pal->devices->at(PalPort::Mio1)});
  ASSERT_TRUE(again.has_value());
  auto expected = message;
  // try_into always sets 255, so the reported id 9 is replaced before the comparison.
  expected.device_id = 255;
  EXPECT_EQ(*again, expected);
}

// The JSON form keeps the field order event interval, status interval, devices. Ports are keyed by
// names such as "uart3", and absent values appear as null.
TEST(SettingsPal, JsonRenderingOfTheTable) {
  Pal pal;
  pal.status_interval_ms = 20;
  pal.devices.emplace();
  (*pal.devices)[PalPort::Uart3] = PalDevice{"scale", "ohaus", std::nullopt, Json::parse(R"({"unit": "g"})")};
  EXPECT_EQ(common::system::to_json(pal).dump(),
            R"({"event_interval_ms":null,"status_interval_ms":20,"devices":{"uart3":{"name":"scale","type":"ohaus",)"
            R"("settings":null,"config":{"unit":"g"}}}})");
  // An empty Pal renders every field as null.
  EXPECT_EQ(common::system::to_json(Pal{}).dump(),
            R"({"event_interval_ms":null,"status_interval_ms":null,"devices":null})");
}

}  // namespace
}  // namespace settings_pal_test
