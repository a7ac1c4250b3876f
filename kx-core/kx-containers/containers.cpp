#include "kx-core/kx-containers/containers.h"

#include <memory>

#include <nlohmann/json.hpp>

#include "kx-core/kx-containers/kinds.h"
#include "kx-core/kx-json/json.h"

namespace kx_containers {
namespace {

template <class Kind>
std::optional<ContainerObj> wrap(std::optional<Kind> kind) {
  if (!kind) return std::nullopt;
  return ContainerObj{std::make_unique<Kind>(std::move(*kind))};
}

// The update shared by the three kinds: the record's name and type (and, for glassware, its
// drawing data) replace the container's; its id and port count stay as they are.
template <class Kind>
UpdateResult update_kind(const nlohmann::json& record, const std::optional<ContainerList>& list) {
  auto edited = kx_json::from_value<Kind>(record);
  if (!edited) return std::unexpected(ContainerError::InvalidContainerUpdateData);
  if (!list) return {};
  auto access = list->get_mut(edited->identity.container_id);
  if (!access) return std::unexpected(ContainerError::InvalidContainerUpdateData);
  auto* target = dynamic_cast<Kind*>((*access)->container.get());
  if (target == nullptr) return std::unexpected(ContainerError::InvalidContainerUpdateData);
  target->identity.name = std::move(edited->identity.name);
  target->identity.type = std::move(edited->identity.type);
  if constexpr (std::is_same_v<Kind, glassware::GlasswareContainer>) target->stat = std::move(edited->stat);
  return {};
}

template <class Kind>
kx_json::Status add_kind(ContainerRegistry& registry) {
  return registry.add(Kind::kind_name, kx_json::reader_of<Kind, kx_types::container::Container>());
}

// Only looks at where the edited record names its kind ("type", else base's "type"), before the
// record is read as that kind: a present "type" decides even when it is null or not a text, and
// nothing else in the record may change the answer. A declared record cannot look like that (it
// reads all of its keys or fails, and takes null for missing), so the look is done on the value.
const nlohmann::json* kind_text_of(const nlohmann::json& record) {
  if (!record.is_object()) return nullptr;
  if (auto type = record.find("type"); type != record.end()) return &*type;
  auto base = record.find("base");
  if (base == record.end() || !base->is_object()) return nullptr;
  auto type = base->find("type");
  return type == base->end() ? nullptr : &*type;
}

}  // namespace

std::optional<ContainerObj> create_container(std::string_view kind) {
  if (auto container = wrap(glassware::GlasswareContainer::new_from_kind(kind))) return container;
  if (auto container = wrap(filters::FilterContainer::new_from_kind(kind))) return container;
  return wrap(unions::UnionContainer::new_from_kind(kind));
}

UpdateResult json_to_update_data(const nlohmann::json& record, const std::optional<ContainerList>& list) {
  const nlohmann::json* type = kind_text_of(record);
  if (type == nullptr || !type->is_string()) return std::unexpected(ContainerError::ContainerAdditionError);
  const auto& kind = type->get_ref<const std::string&>();
  if (kind == glassware::GlasswareContainer::kind_name || glassware::GlasswareContainer::is_kind_text(kind)) {
    return glassware::json_to_update_data(record, list);
  }
  if (kind == filters::FilterContainer::kind_name || kind == filters::FilterContainer::kind_text) {
    return filters::json_to_update_data(record, list);
  }
  if (kind == unions::UnionContainer::kind_name || kind == unions::UnionContainer::kind_text) {
    return unions::json_to_update_data(record, list);
  }
  return std::unexpected(ContainerError::ContainerAdditionError);
}

kx_json::Status register_container_kinds(ContainerRegistry& registry) {
  if (auto ok = add_kind<glassware::GlasswareContainer>(registry); !ok) return ok;
  if (auto ok = add_kind<filters::FilterContainer>(registry); !ok) return ok;
  return add_kind<unions::UnionContainer>(registry);
}

kx_json::Result<ContainerObj> read_container(const ContainerRegistry& registry, const nlohmann::json& value) {
  auto container = registry.read(value);
  if (!container) return std::unexpected(container.error());
  return ContainerObj{std::move(*container)};
}

namespace glassware {
UpdateResult json_to_update_data(const nlohmann::json& record, const std::optional<ContainerList>& list) {
  return update_kind<GlasswareContainer>(record, list);
}
}  // namespace glassware

namespace filters {
UpdateResult json_to_update_data(const nlohmann::json& record, const std::optional<ContainerList>& list) {
  return update_kind<FilterContainer>(record, list);
}
}  // namespace filters

namespace unions {
UpdateResult json_to_update_data(const nlohmann::json& record, const std::optional<ContainerList>& list) {
  return update_kind<UnionContainer>(record, list);
}
}  // namespace unions

}  // namespace kx_containers
