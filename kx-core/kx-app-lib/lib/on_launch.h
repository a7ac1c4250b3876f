#pragma once
// The start-up decision of the self-update: from the command line and the staging folder, relaunch
// into the next phase of an update, or go on starting.
//
//   no "-bu"/"-up", update staged  → relaunch the running executable with "-bu"
//   "-bu" (with or without "-up")   → back up the executable (a copy: `app` stays), relaunch the
//                                     backup with "-up"
//   "-up" without "-bu"             → install the staged update, relaunch `app` without argument
//   neither, nothing staged         → delete an outdated `app.bkup` (never the one running)
//
// Every start that goes on creates or verifies the database, also after a failed update step: a
// hub must never run without its tables. Only a database that cannot be opened stops the start.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <system_error>
#include <variant>

#include "kx-core/common/system/system_settings.h"

namespace kx_app_lib::launch {

enum class RelaunchArg : std::uint8_t { BeginBackup, ApplyUpdate, None };

// "-bu", "-up" or nothing.
std::optional<std::string_view> argument_text(RelaunchArg arg);

struct Relaunch {
  std::filesystem::path executable;
  RelaunchArg arg = RelaunchArg::None;
  friend bool operator==(const Relaunch&, const Relaunch&) = default;
};

struct GoOn {
  friend bool operator==(const GoOn&, const GoOn&) = default;
};

// The database could not be opened: the start stops with this text.
struct Fatal {
  std::string text;
  friend bool operator==(const Fatal&, const Fatal&) = default;
};

using Decision = std::variant<Relaunch, GoOn, Fatal>;

// `arguments` holds the whole command line, the program path first. `running_executable` is the
// path of this process's executable (its error when it cannot be read).
Decision on_launch(const common::system::SystemSettings& settings, std::span<const std::string> arguments,
                   const std::expected<std::filesystem::path, std::error_code>& running_executable);

// The same with this process's executable (/proc/self/exe).
Decision on_launch(const common::system::SystemSettings& settings, std::span<const std::string> arguments);

std::expected<std::filesystem::path, std::error_code> current_executable();

}  // namespace kx_app_lib::launch
