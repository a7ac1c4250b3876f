#include "kx-rpi-hal/periph_index_json.h"

#include <array>
#include <string>

#include "kx-rpi-hal/json_fields.h"

namespace rpi_hal {

nlohmann::ordered_json to_json(PeriphIndex port) { return std::string(name(port)); }

kx_json::Result<PeriphIndex> periph_index_from_json(const nlohmann::ordered_json& value) {
    static constexpr std::array<std::string_view, 7> names{"mio0", "mio1", "mio2", "uart2", "uart3", "uart4", "uart5"};
    if (!value.is_string()) return std::unexpected(kx_json::invalid_type(json_fields::describe(value), "enum PeriphIndex"));
    const auto& text = value.get_ref<const std::string&>();
    auto port = periph_index_from(text);
    if (!port) return std::unexpected(kx_json::unknown_variant(text, names));
    return *port;
}

}  // namespace rpi_hal
