#pragma once

#include "kx-core/kx-util/host/command.h"

namespace kx_util::host {

// Starts the command with posix_spawn, feeds its input, captures both output streams and waits
// for its exit.
class SystemRunner final : public Runner {
 public:
  std::expected<CommandOutput, std::error_code> run(const Command& command) override;
};

}  // namespace kx_util::host
