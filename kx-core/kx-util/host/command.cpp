/*
 * Gives RunError its own error category and gives a Command a text form for logs.
 */
#include "kx-core/kx-util/host/command.h"

namespace kx_util::host {
namespace {

class RunErrorCategory final : public std::error_category {
 public:
  const char* name() const noexcept override { return "host command"; }
  std::string message(int value) const override {
    return static_cast<RunError>(value) == RunError::timed_out ? "host command timed out" : "host command failed";
  }
  // Mapping timed_out to the generic condition lets callers compare the code with
  // std::errc::timed_out. Any other value stays in this category.
  std::error_condition default_error_condition(int value) const noexcept override {
    if (static_cast<RunError>(value) == RunError::timed_out) return std::errc::timed_out;
    return {value, *this};
  }
};

}  // namespace

const std::error_category& run_error_category() noexcept {
  // Error codes compare categories by address, so every code must use this single instance.
  static const RunErrorCategory category;
  return category;
}

std::error_code make_error_code(RunError error) noexcept { return {static_cast<int>(error), run_error_category()}; }

std::string describe(const Command& command) {
  std::string text = command.program;
  for (const auto& arg : command.args) {
    text.push_back(' ');
    text.append(arg);
  }
  return text;
}

}  // namespace kx_util::host
