/*
 * Drives an analog peristaltic pump on a mixed-signal port. Hub frames are decoded into
 * configuration changes or into commands for the port, readings from the port become flow and
 * dispensed volume, and the device state is encoded back into status, set-config and creation
 * records. handle_command is the entry point for frames: it edits the name, tubing and calibration
 * in place, queues answer frames in frames and marks parsed.config_changed. record_reading takes
 * each port reading, and the to_ methods read the state without changing it.
 */
#include "kx-rpi-hal/interface/device/mio_device.h"

#include <cmath>

#include "kx-core/kx-protocol/command/ids.h"
#include "kx-core/kx-protocol/command/pump/status.h"
#include "kx-core/kx-protocol/encoding/payload.h"

namespace rpi_hal::interface::device::mio {

namespace scaling_math = hal_drivers::pump::peristaltic::masterflex::config;
namespace pump = kx_protocol::command::pump;
using kx_protocol::encoding::ErrorKind;

namespace {

// Checks that the header's payload range lies inside the frame before slicing. A range of {4, 2},
// or one ending past the frame, gives an out-of-bounds protocol error, while {4, 4} hands the
// decoder an empty payload.
template <class T>
std::expected<T, error::Error> decode(std::span<const std::uint8_t> frame, const ParsedFrame& parsed) {
    const auto& range = parsed.payload;
    if (range.first > range.second || range.second > frame.size())
        return std::unexpected(error::protocol_error(kx_protocol::error::Error::out_of_bounds()));
    auto record = kx_protocol::encoding::decode_payload<T>(frame.subspan(range.first, range.second - range.first));
    if (!record) return std::unexpected(error::protocol_error(record.error()));
    return std::move(*record);
}

// A text that the fixed-size type refuses comes back as an encoding protocol error.
template <class Text>
std::expected<Text, error::Error> fixed_text(std::string_view text) {
    auto fixed = Text::from(text);
    if (!fixed) return std::unexpected(error::protocol_error(kx_protocol::error::Error::encoding(fixed.error())));
    return *fixed;
}

}  // namespace

// These wrappers differ only in the record type that decode is asked for.
std::expected<masterflex::set_config::Commands, error::Error> parsed_data_to_set_config_command(
    std::span<const std::uint8_t> frame, const ParsedFrame& parsed) {
    return decode<masterflex::set_config::Commands>(frame, parsed);
}
std::expected<pump::start::Commands, error::Error> parsed_data_to_start_command(std::span<const std::uint8_t> frame,
                                                                                const ParsedFrame& parsed) {
    return decode<pump::start::Commands>(frame, parsed);
}
std::expected<pump::stop::Commands, error::Error> parsed_data_to_stop_command(std::span<const std::uint8_t> frame,
                                                                              const ParsedFrame& parsed) {
    return decode<pump::stop::Commands>(frame, parsed);
}
std::expected<pump::change_speed::Commands, error::Error> parsed_data_to_change_speed_command(
    std::span<const std::uint8_t> frame, const ParsedFrame& parsed) {
    return decode<pump::change_speed::Commands>(frame, parsed);
}
std::expected<masterflex::set_calibration::Commands, error::Error> parsed_data_to_set_calibration_command(
    std::span<const std::uint8_t> frame, const ParsedFrame& parsed) {
    return decode<masterflex::set_calibration::Commands>(frame, parsed);
}

// Converts an instrument's rate unit code to mL/min: 500 with code 1 gives 0.5, and 60000 with
// code 2 gives 1. Code 0 and any unknown code give 0, so they ask for no flow.
float rate_to_ml_min(std::uint8_t rate_units, float rate_value) {
    switch (rate_units) {
        case 1: return rate_value / 1000.0F;   // µL/min
        case 2: return rate_value / 60000.0F;  // µL/h
        case 3: return rate_value;             // mL/min
        case 4: return rate_value / 60.0F;     // mL/h
        default: return 0.0F;
    }
}

void Device::update_from_set_config_command(const masterflex::set_config::Commands& command) {
    // Only the first entry of each list is used; an empty list, a null entry or an absent field
    // leaves the current value in place.
    if (!command.stat.entries.empty() && command.stat.entries.front()) {
        const auto& stat = *command.stat.entries.front();
        if (stat.tubing_length_mm) tubing_length = *stat.tubing_length_mm;
        if (stat.tubing_id_mm) tubing_inner_diameter = *stat.tubing_id_mm;
    }
    if (!command.scaling.entries.empty() && command.scaling.entries.front())
        update_from_scalings_command(*command.scaling.entries.front());
}

void Device::update_from_scalings_command(const masterflex::scaling::Command& command) {
    // The serial changes only when the command carries one, and calc_vals runs on the calibration
    // after the new points are taken into it.
    if (command.masterflex_sn) serial = std::string(command.masterflex_sn->view());
    scaling_math::take_points(calibration, command);
    scaling_math::calc_vals(calibration);
}

void Device::record_reading(const periphs::mio::MioReading& reading) {
    status = reading.status;
    adc_value = reading.rx_adc_value;
    // The flow is converted before init is called on the calibration, and the slope is read after
    // it, so each step sees the calibration as it stands at that point.
    measured_flow = scaling_math::rx_adc_to_ml_min(calibration, reading.rx_adc_value);
    scaling_math::init(calibration);
    // Whole accumulator units only: the integer division comes before the slope.
    const auto units = reading.accumulator / 60000;
    // Example: an accumulator of 179999 gives 2 units, and with a slope of 0.5 the volume is 1.0;
    // with no slope the volume is 0.
    dispensed_volume =
        static_cast<double>(units) * static_cast<double>(calibration.rx_slope_ml_min_per_adc.value_or(0.0F));
}

}  // namespace rpi_hal::interface::device::mio

