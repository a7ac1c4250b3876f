#pragma once

#include "kx-core/kx-util/host/command.h"

#include <deque>
#include <mutex>

namespace kx_util::host {

// Test double: records every command and answers with scripted results in order; when the
// script is empty it answers with an empty output and exit status 0.
class RecordingRunner final : public Runner {
 public:
  using Result = std::expected<CommandOutput, std::error_code>;

  void push_result(Result result);
  void push_output(std::string stdout_text, int exit_code = 0, std::string stderr_text = {});

  std::expected<CommandOutput, std::error_code> run(const Command& command) override;

  std::vector<Command> commands() const;

 private:
  mutable std::mutex mutex_;
  std::deque<Result> script_;
  std::vector<Command> commands_;
};

}  // namespace kx_util::host
