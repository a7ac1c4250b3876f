/*
 * Implements the device list's operations on a shared concurrent map keyed by device id. Ids are
 * chosen inside the map's insert_with or insert_many_with callbacks, which see the current sorted
 * keys; the second callback builds the value for each chosen key. A device with dependents
 * reserves a run of ids held by placeholders. after_add_device later puts the real children into
 * that run, and before_delete_device removes them again. Bulk operations skip entries whose object
 * holds no device.
 */
#include "kx-core/kx-types/device/device_list.h"

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include "kx-core/kx-json/json.h"
#include "kx-core/kx-types/device/temp_device.h"
#include "kx-core/kx-types/json/by_id.h"

namespace kx_types::device {

namespace {

common::error::Error addition_error() {
  // Every failure to find an id reports this same addition error, with no detail about which ids
  // were taken.
  return common::error::Error{common::device::error::Error{common::device::error::AdditionError{}}};
}

// The placeholder of an announced device, or of a slot kept for a virtual device's child.
DeviceObj placeholder(UserId owner) {
  auto device = std::make_unique<TempDevice>();
  // The identity carries id 255, outside 1..254, not the key it is stored under, so the
  // placeholder also takes the default name for 255.
  device->assign_id(255, owner, std::nullopt, std::nullopt);
  return DeviceObj{std::move(device)};
}

// Whether ids first..first+count are all free; entries is the map's sorted key space.
template <class Entries>
bool run_is_free(const Entries& entries, unsigned first, std::size_t count) {
  // The run checked is first..first+count inclusive, count+1 ids: for first 11 and count 1, ids 11
  // and 12 must be absent, and 12 must not pass 254.
  if (first + count > last_device_id) return false;
  auto it = entries.lower_bound(static_cast<std::uint8_t>(first));
  return it == entries.end() || it->first > first + count;
}

template <class Entries>
std::vector<std::uint8_t> run_of(unsigned first, std::size_t count) {
  std::vector<std::uint8_t> ids;
  // Yields count+1 consecutive ids starting at first: first 10 and count 2 give 10, 11, 12.
  for (std::size_t i = 0; i <= count; ++i) ids.push_back(static_cast<std::uint8_t>(first + i));
  return ids;
}

}  // namespace

std::optional<std::pair<std::uint8_t, DeviceObj>> DeviceList::remove(std::uint8_t id) {
  auto removed = map_->remove(id);
  if (!removed) return std::nullopt;
  return std::pair<std::uint8_t, DeviceObj>{id, std::move(*removed)};
}

std::optional<std::uint8_t> DeviceList::get_next_available_id() const {
  std::optional<std::uint8_t> found;
  // Read under the map lock through a choose that inserts nothing.
  map_->insert_with(
      [&](const auto& entries) -> std::optional<std::uint8_t> {
        // Returning nullopt chooses no key, so nothing is inserted; the call only borrows the
        // map's view of its keys.
        found = concurrent::lowest_free_key(entries, first_device_id, last_device_id);
        return std::nullopt;
      },
      [](std::uint8_t) { return DeviceObj{}; });
  return found;
}

Result<std::uint8_t> DeviceList::add_temp_device(UserId owner, std::optional<std::uint8_t> requested) {
  auto id = map_->insert_with(
      [&](const auto& entries) -> std::optional<std::uint8_t> {
        // A requested id that is out of range or already taken is not an error; the device falls
        // back to the lowest free id.
        if (requested && *requested >= first_device_id && *requested <= last_device_id && !entries.contains(*requested)) {
          return requested;
        }
        return concurrent::lowest_free_key(entries, first_device_id, last_device_id);
      },
      [&](std::uint8_t) { return placeholder(owner); });
  if (!id) return std::unexpected(addition_error());
  return *id;
}

Result<std::uint8_t> DeviceList::add_device(const DeviceAddition& message, DeviceObj device, std::size_t children) {
  if (!device.device) return std::unexpected(addition_error());
  std::optional<common::error::Error> refused;
  auto id = map_->insert_many_with(
      [&](const auto& entries) -> std::optional<std::vector<std::uint8_t>> {
        if (message.device_id) {
          const unsigned given = *message.device_id;
          // A given id with no children is chosen without checking whether it is free.
          if (children == 0) return std::vector<std::uint8_t>{*message.device_id};
          // Only the children's ids, given+1 to given+children, are checked: for id 10 with 2
          // children the check covers 11 and 12.
          if (!run_is_free(entries, given + 1, children - 1)) {
            refused = common::error::Custom{fmt::format(
                "device {} needs the ids {} to {} free for its {} child devices", given, given + 1, given + children, children)};
            return std::nullopt;
          }
          return run_of<decltype(entries)>(given, children);
        }
        // Without a given id the scan takes the first start whose whole run, the device's own id
        // and its children's, is free; with 0 children that is the lowest free id.
        for (unsigned first = first_device_id; first + children <= last_device_id; ++first) {
          if (run_is_free(entries, first, children)) return run_of<decltype(entries)>(first, children);
        }
        return std::nullopt;
      },
      [&](std::uint8_t key) -> DeviceObj {
        // The first key is the device's own; the ones after it are kept for its children.
        if (!device.device) return placeholder(message.user_id);
        auto& own = *device.device;
        own.assign_id(key, message.user_id, message.name ? std::optional<std::string_view>(*message.name) : std::nullopt,
                      message.virtual_device_id);
        // After this move the unique_ptr is empty, so every later key of the run takes the
        // placeholder branch above.
        return std::move(device);
      });
  if (!id) {
    if (refused) return std::unexpected(std::move(*refused));
    return std::unexpected(addition_error());
  }
  return *id;
}

void DeviceList::after_add_device(std::uint8_t id, const AfterAddHook& hook) {
  if (!hook) return;
  std::optional<std::vector<std::pair<DeviceObj, DeviceAddition>>> dependents;
  {
    // The braces end the write guard before the loop below touches other entries.
    auto guard = map_->get_mut(id);
    if (!guard || !(*guard)->device) return;
    dependents = hook(*(*guard)->device);
  }
  if (!dependents) return;
  for (std::size_t k = 0; k < dependents->size(); ++k) {
    auto& [child, addition] = (*dependents)[k];
    // The k-th dependent, counting from 0, goes to id+k+1: for device 10 the children land on 11,
    // 12 and so on.
    const unsigned slot = id + k + 1;
    // The slot comes from the position, so skipping one child leaves the later children in their
    // own slots.
    if (!child.device || slot > last_device_id) {
      spdlog::warn("[kx_types::device] no id for child {} of device {}", k + 1, id);
      continue;
    }
    const auto target = static_cast<std::uint8_t>(slot);
    child.device->assign_id(target, addition.user_id,
                            addition.name ? std::optional<std::string_view>(*addition.name) : std::nullopt,
                            addition.virtual_device_id);
    bool placed = false;
    if (auto held = map_->get_mut(target)) {
      // Only the placeholder kept for this child gives way; a real device is never replaced.
      if ((*held)->device && dynamic_cast<TempDevice*>((*held)->device.get()) != nullptr) {
        **held = std::move(child);
        placed = true;
      }
    } else {
      // The slot was empty when looked up but may have been filled since, so the insert checks
      // again and declines if the key now exists.
      placed = map_->insert_with(
                       [&](const auto& entries) -> std::optional<std::uint8_t> {
                         if (entries.contains(target)) return std::nullopt;
                         return target;
                       },
                       [&](std::uint8_t) { return std::move(child); })
                   .has_value();
    }
    if (!placed) spdlog::warn("[kx_types::device] id {} for child {} of device {} is taken", target, k + 1, id);
  }
}

void DeviceList::before_delete_device(std::uint8_t id, const BeforeDeleteHook& hook) {
  if (!hook) return;
  std::optional<std::vector<std::uint8_t>> dependents;
  {
    auto guard = map_->get_mut(id);
    if (!guard || !(*guard)->device) return;
    dependents = hook(*(*guard)->device);
  }
  if (!dependents) return;
  for (std::uint8_t child : *dependents) {
    bool belongs = false;
    // A named id is removed only if its device names this one as virtual parent or is still a
    // placeholder; an unrelated device at that id stays.
    if (auto held = map_->get(child)) {
      const Device* device = (*held)->device.get();
      belongs = device != nullptr && (device->base().virtual_device_id == id ||
                                      dynamic_cast<const TempDevice*>(device) != nullptr);
    }
    // The read guard from the if statement has already ended here, so removing the entry does not
    // clash with it.
    if (belongs) map_->remove(child);
  }
}

nlohmann::json DeviceList::to_live() const {
  kx_json::SortedValueSink sink;
  sink.begin_object();
  map_->for_each([&](std::uint8_t id, const DeviceObj& object) {
    if (!object.device) return;
    // Keys are the decimal text of the id, since JSON object keys must be strings.
    sink.key(fmt::format("{}", id));
    sink.any(object.device->into_live());
  });
  sink.end_object();
  return sink.take();
}

nlohmann::json DeviceList::get_sim_params(std::uint8_t id) const {
  auto guard = map_->get(id);
  if (!guard || !(*guard)->device) return nullptr;
  auto params = (*guard)->device->get_sim_params();
  return params ? std::move(*params) : nlohmann::json(nullptr);
}

Result<nlohmann::json> DeviceList::update_sim_params(std::uint8_t id, std::vector<SimParam> params) {
  auto guard = map_->get_mut(id);
  if (!guard || !(*guard)->device) {
    return std::unexpected(common::error::Error{common::error::Custom{fmt::format("no device with id {}", id)}});
  }
  (void)(*guard)->device->set_sim_params(std::move(params));
  return nlohmann::json(nullptr);
}

void DeviceList::estop() {
  map_->for_each_mut([](std::uint8_t, DeviceObj& object) {
    if (object.device) object.device->estop();
  });
}

void DeviceList::clear_cached_state() {
  map_->for_each_mut([](std::uint8_t, DeviceObj& object) {
    if (object.device) object.device->clear_cache();
  });
}

recipe::RecipeStatusPayload DeviceList::get_eresume_messages() {
  recipe::RecipeStatusPayload payload;
  map_->for_each_mut([&](std::uint8_t, DeviceObj& object) {
    payload.action = "confirm";
    if (!object.device) return;
    if (auto offer = object.device->get_eresume_actions()) payload.messages.push_back(std::move(*offer));
  });
  return payload;
}

std::vector<nlohmann::json> DeviceList::execute_eresume(const std::optional<ResumeSelection>& selection) {
  std::vector<nlohmann::json> actions;
  // Without a selection no device is resumed and no cache is cleared.
  if (!selection) return actions;
  map_->for_each_mut([&](std::uint8_t id, DeviceObj& object) {
    if (!object.device) return;
    auto chosen = selection->find(id);
    // A device absent from the selection still runs its resume step, but with a null selection.
    auto resumed = object.device->do_eresume_actions(chosen == selection->end() ? nullptr : &chosen->second);
    for (auto& action : resumed) actions.push_back(std::move(action));
    // Each visited device's cache is cleared after its resume, whether or not it produced any
    // actions.
    object.device->clear_cache();
  });
  return actions;
}

std::string DeviceList::to_text() const {
  kx_json::TextSink sink;
  json::write_by_id(sink, *map_, kx_json::Codec<DeviceObj>::write<kx_json::TextSink>);
  return sink.take();
}

nlohmann::json DeviceList::to_value() const {
  kx_json::ValueSink sink;
  json::write_by_id(sink, *map_, kx_json::Codec<DeviceObj>::write<kx_json::ValueSink>);
  return nlohmann::json(sink.take());
}

}  // namespace kx_types::device
