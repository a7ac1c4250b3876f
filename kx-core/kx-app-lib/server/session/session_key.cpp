/*
 * Chooses the process's session key, warns when it had to be random, and derives the sealing key
 * from it; errors from either step pass through unchanged.
 */
#include "kx-core/kx-app-lib/server/session/session_key.h"

#include <spdlog/spdlog.h>

namespace kx_app_lib::server::session {

std::expected<SealingKey, SessionError> session_key_for_run(const std::optional<std::string>& secret_key) {
  auto chosen = choose_key(secret_key);
  if (!chosen) return std::unexpected(chosen.error());
  if (chosen->temporary) {
    spdlog::default_logger()->clone("kx_app_lib::server::server")->warn("Invalid SECRET_KEY...generating a temporary key.");
  }
  return derive_sealing_key(chosen->key);
}

}  // namespace kx_app_lib::server::session
