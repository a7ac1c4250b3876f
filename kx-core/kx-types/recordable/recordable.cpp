/*
 * Implements the debug text of a recording rule. It also compiles the rule's JSON reader once for
 * text sources and once for value sources, matching the extern template declarations in the header
 * so other units reuse these instances.
 */
#include "kx-core/kx-types/recordable/recordable.h"

#include <fmt/format.h>

#include "kx-core/kx-json/text_source.h"
#include "kx-core/kx-json/value_source.h"

namespace kx_types::recordable {

std::string debug_string(const RecordableType& kind) {
  if (const auto* every = std::get_if<EveryN>(&kind)) return fmt::format("EveryN({})", every->n);
  if (const auto* interval = std::get_if<Interval>(&kind)) return fmt::format("Interval({})", interval->ms);
  // Only the two payload-free cases remain at this point.
  return std::holds_alternative<Everytime>(kind) ? "Everytime" : "OnChange";
}

}  // namespace kx_types::recordable

template kx_json::Status kx_json::Codec<kx_types::recordable::RecordableType>::read<kx_json::TextSource>(
    kx_json::TextSource&, kx_types::recordable::RecordableType&);
template kx_json::Status kx_json::Codec<kx_types::recordable::RecordableType>::read<kx_json::ValueSource>(
    kx_json::ValueSource&, kx_types::recordable::RecordableType&);
