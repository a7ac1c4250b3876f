/*
 * Maps the file services' Error enum onto std::error_code. make_error_code stores each variant
 * shifted up by one in a single static category, and the category's message undoes the shift and
 * names the variant through to_string.
 */
#include "kx-core/common/fs/error.h"

#include <string>

namespace common::fs {
namespace {

class Category final : public std::error_category {
 public:
  const char* name() const noexcept override { return "common::fs"; }
  std::string message(int value) const override {
    // Undoes the +1 of make_error_code, so code value 2 names DoesNotExist (1); a value with no
    // variant, such as 0, reaches the fallback return of to_string.
    return std::string(to_string(static_cast<Error>(value - 1)));
  }
};

}  // namespace

std::string_view to_string(Error error) {
  switch (error) {
    case Error::NotADirectory: return "NotADirectory";
    case Error::DoesNotExist: return "DoesNotExist";
    case Error::NotAFile: return "NotAFile";
    case Error::InvalidName: return "InvalidName";
  }
  return "NotAFile";
}

const std::error_category& error_category() {
  static const Category category;
  return category;
}

std::error_code make_error_code(Error error) {
  // Shifted by one: an error_code of value 0 would read as success.
  return {static_cast<int>(error) + 1, error_category()};
}

}  // namespace common::fs
