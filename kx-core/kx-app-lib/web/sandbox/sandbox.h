#pragma once
// The layout editor's drawing of a setup: nodes for containers and devices, polylines for tubes.
// The hub does not interpret it; it keeps it in the user's session, hands it back with the setup,
// stores it with saved models, and re-keys its devices when a saved setup moves between simulated
// and lab devices.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <tuple>

#include <nlohmann/json.hpp>

#include "kx-core/kx-json/json.h"

namespace kx_app_lib::web::sandbox {

struct Point {
  float x = 0;
  float y = 0;
  friend bool operator==(const Point&, const Point&) = default;
};

struct NodeData {
  Point centroid;
  std::optional<bool> controls_visible;  // "controlsVisible"
  nlohmann::json display;
  bool drag_enabled = false;             // "dragEnabled"
  std::optional<Point> drag_start;       // "dragStart"
  float rotation = 0;
  bool selected = false;
  float x = 0;
  float y = 0;
  friend bool operator==(const NodeData&, const NodeData&) = default;
};

struct ConnectingPoint {
  float x = 0;
  float y = 0;
  std::optional<std::uint64_t> node;
  friend bool operator==(const ConnectingPoint&, const ConnectingPoint&) = default;
};

struct ConnectionData {
  std::optional<std::vector<ConnectingPoint>> connecting_points;
  std::optional<std::string> port_0_class;
  std::optional<std::string> port_0_parent_key;
  std::optional<std::string> port_1_class;
  std::optional<std::string> port_1_parent_key;
  friend bool operator==(const ConnectionData&, const ConnectionData&) = default;
};

struct DeviceSandboxData {
  std::map<std::uint64_t, NodeData> nodes;
  friend bool operator==(const DeviceSandboxData&, const DeviceSandboxData&) = default;
};

struct SandboxData {
  std::optional<std::map<std::uint64_t, ConnectionData>> connections;
  std::optional<std::map<std::uint64_t, NodeData>> containers;
  std::optional<std::map<std::uint8_t, DeviceSandboxData>> devices;

  // Moves each device entry under its mapped id (a later one replaces an earlier one under the
  // same id) and drops the entries without a mapping; the devices map is present afterwards.
  void swap_device_id(const std::map<std::uint8_t, std::uint8_t>& mapping);

  friend bool operator==(const SandboxData&, const SandboxData&) = default;
};

}  // namespace kx_app_lib::web::sandbox

#define KX_SANDBOX_RECORD(Type, Name, ...)                   \
  template <>                                                \
  struct kx_json::Record<Type> {                             \
    using T = Type;                                          \
    static constexpr std::string_view name = Name;           \
    static constexpr auto fields = std::tuple{__VA_ARGS__};  \
  };                                                         \
  KX_JSON_COMPILED_ONCE(Type);

KX_SANDBOX_RECORD(kx_app_lib::web::sandbox::Point, "Point", kx_json::field("x", &T::x), kx_json::field("y", &T::y))
KX_SANDBOX_RECORD(kx_app_lib::web::sandbox::NodeData, "NodeData", kx_json::field("centroid", &T::centroid),
                  kx_json::field("controlsVisible", &T::controls_visible), kx_json::field("display", &T::display),
                  kx_json::field("dragEnabled", &T::drag_enabled), kx_json::field("dragStart", &T::drag_start),
                  kx_json::field("rotation", &T::rotation), kx_json::field("selected", &T::selected),
                  kx_json::field("x", &T::x), kx_json::field("y", &T::y))
KX_SANDBOX_RECORD(kx_app_lib::web::sandbox::ConnectingPoint, "ConnectingPoint", kx_json::field("x", &T::x),
                  kx_json::field("y", &T::y), kx_json::field("node", &T::node))
KX_SANDBOX_RECORD(kx_app_lib::web::sandbox::ConnectionData, "ConnectionData",
                  kx_json::field("connecting_points", &T::connecting_points),
                  kx_json::field("port_0_class", &T::port_0_class),
                  kx_json::field("port_0_parent_key", &T::port_0_parent_key),
                  kx_json::field("port_1_class", &T::port_1_class),
                  kx_json::field("port_1_parent_key", &T::port_1_parent_key))
KX_SANDBOX_RECORD(kx_app_lib::web::sandbox::DeviceSandboxData, "DeviceSandboxData", kx_json::field("nodes", &T::nodes))
KX_SANDBOX_RECORD(kx_app_lib::web::sandbox::SandboxData, "SandboxData",
                  kx_json::field("connections", &T::connections), kx_json::field("containers", &T::containers),
                  kx_json::field("devices", &T::devices))

#undef KX_SANDBOX_RECORD
