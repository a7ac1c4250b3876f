#pragma once

#include <string>
#include <variant>

#include "kx-core/common/error/error.h"
#include "kx-core/common/types/mode.h"
#include "kx-core/common/types/user.h"
#include "kx-core/kx-types/connection/connection.h"
#include "kx-core/kx-types/container/error.h"
#include "kx-core/kx-types/recordable/error.h"

namespace kx_types::error {

// Why a setup could not be made active, or another setup failure with its text (kept for logs,
// not shown to users).
struct SetupError {
  struct Activation {};
  struct Generic {
    std::string text;
  };
  std::variant<Activation, Generic> value;
};

// The error of the core types component: one of its parts' errors, or one of the common ones.
struct Error {
  std::variant<connection::error::Error, container::error::Error, common::error::Error,
               common::types::mode::error::Error, recordable::error::Error, SetupError,
               common::types::user::error::Error>
      value;

  template <class E>
    requires std::is_constructible_v<decltype(value), E&&>
  Error(E&& e) : value(std::forward<E>(e)) {}  // NOLINT(google-explicit-constructor): wraps any part's error

  // Copying, moving and destroying are compiled once, in error.cpp, not in every translation unit
  // that handles a Result.
  Error(const Error&);
  Error(Error&&) noexcept;
  Error& operator=(const Error&);
  Error& operator=(Error&&) noexcept;
  ~Error();
};

// The text shown to users: a part's own text, except that a generic recordable or setup error
// shows only "Generic Recordable Error" / "Generic Setup Error".
std::string display(const Error& error);

}  // namespace kx_types::error
