#pragma once
// The peripheral layer: makes the instruments wired to the hub board look like ordinary v1
// devices. It is passive: its single owner calls it on its own ticks and events.

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "kx-core/kx-protocol/data.h"
#include "kx-rpi-hal/clock.h"
#include "kx-rpi-hal/create_device_message.h"
#include "kx-rpi-hal/error.h"
#include "kx-rpi-hal/interface/device_list.h"
#include "kx-rpi-hal/pal.h"
#include "kx-rpi-hal/peripherals.h"

namespace rpi_hal {

using kx_protocol::data::Data;

// A v1 frame and the id of the device it comes from or goes to.
using AddressedFrame = std::pair<Data, std::uint8_t>;

// Makes the driver named by a type text ("ohaus", "wk6", "scipres").
using DriverFactory =
    std::function<std::expected<std::unique_ptr<hal_drivers::interface::device::ErasedUartDevice>, error::Error>(
        std::string_view type)>;

// The serial instrument drivers of this system, chosen by their type text.
DriverFactory uart_drivers();

// How long the layer waits after building its ports before it configures them.
inline constexpr std::chrono::milliseconds start_up_delay{100};
inline constexpr std::uint16_t default_averaging_samples = 10;
inline constexpr std::chrono::microseconds averaging_spacing{1};

class KxPal {
public:
    // Without a clock the system's clocks are used.
    static std::expected<KxPal, error::Error> make(std::shared_ptr<Clock> clock = nullptr,
                                                   DriverFactory drivers = uart_drivers());

    std::expected<void, error::Error> create_device(CreateDeviceMessage message);
    std::expected<void, error::Error> boot();
    std::expected<void, error::Error> events(Instant now);
    std::expected<std::vector<AddressedFrame>, error::Error> generate_status_messages(Instant now);
    std::expected<std::optional<CreateDeviceMessage>, error::Error> handle_command(const AddressedFrame& command);
    std::expected<void, error::Error> estop();

    Peripherals& peripherals() { return peripherals_; }
    interface::DeviceList& devices() { return devices_; }
    Pal& pal() { return pal_; }

private:
    KxPal(std::shared_ptr<Clock> clock, DriverFactory drivers, Peripherals peripherals, Pal pal);

    std::expected<void, error::Error> create_mio_device(std::uint8_t id, std::string name,
                                                        interface::config::MioConfig config);
    std::expected<void, error::Error> create_uart_device(std::uint8_t id, std::string name, UartConfig config);
    std::expected<periphs::mio::PeriphCommand, error::Error> command_mio(interface::device::MioDevice& device,
                                                                         const Data& frame, bool& config_changed);
    std::expected<void, error::Error> command_uart(interface::device::UartDeviceEntry& entry, const Data& frame,
                                                   bool& config_changed);
    std::expected<periphs::uart::Periph*, error::Error> port_of(const interface::device::UartDeviceEntry& entry);
    std::expected<periphs::mio::Periph*, error::Error> port_of(const interface::device::MioDevice& device);

    std::shared_ptr<Clock> clock_;
    DriverFactory drivers_;
    Peripherals peripherals_;
    interface::DeviceList devices_;
    Pal pal_;
};

}  // namespace rpi_hal
