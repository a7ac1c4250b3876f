/*
 * Runs the hub board's peripheral layer as a long-lived worker. run makes a layer from the
 * platform, then init creates each configured device in that layer and as a lab device before
 * booting the layer. The loop then takes the bus, the event tick and the status tick in that order
 * of precedence. The event tick drives the layer, and status frames go to the device runtime queue
 * in tasks of their own. A reset removes the lab devices that init recorded, builds a fresh layer
 * and runs init again, so init always follows a successful make_layer. run_pal_worker wraps run
 * for the device runtime and only logs its failure.
 */
#include "kx-bg/src/pal/pal_worker.h"

#include <chrono>
#include <filesystem>
#include <utility>
#include <variant>

#include <boost/asio/this_coro.hpp>
#include <fmt/format.h>

#include "kx-bg/src/log/log.h"
#include "kx-bg/src/runtime/interval.h"
#include "kx-bg/src/runtime/select.h"
#include "kx-bg/src/runtime/spawn.h"
#include "kx-core/common/system/pal_conversion.h"
#include "kx-core/kx-app-lib/setup/setup.h"
#include "kx-core/kx-app-lib/state/lab_devices.h"

namespace kx_bg::pal {

namespace {

namespace asio = boost::asio;
using common::interface::InterfaceMessage;
using common::types::user::UserId;
using kx_events::events::GlobalEvent;

// Only a label for the start-up log lines; nothing here branches on it.
constexpr std::string_view mode = "simulated";

// PalError carries only text, so the layer error is kept as its debug rendering.
PalError layer_error(const rpi_hal::error::Error& error) { return PalError{rpi_hal::error::debug(error)}; }

// Braces are doubled because fmt reads single ones as fields: device 3 named Pump gives
// CreateDeviceMessage { device_id: 3, name: "Pump" }.
std::string create_text(const rpi_hal::CreateDeviceMessage& message) {
  return fmt::format("CreateDeviceMessage {{ device_id: {}, name: \"{}\" }}", message.device_id, message.name);
}

// Empty optionals print as None and set ones as Some(...): a lab message with no id and name Pump
// gives AddDeviceMessage { user_id: Lab, device_id: None, name: Some("Pump") }.
std::string add_text(const kx_events::events::messages::AddDeviceMessage& message) {
  return fmt::format("AddDeviceMessage {{ user_id: {}, device_id: {}, name: {} }}", log::debug_string(message.user_id),
                     message.device_id ? fmt::format("Some({})", *message.device_id) : std::string("None"),
                     message.name ? fmt::format("Some(\"{}\")", *message.name) : std::string("None"));
}

// Takes the sender and messages by value so the spawned task owns them after the loop moves on; a
// failed send is only logged and the messages are dropped.
asio::awaitable<void> hand_on(EventSender queue, std::vector<InterfaceMessage> messages) {
  GlobalEvent event = GlobalEvent::HandleInterfaceData{std::move(messages)};
  if (auto sent = co_await queue.send(std::move(event)); !sent) {
    log::error(log::target::pal, "PalWorker error emitting GlobalEvent::HandleInterfaceData: {}",
               runtime::queue::to_text(sent.error()));
  }
}

// Called at start and on each reset with the same clock and driver factory, so a reset starts from
// a newly built layer rather than clearing the old one.
std::expected<rpi_hal::KxPal, PalError> make_layer(const PalPlatform& platform) {
  auto layer = rpi_hal::KxPal::make(platform.layer_clock, platform.drivers);
  if (!layer) return std::unexpected(layer_error(layer.error()));
  return std::move(*layer);
}

// A reset re-creates the devices from the start-up settings: the earlier ones go first, so that
// nothing is doubled in the lab list.
void remove_devices(const kx_app_lib::state::AppState& state, const PalDevices& devices) {
  // Only the ids init recorded are deleted, so lab devices added by other means stay in the list.
  auto list = state.get_device_list(UserId::lab());
  for (std::uint8_t id : devices.lab_ids) list.delete_device(id);
}

// Counts the UART and MIO devices; zero makes run end early with success.
std::size_t device_count(rpi_hal::KxPal& layer) { return layer.devices().uart.size() + layer.devices().mio.size(); }

}  // namespace

SettingsFile SettingsFile::host() {
  SettingsFile file;
  // Errors from the settings reader are turned into text with to_string, which is the form
  // SettingsFile::read returns.
  file.read = []() -> std::expected<common::system::SystemSettings, std::string> {
    std::error_code ec;
    const auto cwd = std::filesystem::current_path(ec);
    auto read = common::system::read_settings_file(cwd, common::system::executable_dir());
    if (!read) return std::unexpected(common::system::to_string(read.error()));
    return std::move(*read);
  };
  file.write = [](const common::system::SystemSettings& settings) { return settings.write(); };
  return file;
}

// For each pair the layer device is created before the lab device is added, and the first failure
// of either ends init with that error and no PalDevices.
std::expected<PalDevices, PalError> init(const kx_app_lib::state::AppState& state, rpi_hal::KxPal& layer) {
  auto pairs = state.create_pal_device_messages();
  if (!pairs) return std::unexpected(PalError{kx_app_lib::error::debug_string(pairs.error())});
  PalDevices created;
  for (auto& pair : *pairs) {
    log::debug(log::target::pal, "Creating Pal Device: {}, {}", create_text(pair.create), add_text(pair.add));
    if (auto made = layer.create_device(pair.create); !made) return std::unexpected(layer_error(made.error()));
    // add_device yields the new lab id, which is recorded so that a reset removes exactly these
    // devices.
    auto added = state.setup(UserId::lab()).add_device(pair.add);
    if (!added) return std::unexpected(PalError{common::error::debug_string(added.error())});
    created.lab_ids.push_back(*added);
  }
  // A boot failure is only logged: the created devices stay and the result is still returned as
  // success.
  if (auto booted = layer.boot(); !booted) {
    log::error(log::target::pal, "PalWorker boot error: {}", rpi_hal::error::debug(booted.error()));
  }
  return created;
}

std::expected<void, PalError> write_settings(const SettingsFile& file, rpi_hal::CreateDeviceMessage message) {
  auto settings = file.read();
  if (!settings) return std::unexpected(PalError{settings.error()});
  // A file without a `pal` section gets one, so the reported device is not lost.
  if (!settings->pal) {
    // No event or status interval and no devices yet; set_pal_device then adds the reported one.
    settings->pal = common::system::pal::Pal{std::nullopt, std::nullopt, std::map<common::system::pal::PalPort, common::system::pal::PalDevice>{}};
  }
  // Read, set and write each stop at their first failure, so the file is written only once the
  // message has been placed in the pal section.
  if (auto set = common::system::pal::set_pal_device(*settings->pal, std::move(message)); !set) {
    return std::unexpected(PalError{common::error::debug_string(set.error())});
  }
  if (auto written = file.write(*settings); !written) {
    return std::unexpected(PalError{common::error::debug_string(written.error())});
  }
  return {};
}

asio::awaitable<std::expected<void, PalError>> run(kx_app_lib::state::AppState state,
                                                   kx_events::events::GlobalChannels bus, EventSender device_runtime,
                                                   PalPlatform platform) {
  auto executor = co_await asio::this_coro::executor;
  log::info(log::target::pal, "PalWorker worker starting in {} mode...", mode);
  // Replaces the receiver with a fresh subscription taken from the sender.
  bus.receiver = bus.sender.subscribe();
  const auto& pal_settings = state.settings()->pal;
  // Both periods come from the pal settings, in milliseconds, and both ticks run on the platform's
  // clock, so a ManualClock drives them in step with advance.
  runtime::Interval event_tick(*platform.clock,
                               std::chrono::milliseconds(common::system::pal::event_interval_ms(pal_settings)));
  runtime::Interval status_tick(*platform.clock,
                                std::chrono::milliseconds(common::system::pal::status_interval_ms(pal_settings)));
  auto layer = make_layer(platform);
  // A layer that cannot be made ends the worker before any device is created.
  if (!layer) co_return std::unexpected(layer.error());
  log::debug(log::target::pal, "Pal launching in \"{}\" mode.", mode);
  auto devices = init(state, *layer);
  if (!devices) co_return std::unexpected(devices.error());
  // With no device there is nothing to tick, so the worker ends with success and no longer reads
  // the bus, Shutdown included.
  if (device_count(*layer) == 0) {
    log::info(log::target::pal, "No Pal devices created...shutting down.");
    co_return std::expected<void, PalError>{};
  }

  runtime::BusSource<GlobalEvent> bus_source(bus.receiver);
  runtime::Precedence order;
  for (;;) {
    // The index of picked follows the argument order: 0 is the bus result, 1 the event tick's
    // value, 2 the status tick's value.
    auto picked = co_await runtime::select(order, bus_source, event_tick, status_tick);
    if (picked.index() == 0) {
      auto& received = std::get<0>(picked);
      // Lagged is logged and the loop goes on; Closed is logged too, then ends the worker with
      // success, since nothing more can arrive.
      if (!received) {
        log::lagged(log::target::pal, received.error());
        if (received.error().status == kx_events::broadcast::RecvStatus::Closed) co_return std::expected<void, PalError>{};
        continue;
      }
      const GlobalEvent& event = **received;
      if (event.is<GlobalEvent::Estop>()) {
        // Any user's e-stop stops the hub's own devices: erring on the safe side.
        if (auto stopped = layer->estop(); !stopped) {
          log::error(log::target::pal, "PalWorker estop error: {}", rpi_hal::error::debug(stopped.error()));
        }
      } else if (event.is<GlobalEvent::ResetLabDevices>()) {
        // The old lab devices go before init adds them again; if the new layer cannot be made,
        // they are already gone from the lab list and the worker ends.
        remove_devices(state, *devices);
        auto fresh = make_layer(platform);
        if (!fresh) co_return std::unexpected(fresh.error());
        // Assigning the new expected destroys the old layer before init runs on the fresh one.
        layer = std::move(fresh);
        devices = init(state, *layer);
        if (!devices) co_return std::unexpected(devices.error());
      } else if (const auto* send = event.get_if<GlobalEvent::SendInterfaceData>()) {
        // Only Pal interface messages concern this worker; any other kind is skipped.
        const auto* pal = std::get_if<InterfaceMessage::Pal>(&send->message.value);
        if (pal == nullptr) continue;
        // The result holds an optional CreateDeviceMessage: when one is present, that device's
        // settings are saved to the file; an empty result needs nothing more.
        auto handled = layer->handle_command(rpi_hal::AddressedFrame{pal->message.data, pal->message.device_id});
        if (!handled) {
          log::error(log::target::pal, "PalWorker handle_command error: {}", rpi_hal::error::debug(handled.error()));
        } else if (*handled) {
          // A failed save is only logged, and the loop goes on.
          if (auto saved = write_settings(platform.settings_file, std::move(**handled)); !saved) {
            log::error(log::target::pal, "PalWorker error write_settings: {}", saved.error().debug);
          }
        }
      } else if (event.is<GlobalEvent::Shutdown>()) {
        log::info(log::target::pal, "PalWorker worker shutting down...");
        co_return std::expected<void, PalError>{};
      }
    } else if (picked.index() == 1) {
      // The event tick's value goes to the layer; an error is logged and later ticks run as usual.
      if (auto done = layer->events(std::get<1>(picked)); !done) {
        log::error(log::target::pal, "PalWorker event task error: {}", rpi_hal::error::debug(done.error()));
      }
    } else {
      auto status = layer->generate_status_messages(std::get<2>(picked));
      // A status tick whose generation failed is skipped without a log line.
      if (!status) continue;
      std::vector<InterfaceMessage> messages;
      messages.reserve(status->size());
      // Each (frame, id) pair becomes a Pal interface message addressed by that device id.
      for (auto& [frame, id] : *status) {
        messages.push_back(InterfaceMessage{InterfaceMessage::Pal{common::interface::ProtocolCommandMessage{id, std::move(frame)}}});
      }
      // Sent from a task of its own so the loop does not suspend on the queue send.
      runtime::spawn(executor, "PalWorker status", hand_on(device_runtime, std::move(messages)));
    }
  }
}

asio::awaitable<void> run_pal_worker(kx_app_lib::state::AppState state, EventSender device_runtime,
                                     PalPlatform platform) {
  // The bus handle is taken before state is moved, since the order in which run's arguments are
  // evaluated is unspecified.
  auto bus = state.channels();
  auto result = co_await run(std::move(state), std::move(bus), std::move(device_runtime), std::move(platform));
  // Only a failure is logged here, under the kx_bg target rather than pal; a normal end adds
  // nothing.
  if (!result) log::error(log::target::kx_bg, "Error launching PalWorker: {}", result.error().debug);
}

}  // namespace kx_bg::pal
