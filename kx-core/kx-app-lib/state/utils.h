#pragma once
// Reading saved setups: the parts of a saved device or container record that loading and link
// proposals need, the link proposal itself, and re-keying the lab user's layout to lab devices.

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "kx-core/kx-app-lib/state/app_state.h"
#include "kx-core/kx-app-lib/web/setup/device_links.h"
#include "kx-core/kx-entity/activatable_model.h"

namespace kx_app_lib::state::utils {

// What a saved device or container record says about itself. The texts point into the record.
struct ExtractedData {
  std::optional<std::size_t> live_channels;  // the length of a "live" array
  std::optional<std::string_view> name;      // "name", else "base"."name", when a text
  std::optional<std::string_view> type;      // "base"."type" when there is a "base", else "type"
};

ExtractedData extract_data(const nlohmann::json& record);

// The record of a saved entry: the object under `wrapper` ("device", "container", "connection")
// when there is one, else the entry itself. Null for an entry that is no object.
const nlohmann::json* entry_record(const nlohmann::json& entry, std::string_view wrapper);

// A saved device key as a device id: decimal 0..255, nothing else.
std::optional<std::uint8_t> parse_device_key(std::string_view key);

// Proposes a lab device for each saved device that has an id, a name and a type: first by name
// and type, then by name, then by type (see the passes below). The lab devices are searched in
// ascending id order, so the proposal is stable; a lab device may be proposed more than once.
web::setup::DeviceLinks guess_device_links(const UserAppState& lab, const kx_entity::ActivatableModel& model);

// Re-keys the user's layout-editor devices and the ends of its connections through `mapping`.
// The layout is rewritten under the session lock; the lock is released before the connections
// are, because the session lock is a leaf of the lock order.
void swap_mode(const UserAppState& user, std::map<std::uint8_t, std::uint8_t> mapping);

}  // namespace kx_app_lib::state::utils
