// Loading a stored setup, recipe or layout into a user's live state.

#include <charconv>
#include <string>
#include <utility>

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include "kx-core/common/device/kinds.h"
#include "kx-core/kx-app-lib/state/app_state.h"
#include "kx-core/kx-app-lib/state/utils.h"
#include "kx-core/kx-entity/activatable_model.h"
#include "kx-core/kx-json/json.h"

namespace kx_app_lib::state {

namespace {

using common::device::DeviceMapping;
using common::types::mode::Mode;

// Each call clones the default logger under the setup name, so these messages carry that name
// whatever the default logger is called.
std::shared_ptr<spdlog::logger> setup_log() { return spdlog::default_logger()->clone("kx_app_lib::state::setup"); }

// A text in quotes with its escapes, as logs show texts.
std::string debug_quoted(std::string_view text) { return nlohmann::json(std::string(text)).dump(); }

// Only a whole, non-empty decimal text that fits in 64 bits is accepted: "12" gives 12, while "",
// "12a", "-1" or an overflowing number give none, and the container is then added without an id.
std::optional<std::uint64_t> parse_container_key(std::string_view key) {
  std::uint64_t id = 0;
  const auto [end, ec] = std::from_chars(key.data(), key.data() + key.size(), id);
  if (key.empty() || ec != std::errc() || end != key.data() + key.size()) return std::nullopt;
  return id;
}

// The device model a saved device record asks for: its protocol-v1 model code decides, else a kind
// name with a "live" array; none for anything else.
std::optional<DeviceMapping> saved_device_mapping(const utils::ExtractedData& data) {
  // A record without a type text has no model. The v1 code lookup is tried first; only when it
  // finds nothing does a "live" array count, its length becoming the channel count.
  if (!data.type) return std::nullopt;
  if (auto model = common::device::kinds::v1::type_from_code(*data.type)) return common::device::mapping_from_v1(model);
  if (data.live_channels) return common::device::make_mapping(*data.type, *data.live_channels, 0);
  return std::nullopt;
}

void load_devices(const AppState& state, UserId user, const nlohmann::json& section) {
  if (!section.is_object()) return;
  // The default record flag is read once per section and given to every device added from it.
  const bool record_by_default = common::system::settings::default_record(state.settings()->settings);
  for (const auto& [key, entry] : section.items()) {
    const nlohmann::json* record = utils::entry_record(entry, "device");
    if (!record) continue;
    const auto data = utils::extract_data(*record);
    const auto mapping = saved_device_mapping(data);
    if (!mapping) continue;
    kx_events::events::messages::AddDeviceMessage message;
    message.user_id = user;
    // A key that is not a decimal 0..255 leaves the device id empty rather than skipping the
    // device.
    message.device_id = utils::parse_device_key(key);
    message.mapping = *mapping;
    if (data.name) message.name = std::string(*data.name);
    // Saved devices are loaded on the simulated interface.
    message.interface = common::interface::Interface::Sim;
    message.defaults.record = record_by_default;
    // The whole saved record travels with the message, besides the fields picked out above.
    message.json = *record;
    auto added = state.setup(user).add_device(std::move(message));
    // A refused device is logged with its type and key, and the loop goes on with the next entry.
    if (!added) {
      setup_log()->error("{}: {}, {}", common::error::debug_string(added.error()), debug_quoted(*data.type), debug_quoted(key));
    }
  }
}

void load_containers(const AppState& state, UserId user, const nlohmann::json& section) {
  if (!section.is_object()) return;
  for (const auto& [key, entry] : section.items()) {
    const nlohmann::json* record = utils::entry_record(entry, "container");
    if (!record) continue;
    const auto data = utils::extract_data(*record);
    // A container without a type text is skipped without a log; an unreadable key only costs it
    // its id.
    if (!data.type) continue;
    const auto id = parse_container_key(key);
    std::optional<std::string> name;
    if (data.name) name = std::string(*data.name);
    auto added = state.setup(user).add_container(*data.type, id, name);
    if (!added) {
      // The id is logged as Some(n) or as None, matching whether the key parsed.
      setup_log()->error("{}: {}, {}", kx_types::container::error::debug_name(added.error()), debug_quoted(*data.type),
                         id ? fmt::format("Some({})", *id) : std::string("None"));
    }
  }
}

void load_connections(const AppState& state, UserId user, const nlohmann::json& section) {
  if (!section.is_object()) return;
  for (const auto& [key, entry] : section.items()) {
    const nlohmann::json* record = utils::entry_record(entry, "connection");
    if (!record) continue;
    // A record the connection list refuses is left out; the rest of the setup still loads.
    (void)state.setup(user).add_connection(*record);
  }
}

}  // namespace

void AppState::activate_model(UserId user, const kx_entity::ActivatableModel& model,
                              std::optional<std::map<std::uint8_t, std::uint8_t>> mapping) const {
  // Order matters: the sandbox data first, then the setup, then the recipe's code and name, and
  // last the lab re-keying, which rewrites the connections load_setup has just loaded and would
  // otherwise have cleared.
  load_sandbox_data(user, model.sandbox_data());
  // A lab user keeps its devices (Mode::Lab); every other user gets a full replacement
  // (Mode::Sim).
  load_setup(user, model.setup(), user.is_lab() ? Mode::Lab : Mode::Sim);
  if (const auto* recipe = std::get_if<kx_entity::recipe::Model>(&model.model)) {
    setup(user).recipe().set_code(recipe->code);
    setup(user).recipe().set_name(recipe->name);
  }
  // The mapping applies only when the user is a lab user, and it is applied to the entry found
  // under UserId::lab().
  if (user.is_lab() && mapping) {
    const auto users = this->user();
    if (const auto lab = users.find(UserId::lab()); lab != users.end()) utils::swap_mode(lab->second, std::move(*mapping));
  }
}

void AppState::load_sandbox_data(UserId user, const std::optional<nlohmann::json>& sandbox) const {
  if (!sandbox) return;
  // The timestamp is taken before the session lock, so it marks when loading began.
  const auto now = now_millis();
  auto read = kx_json::from_value<web::sandbox::SandboxData>(*sandbox);
  std::optional<web::sandbox::SandboxData> data;
  // Sandbox data that fails to read is stored as none, replacing what was there rather than
  // keeping the old value.
  if (read) data = std::move(*read);
  std::optional<web::sandbox::SandboxData> previous;
  user_state(user).session.modify([&](session::SessionRecord& record) {
    // The old sandbox data is moved into previous, so it is destroyed when this function returns,
    // after modify has finished.
    previous = std::exchange(record.sandbox_data, std::move(data));
    record.session_timestamp = now;
  });
}

void AppState::load_setup(UserId user, const std::optional<nlohmann::json>& setup_json, Mode mode) const {
  // A missing or non-object setup leaves the live state as it was; nothing is cleared.
  if (!setup_json || !setup_json->is_object()) return;
  if (mode == Mode::Sim) {
    setup(user).clear();
  } else {
    // The lab user's devices are the hardware present; only the layout around them is replaced.
    setup(user).connections().clear();
    setup(user).containers().clear();
  }
  // Unknown section keys are ignored; in Lab mode the devices section is skipped as well, so the
  // present devices stay.
  for (const auto& [key, section] : setup_json->items()) {
    if (key == "devices") {
      if (mode == Mode::Sim) load_devices(*this, user, section);
    } else if (key == "containers") {
      load_containers(*this, user, section);
    } else if (key == "connections") {
      load_connections(*this, user, section);
    }
  }
}

std::optional<web::setup::DeviceLinks> AppState::guess_device_links(const kx_entity::ActivatableModel& model) const {
  const auto users = user();
  const auto lab = users.find(UserId::lab());
  // Without a lab user in the map there is no proposal at all, as opposed to an empty one.
  if (lab == users.end()) return std::nullopt;
  return utils::guess_device_links(lab->second, model);
}

}  // namespace kx_app_lib::state
