/*
 * Names the seven ports by their position in one table, which must stay in PalPort's enumerator
 * order.
 */
#include <array>

#include "kx-core/common/system/pal_settings.h"

namespace common::system::pal {

namespace {
constexpr std::array<std::string_view, 7> kNames{"uart2", "uart3", "uart4", "uart5", "mio0", "mio1", "mio2"};
}

// at() throws std::out_of_range for a value past Mio2 instead of reading outside the table.
std::string_view pal_port_name(PalPort port) { return kNames.at(static_cast<std::size_t>(port)); }

std::optional<PalPort> pal_port_from(std::string_view text) {
  for (std::size_t i = 0; i < kNames.size(); ++i) {
    if (kNames[i] == text) return static_cast<PalPort>(i);
  }
  return std::nullopt;
}

}  // namespace common::system::pal
