#pragma once
// Log lines carry the module that wrote them as their target; the text is only built when
// the level is enabled.

#include <string_view>
#include <utility>

#include <spdlog/spdlog.h>

namespace rpi_hal::log {

inline constexpr std::string_view kx_pal_target = "rpi_hal::kx_pal";
inline constexpr std::string_view uart_target = "rpi_hal::periphs::uart";

template <class... Args>
void at(spdlog::level::level_enum level, std::string_view target, fmt::format_string<Args...> format,
        Args&&... args) {
    auto logger = spdlog::default_logger_raw();
    if (logger == nullptr || !logger->should_log(level)) return;
    logger->log(level, "{}: {}", target, fmt::format(format, std::forward<Args>(args)...));
}

}  // namespace rpi_hal::log
