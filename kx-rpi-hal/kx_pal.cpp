/*
 * Drives the layer's device table against its ports. It creates devices, boots serial drivers,
 * ticks pump readings and serial traffic, gathers status frames, routes hub commands by device id
 * and performs an emergency stop. Serial devices act through their driver, whose message groups
 * are queued on the port. An analog pump answers a command with a port command, which is applied
 * here. Wherever both kinds are visited, pumps come first, and each kind goes in id order.
 */
#include "kx-rpi-hal/kx_pal.h"

#include <array>

#include "kx-firmware/hal-drivers/interface/device/uart/uart_device.h"
#include "kx-rpi-hal/log.h"

namespace rpi_hal {

namespace hal_uart = hal_drivers::interface::device::uart;
using interface::device::MioDevice;
using interface::device::UartDeviceEntry;
constexpr auto debug_level = spdlog::level::debug;
constexpr auto trace = spdlog::level::trace;

namespace {
// Merges the given lambdas into one call set, so std::visit runs the lambda that matches the held
// alternative.
template <class... Fs>
struct Overloaded : Fs... {
    using Fs::operator()...;
};

// A driver's failure as the layer reports it.
template <class T>
std::expected<T, error::Error> lift(std::expected<T, hal_uart::Error>&& result) {
    // Only the error changes type. A value is moved through as it is, and a void result becomes an
    // empty success.
    if (!result) return std::unexpected(error::from_driver(result.error()));
    if constexpr (std::is_void_v<T>) {
        return {};
    } else {
        return std::move(*result);
    }
}

// The group is queued first and the low-priority queue is then cut back to the given capacity, so
// a push never leaves that queue above it.
void push_group(periphs::uart::Periph& port, hal_uart::MessageGroup group, std::size_t lo_pri_capacity) {
    port.push_group(std::move(group));
    port.truncate_low_priority(lo_pri_capacity);
}

// A device that has never run is due at once; otherwise more than the interval must have passed.
// With a 100 ms interval and the last run at t, a tick at exactly t + 100 ms is skipped and any
// later tick runs.
bool is_due(const std::optional<Instant>& last, std::chrono::milliseconds interval, Instant now) {
    return !last || *last + interval < now;
}
}  // namespace

DriverFactory uart_drivers() {
    return [](std::string_view type) { return lift(hal_uart::make_driver(type)); };
}

KxPal::KxPal(std::shared_ptr<Clock> clock, DriverFactory drivers, Peripherals peripherals, Pal pal)
    : clock_(std::move(clock)), drivers_(std::move(drivers)), peripherals_(std::move(peripherals)), pal_(std::move(pal)) {}

// A null clock becomes the system clock. The ports are prepared before the object exists: first
// the start-up delay, then default averaging on every mixed-signal port, then every serial line
// opened with the default options.
std::expected<KxPal, error::Error> KxPal::make(std::shared_ptr<Clock> clock, DriverFactory drivers) {
    if (!clock) clock = std::make_shared<SystemClock>();
    auto peripherals = Peripherals::make();
    clock->sleep(start_up_delay);
    for (auto& port : peripherals.mio) port.set_averaging(default_averaging_samples, averaging_spacing);
    std::array<UartOpenOptions, uart_port_count> options;
    options.fill(default_line_options());
    auto pal = Pal::new_with_options(options);
    // If the lines cannot be opened, no object is returned and the port set built above is
    // dropped.
    if (!pal) return std::unexpected(pal.error());
    return KxPal(std::move(clock), std::move(drivers), std::move(peripherals), std::move(*pal));
}

// An entry whose port does not convert to a serial index gives the conversion error. The pointer
// refers into this object's port set and is used within the calling step.
std::expected<periphs::uart::Periph*, error::Error> KxPal::port_of(const UartDeviceEntry& entry) {
    auto index = entry.to_uart_peripheral();
    if (!index) return std::unexpected(index.error());
    return &peripherals_.uart_port(*index);
}

std::expected<periphs::mio::Periph*, error::Error> KxPal::port_of(const MioDevice& device) {
    auto index = device.to_mio_peripheral();
    if (!index) return std::unexpected(index.error());
    return &peripherals_.mio_port(*index);
}

std::expected<void, error::Error> KxPal::create_device(CreateDeviceMessage message) {
    return std::visit(
        Overloaded{
            [&](interface::config::MioConfig& config) {
                return create_mio_device(message.device_id, std::move(message.name), std::move(config));
            },
            [&](UartConfig& config) {
                return create_uart_device(message.device_id, std::move(message.name), std::move(config));
            },
        },
        message.config);
}

std::expected<void, error::Error> KxPal::create_mio_device(std::uint8_t id, std::string name,
                                                           interface::config::MioConfig config) {
    // The set-config frame is queued so that the device's first status pass sends its
    // configuration ahead of its first status frame.
    auto device = MioDevice::new_from_config(id, name, config.periph, config.config, config.settings);
    auto set_config = device.to_set_config_data();
    if (!set_config) return std::unexpected(set_config.error());
    device.frames.push_back(*set_config);
    // Averaging changes only when the settings give a sample count; otherwise the port keeps its
    // current setting.
    if (config.settings.rx_averaging_samples)
        peripherals_.mio_port(config.periph).set_averaging(*config.settings.rx_averaging_samples, averaging_spacing);
    // A pump already filed under the id is replaced. A serial device with the same id stays in its
    // own map, but handle_command looks up pumps first.
    devices_.add_mio_device(id, std::move(device));
    return {};
}

std::expected<void, error::Error> KxPal::create_uart_device(std::uint8_t id, std::string name, UartConfig config) {
    // A driver type the factory rejects stops creation before anything is stored.
    auto driver = drivers_(config.type);
    if (!driver) return std::unexpected(driver.error());
    UartDeviceEntry entry;
    entry.object.name = hal_uart::name_or_empty(name);
    entry.object.device_id = id;
    entry.object.driver = std::move(*driver);
    entry.port = PeriphIndex::from(config.periph);
    entry.settings = config.settings;
    // The driver takes its config JSON before the set-config frame is built, so the frame carries
    // that configuration. A failure here leaves the table unchanged.
    if (auto applied = lift(entry.driver().update_from_config_json(std::move(config.config))); !applied)
        return std::unexpected(applied.error());
    auto set_config = lift(entry.driver().to_set_config_data(entry.object));
    if (!set_config) return std::unexpected(set_config.error());
    entry.object.frames.push_back(*set_config);
    // The entry is stored before the line is reconfigured. If reopening the line or setting the
    // mode fails, the device stays in the table and the error is returned.
    devices_.add_uart_device(id, std::move(entry));

    if (!config.settings) return {};
    if (auto reopened = pal_.modify_uart(config.periph, *config.settings); !reopened) return reopened;
    if (!config.settings->mode) return {};
    return UartPeriphs::modify_mcp23017(pal_, config.periph, *config.settings->mode);
}

// Each serial driver may answer boot with a message group, which is queued on its port; a driver
// with nothing to send is skipped. The first error ends the pass and leaves the groups already
// queued for earlier ports.
std::expected<void, error::Error> KxPal::boot() {
    for (auto& [id, entry] : devices_.uart) {
        auto port = port_of(entry);
        if (!port) return std::unexpected(port.error());
        const auto now_ms = clock_->now_ms();
        log::at(trace, log::kx_pal_target, "booting {}: {}, {}", name(entry.port), now_ms,
                periphs::uart::debug_name((*port)->state));
        auto group = lift(entry.driver().boot(now_ms));
        if (!group) return std::unexpected(group.error());
        if (!*group) continue;
        log::at(debug_level, log::kx_pal_target, "booting messages: {}", hal_uart::to_debug_string(**group));
        push_group(**port, std::move(**group), entry.driver().lo_pri_queue_capacity());
    }
    return {};
}

// The event interval gates pumps, while serial devices are ticked on every call.
std::expected<void, error::Error> KxPal::events(Instant now) {
    for (auto& [id, device] : devices_.mio) {
        if (!is_due(device.device.last_event, interface::device::mio::event_interval, now)) continue;
        auto port = port_of(device);
        if (!port) return std::unexpected(port.error());
        const auto now_ms = clock_->now_ms();
        // A tick with no reading still counts, because last_event is set anyway; each pump's port
        // is therefore read at most once per event interval.
        if (auto reading = (*port)->events(now_ms)) device.device.record_reading(*reading);
        log::at(trace, log::kx_pal_target, "event tick for {}: {}, {}", name(device.port), now_ms,
                periphs::mio::debug(**port));
        device.device.last_event = now;
    }

    for (auto& [id, entry] : devices_.uart) {
        auto port = port_of(entry);
        if (!port) return std::unexpected(port.error());
        const auto now_ms = clock_->now_ms();
        log::at(trace, log::kx_pal_target, "event tick for {}: {}, {}", name(entry.port), now_ms,
                periphs::uart::debug_name((*port)->state));
        auto messages = lift(entry.driver().generate_low_priority_messages(now_ms));
        if (!messages) return std::unexpected(messages.error());
        if (*messages) {
            log::at(trace, log::kx_pal_target, "enqueuing {}: {}, {}", name(entry.port), now_ms,
                    hal_uart::to_debug_string(hal_uart::MessageGroup((*messages)->begin(), (*messages)->end())));
            for (auto& message : **messages) (*port)->push_low_priority(std::move(message));
            (*port)->truncate_low_priority(entry.driver().hi_pri_queue_capacity());
        }
        (*port)->service(pal_.line((*port)->index), entry.received, now_ms);
        // The driver updates only after service has run the port's line into the entry's received
        // queue, so it sees what this tick completed.
        if (auto updated = lift(entry.driver().update(entry.received)); !updated) return updated;
    }
    return {};
}

std::expected<std::vector<AddressedFrame>, error::Error> KxPal::generate_status_messages(Instant now) {
    // Every status frame is built before any queued frame is taken, so a frame that cannot be
    // built leaves every device's queue as it was instead of losing what was taken from it.
    const auto now_ms = clock_->now_ms();
    std::vector<std::pair<MioDevice*, Data>> mio_due;
    std::vector<std::pair<UartDeviceEntry*, Data>> uart_due;
    for (auto& [id, device] : devices_.mio) {
        // A pump that is not due keeps its queued frames until a later due pass.
        if (!is_due(device.last_status, interface::device::status_interval, now)) continue;
        auto status = device.to_status_data();
        if (!status) return std::unexpected(status.error());
        mio_due.emplace_back(&device, std::move(*status));
    }
    for (auto& [id, entry] : devices_.uart) {
        if (!is_due(entry.last_status, interface::device::status_interval, now)) continue;
        auto status = lift(entry.driver().to_status_data(entry.object.device_id, now_ms));
        if (!status) return std::unexpected(status.error());
        uart_due.emplace_back(&entry, std::move(*status));
    }

    std::vector<AddressedFrame> out;
    // A device's queued frames go out in order ahead of its status, and its queue is then emptied.
    // For example, if pump 2 holds one set-config frame and serial device 5 is also due, the
    // output is set-config(2), status(2), status(5).
    const auto take = [&](std::deque<Data>& frames, std::uint8_t id, Data status) {
        for (auto& frame : frames) out.emplace_back(std::move(frame), id);
        frames.clear();
        out.emplace_back(std::move(status), id);
    };
    for (auto& [device, status] : mio_due) {
        take(device->frames, device->device_id, std::move(status));
        device->last_status = now;
    }
    for (auto& [entry, status] : uart_due) {
        take(entry->object.frames, entry->object.device_id, std::move(status));
        entry->last_status = now;
    }
    return out;
}

// config_changed takes the parse's flag after the pump's handle_command has run, even when that
// command failed.
std::expected<periphs::mio::PeriphCommand, error::Error> KxPal::command_mio(MioDevice& device, const Data& frame,
                                                                            bool& config_changed) {
    auto parsed = lift(hal_uart::parse_buffer(frame.bytes()));
    if (!parsed) return std::unexpected(parsed.error());
    auto command = device.handle_command(frame.bytes(), *parsed);
    config_changed = parsed->config_changed;
    return command;
}

// Unlike the pump path, this path queues the driver's reply group on the device's port here.
std::expected<void, error::Error> KxPal::command_uart(UartDeviceEntry& entry, const Data& frame, bool& config_changed) {
    auto parsed = lift(hal_uart::parse_buffer(frame.bytes()));
    if (!parsed) return std::unexpected(parsed.error());
    auto group = lift(entry.driver().handle_command(entry.object, frame, *parsed));
    config_changed = parsed->config_changed;
    if (!group) return std::unexpected(group.error());
    log::at(debug_level, log::kx_pal_target, "{}", hal_uart::to_debug_string(*group));
    auto port = port_of(entry);
    if (!port) return std::unexpected(port.error());
    push_group(**port, std::move(*group), entry.driver().lo_pri_queue_capacity());
    return {};
}

// Pumps are looked up first, then serial devices. An id found in neither is ignored with no error.
// A create message comes back only when the parsed frame reported a config change, so the caller
// can store the device's new form.
std::expected<std::optional<CreateDeviceMessage>, error::Error> KxPal::handle_command(const AddressedFrame& command) {
    const auto& [frame, id] = command;
    bool config_changed = false;
    if (auto found = devices_.mio.find(id); found != devices_.mio.end()) {
        auto& device = found->second;
        auto port_command = command_mio(device, frame, config_changed);
        if (!port_command) return std::unexpected(port_command.error());
        log::at(debug_level, log::kx_pal_target, "{}", periphs::mio::debug(*port_command));
        auto port = port_of(device);
        if (!port) return std::unexpected(port.error());
        // Only start and stop reach the port. Start is stamped with the clock's milliseconds, stop
        // clears the pending run request, and any other port command leaves the port alone.
        if (const auto* start = std::get_if<periphs::mio::StartParams>(&*port_command))
            (*port)->start(*start, clock_->now_ms());
        else if (std::holds_alternative<periphs::mio::StopCommand>(*port_command))
            (*port)->status.set_run_pending.reset();
        if (!config_changed) return std::nullopt;
        auto record = device.to_create_message();
        if (!record) return std::unexpected(record.error());
        return std::optional<CreateDeviceMessage>{std::move(*record)};
    }
    if (auto found = devices_.uart.find(id); found != devices_.uart.end()) {
        auto& entry = found->second;
        if (auto handled = command_uart(entry, frame, config_changed); !handled) return std::unexpected(handled.error());
        if (!config_changed) return std::nullopt;
        auto record = entry.to_create_message();
        if (!record) return std::unexpected(record.error());
        return std::optional<CreateDeviceMessage>{std::move(*record)};
    }
    return std::nullopt;
}

// A pump only has its pending run request cleared. For a serial device whose driver gives an estop
// group, every group queued on its port is dropped first, so the estop messages go ahead of
// earlier traffic. A driver that gives no group leaves its port's queue as it is.
std::expected<void, error::Error> KxPal::estop() {
    for (auto& [id, device] : devices_.mio) {
        auto port = port_of(device);
        if (!port) return std::unexpected(port.error());
        log::at(debug_level, log::kx_pal_target, "estopping {}: {}", name(device.port), clock_->now_ms());
        (*port)->status.set_run_pending.reset();
    }
    for (auto& [id, entry] : devices_.uart) {
        auto group = lift(entry.driver().handle_estop());
        if (!group) return std::unexpected(group.error());
        if (!*group) continue;
        auto port = port_of(entry);
        if (!port) return std::unexpected(port.error());
        log::at(debug_level, log::kx_pal_target, "estop enqueuing {}: {}, {}", name(entry.port),
                hal_uart::to_debug_string(**group), clock_->now_ms());
        (*port)->clear_groups();
        push_group(**port, std::move(**group), entry.driver().lo_pri_queue_capacity());
    }
    return {};
}

}  // namespace rpi_hal
