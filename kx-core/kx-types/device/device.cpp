#include "kx-core/kx-types/device/device.h"

#include <fmt/format.h>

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
    identity.set_name(fmt::format("{}_{:02}", identity.type.view(), id));
  }
}

std::string Device::debug_text() const {
  return fmt::format("{} {}", registry_name(), common::device::debug_string(base()));
}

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
  auto response = update(message);
  if (!response) return response;
  recordable::update_recordable_from_stream(to_recordable_stream(now), base(), std::move(publish));
  return response;
}

namespace {
template <class Sink>
void write_tagged(Sink& sink, const Device& device) {
  sink.begin_object();
  sink.key("type");
  sink.string(device.registry_name());
  device.write_fields(sink);
  sink.end_object();
}
}  // namespace

std::string to_text(const Device& device) {
  kx_json::TextSink sink;
  write_tagged(sink, device);
  return sink.take();
}

nlohmann::json to_value(const Device& device) {
  kx_json::ValueSink sink;
  write_tagged(sink, device);
  return nlohmann::json(sink.take());
}

std::string to_text(const DeviceObj& object) {
  if (!object.device) return R"({"device":null})";
  return fmt::format(R"({{"device":{}}})", to_text(*object.device));
}

nlohmann::json to_value(const DeviceObj& object) {
  nlohmann::json result = nlohmann::json::object();
  result["device"] = object.device ? to_value(*object.device) : nlohmann::json(nullptr);
  return result;
}

kx_json::Result<DeviceObj> read_device_obj(const DeviceRegistry& registry, const nlohmann::json& value) {
  if (!value.is_object()) {
    kx_json::ValueSource source(value);
    return std::unexpected(source.invalid_type_here("struct DeviceObj"));
  }
  auto inner = value.find("device");
  if (inner == value.end()) return std::unexpected(kx_json::missing_field("device"));
  auto device = registry.read(*inner);
  if (!device) return std::unexpected(device.error());
  return DeviceObj{std::move(*device)};
}

}  // namespace kx_types::device
