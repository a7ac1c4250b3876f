#pragma once
// The interface every device kind implements. A device has no lock of its own: it is reached only
// through its entry of a DeviceList, whose lock the caller holds for the whole call.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "kx-core/common/device/base.h"
#include "kx-core/common/error/error.h"
#include "kx-core/common/interface/message.h"
#include "kx-core/common/types/user.h"
#include "kx-core/kx-json/record.h"
#include "kx-core/kx-json/sink.h"
#include "kx-core/kx-json/type_registry.h"
#include "kx-core/kx-types/accessor/accessor.h"
#include "kx-core/kx-types/device/responses.h"
#include "kx-core/kx-types/recipe/response.h"
#include "kx-core/kx-types/recordable/stream.h"
#include "kx-core/kx-types/recordable/update.h"
#include "kx-core/kx-types/sim/sim_param.h"

namespace kx_types::device {

using common::device::DeviceBase;
using common::types::user::UserId;
using recipe::RecipeStatusPayloadMessage;

template <class T>
using Result = common::error::Result<T>;

// The state a device kind keeps at an emergency stop, for a later resume.
class Eresumable {
 public:
  virtual ~Eresumable() = default;
  virtual std::optional<RecipeStatusPayloadMessage> get_eresume_actions() = 0;
  // `selection`: one byte per channel; the channels marked 1 are resumed.
  virtual std::vector<nlohmann::json> do_eresume_actions(const std::vector<std::uint8_t>* selection) = 0;
};

// The type-erased part: identity, live data and the e-stop cache. Device kinds are recognised
// (the virtual device by the device models) with dynamic_cast on the object.
class ErasedDevice {
 public:
  virtual ~ErasedDevice() = default;

  // The live data for the live stream.
  virtual nlohmann::ordered_json into_live() const = 0;
  virtual const DeviceBase& base() const = 0;
  virtual DeviceBase& base_mut() = 0;
  // Sets the identity: the id, owner and virtual parent; the given name, or else default_name(id).
  void assign_id(std::uint8_t id, UserId owner, std::optional<std::string_view> name,
                 std::optional<std::uint8_t> virtual_device_id);
  // The name of a device added without one: "<type>_<id with at least two digits>" unless the
  // kind names its devices otherwise.
  virtual std::string default_name(std::uint8_t id) const;
  virtual void clear_cache() {}
};

class Device : public ErasedDevice {
 public:
  // ---- what every kind supplies ----
  virtual std::int16_t kind() const = 0;
  virtual std::size_t size() const = 0;  // the channel count: the length of the live list
  virtual std::string_view registry_name() const = 0;
  // The kind's own keys, written after "type" in the tagged form.
  virtual void write_fields(kx_json::TextSink& sink) const = 0;
  virtual void write_fields(kx_json::ValueSink& sink) const = 0;
  virtual std::string debug_text() const;

  // ---- operations with a default ----
  // `device_id` is the addressed device; a virtual parent handles actions of its children.
  virtual Result<ActionResponse> handle_action(const nlohmann::json& action, std::uint8_t device_id);
  virtual Result<UpdateResponse> update(const InterfaceMessage& message);
  virtual recordable::RecordableStream to_recordable_stream(std::int64_t now);
  // Switches every recordable of every channel; answers the flag (false when the kind has none).
  virtual bool update_recordable(bool record);
  virtual std::optional<nlohmann::json> get_sim_params() const;
  virtual std::optional<nlohmann::json> set_sim_params(std::vector<SimParam> params);
  virtual void estop() {}
  virtual std::optional<RecipeStatusPayloadMessage> get_eresume_actions();
  virtual std::vector<nlohmann::json> do_eresume_actions(const std::vector<std::uint8_t>* selection);
  // The channel's present value in the accessor's units, for the quantities the kind handles.
  virtual std::optional<double> get_live(const accessor::Accessor& accessor, std::size_t index) const;

  // Takes in one frame, then publishes what the recording rules let through. A failed update is
  // returned as it is, with nothing recorded or published.
  Result<UpdateResponse> update_and_record(const InterfaceMessage& message, std::int64_t now,
                                           recordable::RecordablePublisher publish);
};

// The owner of one device.
struct DeviceObj {
  std::unique_ptr<Device> device;
};

using DeviceRegistry = kx_json::TypeRegistry<Device>;

// {"type": <registered name>, <the kind's keys>}: as text in the kind's key order, as a value
// with keys sorted.
std::string to_text(const Device& device);
nlohmann::json to_value(const Device& device);
// {"device": {...}}
std::string to_text(const DeviceObj& object);
nlohmann::json to_value(const DeviceObj& object);

// Reads {"device": {"type": ..., ...}} (or its array form [{...}]) through the registry of kinds.
kx_json::Result<DeviceObj> read_device_obj(const DeviceRegistry& registry, const nlohmann::json& value);

// The tagged form of the device an object owns, null for none. Written only: reading needs the
// registry of kinds (read_device_obj).
struct TaggedDevice {
  template <class W>
  static void write(W& sink, const Device& device) {
    sink.begin_object();
    sink.key("type");
    sink.string(device.registry_name());
    device.write_fields(sink);
    sink.end_object();
  }
  template <class W>
  static void write(W& sink, const std::unique_ptr<Device>& device) {
    if (device) write(sink, *device);
    else sink.null();
  }
};

}  // namespace kx_types::device

template <>
struct kx_json::Record<kx_types::device::DeviceObj> {
  static constexpr std::string_view name = "DeviceObj";
  static constexpr auto fields =
      std::tuple{kx_json::field_with<kx_types::device::TaggedDevice>("device", &kx_types::device::DeviceObj::device)};
};
