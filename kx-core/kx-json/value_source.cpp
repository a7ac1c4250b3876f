/*
 * Reads an already parsed nlohmann::json through the calls a text reader makes. current_ is the
 * one value next to be read. take hands it out and clears it, so each value is read at most once.
 * begin_object and begin_array push a Frame for their container. next_key and next_element point
 * current_ at the container's next member, and end or close pops the Frame. Type errors describe
 * the value that was actually found.
 */
#include "kx-core/kx-json/value_source.h"

namespace kx_json {

namespace {

// A non-negative signed integer is given as unsigned, so 5 reads the same however nlohmann stored
// it. Binary counts as a sequence, and any other type (null, discarded) counts as null.
Scalar describe_value(const nlohmann::json& value) {
  Scalar found;
  using T = nlohmann::json::value_t;
  switch (value.type()) {
    case T::boolean:
      found.kind = Scalar::Kind::boolean;
      found.boolean = value.get<bool>();
      break;
    case T::number_unsigned:
      found.kind = Scalar::Kind::unsigned_integer;
      found.unsigned_integer = value.get<std::uint64_t>();
      break;
    case T::number_integer: {
      auto number = value.get<std::int64_t>();
      if (number >= 0) {
        found.kind = Scalar::Kind::unsigned_integer;
        found.unsigned_integer = static_cast<std::uint64_t>(number);
      } else {
        found.kind = Scalar::Kind::signed_integer;
        found.signed_integer = number;
      }
      break;
    }
    case T::number_float:
      found.kind = Scalar::Kind::floating;
      found.floating = value.get<double>();
      break;
    case T::string:
      found.kind = Scalar::Kind::string;
      found.string = value.get_ref<const std::string&>();
      break;
    case T::array:
    case T::binary: found.kind = Scalar::Kind::sequence; break;
    case T::object: found.kind = Scalar::Kind::map; break;
    default: found.kind = Scalar::Kind::null; break;
  }
  return found;
}

Error nothing_to_read() { return syntax_error("EOF while parsing a value"); }

}  // namespace

// After this, current_ is null: a second read with no next_key or next_element between gives the
// EOF error.
Result<const nlohmann::json*> ValueSource::take() {
  if (current_ == nullptr) return std::unexpected(nothing_to_read());
  const nlohmann::json* value = current_;
  current_ = nullptr;
  return value;
}

Result<Peek> ValueSource::peek() {
  if (current_ == nullptr) return std::unexpected(nothing_to_read());
  using T = nlohmann::json::value_t;
  switch (current_->type()) {
    case T::boolean: return Peek::boolean;
    case T::number_unsigned:
    case T::number_integer:
    case T::number_float: return Peek::number;
    case T::string: return Peek::string;
    case T::array:
    case T::binary: return Peek::array;
    case T::object: return Peek::object;
    default: return Peek::null;
  }
}

Result<Scalar> ValueSource::scalar() {
  auto value = take();
  if (!value) return std::unexpected(value.error());
  return describe_value(**value);
}

// Takes the value it describes. When nothing is left to take, the EOF error is given instead of a
// type error.
Error ValueSource::invalid_type_here(std::string_view expected) {
  auto value = take();
  if (!value) return value.error();
  return invalid_type(describe_value(**value), expected);
}

Error ValueSource::not_an_enum() { return invalid_type_here("string or map"); }

Status ValueSource::begin_object() {
  if (current_ == nullptr || !current_->is_object()) return std::unexpected(invalid_type_here("a map"));
  if (stack_.size() >= static_cast<std::size_t>(max_depth)) return std::unexpected(syntax_error("recursion limit exceeded"));
  // An object frame walks by iterator; its index stays 0 and is unused.
  stack_.push_back({current_, current_->cbegin(), 0});
  current_ = nullptr;
  return {};
}

// Reads the top frame, so it must follow a successful begin_object.
Result<std::optional<std::string_view>> ValueSource::next_key() {
  Frame& frame = stack_.back();
  if (frame.next == frame.node->cend()) return std::optional<std::string_view>{};
  std::string_view key = frame.next.key();
  current_ = &frame.next.value();
  ++frame.next;
  return std::optional<std::string_view>(key);
}

Status ValueSource::end_object() {
  stack_.pop_back();
  current_ = nullptr;
  return {};
}

// Pops the frame left open by a read that failed inside the object, so the stack stays matched,
// and gives the error back unchanged.
Error ValueSource::close_object(Error error) {
  if (!stack_.empty()) stack_.pop_back();
  current_ = nullptr;
  return error;
}

Status ValueSource::begin_array() {
  if (current_ == nullptr || !current_->is_array()) return std::unexpected(invalid_type_here("a sequence"));
  if (stack_.size() >= static_cast<std::size_t>(max_depth)) return std::unexpected(syntax_error("recursion limit exceeded"));
  // An array frame walks by index; the iterator is only a placeholder.
  stack_.push_back({current_, current_->cend(), 0});
  current_ = nullptr;
  return {};
}

Result<bool> ValueSource::next_element() {
  Frame& frame = stack_.back();
  if (frame.index >= frame.node->size()) return false;
  current_ = &(*frame.node)[frame.index];
  ++frame.index;
  return true;
}

Status ValueSource::end_array() {
  // Copied before the pop because it is still checked after the pop.
  Frame frame = stack_.back();
  stack_.pop_back();
  current_ = nullptr;
  // Elements left unread are an error: stopping after 2 of 3 elements gives invalid_length(3,
  // ...).
  if (frame.index < frame.node->size()) {
    return std::unexpected(invalid_length(frame.node->size(), "fewer elements in array"));
  }
  return {};
}

Error ValueSource::close_array(Error error) {
  if (!stack_.empty()) stack_.pop_back();
  current_ = nullptr;
  return error;
}

// A parsed value needs no reading past, so taking it is the whole skip.
Status ValueSource::skip() {
  auto value = take();
  if (!value) return std::unexpected(value.error());
  return {};
}

template <>
Result<nlohmann::json> ValueSource::any<nlohmann::json>() {
  auto value = take();
  if (!value) return std::unexpected(value.error());
  return **value;
}

template <>
Result<nlohmann::ordered_json> ValueSource::any<nlohmann::ordered_json>() {
  auto value = take();
  if (!value) return std::unexpected(value.error());
  return nlohmann::ordered_json(**value);
}

}  // namespace kx_json
