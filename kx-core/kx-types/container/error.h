#pragma once

#include <cstdint>
#include <string_view>

namespace kx_types::container::error {

enum class Error : std::uint8_t {
  ContainerAdditionError,
  InvalidContainerType,
  InvalidContainerUpdateData,
};

// "Container Addition Error", "Invalid Container Type", "Invalid Container Update Data".
std::string_view display(Error error);
// The variant's name.
std::string_view debug_name(Error error);

}  // namespace kx_types::container::error
