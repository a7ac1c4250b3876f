#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace kx_types::recipe {

// The kind of answer an input request asks for.
enum class InputType : std::uint8_t { Dropdown, TextInput, Buttons, Table, Csv };

// "dropdown", "text_input", "buttons", "table", "csv".
std::string_view to_text(InputType type);

// Any text but the four other kinds reads as a text input, so a front-end can always answer.
InputType input_type_from_text(std::string_view text);

// A request for a value from the user, with the user's answer once given. Member order is the
// JSON key order. `options`, `rows` and `dtype` are the front-end's; the hub carries them as they
// are.
struct Input {
  std::string message;
  std::optional<std::uint64_t> timeout_s;
  std::int64_t start_time = 0;
  std::optional<bool> pause_recipe;
  InputType input_type = InputType::TextInput;
  std::vector<nlohmann::json> options;
  std::vector<nlohmann::json> rows;
  std::string dtype;
  std::optional<nlohmann::json> value;  // the answer; none until given

  void set_value(const nlohmann::json& answer) { value = answer; }

  friend bool operator==(const Input&, const Input&) = default;
};

nlohmann::ordered_json to_json_value(const Input& input);

}  // namespace kx_types::recipe
