/*
 * Converts input types to and from their texts, with any unrecognised text becoming a text input,
 * and builds the JSON value of an Input.
 */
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
  // Reached only for a value outside the five enumerators, such as one cast from a raw byte.
  return "text_input";
}

// The match is exact: "Dropdown" and "text_input" both fall through to TextInput.
InputType input_type_from_text(std::string_view text) {
  if (text == "dropdown") return InputType::Dropdown;
  if (text == "buttons") return InputType::Buttons;
  if (text == "table") return InputType::Table;
  if (text == "csv") return InputType::Csv;
  return InputType::TextInput;
}

nlohmann::ordered_json to_json_value(const Input& input) { return kx_json::to_value(input); }

}  // namespace kx_types::recipe

// The readers and writers of the records declared in the header, compiled once for every caller.
KX_JSON_COMPILE_HERE(kx_types::recipe::Input);
KX_JSON_COMPILE_HERE(kx_types::recipe::SetRecipeInputMessage);
