#include "kx-core/kx-types/recipe/input.h"

namespace kx_types::recipe {

std::string_view to_text(InputType type) {
  switch (type) {
    case InputType::Dropdown:
      return "dropdown";
    case InputType::TextInput:
      return "text_input";
    case InputType::Buttons:
      return "buttons";
    case InputType::Table:
      return "table";
    case InputType::Csv:
      return "csv";
  }
  return "text_input";
}

InputType input_type_from_text(std::string_view text) {
  if (text == "dropdown") return InputType::Dropdown;
  if (text == "buttons") return InputType::Buttons;
  if (text == "table") return InputType::Table;
  if (text == "csv") return InputType::Csv;
  return InputType::TextInput;
}

nlohmann::ordered_json to_json_value(const Input& input) {
  using Json = nlohmann::ordered_json;
  auto list = [](const std::vector<nlohmann::json>& values) {
    Json out = Json::array();
    for (const auto& v : values) out.push_back(Json(v));
    return out;
  };
  Json out = Json::object();
  out["message"] = input.message;
  out["timeout_s"] = input.timeout_s ? Json(*input.timeout_s) : Json(nullptr);
  out["start_time"] = input.start_time;
  out["pause_recipe"] = input.pause_recipe ? Json(*input.pause_recipe) : Json(nullptr);
  out["input_type"] = to_text(input.input_type);
  out["options"] = list(input.options);
  out["rows"] = list(input.rows);
  out["dtype"] = input.dtype;
  out["value"] = input.value ? Json(*input.value) : Json(nullptr);
  return out;
}

}  // namespace kx_types::recipe
