#include "kx-core/kx-containers/kinds.h"

#include <array>

#include <nlohmann/json.hpp>

#include "kx-core/kx-json/json.h"
#include "kx-core/kx-json/type_registry.h"

namespace kx_containers {
namespace {

struct GlasswareKind {
  std::string_view text;
  float h_mm, od_mm, id_mm, open_mm, flr_mm;
};

// Several kinds share one set of drawing dimensions, whatever their volume.
constexpr std::array<GlasswareKind, 11> glassware_kinds{{
    {"4 mL vial", 50, 30, 28, 24, 2.0f},
    {"8 mL vial", 60, 42, 38, 38, 2.5f},
    {"10 mL vial", 80, 50, 46, 46, 2.5f},
    {"20 mL vial", 60, 42, 38, 38, 2.5f},
    {"30 mL vial", 80, 50, 46, 46, 2.5f},
    {"20 mL beaker", 50, 30, 28, 24, 2.0f},
    {"50 mL beaker", 60, 42, 38, 38, 2.5f},
    {"100 mL beaker", 80, 50, 46, 46, 2.5f},
    {"100 mL bottle", 80, 50, 46, 46, 2.5f},
    {"500 mL bottle", 80, 50, 46, 46, 2.5f},
    {"10 L Jacketed Vessel", 180, 150, 146, 146, 2.5f},
}};

ContainerBase new_base(std::string_view kind, std::uint8_t number_ports) {
  return ContainerBase{std::string(kind), std::string(kind), 0, number_ports};
}

}  // namespace

namespace glassware {

bool GlasswareContainer::is_kind_text(std::string_view kind) {
  for (const auto& k : glassware_kinds) {
    if (k.text == kind) return true;
  }
  return false;
}

std::optional<GlasswareContainer> GlasswareContainer::new_from_kind(std::string_view kind) {
  for (const auto& k : glassware_kinds) {
    if (k.text != kind) continue;
    GlasswareContainer container;
    container.identity = new_base(kind, 0);
    container.stat = GlasswareContainerData{k.h_mm, k.od_mm, k.id_mm, k.open_mm, "glass", k.flr_mm, {}};
    return container;
  }
  return std::nullopt;
}

nlohmann::ordered_json GlasswareContainer::to_tagged_json() const {
  return kx_json::to_tagged_value(kind_name, *this);
}

}  // namespace glassware

namespace filters {

std::optional<FilterContainer> FilterContainer::new_from_kind(std::string_view kind) {
  if (kind != kind_text) return std::nullopt;
  FilterContainer container;
  container.identity = new_base(kind, 4);
  return container;
}

nlohmann::ordered_json FilterContainer::to_tagged_json() const {
  return kx_json::to_tagged_value(kind_name, *this);
}

}  // namespace filters

namespace unions {

std::optional<UnionContainer> UnionContainer::new_from_kind(std::string_view kind) {
  if (kind != kind_text) return std::nullopt;
  UnionContainer container;
  container.identity = new_base(kind, 3);
  return container;
}

nlohmann::ordered_json UnionContainer::to_tagged_json() const {
  return kx_json::to_tagged_value(kind_name, *this);
}

}  // namespace unions
}  // namespace kx_containers
