/*
 * Writes a listener's bind lines through a clone of spdlog's default logger named after its log
 * target; log_failure decides from the time of its last line whether a failure gets one.
 */
#include "kx-core/kx-util/listen/bind_log.h"

#include <memory>

#include <spdlog/spdlog.h>

namespace kx_util::listen {

namespace {

std::shared_ptr<spdlog::logger> logger_of(const Listener& listener) {
  return spdlog::default_logger()->clone(listener.logger);
}

}  // namespace

void log_listening(const Listener& listener) {
  logger_of(listener)->info("{} listening on: {}", listener.name, listener.address);
}

bool log_failure(BindFailures& failures, const std::error_code& error, Instant now) {
  // Counted even when nothing is logged, so a reminder reports every attempt.
  ++failures.count;
  const Listener& listener = failures.listener;
  if (!failures.last_logged) {
    logger_of(listener)->error("{} cannot listen on {}: {}; trying again every {} ms", listener.name,
                               listener.address, error.message(), failures.timing.interval.count());
  } else if (now - *failures.last_logged >= failures.timing.reminder) {
    logger_of(listener)->warn("{} still cannot listen on {} after {} attempts: {}", listener.name, listener.address,
                              failures.count, error.message());
  } else {
    return false;
  }
  failures.last_logged = now;
  return true;
}

}  // namespace kx_util::listen
