// JSON forms of the UART open options and the mixed-signal port settings.

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "kx-rpi-hal/create_device_message.h"
#include "kx-rpi-hal/mio_settings_json.h"
#include "kx-rpi-hal/periph_index_json.h"
#include "kx-rpi-hal/uart_options.h"
#include "kx-rpi-hal/uart_options_json.h"

namespace pal_settings_json_test {
namespace {

using namespace rpi_hal;
using Json = nlohmann::ordered_json;

// Object keys are matched by field name, null means absent and unknown keys such as "extra" are
// ignored. An enumeration value may be a lowercase string or a one-key map whose value is null.
// Rs485Config also reads from a 2-element array. The whole record reads from a 5-element array in
// the order baud, parity, data_bits, stop_bits, mode, and a baud of 4294967295, the u32 maximum,
// still fits.
TEST(PalUartOptionsJson, ReadsWhatIsGiven) {
    struct Case {
        std::string text;
        UartOpenOptions expected;
    };
    const std::vector<Case> cases{
        {R"({"baud": 9600})", {.baud = 9600}},
        {R"({"baud": null, "mode": null, "parity": null})", {}},
        {R"({"stop_bits": 2, "data_bits": 7, "extra": [1, 2], "parity": "odd"})",
         {.data_bits = 7, .stop_bits = 2, .parity = Parity::Odd}},
        {R"({"parity": {"mark": null}})", {.parity = Parity::Mark}},
        {R"({"parity": "space"})", {.parity = Parity::Space}},
        {R"({"mode": {"Rs232": {"mode": "slow"}}})", {.mode = UartMode{Rs232Config{Rs232Mode::Slow}}}},
        {R"({"mode": {"Rs232": {"mode": {"fast": null}}}})", {.mode = UartMode{Rs232Config{Rs232Mode::Fast}}}},
        {R"({"mode": {"Rs232": {}}})", {.mode = UartMode{Rs232Config{}}}},
        {R"({"mode": {"Rs485": {"termination_enabled": true, "after_transmit_delay": {"secs": 1, "nanos": 5}}}})",
         {.mode = UartMode{Rs485Config{true, Duration{1, 5}}}}},
        {R"({"mode": {"Rs485": [false, null]}})", {.mode = UartMode{Rs485Config{false, std::nullopt}}}},
        {R"([115200, "even", 8, 1, {"Rs232": ["fast"]}])",
         {.baud = 115200, .mode = UartMode{Rs232Config{Rs232Mode::Fast}}, .data_bits = 8, .stop_bits = 1,
          .parity = Parity::Even}},
        {R"({"baud": 4294967295})", {.baud = 4294967295u}},
    };
    for (const auto& c : cases) {
        auto options = uart_open_options_from_json(Json::parse(c.text));
        ASSERT_TRUE(options) << c.text << ": " << options.error().text();
        EXPECT_EQ(*options, c.expected) << c.text;
    }
}

// Each refusal is checked for its error kind and for a fragment of its message. Variant names are
// case-sensitive. A variant map with no keys or two keys is an invalid value. Out-of-range numbers
// are invalid values naming the target type. Fractions and quoted numbers are invalid types. Short
// arrays report the expected element count, and a Duration needs both secs and nanos.
TEST(PalUartOptionsJson, RefusesWhatDoesNotFit) {
    struct Case {
        std::string text;
        kx_json::ErrorKind kind;
        std::string in_message;
    };
    const std::vector<Case> cases{
        {R"({"parity": "EVEN"})", kx_json::ErrorKind::unknown_variant, "EVEN"},
        {R"({"parity": {"even": null, "odd": null}})", kx_json::ErrorKind::invalid_value, ""},
        {R"({"parity": {}})", kx_json::ErrorKind::invalid_value, ""},
        {R"({"mode": {"Rs422": {}}})", kx_json::ErrorKind::unknown_variant, "Rs422"},
        {R"({"mode": "Rs232"})", kx_json::ErrorKind::invalid_type, ""},
        {R"({"mode": {"Rs232": {"mode": "medium"}}})", kx_json::ErrorKind::unknown_variant, "medium"},
        {R"({"data_bits": 256})", kx_json::ErrorKind::invalid_value, "u8"},
        {R"({"baud": 4294967296})", kx_json::ErrorKind::invalid_value, "u32"},
        {R"({"baud": -1})", kx_json::ErrorKind::invalid_value, "u32"},
        {R"({"baud": 1.5})", kx_json::ErrorKind::invalid_type, "u32"},
        {R"({"baud": "9600"})", kx_json::ErrorKind::invalid_type, "u32"},
        {R"([9600, "none"])", kx_json::ErrorKind::invalid_length, "struct UartOpenOptions with 5 elements"},
        {R"({"mode": {"Rs485": [true]}})", kx_json::ErrorKind::invalid_length, "struct Rs485Config with 2 elements"},
        {R"({"mode": {"Rs485": {"termination_enabled": 1}}})", kx_json::ErrorKind::invalid_type, ""},
        {R"({"mode": {"Rs485": {"after_transmit_delay": {"secs": 1}}}})", kx_json::ErrorKind::missing_field, "nanos"},
        {R"("fast")", kx_json::ErrorKind::invalid_type, "UartOpenOptions"},
    };
    for (const auto& c : cases) {
        auto options = uart_open_options_from_json(Json::parse(c.text));
        ASSERT_FALSE(options) << c.text;
        EXPECT_EQ(options.error().kind, c.kind) << c.text << ": " << options.error().text();
        EXPECT_NE(options.error().message.find(c.in_message), std::string::npos)
            << c.text << ": " << options.error().message;
    }
}

// Values that are no variant at all, and content where a variant has none, are refused in the
// JSON layer's words like every other enumeration of the system.
TEST(PalUartOptionsJson, EnumerationRefusalTexts) {
    // The expected texts name the received JSON value and what was wanted instead, such as a
    // string or map for an enumeration, a unit for a variant's content, or a newtype variant when
    // only a bare name is given.
    const std::vector<std::pair<std::string, std::string>> cases{
        {R"({"parity": 1})", "invalid type: integer `1`, expected string or map"},
        {R"({"parity": {"mark": 5}})", "invalid type: integer `5`, expected unit"},
        {R"({"mode": {"Rs232": {"mode": true}}})", "invalid type: boolean `true`, expected string or map"},
        {R"({"mode": "Rs232"})", "invalid type: unit variant, expected newtype variant"},
        {R"({"mode": 5})", "invalid type: integer `5`, expected string or map"},
    };
    for (const auto& [text, error] : cases) {
        auto options = uart_open_options_from_json(Json::parse(text));
        ASSERT_FALSE(options) << text;
        EXPECT_EQ(options.error().text(), error) << text;
    }
}

// Writing always emits all five keys in the order baud, parity, data_bits, stop_bits, mode, with
// null for any that are absent. Reading that output back gives equal options. The record and line
// defaults differ only in baud: 115200 against 9600.
TEST(PalUartOptionsJson, WritesEveryKeyInOrderAndReadsItBack) {
    struct Case {
        UartOpenOptions options;
        std::string text;
    };
    const std::vector<Case> cases{
        {default_record_options(),
         R"({"baud":115200,"parity":"none","data_bits":8,"stop_bits":1,"mode":{"Rs232":{"mode":"fast"}}})"},
        {default_line_options(),
         R"({"baud":9600,"parity":"none","data_bits":8,"stop_bits":1,"mode":{"Rs232":{"mode":"fast"}}})"},
        {{}, R"({"baud":null,"parity":null,"data_bits":null,"stop_bits":null,"mode":null})"},
        {{.mode = UartMode{Rs485Config{true, Duration{0, 250000}}}},
         R"({"baud":null,"parity":null,"data_bits":null,"stop_bits":null,"mode":{"Rs485":{"termination_enabled":true,"after_transmit_delay":{"secs":0,"nanos":250000}}}})"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(to_json(c.options).dump(), c.text);
        auto back = uart_open_options_from_json(to_json(c.options));
        ASSERT_TRUE(back);
        EXPECT_EQ(*back, c.options);
    }
}

// Positional order is event_interval_ms, update_interval_ms, rx_averaging_samples; the object case
// lists them in another order yet yields {50, 100, absent}. rx_averaging_samples is a u16, so
// 65535 passes while 65536 and -4 are refused. A 2-element array and a bare number are refused,
// and the message names the expected shape.
TEST(PalMioSettingsJson, ReadsObjectsAndArrays) {
    struct Case {
        std::string text;
        std::optional<MioSettings> expected;  // absent: refused
        std::string in_message;
    };
    const std::vector<Case> cases{
        {R"({"rx_averaging_samples": 4})", MioSettings{std::nullopt, std::nullopt, 4}, ""},
        {R"({"update_interval_ms": 100, "event_interval_ms": 50, "other": 1})", MioSettings{50, 100, std::nullopt}, ""},
        {R"([50, null, 65535])", MioSettings{50, std::nullopt, 65535}, ""},
        {R"({})", MioSettings{}, ""},
        {R"([50, 100])", std::nullopt, "struct MioSettings with 3 elements"},
        {R"({"rx_averaging_samples": 65536})", std::nullopt, "u16"},
        {R"({"rx_averaging_samples": -4})", std::nullopt, "u16"},
        {R"(7)", std::nullopt, "MioSettings"},
    };
    for (const auto& c : cases) {
        auto settings = mio_settings_from_json(Json::parse(c.text));
        if (c.expected) {
            ASSERT_TRUE(settings) << c.text << ": " << settings.error().text();
            EXPECT_EQ(*settings, *c.expected) << c.text;
        } else {
            ASSERT_FALSE(settings) << c.text;
            EXPECT_NE(settings.error().message.find(c.in_message), std::string::npos) << settings.error().message;
        }
    }
}

// Key order follows the positional order, with absent fields written as null. The debug form
// prints Some or None for each field, and reading the written JSON returns the same settings.
TEST(PalMioSettingsJson, WritesThreeKeysInOrder) {
    const MioSettings settings{50, 100, std::nullopt};
    EXPECT_EQ(to_json(settings).dump(), R"({"event_interval_ms":50,"update_interval_ms":100,"rx_averaging_samples":null})");
    EXPECT_EQ(debug(settings),
              "MioSettings { event_interval_ms: Some(50), update_interval_ms: Some(100), rx_averaging_samples: None }");
    EXPECT_EQ(mio_settings_from_json(to_json(settings)), settings);
}

}  // namespace

namespace {

// A port is written and read as its plain name string. Wrong case, an unknown name, a number and
// null are all refused.
TEST(PalPortJson, PortsAreWrittenAndReadByName) {
    for (const std::string text : {"mio0", "mio2", "uart2", "uart5"}) {
        auto port = rpi_hal::periph_index_from_json(Json(text));
        ASSERT_TRUE(port) << text;
        EXPECT_EQ(rpi_hal::to_json(*port), Json(text));
    }
    for (const auto& bad : {Json("uart1"), Json("Mio0"), Json(2), Json(nullptr)}) {
        EXPECT_FALSE(rpi_hal::periph_index_from_json(bad)) << bad.dump();
    }
}

// The driver type text is matched exactly, so case and trailing spaces matter. An unmatched text
// is refused as InvalidPeriph carrying that text unchanged.
TEST(PalCreationRecord, DriverTypeIsChosenByExactText) {
    rpi_hal::UartConfig config;
    for (const std::string good : {"ohaus", "wk6", "scipres"}) {
        config.type = good;
        EXPECT_TRUE(rpi_hal::uart_type_from(config)) << good;
    }
    for (const std::string bad : {"Ohaus", "wk6 ", "", "WK6"}) {
        config.type = bad;
        auto type = rpi_hal::uart_type_from(config);
        ASSERT_FALSE(type) << bad;
        EXPECT_EQ(rpi_hal::error::display(type.error()), "InvalidPeriph: " + bad);
    }
}

}  // namespace
}  // namespace pal_settings_json_test
