#pragma once

#include <string>

#include "kx-core/common/system/io_error.h"

namespace common::system {

// Failures of writing the settings file: the TOML writer refused a value (nothing was touched),
// or the file system refused the write.
enum class SettingsErrorKind { TomlSer, StdIo };

struct SettingsError {
  SettingsErrorKind kind = SettingsErrorKind::StdIo;
  std::string message;
  IoError io;  // meaningful for StdIo

  static SettingsError toml_ser(std::string message) {
    return {SettingsErrorKind::TomlSer, std::move(message), {}};
  }
  static SettingsError std_io(IoError error) {
    std::string text = error.message;
    return {SettingsErrorKind::StdIo, std::move(text), std::move(error)};
  }
};

// An I/O error shows its own text; a refused value shows the TOML writer's text.
inline const std::string& to_string(const SettingsError& error) { return error.message; }

}  // namespace common::system
