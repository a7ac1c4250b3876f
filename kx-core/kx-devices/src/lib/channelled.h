#pragma once
// The device operations every channelled kind shares (all kinds but the virtual device): a kind
// is a Channelled<Traits> holding its state in the common record DeviceT, and adds only what is
// its own (handle_action, update, simulation parameters, e-stop, live reads).
//
//   struct Traits {
//     static constexpr common::device::kinds::Type type = Type::SolenoidValve;  // code and name
//     static constexpr std::string_view debug_name = "SolenoidValve";
//     using Live = ...; using Static = ...; using Recordable = ...;  // declared JSON records
//     using Emulated = ...; using Config = ...; using Cache = ...;
//     using Stream = kx_types::recordable::types::valve::solenoid::Stream;
//     // The channel's stream entry: each recorded value through the common recording decision.
//     static Stream::value_type record(Recordable& recorded, const Live& live, std::int64_t now);
//   };
//
// The member definitions are in channelled_impl.h: a kind's header says
// `extern template class kx_devices::Channelled<Traits>;` and its device.cpp includes
// channelled_impl.h and instantiates the class there, once.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "kx-core/common/device/kinds.h"
#include "kx-core/kx-types/device/device.h"
#include "kx-core/kx-types/device/device_t.h"

namespace kx_devices {

using kx_types::device::Device;
using kx_types::device::DeviceBase;

// The name of a device added without one: "<type>_" and the id zero-padded to six digits
// ("ph_probe_000003").
std::string kind_default_name(std::string_view type_name, std::uint8_t id);

template <class Traits>
class Channelled : public Device {
 public:
  using Live = typename Traits::Live;
  using Static = typename Traits::Static;
  using Recordable = typename Traits::Recordable;
  using Emulated = typename Traits::Emulated;
  using Config = typename Traits::Config;
  using Cache = typename Traits::Cache;
  using State = kx_types::device::DeviceT<Live, Static, Recordable, Emulated, Config, Cache>;

  State inner;

  // ---- common forms ----
  nlohmann::ordered_json into_live() const override;
  const DeviceBase& base() const override { return inner.base; }
  DeviceBase& base_mut() override { return inner.base; }
  void clear_cache() override { inner.cached.reset(); }
  std::string default_name(std::uint8_t id) const override { return kind_default_name(inner.base.type.view(), id); }
  std::int16_t kind() const override { return common::device::kinds::code_of(Traits::type); }
  std::size_t size() const override { return inner.live.size(); }
  std::string_view registry_name() const override { return common::device::kinds::as_str(Traits::type); }
  void write_fields(kx_json::TextSink& sink) const override;
  void write_fields(kx_json::ValueSink& sink) const override;
  std::string debug_text() const override;
  kx_types::recordable::RecordableStream to_recordable_stream(std::int64_t now) override;
  bool update_recordable(bool record) override;

  // Makes this a new device of the kind (what the kind's constructor does first): the kind's name
  // as its type, the lab as owner, interface Sim, `channels` default entries in every list, no
  // cache.
  void start(std::size_t channels, Config config);
};

// The registry's reader of a channelled kind K (a Channelled<Traits> with a public default
// constructor): a JSON object whose "base", "live", "stat", "recorded" and "config" make its
// state; the emulation state and the cache start empty. `name` is the record name that a value
// other than an object is refused with ("struct TemperatureProbe").
template <class K>
kx_json::Result<std::unique_ptr<Device>> read_channelled(const nlohmann::json& value, std::string_view name);

}  // namespace kx_devices
