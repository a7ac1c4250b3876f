#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>

#include <nlohmann/json_fwd.hpp>

#include "kx-core/kx-json/record.h"
#include "kx-core/kx-types/json/tagged.h"

namespace kx_types::container {

// The identity part every container kind holds as its `base`.
struct ContainerBase {
  std::string name;
  std::string type;  // the kind text the container was made from, e.g. "20 mL beaker"
  std::uint64_t container_id = 0;
  std::uint8_t number_ports = 0;

  friend bool operator==(const ContainerBase&, const ContainerBase&) = default;
};

// The interface of every container kind. Kinds are told apart with dynamic_cast.
class Container {
 public:
  virtual ~Container() = default;

  virtual ContainerBase& base() = 0;
  virtual const ContainerBase& base() const = 0;

  // The name written under "type": "Glassware", "Filter" or "Union".
  virtual std::string_view registry_name() const = 0;

  // The container written as {"type": <registry name>, <the kind's own keys>}.
  virtual nlohmann::ordered_json to_tagged_json() const = 0;

  // Stores the id; the name becomes `name` when given, else the current name, a blank and the id.
  void assign_id(std::uint64_t id, const std::optional<std::string>& name);
};

// The owner of exactly one container; written as {"container": <tagged container>}.
struct ContainerObj {
  std::unique_ptr<Container> container;

  nlohmann::ordered_json to_json() const;
};

}  // namespace kx_types::container

template <>
struct kx_json::Record<kx_types::container::ContainerBase> {
  using T = kx_types::container::ContainerBase;
  static constexpr std::string_view name = "ContainerBase";
  static constexpr auto fields = std::tuple{
      kx_json::field("name", &T::name),
      kx_json::field("type", &T::type),
      kx_json::field("container_id", &T::container_id),
      kx_json::field("number_ports", &T::number_ports),
  };
};
KX_JSON_COMPILED_ONCE(kx_types::container::ContainerBase);

template <>
struct kx_json::Record<kx_types::container::ContainerObj> {
  static constexpr std::string_view name = "ContainerObj";
  static constexpr auto fields = std::tuple{
      kx_json::field_with<kx_types::json::TaggedObject>("container", &kx_types::container::ContainerObj::container)};
};
KX_JSON_COMPILED_ONCE_WRITE_ONLY(kx_types::container::ContainerObj);
