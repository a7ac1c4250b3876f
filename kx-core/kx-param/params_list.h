#pragma once

#include <vector>

#include <nlohmann/json.hpp>

#include "kx-core/kx-param/locked.h"
#include "kx-core/kx-param/param.h"

namespace kx_param {

// The user parameters of one setup. Copies of the handle share the map; each operation holds the
// lock for that one call.
class ParamsList {
 public:
  ParamsList() = default;

  // A known name gets only the new value (its data type and time stamp stay); an unknown name is
  // added with its value and data type and no time stamp. Incoming time stamps are never stored.
  // A later entry with the same name wins.
  void create_or_update_user_params(std::vector<Param> params) const;

  void clear() const;

  // The parameters as a JSON object keyed by name.
  nlohmann::json to_live() const;

  WriteGuard<Params> write() const { return shared_.write(); }
  ReadGuard<Params> read() const { return shared_.read(); }

  friend bool operator==(const ParamsList&, const ParamsList&) = default;

 private:
  SharedLocked<Params> shared_;
};

void to_json(nlohmann::json& out, const ParamsList& list);

}  // namespace kx_param
