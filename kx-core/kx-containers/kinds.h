/*
 * Declares the glassware, filter and union container kinds as final classes over one templated
 * base, and describes their JSON layout through kx_json::Record specialisations. The base supplies
 * the Container interface from a shared identity. It reports Kind::kind_name as the registry name
 * and writes the tagged form from the kind's own record, so one record's field list decides both
 * what is written and what the registry reads back. Glassware adds drawing data under "stat";
 * filter and union carry only "base" and differ in kind text and port count. Each record is paired
 * with a KX_JSON_COMPILED_ONCE here and a KX_JSON_COMPILE_HERE in kinds.cpp.
 */
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include <nlohmann/json.hpp>

#include "kx-core/kx-json/record.h"
#include "kx-core/kx-json/type_registry.h"
#include "kx-core/kx-types/container/container.h"

namespace kx_containers {

using kx_types::container::Container;
using kx_types::container::ContainerBase;

// What the three kinds share: the identity, written as "base", and the tagged form under the
// kind's name (Kind::kind_name) with the kind's declared keys.
template <class Kind>
class ContainerKind : public Container {
 public:
  // The single ContainerBase that both base() overloads return; it is written under the "base"
  // key.
  ContainerBase identity;

  ContainerBase& base() override { return identity; }
  const ContainerBase& base() const override { return identity; }
  // Returns the kind name, not the kind text: a filter reports "Filter" while its identity type
  // reads "TFF filter".
  std::string_view registry_name() const override { return Kind::kind_name; }
  // Defined at the end of this header, once the records of the derived kinds are declared.
  nlohmann::ordered_json to_tagged_json() const override;
};

namespace glassware {

// Static drawing data, lengths in millimetres. `fml` belongs to the front-end; it is kept as given.
struct GlasswareContainerData {
  float h_mm = 0;
  float od_mm = 0;
  float id_mm = 0;
  float open_mm = 0;
  // New glassware gets "glass"; an update replaces it with whatever text the record carries, for
  // example "pyrex" in the tests.
  std::string material;
  float flr_mm = 0;
  // Written as a JSON array of numbers, such as [7,8]; reading a record without it fails.
  std::vector<std::uint8_t> fml;

  // The defaulted equality compares all seven fields, fml included.
  friend bool operator==(const GlasswareContainerData&, const GlasswareContainerData&) = default;
};

// One kind name covers eleven kind texts, so this kind has is_kind_text instead of a single
// kind_text constant.
class GlasswareContainer final : public ContainerKind<GlasswareContainer> {
 public:
  static constexpr std::string_view kind_name = "Glassware";

  GlasswareContainerData stat;

  // One of the eleven glassware kind texts, matched exactly; none for any other text.
  static std::optional<GlasswareContainer> new_from_kind(std::string_view kind);
  // True only for an exact match with one of the table's texts.
  static bool is_kind_text(std::string_view kind);
};

}  // namespace glassware

namespace filters {

class FilterContainer final : public ContainerKind<FilterContainer> {
 public:
  static constexpr std::string_view kind_name = "Filter";
  static constexpr std::string_view kind_text = "TFF filter";
  // A new filter starts with this count, and an update never changes it.
  static constexpr std::uint8_t number_ports = 4;

  static std::optional<FilterContainer> new_from_kind(std::string_view kind);
};

}  // namespace filters

namespace unions {

class UnionContainer final : public ContainerKind<UnionContainer> {
 public:
  static constexpr std::string_view kind_name = "Union";
  static constexpr std::string_view kind_text = "T junction";
  // A new union starts with this count, and an update never changes it.
  static constexpr std::uint8_t number_ports = 3;

  static std::optional<UnionContainer> new_from_kind(std::string_view kind);
};

}  // namespace unions
}  // namespace kx_containers

template <>
struct kx_json::Record<kx_containers::glassware::GlasswareContainerData> {
  using T = kx_containers::glassware::GlasswareContainerData;
  static constexpr std::string_view name = "GlasswareContainerData";
  // The tuple order is the order of keys written, from h_mm first to fml last, as the tests
  // expect. Every field is required when reading.
  static constexpr auto fields = std::tuple{
      kx_json::field("h_mm", &T::h_mm),         kx_json::field("od_mm", &T::od_mm),
      kx_json::field("id_mm", &T::id_mm),       kx_json::field("open_mm", &T::open_mm),
      kx_json::field("material", &T::material), kx_json::field("flr_mm", &T::flr_mm),
      kx_json::field("fml", &T::fml),
  };
};
KX_JSON_COMPILED_ONCE(kx_containers::glassware::GlasswareContainerData);

template <>
struct kx_json::Record<kx_containers::glassware::GlasswareContainer> {
  using T = kx_containers::glassware::GlasswareContainer;
  static constexpr std::string_view name = "GlasswareContainer";
  // Both keys are required: a "Glassware" tag without "stat" fails with missing field `stat`.
  static constexpr auto fields = std::tuple{
      kx_json::field("base", &T::identity),
      kx_json::field("stat", &T::stat),
  };
};
KX_JSON_COMPILED_ONCE(kx_containers::glassware::GlasswareContainer);

template <>
struct kx_json::Record<kx_containers::filters::FilterContainer> {
  using T = kx_containers::filters::FilterContainer;
  static constexpr std::string_view name = "FilterContainer";
  // Only "base", so a filter's tagged form is {"type":"Filter","base":{...}}.
  static constexpr auto fields = std::tuple{kx_json::field("base", &T::identity)};
};
KX_JSON_COMPILED_ONCE(kx_containers::filters::FilterContainer);

template <>
struct kx_json::Record<kx_containers::unions::UnionContainer> {
  using T = kx_containers::unions::UnionContainer;
  static constexpr std::string_view name = "UnionContainer";
  static constexpr auto fields = std::tuple{kx_json::field("base", &T::identity)};
};
KX_JSON_COMPILED_ONCE(kx_containers::unions::UnionContainer);

template <class Kind>
nlohmann::ordered_json kx_containers::ContainerKind<Kind>::to_tagged_json() const {
  // The cast is valid because every Kind derives from ContainerKind<Kind>. The tag key comes
  // first, followed by the record's keys.
  return kx_json::to_tagged_value(Kind::kind_name, static_cast<const Kind&>(*this));
}
