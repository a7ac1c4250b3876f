#include "kx-rpi-hal/mio_settings_json.h"

#include "kx-rpi-hal/json_fields.h"

namespace rpi_hal {

namespace {
using json_fields::Json;

Json optional_number(const std::optional<std::uint16_t>& value) { return value ? Json(*value) : Json(nullptr); }
}  // namespace

Json to_json(const MioSettings& settings) {
    Json out = Json::object();
    out["event_interval_ms"] = optional_number(settings.event_interval_ms);
    out["update_interval_ms"] = optional_number(settings.update_interval_ms);
    out["rx_averaging_samples"] = optional_number(settings.rx_averaging_samples);
    return out;
}

kx_json::Result<MioSettings> mio_settings_from_json(const Json& value) {
    auto fields = json_fields::RecordFields::open(value, "MioSettings", 3);
    if (!fields) return std::unexpected(fields.error());
    MioSettings settings;
    std::optional<std::uint16_t>* targets[] = {&settings.event_interval_ms, &settings.update_interval_ms,
                                               &settings.rx_averaging_samples};
    const char* keys[] = {"event_interval_ms", "update_interval_ms", "rx_averaging_samples"};
    for (std::size_t i = 0; i < 3; ++i) {
        auto number = json_fields::read_optional_unsigned<std::uint16_t>(fields->get(i, keys[i]), "u16");
        if (!number) return std::unexpected(number.error());
        *targets[i] = *number;
    }
    return settings;
}

kx_json::Result<MioSettings> mio_settings_from_json(const nlohmann::json& value) { return mio_settings_from_json(Json(value)); }

}  // namespace rpi_hal
