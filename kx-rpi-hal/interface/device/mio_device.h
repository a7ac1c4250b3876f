#pragma once
// An analog peristaltic pump on a mixed-signal port, presented to the hub as a v1 device. It
// never touches the port: it answers with a port command that the layer carries out.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <expected>
#include <optional>
#include <span>
#include <string>

#include "kx-core/kx-protocol/command/pump/change_speed.h"
#include "kx-core/kx-protocol/command/pump/start.h"
#include "kx-core/kx-protocol/command/pump/stop.h"
#include "kx-core/kx-protocol/command/types/pump/peristaltic/masterflex.h"
#include "kx-core/kx-protocol/data.h"
#include "kx-firmware/hal-drivers/pump/peristaltic/masterflex/config.h"
#include "kx-rpi-hal/clock.h"
#include "kx-rpi-hal/create_device_message.h"
#include "kx-rpi-hal/error.h"
#include "kx-firmware/hal-drivers/interface/device/uart/parsed_frame.h"
#include "kx-rpi-hal/periph_index.h"
#include "kx-rpi-hal/periphs/mio_periph.h"

namespace rpi_hal::interface::device::mio {

namespace masterflex = kx_protocol::command::types::pump::peristaltic::masterflex;
using Calibration = hal_drivers::pump::peristaltic::masterflex::config::MioConfig;
using hal_drivers::interface::device::uart::ParsedFrame;

inline constexpr std::chrono::milliseconds event_interval{40};
inline constexpr std::size_t max_name_bytes = 32;
inline constexpr std::size_t max_serial_bytes = 16;

// The pump's state: its calibration, what was asked of it and what it last reported.
struct Device {
    Calibration calibration;
    std::optional<Instant> last_event;
    double dispensed_volume = 0.0;  // mL
    float measured_flow = 0.0F;     // mL/min
    std::uint16_t adc_value = 0;
    std::uint16_t speed = 0;  // DAC counts last asked for
    std::uint8_t status = 0;
    std::string serial;
    float tubing_length = 0.0F;
    float tubing_inner_diameter = 0.0F;

    void update_from_set_config_command(const masterflex::set_config::Commands& command);
    void update_from_scalings_command(const masterflex::scaling::Command& command);
    void record_reading(const periphs::mio::MioReading& reading);
};

// Record decoders over a frame's payload range.
std::expected<masterflex::set_config::Commands, error::Error> parsed_data_to_set_config_command(
    std::span<const std::uint8_t> frame, const ParsedFrame& parsed);
std::expected<kx_protocol::command::pump::start::Commands, error::Error> parsed_data_to_start_command(
    std::span<const std::uint8_t> frame, const ParsedFrame& parsed);
std::expected<kx_protocol::command::pump::stop::Commands, error::Error> parsed_data_to_stop_command(
    std::span<const std::uint8_t> frame, const ParsedFrame& parsed);
std::expected<kx_protocol::command::pump::change_speed::Commands, error::Error> parsed_data_to_change_speed_command(
    std::span<const std::uint8_t> frame, const ParsedFrame& parsed);
std::expected<masterflex::set_calibration::Commands, error::Error> parsed_data_to_set_calibration_command(
    std::span<const std::uint8_t> frame, const ParsedFrame& parsed);

// A pump rate in its rate unit as mL/min; units the analog pump cannot follow (rpm) give 0.
float rate_to_ml_min(std::uint8_t rate_units, float rate_value);

}  // namespace rpi_hal::interface::device::mio

namespace rpi_hal::interface::device {

inline constexpr std::chrono::milliseconds status_interval{100};

struct MioDevice {
    std::deque<kx_protocol::data::Data> frames;
    std::optional<Instant> last_status;
    std::string name;
    PeriphIndex port;
    std::uint8_t device_id = 0;
    mio::Device device;
    // The port settings the device was created with, written back when it is persisted.
    MioSettings settings;

    static MioDevice new_from_config(std::uint8_t device_id, std::string_view name, MioIndex port,
                                     const mio::Calibration& calibration, const MioSettings& settings);

    std::expected<MioIndex, error::Error> to_mio_peripheral() const;
    std::expected<periphs::mio::PeriphCommand, error::Error> handle_command(std::span<const std::uint8_t> frame,
                                                                            mio::ParsedFrame& parsed);
    std::expected<CreateDeviceMessage, error::Error> to_create_message() const;
    std::expected<kx_protocol::data::Data, error::Error> to_status_data() const;
    std::expected<kx_protocol::data::Data, error::Error> to_set_config_data() const;
};

}  // namespace rpi_hal::interface::device
