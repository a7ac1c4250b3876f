#pragma once

#include <cstddef>
#include <optional>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "kx-core/kx-json/source.h"

namespace kx_json {

// Walks an already parsed value. nlohmann::json keeps each object key once (a key the text
// repeated holds its last value) in ascending byte order, which is the order keys are visited in.
class ValueSource {
 public:
  static constexpr bool has_positions = false;

  explicit ValueSource(const nlohmann::json& root) : current_(&root) {}

  Result<Peek> peek();
  Result<Scalar> scalar();
  Error invalid_type_here(std::string_view expected);
  Error not_an_enum();
  Error positioned(Error error) const { return error; }

  Status begin_object();
  Result<std::optional<std::string_view>> next_key();
  Status end_object();
  Error close_object(Error error);

  Status begin_array();
  Result<bool> next_element();
  Status end_array();
  Error close_array(Error error);

  Status skip();
  template <class J>
  Result<J> any();
  Status finish() { return {}; }

 private:
  struct Frame {
    const nlohmann::json* node;
    nlohmann::json::const_iterator next;
    std::size_t index;
  };
  Result<const nlohmann::json*> take();

  const nlohmann::json* current_;
  std::vector<Frame> stack_;
};

template <>
Result<nlohmann::json> ValueSource::any<nlohmann::json>();
template <>
Result<nlohmann::ordered_json> ValueSource::any<nlohmann::ordered_json>();

}  // namespace kx_json
