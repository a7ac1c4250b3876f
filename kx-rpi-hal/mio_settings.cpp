/*
 * Renders MioSettings as debug text, each optional field written as Some(n) or None.
 */
#include "kx-rpi-hal/mio_settings.h"

#include <fmt/format.h>

namespace rpi_hal {

namespace {
std::string optional_text(const std::optional<std::uint16_t>& value) {
    return value ? fmt::format("Some({})", *value) : std::string("None");
}
}  // namespace

std::string debug(const MioSettings& settings) {
    // Doubled braces print literal braces, so settings holding only 10 samples print as
    // "MioSettings { event_interval_ms: None, update_interval_ms: None, rx_averaging_samples:
    // Some(10) }".
    return fmt::format("MioSettings {{ event_interval_ms: {}, update_interval_ms: {}, rx_averaging_samples: {} }}",
                       optional_text(settings.event_interval_ms), optional_text(settings.update_interval_ms),
                       optional_text(settings.rx_averaging_samples));
}

}  // namespace rpi_hal
