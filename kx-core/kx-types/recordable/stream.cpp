/*
 * Implements the two queries on a recordable stream: whether any channel holds a recorded entry,
 * and the flat JSON object of those entries. Both visit the stream variant, handle NoStream on its
 * own, and walk each channel's fields in field order through for_each_entry.
 */
#include "kx-core/kx-types/recordable/stream.h"

#include <type_traits>

#include <fmt/format.h>

namespace kx_types::recordable {

bool RecordableStream::has_data() const {
  return std::visit(
      [](const auto& stream) {
        if constexpr (std::is_same_v<std::decay_t<decltype(stream)>, NoStream>) {
          return false;
        } else {
          for (const auto& channel : stream) {
            bool any = false;
            for_each_entry(channel, [&](std::string_view, const auto& entry) { any = any || entry.has_value(); });
            // Stops at the first channel that holds any entry in any field.
            if (any) return true;
          }
          return false;
        }
      },
      value);
}

std::expected<nlohmann::json, error::Error> RecordableStream::to_json() const {
  return std::visit(
      [](const auto& stream) -> std::expected<nlohmann::json, error::Error> {
        if constexpr (std::is_same_v<std::decay_t<decltype(stream)>, NoStream>) {
          // A kind without recordables gives JSON null rather than an empty object.
          return nlohmann::json(nullptr);
        } else {
          // A value tree of the sorted kind: the keys come out in sorted order whatever the
          // order they are written in.
          kx_json::SortedValueSink sink;
          sink.begin_object();
          for (std::size_t index = 0; index < stream.size(); ++index) {
            for_each_entry(stream[index], [&](std::string_view prefix, const auto& entry) {
              if (!entry) return;
              // The key joins field prefix and channel index, so prefix "md" in channel 1 gives
              // "md1"; an absent entry leaves no key at all.
              sink.key(fmt::format("{}{}", prefix, index));
              kx_json::Codec<std::remove_cvref_t<decltype(*entry)>>::write(sink, *entry);
            });
          }
          sink.end_object();
          return sink.take();
        }
      },
      value);
}

}  // namespace kx_types::recordable
