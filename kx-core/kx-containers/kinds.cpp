/*
 * Builds new containers from the kind text a user picks, and tells which texts are glassware.
 * Glassware kinds look up their drawing lengths in a fixed table of eleven rows. Filter and union
 * kinds each accept exactly one kind text and differ only in port count. Every new container takes
 * its kind text as both name and type, with id 0. The macros at the end instantiate the JSON
 * readers and writers for the four records declared in the header.
 */
#include "kx-core/kx-containers/kinds.h"

#include <array>

#include "kx-core/kx-json/json.h"

namespace kx_containers {
namespace {

// One row of the glassware table: the exact kind text and five lengths in millimetres, copied in
// this order into the matching fields of GlasswareContainerData.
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

// Name and type both start as the kind text, and the id starts at 0; the tests show a
// ContainerList later writing its own id and default name.
ContainerBase new_base(std::string_view kind, std::uint8_t number_ports) {
  return ContainerBase{std::string(kind), std::string(kind), 0, number_ports};
}

// The kinds made from one kind text.
template <class Kind>
std::optional<Kind> from_kind_text(std::string_view kind) {
  // Exact comparison, so a different letter case or a trailing space yields none.
  if (kind != Kind::kind_text) return std::nullopt;
  Kind container;
  container.identity = new_base(kind, Kind::number_ports);
  return container;
}

}  // namespace

namespace glassware {

// Linear scan over the eleven rows; json_to_update_data uses it to accept any glassware kind text,
// as well as "Glassware", in a record's type.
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
    // Material is always "glass" and fml starts empty; for example, "10 L Jacketed Vessel" gets
    // 180, 150, 146, 146 and 2.5, as the vessel test writes them.
    container.stat = GlasswareContainerData{k.h_mm, k.od_mm, k.id_mm, k.open_mm, "glass", k.flr_mm, {}};
    return container;
  }
  return std::nullopt;
}

}  // namespace glassware

namespace filters {
std::optional<FilterContainer> FilterContainer::new_from_kind(std::string_view kind) {
  return from_kind_text<FilterContainer>(kind);
}
}  // namespace filters

namespace unions {
std::optional<UnionContainer> UnionContainer::new_from_kind(std::string_view kind) {
  return from_kind_text<UnionContainer>(kind);
}
}  // namespace unions
}  // namespace kx_containers

// The readers and writers of the records declared in the header, compiled once for every caller.
KX_JSON_COMPILE_HERE(kx_containers::glassware::GlasswareContainerData);
KX_JSON_COMPILE_HERE(kx_containers::glassware::GlasswareContainer);
KX_JSON_COMPILE_HERE(kx_containers::filters::FilterContainer);
KX_JSON_COMPILE_HERE(kx_containers::unions::UnionContainer);