namespace rpi_hal::interface::device {

namespace pump = kx_protocol::command::pump;
namespace ids = kx_protocol::command::id;
namespace scaling_math = hal_drivers::pump::peristaltic::masterflex::config;
using periphs::mio::PeriphCommand;

namespace {
std::string name_if_it_fits(std::string_view name) {
    // A name over max_name_bytes is dropped whole, leaving an empty name.
    return name.size() <= mio::max_name_bytes ? std::string(name) : std::string();
}

std::expected<kx_protocol::data::Data, error::Error> frame_of(const auto& record, std::uint8_t device_id,
                                                              std::uint16_t command) {
    // An encoding failure comes back wrapped as a protocol error.
    auto frame = kx_protocol::encoding::encode_frame(record, device_id, command);
    if (!frame) return std::unexpected(error::protocol_error(frame.error()));
    return *frame;
}

// Only 1 and 2 pass; any other direction, such as 7, becomes 0.
std::uint8_t direction_of(std::uint8_t direction) { return direction == 1 || direction == 2 ? direction : 0; }

// The amount of a finite run in mL. Revolutions and degrees mean nothing to an analog pump
// and give 0.
double finite_ml(const pump::start::Command& start, float rate_ml_min) {
    if (!start.finite_value) return 0.0;
    const double amount = *start.finite_value;
    const double rate = rate_ml_min;
    // A missing unit code counts as 0, which is taken as mL. Code 1 is taken as seconds at the
    // given rate (30 at 2 mL/min gives 1 mL), code 2 as minutes (3 gives 6 mL), and code 5 as µL
    // (500 gives 0.5 mL).
    switch (start.finite_units.value_or(0)) {
        case 0:
        case 4: return amount;
        case 1: return amount * rate / 60.0;
        case 2: return amount * rate;
        case 5: return amount / 1000.0;
        default: return 0.0;
    }
}
}  // namespace

MioDevice MioDevice::new_from_config(std::uint8_t device_id, std::string_view name, MioIndex port,
                                     const mio::Calibration& calibration, const MioSettings& settings) {
    // Only name, port, id, calibration and settings are set here; every other field keeps its
    // default.
    MioDevice device;
    device.name = name_if_it_fits(name);
    device.port = PeriphIndex::from(port);
    device.device_id = device_id;
    device.device.calibration = calibration;
    device.settings = settings;
    return device;
}

// Fails when the stored port does not convert back to a mixed-signal index; the error is the one
// mio_index_from gives.
std::expected<MioIndex, error::Error> MioDevice::to_mio_peripheral() const { return mio_index_from(port); }

std::expected<PeriphCommand, error::Error> MioDevice::handle_command(std::span<const std::uint8_t> frame,
                                                                     mio::ParsedFrame& parsed) {
    auto& calibration = device.calibration;
    // SET_CONFIG is matched on the frame kind before the kind-11 check. It answers with the full
    // set-config record, queued in frames, rather than with a port command.
    if (parsed.kind == ids::SET_CONFIG) {
        auto command = mio::parsed_data_to_set_config_command(frame, parsed);
        if (!command) return std::unexpected(command.error());
        if (command->name) name = std::string(command->name->view());
        device.update_from_set_config_command(*command);
        // The flag is raised before the answer is built, so it stays set even when encoding the
        // answer fails.
        parsed.config_changed = true;
        auto answer = to_set_config_data();
        if (!answer) return std::unexpected(answer.error());
        frames.push_back(*answer);
        return PeriphCommand{periphs::mio::NoCommand{}};
    }
    // Frames of any other kind give no port command and are not decoded.
    if (parsed.kind != 11) return PeriphCommand{periphs::mio::NoCommand{}};

    switch (parsed.command) {
        case ids::pump::START: {
            auto list = mio::parsed_data_to_start_command(frame, parsed);
            if (!list) return std::unexpected(list.error());
            // A decode failure returns its error, and a list whose first entry is missing or null
            // gives no port command.
            if (list->entries.empty() || !list->entries.front()) return PeriphCommand{periphs::mio::NoCommand{}};
            const auto& start = *list->entries.front();
            const float rate = mio::rate_to_ml_min(start.rate_units, start.rate_value);
            // The speed is stored on the device before the mode is checked, so it changes even
            // when the mode yields no command. Calibration step 1 later pairs this speed with a
            // measured flow.
            device.speed = scaling_math::ml_min_to_tx_adc(calibration, rate);
            const auto offset = scaling_math::get_rx_adc_offset(calibration);
            periphs::mio::StartParams params{
                .mode = start.mode,
                .direction = direction_of(start.direction),
                .speed = device.speed,
                .accumulator_target = std::nullopt,
                .reset_accumulator = true,
                .rx_adc_offset = offset,
            };
            // Mode 1 is a finite run whose accumulator target comes from the amount in mL, mode 0
            // runs without a target, and any other mode gives no command.
            if (start.mode == 1) {
                params.accumulator_target = scaling_math::ml_to_accumulator_target(calibration, finite_ml(start, rate));
                return PeriphCommand{params};
            }
            if (start.mode == 0) return PeriphCommand{params};
            return PeriphCommand{periphs::mio::NoCommand{}};
        }
        case ids::pump::STOP: {
            auto list = mio::parsed_data_to_stop_command(frame, parsed);
            if (!list) return std::unexpected(list.error());
            // Only a first entry equal to 1 stops the pump; any other value, a null entry or an
            // empty list gives no command.
            if (!list->entries.empty() && list->entries.front() == std::optional<std::uint8_t>{1})
                return PeriphCommand{periphs::mio::StopCommand{}};
            return PeriphCommand{periphs::mio::NoCommand{}};
        }
        case ids::pump::CHANGE_SPEED: {
            auto list = mio::parsed_data_to_change_speed_command(frame, parsed);
            if (!list) return std::unexpected(list.error());
            if (list->entries.empty() || !list->entries.front()) return PeriphCommand{periphs::mio::NoCommand{}};
            const auto& change = *list->entries.front();
            // Converts the rate as START does, but the port receives only the new speed.
            device.speed = scaling_math::ml_min_to_tx_adc(calibration, mio::rate_to_ml_min(change.rate_units, change.rate_value));
            return PeriphCommand{periphs::mio::ChangeSpeedParams{device.speed}};
        }
        case ids::pump::SET_CALIBRATION: {
            auto list = mio::parsed_data_to_set_calibration_command(frame, parsed);
            if (!list) return std::unexpected(list.error());
            if (list->entries.empty() || !list->entries.front()) return PeriphCommand{periphs::mio::NoCommand{}};
            const auto& point = *list->entries.front();
            // Point and step must each be 0 or 1; anything else is ignored without marking the
            // config changed.
            if (point.point > 1 || point.step > 1) return PeriphCommand{periphs::mio::NoCommand{}};
            if (point.step == 0) {
                // Step 0 runs the pump continuously in direction 1, at 1000 for the low point or
                // 4000 for the high point, and resets the accumulator.
                device.speed = point.point == 0 ? 1000 : 4000;
                return PeriphCommand{periphs::mio::StartParams{
                    .mode = 0,
                    .direction = 1,
                    .speed = device.speed,
                    .accumulator_target = std::nullopt,
                    .reset_accumulator = true,
                    .rx_adc_offset = scaling_math::get_rx_adc_offset(calibration),
                }};
            }
            // Step 1 stores the flow the command carries, together with the latest reading's ADC
            // value and the speed that step 0 set, in the low or high slots; without a flow it
            // only recomputes.
            if (point.ml_min) {
                const float adc = device.adc_value;
                const float dac = device.speed;
                if (point.point == 0) {
                    calibration.rx_adc_ml_min_value_low = *point.ml_min;
                    calibration.tx_adc_ml_min_value_low = *point.ml_min;
                    calibration.rx_adc_read_value_low = adc;
                    calibration.tx_adc_write_value_low = dac;
                } else {
                    calibration.rx_adc_ml_min_value_high = *point.ml_min;
                    calibration.tx_adc_ml_min_value_high = *point.ml_min;
                    calibration.rx_adc_read_value_high = adc;
                    calibration.tx_adc_write_value_high = dac;
                }
            }
            // Reached for step 1 with or without a flow, so the stored settings are reported as
            // changed either way.
            parsed.config_changed = true;
            scaling_math::calc_vals(calibration);
            return PeriphCommand{periphs::mio::NoCommand{}};
        }
        default: return PeriphCommand{periphs::mio::NoCommand{}};
    }
}

std::expected<CreateDeviceMessage, error::Error> MioDevice::to_create_message() const {
    // Fails only when the port does not map back to a mixed-signal index.
    auto index = to_mio_peripheral();
    if (!index) return std::unexpected(index.error());
    return CreateDeviceMessage{
        .device_id = device_id,
        .name = name,
        .config = interface::config::MioConfig{.settings = settings, .config = device.calibration, .periph = *index},
    };
}

std::expected<kx_protocol::data::Data, error::Error> MioDevice::to_status_data() const {
    // A single status entry: dispensed volume, measured flow and the status of the last reading.
    const pump::status::Commands status{{device.dispensed_volume, device.measured_flow, device.status}};
    return frame_of(status, device_id, ids::STATUS);
}

std::expected<kx_protocol::data::Data, error::Error> MioDevice::to_set_config_data() const {
    // Name and serial must fit Text32 and Text16; if either is refused, the method returns before
    // any frame is built. The tubing stats are sent with no maximum flow.
    auto name_text = mio::fixed_text<kx_protocol::encoding::Text32>(name);
    if (!name_text) return std::unexpected(name_text.error());
    auto serial_text = mio::fixed_text<kx_protocol::encoding::Text16>(device.serial);
    if (!serial_text) return std::unexpected(serial_text.error());
    mio::masterflex::set_config::Commands record;
    record.name = *name_text;
    record.stat.entries.push_back(pump::peristaltic::stat::Command{
        .tubing_length_mm = device.tubing_length,
        .tubing_id_mm = device.tubing_inner_diameter,
        .max_ml_min = std::nullopt,
    });
    auto scaling = scaling_math::scaling_entry(device.calibration);
    scaling.masterflex_sn = *serial_text;
    record.scaling.entries.push_back(scaling);
    return frame_of(record, device_id, ids::SET_CONFIG);
}

}  // namespace rpi_hal::interface::device
