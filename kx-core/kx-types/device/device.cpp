/*
 * Implements the shared parts of the device interface: setting a device's identity, inert defaults
 * for every optional operation, the update-then-record step, and the JSON forms of a device and of
 * the object that owns it. Writing goes through TaggedDevice, which puts "type" first and then the
 * kind's own fields. Reading a DeviceObj first takes the inner object as untyped JSON and then
 * hands it to the registry, which picks the kind by that "type".
 */
#include "kx-core/kx-types/device/device.h"

#include <fmt/format.h>

#include "kx-core/kx-json/json.h"

namespace kx_types::device {

void ErasedDevice::assign_id(std::uint8_t id, UserId owner, std::optional<std::string_view> name,
                             std::optional<std::uint8_t> virtual_device_id) {
  DeviceBase& identity = base_mut();
  identity.device_id = id;
  identity.user_id = owner;
  identity.virtual_device_id = virtual_device_id;
  if (name) {
    // A name longer than a device text leaves the device nameless rather than cut.
    if (!identity.set_name(*name)) identity.set_name("");
  } else {
    // With no name given, a device added under id 7 gets whatever default_name(7) builds for its
    // kind.
    identity.set_name(default_name(id));
  }
}

std::string ErasedDevice::default_name(std::uint8_t id) const {
  // Delegates to the common helper with the type text from the identity, so a kind that overrides
  // nothing follows the shared naming rule.
  return common::device::default_device_name(base().type.view(), id);
}

std::string Device::debug_text() const {
  return fmt::format("{} {}", registry_name(), common::device::debug_string(base()));
}

// A kind without actions answers success with no frames and changed left false, so the caller
// sends nothing and pushes nothing.
Result<ActionResponse> Device::handle_action(const nlohmann::json&, std::uint8_t) { return ActionResponse{}; }

Result<UpdateResponse> Device::update(const InterfaceMessage&) { return UpdateResponse{}; }

recordable::RecordableStream Device::to_recordable_stream(std::int64_t) { return {}; }

bool Device::update_recordable(bool) { return false; }

std::optional<nlohmann::json> Device::get_sim_params() const { return std::nullopt; }

std::optional<nlohmann::json> Device::set_sim_params(std::vector<SimParam>) { return std::nullopt; }

std::optional<RecipeStatusPayloadMessage> Device::get_eresume_actions() { return std::nullopt; }

std::vector<nlohmann::json> Device::do_eresume_actions(const std::vector<std::uint8_t>*) { return {}; }

std::optional<double> Device::get_live(const accessor::Accessor&, std::size_t) const { return std::nullopt; }

Result<UpdateResponse> Device::update_and_record(const InterfaceMessage& message, std::int64_t now,
                                                 recordable::RecordablePublisher publish) {
  // The stream is built only after update succeeds, so it reflects the state this frame left
  // behind.
  auto response = update(message);
  if (!response) return response;
  recordable::update_recordable_from_stream(to_recordable_stream(now), base(), std::move(publish));
  return response;
}

namespace {

// The stored object with its device still untyped: the registry reads it by its "type".
struct StoredDeviceObj {
  // Kept as raw JSON so the kind-specific fields survive until the registry picks the reader.
  nlohmann::json device;
};

template <class Sink>
auto tagged(const Device& device) {
  Sink sink;
  TaggedDevice::write(sink, device);
  return sink.take();
}

}  // namespace
}  // namespace kx_types::device

template <>
struct kx_json::Record<kx_types::device::StoredDeviceObj> {
  static constexpr std::string_view name = "DeviceObj";
  // Uses the same record name and "device" key as DeviceObj's own record, so the stored form lines
  // up with what the writers produce.
  static constexpr auto fields = std::tuple{kx_json::field("device", &kx_types::device::StoredDeviceObj::device)};
};

namespace kx_types::device {

std::string to_text(const Device& device) { return tagged<kx_json::TextSink>(device); }

nlohmann::json to_value(const Device& device) { return nlohmann::json(tagged<kx_json::ValueSink>(device)); }

std::string to_text(const DeviceObj& object) { return kx_json::to_text(object); }

nlohmann::json to_value(const DeviceObj& object) { return nlohmann::json(kx_json::to_value(object)); }

kx_json::Result<DeviceObj> read_device_obj(const DeviceRegistry& registry, const nlohmann::json& value) {
  auto stored = kx_json::from_value<StoredDeviceObj>(value);
  if (!stored) return std::unexpected(stored.error());
  // The registry dispatches on the inner "type"; its failure is passed on unchanged, as is a
  // failure of the outer shape above.
  auto device = registry.read(stored->device);
  if (!device) return std::unexpected(device.error());
  return DeviceObj{std::move(*device)};
}

}  // namespace kx_types::device

// The readers and writers of the records declared in the header, compiled once for every caller.
