/*
 * Turns bus receive errors into short debug texts and logs a lagging receiver through the
 * error-level write path of log.h.
 */
#include "kx-bg/src/log/log.h"

namespace kx_bg::log {

std::string debug_string(const kx_events::broadcast::RecvError& error) {
  using kx_events::broadcast::RecvStatus;
  switch (error.status) {
    case RecvStatus::Lagged:
      return fmt::format("Lagged({})", error.missed);
    case RecvStatus::Closed:
      return "Closed";
    case RecvStatus::Empty:
      return "Empty";
    case RecvStatus::Cancelled:
      return "Cancelled";
  }
  // Reached only for a status value outside the four listed enumerators.
  return "Unknown";
}

void lagged(std::string_view target, const kx_events::broadcast::RecvError& error) {
  log::error(target, "Error {}", debug_string(error));
}

}  // namespace kx_bg::log
