#pragma once
// Settings of a mixed-signal port as the settings file gives them.

#include <cstdint>
#include <optional>
#include <string>

namespace rpi_hal {

struct MioSettings {
    std::optional<std::uint16_t> event_interval_ms;   // carried, not used by the layer
    std::optional<std::uint16_t> update_interval_ms;  // carried, not used by the layer
    std::optional<std::uint16_t> rx_averaging_samples;
    friend bool operator==(const MioSettings&, const MioSettings&) = default;
};

std::string debug(const MioSettings& settings);

}  // namespace rpi_hal
