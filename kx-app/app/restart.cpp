#include "kx-app/app/restart.h"

#include <spawn.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <spdlog/spdlog.h>

extern char** environ;

namespace app {

std::expected<void, std::error_code> spawn_detached(const std::filesystem::path& executable,
                                                    kx_app_lib::launch::RelaunchArg arg) {
  std::string program = executable.string();
  std::vector<std::string> arguments{program};
  if (auto text = kx_app_lib::launch::argument_text(arg)) arguments.emplace_back(*text);
  std::vector<char*> argv;
  for (auto& a : arguments) argv.push_back(a.data());
  argv.push_back(nullptr);
  // The new process must not inherit this one's sockets and files: a listener it kept open would
  // make its own bind of the same port fail. Only the standard streams pass.
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);
  pid_t pid = 0;
  const int status = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (status != 0) return std::unexpected(std::error_code(status, std::generic_category()));
  return {};
}

void exit_now(int status) {
  if (auto logger = spdlog::default_logger()) logger->flush();
  std::fflush(stdout);
  std::fflush(stderr);
  _exit(status);
}

void restart(const std::filesystem::path& executable, kx_app_lib::launch::RelaunchArg arg) {
  if (auto logger = spdlog::default_logger()) logger->flush();
  auto started = spawn_detached(executable, arg);
  if (started) exit_now(0);
  fmt::print(stderr, "Failed to restart application: {}\n", started.error().message());
  exit_now(1);
}

}  // namespace app
