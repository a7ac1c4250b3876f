#include "kx-core/kx-types/recordable/recordable.h"

#include <fmt/format.h>

namespace kx_types::recordable {

std::string debug_string(const RecordableType& kind) {
  if (const auto* every = std::get_if<EveryN>(&kind)) return fmt::format("EveryN({})", every->n);
  if (const auto* interval = std::get_if<Interval>(&kind)) return fmt::format("Interval({})", interval->ms);
  return std::holds_alternative<Everytime>(kind) ? "Everytime" : "OnChange";
}

}  // namespace kx_types::recordable
