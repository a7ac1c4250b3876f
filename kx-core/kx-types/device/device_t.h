#pragma once
// The record every channelled device kind keeps its state in, one entry per channel in each of
// its lists. The kind supplies the record types; their default values are its default entries.

#include <cstddef>
#include <optional>
#include <tuple>
#include <vector>

#include "kx-core/common/action/device_base_data.h"
#include "kx-core/common/device/base.h"
#include "kx-core/common/device/base_json.h"
#include "kx-core/kx-json/json.h"

namespace kx_types::device {

// The device protocol version of a hardware configuration; written as its number.
enum class ProtocolVersion : std::uint8_t { V1 = 0 };

template <class T>
struct ConfigT {
  ProtocolVersion protocol = ProtocolVersion::V1;
  T data{};  // one configuration entry per channel

  friend bool operator==(const ConfigT&, const ConfigT&) = default;
};

// L live, S static, R recorded (the channel's recordables), E emulation, C configuration,
// CA e-stop cache.
template <class L, class S, class R, class E, class C, class CA>
struct DeviceT {
  common::device::DeviceBase base;
  std::vector<L> live;
  std::vector<S> stat;
  std::vector<R> recorded;
  std::vector<E> emulated;  // never written
  C config{};
  std::optional<CA> cached;  // never written

  // Applies the name and channel count of a simulated device's set-config action: channels
  // beyond the new count are dropped, new ones get the kind's default entries; the cache stays.
  void handle_sim_set_config_action(const common::action::DeviceBaseData& data) {
    if (data.name) base.set_name(data.name->view());
    if (!data.size) return;
    const std::size_t wanted = static_cast<std::size_t>(*data.size);
    resize(live, wanted);
    resize(stat, wanted);
    resize(recorded, wanted);
    resize(emulated, wanted);
  }

  // Keeps a copy of the live list for a resume after an emergency stop.
  void set_cache()
    requires std::is_same_v<CA, std::vector<L>>
  {
    cached = live;
  }

 private:
  template <class T>
  static void resize(std::vector<T>& list, std::size_t wanted) {
    if (list.size() > wanted) list.erase(list.begin() + static_cast<std::ptrdiff_t>(wanted), list.end());
    while (list.size() < wanted) list.push_back(T{});
  }
};

}  // namespace kx_types::device

template <>
struct kx_json::Enum<kx_types::device::ProtocolVersion> {
  static constexpr std::string_view name = "ProtocolVersion";
  static constexpr kx_json::EnumForm form = kx_json::EnumForm::number;
  static constexpr std::array<kx_json::EnumEntry<kx_types::device::ProtocolVersion>, 1> entries{
      {{kx_types::device::ProtocolVersion::V1, "V1"}}};
};

template <class T>
struct kx_json::Record<kx_types::device::ConfigT<T>> {
  using R = kx_types::device::ConfigT<T>;
  static constexpr std::string_view name = "ConfigT";
  static constexpr auto fields = std::tuple{kx_json::field("protocol", &R::protocol), kx_json::field("data", &R::data)};
};

template <class L, class S, class R, class E, class C, class CA>
struct kx_json::Record<kx_types::device::DeviceT<L, S, R, E, C, CA>> {
  using T = kx_types::device::DeviceT<L, S, R, E, C, CA>;
  static constexpr std::string_view name = "DeviceT";
  static constexpr auto fields = std::tuple{
      kx_json::field("base", &T::base),         kx_json::field("live", &T::live),
      kx_json::field("stat", &T::stat),         kx_json::field("recorded", &T::recorded),
      kx_json::field("config", &T::config),
  };
};
