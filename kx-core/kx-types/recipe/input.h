#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "kx-core/kx-json/json.h"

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

// The payload of the "set_recipe_input" request: {"input": Input}.
struct SetRecipeInputMessage {
  Input input;
  friend bool operator==(const SetRecipeInputMessage&, const SetRecipeInputMessage&) = default;
};

}  // namespace kx_types::recipe

// Any JSON string reads (unknown texts as a text input); any other JSON type is refused.
template <>
struct kx_json::Codec<kx_types::recipe::InputType> {
  template <class S>
  static kx_json::Status read(S& source, kx_types::recipe::InputType& out) {
    auto text = kx_json::read_string(source, "an input type");
    if (!text) return std::unexpected(text.error());
    out = kx_types::recipe::input_type_from_text(*text);
    return {};
  }
  template <class W>
  static void write(W& sink, kx_types::recipe::InputType value) {
    sink.string(kx_types::recipe::to_text(value));
  }
};

// Read from an object (unknown keys skipped, a repeated key refused) or from the array of the
// nine members; "timeout_s", "pause_recipe" and "value" may be missing or null.
template <>
struct kx_json::Record<kx_types::recipe::Input> {
  using T = kx_types::recipe::Input;
  static constexpr std::string_view name = "Input";
  static constexpr auto fields = std::tuple{
      kx_json::field("message", &T::message),
      kx_json::field("timeout_s", &T::timeout_s),
      kx_json::field("start_time", &T::start_time),
      kx_json::field("pause_recipe", &T::pause_recipe),
      kx_json::field("input_type", &T::input_type),
      kx_json::field("options", &T::options),
      kx_json::field("rows", &T::rows),
      kx_json::field("dtype", &T::dtype),
      kx_json::field("value", &T::value),
  };
};
KX_JSON_COMPILED_ONCE(kx_types::recipe::Input);

template <>
struct kx_json::Record<kx_types::recipe::SetRecipeInputMessage> {
  static constexpr std::string_view name = "SetRecipeInputMessage";
  static constexpr auto fields =
      std::tuple{kx_json::field("input", &kx_types::recipe::SetRecipeInputMessage::input)};
};
KX_JSON_COMPILED_ONCE(kx_types::recipe::SetRecipeInputMessage);
