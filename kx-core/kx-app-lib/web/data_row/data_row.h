#pragma once
// The rows of the settings tables the front-end edits (application settings, user
// permissions): each row carries its value, suggested defaults, bounds and labels.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "kx-core/kx-entity/app_settings.h"

namespace kx_app_lib::web::data_row {

template <class T>
struct DataRow {
  T admin_default{};
  T standard_user_default{};
  std::string_view display;
  std::string_view hint;
  std::string_view column;
  std::string_view type;  // "str", "bool" or "int"
  std::optional<T> min;
  std::optional<T> max;
  T value{};

  // The nine keys in field order; absent values as null.
  nlohmann::ordered_json to_json() const {
    nlohmann::ordered_json out = nlohmann::ordered_json::object();
    out["admin_default"] = json_of(admin_default);
    out["standard_user_default"] = json_of(standard_user_default);
    out["display"] = display;
    out["hint"] = hint;
    out["column"] = column;
    out["type"] = type;
    out["min"] = min ? json_of(*min) : nlohmann::ordered_json();
    out["max"] = max ? json_of(*max) : nlohmann::ordered_json();
    out["value"] = json_of(value);
    return out;
  }

 private:
  template <class V>
  static nlohmann::ordered_json json_of(const std::optional<V>& v) {
    return v ? nlohmann::ordered_json(*v) : nlohmann::ordered_json();
  }
  template <class V>
  static nlohmann::ordered_json json_of(const V& v) {
    return nlohmann::ordered_json(v);
  }
};

// Rows of different value types in one list, each already in its JSON form.
using DataRows = std::vector<nlohmann::ordered_json>;

// The seven editable application settings, in their fixed order.
struct AppSettingsData {
  DataRows rows;

  static AppSettingsData from(const kx_entity::app_settings::Model& settings);
  // A plain array of the rows.
  nlohmann::ordered_json to_json() const { return nlohmann::ordered_json(rows); }
};

}  // namespace kx_app_lib::web::data_row
