#pragma once

// PalWorker: runs the devices wired to the hub board through the peripheral layer. It creates
// the configured devices in the layer and as lab devices, drives the layer on the event tick,
// hands the devices' status to DeviceHal on the status tick, passes commands to the layer and
// saves a device's changed settings in settings.toml. The bus goes before the event tick, and
// that before the status tick, so an Estop is acted on before the next tick.

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "kx-bg/src/runtime/clock.h"
#include "kx-bg/src/runtime/queue.h"
#include "kx-core/common/error/error.h"
#include "kx-core/common/system/system_settings.h"
#include "kx-core/kx-app-lib/state/app_state.h"
#include "kx-core/kx-events/events/global_channels.h"
#include "kx-rpi-hal/kx_pal.h"

namespace kx_bg::pal {

using EventSender = runtime::queue::Sender<kx_events::events::GlobalEvent>;

// The worker's access to settings.toml. `read` fails rather than fall back to the defaults: a
// rewrite from defaults would lose what the file held.
struct SettingsFile {
  std::function<std::expected<common::system::SystemSettings, std::string>()> read;
  std::function<common::error::Result<void>(const common::system::SystemSettings&)> write;

  // The file start-up reads, replaced atomically with mode 0600.
  static SettingsFile host();
};

struct PalPlatform {
  std::shared_ptr<runtime::Clock> clock;
  std::shared_ptr<rpi_hal::Clock> layer_clock = nullptr;  // none: the system's clocks
  rpi_hal::DriverFactory drivers = rpi_hal::uart_drivers();
  SettingsFile settings_file = SettingsFile::host();
};

// A failure that ends the worker, as its debug rendering.
struct PalError {
  std::string debug;
};

// The devices `init` created, to be removed again before a reset re-creates them.
struct PalDevices {
  std::vector<std::uint8_t> lab_ids;
};

// Creates the configured devices in the layer and the lab setup, then boots the layer.
std::expected<PalDevices, PalError> init(const kx_app_lib::state::AppState& state, rpi_hal::KxPal& layer);

// Saves one device's reported settings in settings.toml; nothing is written when the file
// cannot be read.
std::expected<void, PalError> write_settings(const SettingsFile& file, rpi_hal::CreateDeviceMessage message);

// Runs until Shutdown; fails when the layer cannot be made or initialised.
boost::asio::awaitable<std::expected<void, PalError>> run(kx_app_lib::state::AppState state,
                                                          kx_events::events::GlobalChannels bus,
                                                          EventSender device_runtime, PalPlatform platform);

// The device runtime's task: logs a failure as "Error launching PalWorker: ".
boost::asio::awaitable<void> run_pal_worker(kx_app_lib::state::AppState state, EventSender device_runtime,
                                            PalPlatform platform);

}  // namespace kx_bg::pal
