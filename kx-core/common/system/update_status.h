#pragma once

// Each step of an update records its message, progress and failure into the caller's status,
// when the caller keeps one.

#include <expected>
#include <string>
#include <utility>

#include "kx-core/common/system/update_error.h"

namespace common::system::update {

inline void record_step(AppUpdateStatus* status, std::string message, float pct_done) {
  if (status == nullptr) return;
  status->messages.push_back(std::move(message));
  status->pct_done = pct_done;
}

inline std::unexpected<AppUpdateError> fail_update(AppUpdateStatus* status, AppUpdateError error) {
  if (status != nullptr) status->error = error;
  return std::unexpected(error);
}

}  // namespace common::system::update
