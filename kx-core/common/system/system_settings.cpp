/*
 * Builds the built-in SystemSettings and the "ip:port" bind strings. defaults() starts from a
 * default-constructed SystemSettings and fills in chosen fields only, so root and pal stay absent
 * and every other field keeps its type's own default. The three bind getters share one formatter.
 */
#include "kx-core/common/system/system_settings.h"

#include <fmt/format.h>

namespace common::system {

servers::Servers servers::Servers::default_servers() {
  return Servers{
      .http = {"127.0.0.1", 5000},
      .ws = {"127.0.0.1", 8080},
      .tcp = {"127.0.0.1", 59000},
  };
}

SystemSettings SystemSettings::defaults() {
  SystemSettings s;
  s.servers = servers::Servers::default_servers();
  // A default-constructed AppSettings still makes app present, so the writer emits a
  // [settings.app] table whose fields keep their own defaults.
  s.settings.app = settings::app::AppSettings{};
  s.settings.can.interface = "can0";
  s.settings.db.recordable_limit = 1'000'000;
  s.settings.devices = {.default_record = true, .round_trip_attempts = 5, .round_trip = false, .timeout_ms = 2000};
  s.settings.recipe = {.force_kill_on_queue = true, .pause_on_queue = true, .python_path = std::string()};
  // Only four interface fields are set here and no ports list is given, so a port lookup falls
  // back to this common entry.
  settings::serial::SerialInterfaceSettings common;
  common.baud_rate = 115200;
  common.discovery_delay_ms = 1000;
  common.rediscovery_duration_ms = 50;
  common.transmit_interval_ms = 5;
  s.settings.serial.common = common;
  s.settings.ws = {.live_interval_ms = 100, .recordable_interval_ms = 100};
  s.deployment.rpi = false;
  return s;
}

namespace {
std::string bind_to(const servers::ServerSettings& server) { return fmt::format("{}:{}", server.ip, server.port); }
}  // namespace

std::string SystemSettings::http_bind_to() const { return bind_to(servers.http); }
std::string SystemSettings::ws_bind_to() const { return bind_to(servers.ws); }
std::string SystemSettings::tcp_bind_to() const { return bind_to(servers.tcp); }

}  // namespace common::system
