#pragma once
// The devices of one user's setup, shared by every handler and worker through handles.
//
// Locking: each device entry has its own readers-writer lock, held by a guard for as long as the
// caller keeps it (the device runtime holds a device's write guard while it takes in one frame).
// A holder of a guard calls no other operation of the same list that needs that entry. The hooks
// of after_add_device and before_delete_device run under the device's write guard and must not
// touch the list; the list inserts and removes the dependent devices after releasing it.
//
// Lock order, wherever both are taken: a PID controller entry of the setup's PidControllerList
// before any device entry of this list, never the other way round.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "kx-core/kx-types/concurrent/concurrent_map.h"
#include "kx-core/kx-types/device/device.h"
#include "kx-core/kx-types/recipe/response.h"

namespace kx_types::device {

// What an addition needs of the add-device event: owner, id, name and virtual parent.
struct DeviceAddition {
  UserId user_id;
  std::optional<std::uint8_t> device_id;  // the id the device must get; absent: the lowest free id
  std::optional<std::string> name;        // absent: the default name
  std::optional<std::uint8_t> virtual_device_id;
};

// The device models' hooks, adapted by the runtime: the dependent devices a new device brings
// (a virtual device's children, in child order) and the ids a device takes with it when deleted.
using AfterAddHook = std::function<std::optional<std::vector<std::pair<DeviceObj, DeviceAddition>>>(Device&)>;
using BeforeDeleteHook = std::function<std::optional<std::vector<std::uint8_t>>(Device&)>;

inline constexpr std::uint8_t first_device_id = 1;
inline constexpr std::uint8_t last_device_id = 254;

class DeviceList {
 public:
  using Map = concurrent::ConcurrentMap<std::uint8_t, DeviceObj>;
  using ReadGuard = Map::ReadAccess;
  using WriteGuard = Map::WriteAccess;
  using ResumeSelection = std::map<std::uint8_t, std::vector<std::uint8_t>>;

  DeviceList() : map_(std::make_shared<Map>()) {}  // copies share the same devices

  void clear() { map_->clear(); }
  std::optional<DeviceObj> insert(std::uint8_t id, DeviceObj device) { return map_->insert(id, std::move(device)); }
  std::optional<std::pair<std::uint8_t, DeviceObj>> remove(std::uint8_t id);
  std::optional<ReadGuard> get(std::uint8_t id) const { return map_->get(id); }
  std::optional<WriteGuard> get_mut(std::uint8_t id) const { return map_->get_mut(id); }
  std::vector<std::uint8_t> ids() const { return map_->keys(); }
  std::size_t size() const { return map_->size(); }

  // The lowest id in 1..254 without a device.
  std::optional<std::uint8_t> get_next_available_id() const;

  // Adds a placeholder under the requested id when that is in 1..254 and free, else under the
  // lowest free id; "Addition Error" when every id is taken.
  Result<std::uint8_t> add_temp_device(UserId owner, std::optional<std::uint8_t> requested);

  // Adds a built device under the message's id (replacing what it held) or the lowest free id.
  // A device with `children` dependents gets ids whose next `children` ids are free too, and
  // those are held by placeholders until after_add_device puts the children there, so the
  // children always sit at id+1 ... id+children. A given id without that room is refused.
  Result<std::uint8_t> add_device(const DeviceAddition& message, DeviceObj device, std::size_t children = 0);

  void delete_device(std::uint8_t id) { map_->remove(id); }

  // Puts the device's dependents at id+1, id+2, ... (into free slots or over placeholders); a
  // dependent without a slot is dropped.
  void after_add_device(std::uint8_t id, const AfterAddHook& hook);
  // Removes the dependents the hook names, but only those that belong to this device.
  void before_delete_device(std::uint8_t id, const BeforeDeleteHook& hook);

  // {"<id>": live value}
  nlohmann::json to_live() const;
  // The device's simulation parameters; null for an unknown id or a kind without them.
  nlohmann::json get_sim_params(std::uint8_t id) const;
  // Hands the parameters to the device; fails for an unknown id.
  Result<nlohmann::json> update_sim_params(std::uint8_t id, std::vector<SimParam> params);

  void estop();
  void clear_cached_state();
  recipe::RecipeStatusPayload get_eresume_messages();
  std::vector<nlohmann::json> execute_eresume(const std::optional<ResumeSelection>& selection);

  // {"<id>": {"device": {...}}}
  std::string to_text() const;
  nlohmann::json to_value() const;

 private:
  std::shared_ptr<Map> map_;
};

}  // namespace kx_types::device
