/*
 * Changes and reads the shared parameter map of ParamsList, each call holding the write or read
 * guard for its whole duration.
 */
#include "kx-core/kx-param/params_list.h"

namespace kx_param {

void ParamsList::create_or_update_user_params(std::vector<Param> params) const {
  auto map = write();
  for (auto& incoming : params) {
    if (auto it = map->find(incoming.name); it != map->end()) {
      it->second.value = std::move(incoming.value);
    } else {
      // The key is copied first because incoming.name is passed to make as well.
      auto name = incoming.name;
      map->emplace(std::move(name), Param::make(incoming.name, std::move(incoming.value),
                                                std::move(incoming.dtype)));
    }
  }
}

void ParamsList::clear() const { write()->clear(); }

nlohmann::json ParamsList::to_live() const { return to_json_value(*read()); }

void to_json(nlohmann::json& out, const ParamsList& list) { out = list.to_live(); }

}  // namespace kx_param
