/*
 * Keeps a locked queue of scripted results and a log of commands; each run logs its command, then
 * returns the oldest scripted result, or an empty CommandOutput once none is left.
 */
#include "kx-core/kx-util/host/recording_runner.h"

namespace kx_util::host {

void RecordingRunner::push_result(Result result) {
  std::lock_guard lock(mutex_);
  script_.push_back(std::move(result));
}

void RecordingRunner::push_output(std::string stdout_text, int exit_code, std::string stderr_text) {
  push_result(CommandOutput{std::move(stdout_text), std::move(stderr_text), {true, exit_code}});
}

std::expected<CommandOutput, std::error_code> RecordingRunner::run(const Command& command) {
  std::lock_guard lock(mutex_);
  commands_.push_back(command);
  if (script_.empty()) return CommandOutput{};
  auto result = std::move(script_.front());
  script_.pop_front();
  return result;
}

std::vector<Command> RecordingRunner::commands() const {
  std::lock_guard lock(mutex_);
  // Returned as a copy, so callers read it outside the lock.
  return commands_;
}

}  // namespace kx_util::host
