#pragma once

// Log records of the device runtime: each carries its module path as the target (the logger
// name), so that a reader can filter one worker's lines. The text is built only when the level
// is enabled.

#include <string>
#include <string_view>
#include <utility>

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include "kx-core/common/types/user.h"
#include "kx-core/kx-events/broadcast/broadcast.h"

namespace kx_bg::log {

namespace target {
inline constexpr std::string_view kx_bg = "kx_bg";
inline constexpr std::string_view tcp_server = "kx_bg::tcp::server";
inline constexpr std::string_view device_hal = "kx_bg::device_hal";
inline constexpr std::string_view pal = "kx_bg::pal";
inline constexpr std::string_view bg = "kx_bg::bg";
inline constexpr std::string_view comm_can = "kx_bg::comm::can";
inline constexpr std::string_view comm_serial = "kx_bg::comm::serial";
inline constexpr std::string_view comm_serial_worker = "kx_bg::comm::serial::worker";
inline constexpr std::string_view comm_serial_codec = "kx_bg::comm::serial::codec";
}  // namespace target

using Level = spdlog::level::level_enum;

// Writes one record through the process's default logger under `target`.
template <class... Args>
void write(Level level, std::string_view target, fmt::format_string<Args...> format, Args&&... args) {
  auto base = spdlog::default_logger();
  if (!base || !base->should_log(level)) return;
  base->clone(std::string(target))->log(level, "{}", fmt::format(format, std::forward<Args>(args)...));
}

template <class... Args>
void error(std::string_view target, fmt::format_string<Args...> format, Args&&... args) {
  write(Level::err, target, format, std::forward<Args>(args)...);
}
template <class... Args>
void warn(std::string_view target, fmt::format_string<Args...> format, Args&&... args) {
  write(Level::warn, target, format, std::forward<Args>(args)...);
}
template <class... Args>
void info(std::string_view target, fmt::format_string<Args...> format, Args&&... args) {
  write(Level::info, target, format, std::forward<Args>(args)...);
}
template <class... Args>
void debug(std::string_view target, fmt::format_string<Args...> format, Args&&... args) {
  write(Level::debug, target, format, std::forward<Args>(args)...);
}
template <class... Args>
void trace(std::string_view target, fmt::format_string<Args...> format, Args&&... args) {
  write(Level::trace, target, format, std::forward<Args>(args)...);
}

// Whether a record of `level` would be written at all (to skip building costly texts).
inline bool enabled(Level level) {
  auto base = spdlog::default_logger();
  return base && base->should_log(level);
}

// "Lab" or "User(7)".
using common::types::user::debug_string;

// The debug rendering of a bus receive error: "Lagged(12)", "Closed", "Empty" or "Cancelled".
std::string debug_string(const kx_events::broadcast::RecvError& error);

// The record of a receiver that fell behind the bus: "Error Lagged(12)" at error level. The
// worker goes on with the oldest event still held.
void lagged(std::string_view target, const kx_events::broadcast::RecvError& error);

}  // namespace kx_bg::log
