/*
 * Turns settings into ordered JSON for display. Each struct becomes an object whose keys appear in
 * the order written here, optional values become null, and nested structs go through their own
 * overloads. The deployment's session key and registration code are replaced by kMaskedSecretKey
 * and never copied.
 */
#include "kx-core/common/system/settings_json.h"

namespace common::system {

namespace {

using Json = nlohmann::ordered_json;

// Returns null for an empty optional. A std::uint8_t such as round_trip_attempts is widened to
// unsigned first, so 3 is written as the number 3.
template <class T>
Json or_null(const std::optional<T>& value) {
  if (!value) return nullptr;
  if constexpr (std::is_same_v<T, std::uint8_t>) return static_cast<unsigned>(*value);
  else return *value;
}

// Used for the device settings and config, which are already JSON: the held document is copied as
// is, or null when absent.
Json or_null(const std::optional<Json>& value) { return value ? *value : Json(nullptr); }

}  // namespace

Json to_json(const servers::ServerSettings& server) { return Json{{"ip", server.ip}, {"port", server.port}}; }

Json to_json(const servers::Servers& servers) {
  return Json{{"http", to_json(servers.http)}, {"ws", to_json(servers.ws)}, {"tcp", to_json(servers.tcp)}};
}

// The two masked keys carry the mask whatever the fields hold, even when they are empty.
Json to_json(const deployment::Deployment& deployment) {
  return Json{
      {"rpi", deployment.rpi},
      {"serial_number", or_null(deployment.serial_number)},
      {"secret_key", kMaskedSecretKey},
      {"systemctl_unit_name", or_null(deployment.systemctl_unit_name)},
      {"update_signer", or_null(deployment.update_signer)},
      {"registration_code", kMaskedSecretKey},
  };
}

Json to_json(const settings::serial::SerialInterfaceSettings& s) {
  return Json{
      {"baud_rate", or_null(s.baud_rate)},
      {"discovery_delay_ms", or_null(s.discovery_delay_ms)},
      {"port", or_null(s.port)},
      {"rediscovery_duration_ms", or_null(s.rediscovery_duration_ms)},
      {"rediscovery_interval_ms", or_null(s.rediscovery_interval_ms)},
      {"shared_bus", or_null(s.shared_bus)},
      {"transmit_interval_ms", or_null(s.transmit_interval_ms)},
      {"block", or_null(s.block)},
  };
}

// An absent ports list gives null and a present but empty one gives [], so the two cases stay
// distinct in the output.
Json to_json(const settings::serial::SerialSettings& serial) {
  Json ports = nullptr;
  if (serial.ports) {
    ports = Json::array();
    for (const auto& port : *serial.ports) ports.push_back(to_json(port));
  }
  return Json{{"common", serial.common ? to_json(*serial.common) : Json(nullptr)}, {"ports", std::move(ports)}};
}

// Only app can be null here. The can, db, devices, recipe, serial and ws entries are always
// objects, though their own optional members may be null.
Json to_json(const settings::Settings& s) {
  Json app = nullptr;
  if (s.app) {
    app = Json{
        {"lab_recordable_limit", or_null(s.app->lab_recordable_limit)},
        {"sim_recordable_limit", or_null(s.app->sim_recordable_limit)},
        {"sim_tick_ms", or_null(s.app->sim_tick_ms)},
        {"pid_tick_ms", or_null(s.app->pid_tick_ms)},
        {"time_sync_interval_min", or_null(s.app->time_sync_interval_min)},
        {"time_sync_retry_min", or_null(s.app->time_sync_retry_min)},
    };
  }
  return Json{
      {"app", std::move(app)},
      {"can", Json{{"interface", s.can.interface}}},
      {"db", Json{{"recordable_limit", s.db.recordable_limit}}},
      {"devices",
       Json{
           {"default_record", or_null(s.devices.default_record)},
           {"round_trip_attempts", or_null(s.devices.round_trip_attempts)},
           {"round_trip", or_null(s.devices.round_trip)},
           {"timeout_ms", s.devices.timeout_ms},
       }},
      {"recipe",
       Json{
           {"force_kill_on_queue", or_null(s.recipe.force_kill_on_queue)},
           {"pause_on_queue", or_null(s.recipe.pause_on_queue)},
           {"python_path", or_null(s.recipe.python_path)},
       }},
      {"serial", to_json(s.serial)},
      {"ws", Json{{"live_interval_ms", s.ws.live_interval_ms}, {"recordable_interval_ms", s.ws.recordable_interval_ms}}},
  };
}

Json to_json(const pal::PalDevice& device) {
  return Json{
      {"name", device.name},
      {"type", or_null(device.type)},
      {"settings", or_null(device.settings)},
      {"config", or_null(device.config)},
  };
}

// Device keys are port names produced by pal_port_name, in std::map order by PalPort rather than
// the order of the file.
Json to_json(const pal::Pal& p) {
  Json devices = nullptr;
  if (p.devices) {
    devices = Json::object();
    for (const auto& [port, device] : *p.devices) devices[std::string(pal::pal_port_name(port))] = to_json(device);
  }
  return Json{
      {"event_interval_ms", or_null(p.event_interval_ms)},
      {"status_interval_ms", or_null(p.status_interval_ms)},
      {"devices", std::move(devices)},
  };
}

Json to_json(const SystemSettings& s) {
  return Json{
      {"root", or_null(s.root)},
      {"servers", to_json(s.servers)},
      {"settings", to_json(s.settings)},
      {"deployment", to_json(s.deployment)},
      {"pal", s.pal ? to_json(*s.pal) : Json(nullptr)},
  };
}

}  // namespace common::system
