#pragma once
// The validated address of one device quantity: which quantity, in which units.

#include <cstdint>
#include <optional>

namespace kx_types::device::accessor {

struct Accessor {
  std::uint8_t code = 0;               // the quantity (0 flow ... 10 optical density)
  std::optional<std::uint8_t> units;   // absent for the quantities without units

  friend bool operator==(const Accessor&, const Accessor&) = default;
};

}  // namespace kx_types::device::accessor
