#pragma once
// Device links: which lab device stands for each device of a saved setup when the setup is run on
// the lab's hardware.

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "kx-core/kx-json/codec.h"
#include "kx-core/kx-json/compiled_once.h"
#include "kx-core/kx-json/record.h"

namespace kx_app_lib::web::setup {

// One side of a link: a device's id, name and kind name.
struct LinkInfo {
  std::uint8_t device_id = 0;
  std::string name;
  std::string type;
  friend bool operator==(const LinkInfo&, const LinkInfo&) = default;
};

struct Link {
  LinkInfo lab_device;
  LinkInfo sim_device;  // the device of the saved setup
  friend bool operator==(const Link&, const Link&) = default;
};

// The links in the order given; written and read as a JSON array of links.
struct DeviceLinks {
  std::vector<Link> links;

  // Saved device id -> lab device id; a later link of the same saved id replaces an earlier one.
  std::map<std::uint8_t, std::uint8_t> into_mapping() const;

  friend bool operator==(const DeviceLinks&, const DeviceLinks&) = default;
};

}  // namespace kx_app_lib::web::setup

template <>
struct kx_json::Record<kx_app_lib::web::setup::LinkInfo> {
  using T = kx_app_lib::web::setup::LinkInfo;
  static constexpr std::string_view name = "LinkInfo";
  static constexpr auto fields = std::tuple{kx_json::field("device_id", &T::device_id), kx_json::field("name", &T::name),
                                            kx_json::field("type", &T::type)};
};
KX_JSON_COMPILED_ONCE(kx_app_lib::web::setup::LinkInfo);

template <>
struct kx_json::Record<kx_app_lib::web::setup::Link> {
  using T = kx_app_lib::web::setup::Link;
  static constexpr std::string_view name = "Link";
  static constexpr auto fields =
      std::tuple{kx_json::field("lab_device", &T::lab_device), kx_json::field("sim_device", &T::sim_device)};
};
KX_JSON_COMPILED_ONCE(kx_app_lib::web::setup::Link);

template <>
struct kx_json::Codec<kx_app_lib::web::setup::DeviceLinks> {
  template <class S>
  static kx_json::Status read(S& source, kx_app_lib::web::setup::DeviceLinks& out) {
    return kx_json::Codec<std::vector<kx_app_lib::web::setup::Link>>::read(source, out.links);
  }
  template <class W>
  static void write(W& sink, const kx_app_lib::web::setup::DeviceLinks& value) {
    kx_json::Codec<std::vector<kx_app_lib::web::setup::Link>>::write(sink, value.links);
  }
};
