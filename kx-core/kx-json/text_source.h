#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "kx-core/kx-json/source.h"

namespace kx_json {

class TextSource {
 public:
  static constexpr bool has_positions = true;

  explicit TextSource(std::string_view text) : text_(text) {}

  Result<Peek> peek();
  Result<Scalar> scalar();
  Error invalid_type_here(std::string_view expected);
  // The error for a value that can be neither a name nor an object where an enumeration is read.
  Error not_an_enum();
  Error positioned(Error error) const;

  Status begin_object();
  // The next key of the open object, or nothing at its end (the closing brace is left for
  // end_object). The colon after the key is taken by whatever reads the value next.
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
  Status finish();

 private:
  bool at_end() const { return index_ >= text_.size(); }
  char current() const { return text_[index_]; }
  // Skips white space; the next byte, or nothing at the end of the text.
  std::optional<char> next_significant();
  Status take_colon_if_pending();
  Error error_here(Error error) const;       // position of the last byte taken
  Error error_at_next(Error error) const;    // position of the next byte
  Error syntax_here(std::string_view message) const { return error_here(syntax_error(message)); }
  Error syntax_at_next(std::string_view message) const { return error_at_next(syntax_error(message)); }
  Result<std::string_view> parse_string();   // after the opening quote
  Status parse_escape();
  Status parse_literal(std::string_view rest);
  Result<Scalar> parse_number();
  Status enter();
  void leave() { ++remaining_depth_; }

  std::string_view text_;
  std::size_t index_ = 0;
  std::string scratch_;
  int remaining_depth_ = max_depth;
  bool pending_colon_ = false;
  bool first_in_container_ = false;
};

extern template Result<nlohmann::json> TextSource::any<nlohmann::json>();
extern template Result<nlohmann::ordered_json> TextSource::any<nlohmann::ordered_json>();

}  // namespace kx_json
