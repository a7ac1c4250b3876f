#pragma once
// Settings of a mixed-signal port as the settings file gives them.

#include <cstdint>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "kx-core/kx-json/error.h"

namespace rpi_hal {

struct MioSettings {
    std::optional<std::uint16_t> event_interval_ms;   // carried, not used by the layer
    std::optional<std::uint16_t> update_interval_ms;  // carried, not used by the layer
    std::optional<std::uint16_t> rx_averaging_samples;
    friend bool operator==(const MioSettings&, const MioSettings&) = default;
};

nlohmann::ordered_json to_json(const MioSettings& settings);
kx_json::Result<MioSettings> mio_settings_from_json(const nlohmann::ordered_json& value);
// The same for a value kept without key order, as the settings file's tables are.
kx_json::Result<MioSettings> mio_settings_from_json(const nlohmann::json& value);
std::string debug(const MioSettings& settings);

}  // namespace rpi_hal
