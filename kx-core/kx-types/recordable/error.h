/*
 * Declares the recordable layer's error, which holds either a JSON library error or a generic
 * text, and its debug rendering.
 */
#pragma once

#include <string>
#include <variant>

#include "kx-core/kx-json/error.h"

namespace kx_types::recordable::error {

struct Generic {
  std::string text;
  friend bool operator==(const Generic&, const Generic&) = default;
};

struct Error {
  std::variant<kx_json::Error, Generic> value;  // Json, Generic
};

// "Json(<error text>)" or "Generic(\"<text>\")"
std::string debug_string(const Error& error);

}  // namespace kx_types::recordable::error
