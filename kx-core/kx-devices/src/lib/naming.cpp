/*
 * Formats the default device name from a kind name and a zero-padded id.
 */
#include <fmt/format.h>

#include "kx-core/kx-devices/src/lib/channelled.h"

namespace kx_devices {

std::string kind_default_name(std::string_view type_name, std::uint8_t id) {
  return fmt::format("{}_{:06}", type_name, id);
}

}  // namespace kx_devices
