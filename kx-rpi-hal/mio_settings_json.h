#pragma once
// JSON form of the mixed-signal port settings, the "settings" value of an analog pump's entry in
// the settings file.

#include <string_view>
#include <tuple>

#include <nlohmann/json.hpp>

#include "kx-core/kx-json/json.h"
#include "kx-rpi-hal/mio_settings.h"

namespace rpi_hal {

nlohmann::ordered_json to_json(const MioSettings& settings);
kx_json::Result<MioSettings> mio_settings_from_json(const nlohmann::ordered_json& value);
// The same for a value kept without key order, as the settings file's tables are.
kx_json::Result<MioSettings> mio_settings_from_json(const nlohmann::json& value);

}  // namespace rpi_hal

template <>
struct kx_json::Record<rpi_hal::MioSettings> {
    using M = rpi_hal::MioSettings;
    static constexpr std::string_view name = "MioSettings";
    static constexpr auto fields = std::tuple{
        field("event_interval_ms", &M::event_interval_ms),
        field("update_interval_ms", &M::update_interval_ms),
        field("rx_averaging_samples", &M::rx_averaging_samples),
    };
};
KX_JSON_COMPILED_ONCE(rpi_hal::MioSettings);
