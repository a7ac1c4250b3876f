#include "kx-core/common/system/settings_log.h"

#include <spdlog/spdlog.h>

namespace common::system {

void log_settings_error(std::string_view prefix, const IoError& error) {
  // A clone names the target without registering anything globally.
  auto logger = spdlog::default_logger()->clone("common::system");
  logger->error("{}{}", prefix, to_string(error));
}

}  // namespace common::system
