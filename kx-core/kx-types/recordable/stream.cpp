#include "kx-core/kx-types/recordable/stream.h"

#include <cmath>
#include <type_traits>

#include <fmt/format.h>

namespace kx_types::recordable {

namespace {

template <class T>
nlohmann::json entry_json(const RecordedEntry<T>& entry) {
  nlohmann::json value;
  if constexpr (std::is_floating_point_v<T>) {
    const double widened = static_cast<double>(entry.value);
    value = std::isfinite(widened) ? nlohmann::json(widened) : nlohmann::json(nullptr);
  } else {
    value = static_cast<std::uint64_t>(entry.value);
  }
  return nlohmann::json::array({entry.time, std::move(value)});
}

}  // namespace

bool RecordableStream::has_data() const {
  return std::visit(
      [](const auto& stream) {
        if constexpr (std::is_same_v<std::decay_t<decltype(stream)>, NoStream>) {
          return false;
        } else {
          for (const auto& channel : stream) {
            bool any = false;
            for_each_entry(channel, [&](std::string_view, const auto& entry) { any = any || entry.has_value(); });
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
          return nlohmann::json(nullptr);
        } else {
          nlohmann::json object = nlohmann::json::object();
          for (std::size_t index = 0; index < stream.size(); ++index) {
            for_each_entry(stream[index], [&](std::string_view prefix, const auto& entry) {
              if (entry) object[fmt::format("{}{}", prefix, index)] = entry_json(*entry);
            });
          }
          return object;
        }
      },
      value);
}

}  // namespace kx_types::recordable
