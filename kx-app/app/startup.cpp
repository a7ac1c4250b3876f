#include "kx-app/app/startup.h"

#include <sys/stat.h>

#include <cstdio>
#include <filesystem>
#include <variant>

#include <fmt/format.h>
#include <spdlog/cfg/env.h>
#include <spdlog/sinks/stdout_sinks.h>
#include <spdlog/spdlog.h>

#include "kx-app/app/dotenv.h"
#include "kx-app/app/manager.h"
#include "kx-app/app/restart.h"
#include "kx-app/app/threads.h"
#include "kx-core/common/system/system_settings.h"
#include "kx-core/kx-app-lib/lib/on_launch.h"
#include "kx-core/kx-app-lib/state/app_state.h"

namespace app {

namespace kl = kx_app_lib::launch;

void start_logger() {
  auto logger = std::make_shared<spdlog::logger>("app", std::make_shared<spdlog::sinks::stderr_sink_mt>());
  logger->set_pattern("[%Y-%m-%dT%H:%M:%S.%fZ %l %n] %v", spdlog::pattern_time_type::utc);
  logger->set_level(spdlog::level::info);
  logger->flush_on(spdlog::level::warn);
  spdlog::set_default_logger(logger);
  spdlog::cfg::load_env_levels();
  spdlog::flush_every(std::chrono::seconds(1));
}

[[noreturn]] void fatal(std::string_view text) {
  fmt::print(stderr, "{}\n", text);
  exit_now(1);
}

int main(std::vector<std::string> arguments) {
  // Folders the hub creates get 0750 and files 0640 at most; the settings file and the database
  // narrow that further themselves.
  ::umask(027);
  Interrupts interrupts;

  std::error_code cwd_error;
  const auto cwd = std::filesystem::current_path(cwd_error);
  if (!cwd_error) dotenv::load(cwd);
  start_logger();

  // The settings of this read serve the update decision only; the state and the threads read the
  // file again themselves.
  const kl::Decision decision = [&] {
    auto settings = common::system::SystemSettings::read_or_create_default();
    if (!settings) fatal(fmt::format("Cannot read or create settings.toml: {}", settings.error()));
    return kl::on_launch(*settings, arguments);
  }();
  if (const auto* relaunch = std::get_if<kl::Relaunch>(&decision)) restart(relaunch->executable, relaunch->arg);
  if (const auto* failed = std::get_if<kl::Fatal>(&decision)) fatal(failed->text);

  auto state = kx_app_lib::state::AppState::create(kBusCapacity);
  state.assign_build_info(kx_app_lib::state::app::build::BuildInfo{std::string(kVersion), std::string(kGitVersion)});

  // Subscribed before any thread runs: a Restart or Shutdown sent by an early request is seen.
  auto bus = state.channels();
  ServerShutdownHandle http;
  ServerShutdownHandle websocket;
  ServiceThreads threads = launch(state, http, websocket);

  ManagerData data{std::move(threads.hal), std::move(threads.server), std::move(threads.ws), state, http, websocket};
  const ManagerEnd end = run_manager(data, bus, interrupts);
  // The background worker ends the recipes when it sees Shutdown, but the manager does not wait
  // for it: ending them here as well, after the settle pause, makes sure no recipe child
  // outlives the process or is left unreaped, however late that worker was.
  data.state.shutdown();
  if (end == ManagerEnd::Relaunch) {
    auto executable = kl::current_executable();
    if (!executable) fatal(fmt::format("Failed to get current executable path: {}", executable.error().message()));
    restart(*executable, kl::RelaunchArg::None);
  }
  // The service threads are still running: they end with the process, released, never joined.
  for (auto* thread : {&data.hal, &data.server, &data.ws}) {
    if (*thread) (*thread)->release();
  }
  exit_now(0);
}

}  // namespace app
