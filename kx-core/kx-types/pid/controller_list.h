#pragma once
// The PID controllers of one user's setup, shared by the request handlers and the PID tick.
//
// Locking: each controller entry has its own readers-writer lock, held for one operation; no two
// controller entries are held at once. Lock order, wherever both are taken: a controller entry
// of this list before any device entry of the setup's DeviceList, never the other way round
// (the create operation holds a device entry only while it checks an accessor, and no
// controller entry at that moment).

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "kx-core/common/error/error.h"
#include "kx-core/kx-types/concurrent/concurrent_map.h"
#include "kx-core/kx-types/device/device_list.h"
#include "kx-core/kx-types/pid/controller.h"
#include "kx-core/kx-types/pid/messages.h"

namespace kx_types::pid {

inline constexpr std::uint16_t last_controller_id = 65534;

class PidControllerList {
 public:
  using Map = concurrent::ConcurrentMap<std::uint16_t, Controller>;

  PidControllerList() : map_(std::make_shared<Map>()) {}  // copies share the same controllers

  // Creates one controller per entry, each under the lowest free id taken in the same step as
  // its insertion; a controller with the same name as a new one is replaced. The first failing
  // entry ends the loop; the controllers created before it stay.
  common::error::Result<std::map<std::uint16_t, Controller>> insert_from_create_message(
      const device::DeviceList& devices, messages::CreatePidControllersMessage message);
  // Applies each entry to the controller of its id; unknown ids are skipped.
  std::map<std::uint16_t, Controller> update_from_create_message(messages::UpdatePidControllersMessage message);
  std::optional<std::vector<std::uint16_t>> remove_from_delete_message(messages::DeleteControllersMessage message);
  std::optional<std::uint16_t> get_by_name(std::string_view name) const;
  void disable_all();
  // {"<id>": CompactPid}; fails only when an instant cannot be written.
  common::error::Result<nlohmann::ordered_json> to_live() const;

  std::optional<Map::ReadAccess> get(std::uint16_t id) const { return map_->get(id); }
  std::optional<Map::WriteAccess> get_mut(std::uint16_t id) const { return map_->get_mut(id); }
  std::vector<std::uint16_t> ids() const { return map_->keys(); }
  void clear() { map_->clear(); }

 private:
  std::shared_ptr<Map> map_;
};

// The payload of the created and updated pushes.
struct CreatedPidControllersMessage {
  std::map<std::uint16_t, WrittenController> controllers;
};

// The payload of the deleted push; no list when the request named neither ids nor all.
struct DeletedControllersMessage {
  std::optional<std::vector<std::uint16_t>> ids;
};

// {"controllers": {"<id>": Controller}}
common::error::Result<nlohmann::ordered_json> created_message_json(const std::map<std::uint16_t, Controller>& controllers);
// {"ids": [...] or null}
nlohmann::ordered_json deleted_message_json(const std::optional<std::vector<std::uint16_t>>& ids);

}  // namespace kx_types::pid

template <>
struct kx_json::Record<kx_types::pid::CreatedPidControllersMessage> {
  static constexpr std::string_view name = "CreatedPidControllersMessage";
  static constexpr auto fields = std::tuple{kx_json::field("controllers", &kx_types::pid::CreatedPidControllersMessage::controllers)};
};
KX_JSON_COMPILED_ONCE(kx_types::pid::CreatedPidControllersMessage);

template <>
struct kx_json::Record<kx_types::pid::DeletedControllersMessage> {
  static constexpr std::string_view name = "DeletedControllersMessage";
  static constexpr auto fields = std::tuple{kx_json::field("ids", &kx_types::pid::DeletedControllersMessage::ids)};
};
KX_JSON_COMPILED_ONCE(kx_types::pid::DeletedControllersMessage);
