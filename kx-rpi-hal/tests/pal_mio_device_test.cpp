// The analog pump device: commands in, port commands and frames out.

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "kx-core/kx-protocol/command/ids.h"
#include "kx-core/kx-protocol/command/pump/status.h"
#include "kx-core/kx-protocol/encoding/payload.h"
#include "kx-core/kx-protocol/protocol/v1.h"
#include "kx-rpi-hal/interface/device/mio_device.h"

namespace pal_mio_device_test {
namespace {

using namespace rpi_hal;
using interface::device::MioDevice;
namespace mio = interface::device::mio;
namespace ids = kx_protocol::command::id;
namespace pump = kx_protocol::command::pump;
namespace masterflex = kx_protocol::command::types::pump::peristaltic::masterflex;
namespace scaling_math = hal_drivers::pump::peristaltic::masterflex::config;
using kx_protocol::data::Data;
using periphs::mio::PeriphCommand;

// Every frame in this file is encoded for this id, and each device is built with it.
constexpr std::uint8_t device_id = 12;

// Every device starts on port One with a default-constructed calibration, so expected values can
// be recomputed from a fresh Calibration.
MioDevice make_device(std::string name = "pump", MioSettings settings = {}) {
    return MioDevice::new_from_config(device_id, name, MioIndex::One, mio::Calibration{}, settings);
}

template <class T>
Data frame_of(const T& record, std::uint16_t command) {
    auto frame = kx_protocol::encoding::encode_frame(record, device_id, command);
    EXPECT_TRUE(frame);
    return *frame;
}

// Pairs the port command with the config_changed flag. The flag is read from the parsed frame
// after the device has handled it.
struct Answer {
    std::expected<PeriphCommand, error::Error> command;
    bool config_changed = false;
};

// The parsed frame is passed to handle_command and then read back. Whether the configuration
// changed therefore comes from the device's mark on the parsed frame, not from the command it
// returns.
Answer send(MioDevice& device, const Data& frame) {
    auto parsed = hal_drivers::interface::device::uart::parse_buffer(frame.bytes());
    EXPECT_TRUE(parsed);
    auto command = device.handle_command(frame.bytes(), *parsed);
    return {std::move(command), parsed->config_changed};
}

pump::start::Commands start_list(std::uint8_t mode, std::uint8_t direction, std::uint8_t rate_units, float rate,
                                 std::optional<float> amount = std::nullopt,
                                 std::optional<std::uint8_t> finite_units = std::nullopt) {
    return pump::start::Commands{{pump::start::Command{mode, direction, rate_units, rate, amount, finite_units}}};
}

// Computes the expected DAC count with the same scaling and a default calibration. Flows of 0 and
// 0.01 both map to 1000 counts.
std::uint16_t dac_for(float ml_min) {
    mio::Calibration calibration;
    return scaling_math::ml_min_to_tx_adc(calibration, ml_min);
}

// Rate units are converted to a flow first. Unit 1 divides by 1000 (5000 → 5), unit 2 by 60000
// (600 → 0.01), unit 3 is taken as is, unit 4 divides by 60 (120 → 2), and units 0 and 9 give 0. A
// mode-0 start resets the accumulator, sets no target and leaves the config unchanged.
TEST(PalMioDevice, StartRatesBecomeDacCounts) {
    struct Case {
        std::uint8_t units;
        float rate;
        float ml_min;
    };
    const std::vector<Case> cases{
        {1, 5000.0F, 5.0F}, {2, 600.0F, 0.01F}, {3, 3.0F, 3.0F}, {4, 120.0F, 2.0F}, {0, 50.0F, 0.0F}, {9, 50.0F, 0.0F},
    };
    for (const auto& c : cases) {
        EXPECT_FLOAT_EQ(mio::rate_to_ml_min(c.units, c.rate), c.ml_min) << int(c.units);
        auto device = make_device();
        auto answer = send(device, frame_of(start_list(0, 2, c.units, c.rate), ids::pump::START));
        ASSERT_TRUE(answer.command);
        const auto* start = std::get_if<periphs::mio::StartParams>(&*answer.command);
        ASSERT_NE(start, nullptr);
        EXPECT_EQ(start->speed, dac_for(c.ml_min)) << int(c.units);
        EXPECT_EQ(device.device.speed, start->speed);
        EXPECT_EQ(start->mode, 0);
        EXPECT_EQ(start->direction, 2);
        EXPECT_FALSE(start->accumulator_target);
        EXPECT_TRUE(start->reset_accumulator);
        mio::Calibration calibration;
        EXPECT_EQ(start->rx_adc_offset, scaling_math::get_rx_adc_offset(calibration));
        EXPECT_FALSE(answer.config_changed);
    }
    EXPECT_EQ(dac_for(0.0F), 1000);
    EXPECT_EQ(dac_for(0.01F), 1000);
}

// In mode 1 the amount is turned into millilitres before it becomes an accumulator target. Unit 1
// multiplies by rate/60 (30 × 2/60 = 1), unit 2 by the rate (3 × 2 = 6), unit 5 divides by 1000,
// and units 4, 0 or none count as is. Units 3 and 6, or a missing amount, give 0.
TEST(PalMioDevice, FiniteRunsTargetTheirVolume) {
    struct Case {
        std::string what;
        float rate_ml_min;
        std::optional<float> amount;
        std::optional<std::uint8_t> units;
        double ml;
    };
    const std::vector<Case> cases{
        {"30 seconds at 2 mL/min", 2.0F, 30.0F, 1, 1.0},
        {"3 minutes at 2 mL/min", 2.0F, 3.0F, 2, 6.0},
        {"500 uL", 2.0F, 500.0F, 5, 0.5},
        {"2.5 mL", 2.0F, 2.5F, 4, 2.5},
        {"steps taken as mL", 2.0F, 2.0F, 0, 2.0},
        {"no unit counts as steps", 2.0F, 2.0F, std::nullopt, 2.0},
        {"degrees", 2.0F, 100.0F, 3, 0.0},
        {"revolutions", 2.0F, 5.0F, 6, 0.0},
        {"no amount", 2.0F, std::nullopt, 1, 0.0},
    };
    for (const auto& c : cases) {
        auto device = make_device();
        auto answer = send(device, frame_of(start_list(1, 1, 3, c.rate_ml_min, c.amount, c.units), ids::pump::START));
        ASSERT_TRUE(answer.command) << c.what;
        const auto* start = std::get_if<periphs::mio::StartParams>(&*answer.command);
        ASSERT_NE(start, nullptr) << c.what;
        mio::Calibration calibration;
        EXPECT_EQ(start->accumulator_target, scaling_math::ml_to_accumulator_target(calibration, c.ml)) << c.what;
        EXPECT_EQ(start->mode, 1);
    }
}

// Each of these frames yields NoCommand, queues no frame and leaves the config unchanged. Only the
// mode-2 start stores a speed, dac_for(3), without commanding the port.
TEST(PalMioDevice, CommandsThatAskNothingOfThePort) {
    struct Case {
        std::string what;
        Data frame;
        std::uint16_t speed_after;
    };
    const std::vector<Case> cases{
        {"start mode 2 stores the speed", frame_of(start_list(2, 1, 3, 3.0F), ids::pump::START), dac_for(3.0F)},
        {"start with absent entry", frame_of(pump::start::Commands{{std::nullopt}}, ids::pump::START), 0},
        {"start with empty list", frame_of(pump::start::Commands{}, ids::pump::START), 0},
        {"stop 0", frame_of(pump::stop::Commands{{0}}, ids::pump::STOP), 0},
        {"stop absent", frame_of(pump::stop::Commands{{std::nullopt}}, ids::pump::STOP), 0},
        {"calc frequency", frame_of(pump::stop::Commands{{1}}, ids::pump::CALC_FREQUENCY), 0},
        {"status request", frame_of(pump::status::Commands{}, ids::STATUS), 0},
        {"calibration point 2", frame_of(masterflex::set_calibration::Commands{{masterflex::set_calibration::Command{2, 0, {}}}}, ids::pump::SET_CALIBRATION), 0},
        {"calibration step 3", frame_of(masterflex::set_calibration::Commands{{masterflex::set_calibration::Command{0, 3, {}}}}, ids::pump::SET_CALIBRATION), 0},
    };
    for (const auto& c : cases) {
        auto device = make_device();
        auto answer = send(device, c.frame);
        ASSERT_TRUE(answer.command) << c.what;
        EXPECT_TRUE(std::holds_alternative<periphs::mio::NoCommand>(*answer.command)) << c.what;
        EXPECT_EQ(device.device.speed, c.speed_after) << c.what;
        EXPECT_FALSE(answer.config_changed) << c.what;
        EXPECT_TRUE(device.frames.empty()) << c.what;
    }
}

// A stop with a first entry of 1 yields a StopCommand. A change of speed in unit 3 at 10 yields
// the DAC count for 10 and also stores it as the device's speed.
TEST(PalMioDevice, StopAndChangeSpeed) {
    auto device = make_device();
    auto stop = send(device, frame_of(pump::stop::Commands{{1, 0}}, ids::pump::STOP));
    ASSERT_TRUE(stop.command);
    EXPECT_TRUE(std::holds_alternative<periphs::mio::StopCommand>(*stop.command));

    auto change = send(device, frame_of(pump::change_speed::Commands{{pump::change_speed::Command{3, 10.0F}}},
                                        ids::pump::CHANGE_SPEED));
    ASSERT_TRUE(change.command);
    EXPECT_EQ(*change.command, PeriphCommand{periphs::mio::ChangeSpeedParams{dac_for(10.0F)}});
    EXPECT_EQ(device.device.speed, dac_for(10.0F));
}

// Point 1, step 0 runs the pump at a fixed 4000 counts in mode 0, direction 1, with no target.
// Point 1, step 1 then records the high point from that run, the current ADC value and the given
// flow, and recomputes the derived values.
TEST(PalMioDevice, CalibrationRunsAndRecordsPoints) {
    auto device = make_device();
    auto run = send(device, frame_of(masterflex::set_calibration::Commands{{masterflex::set_calibration::Command{1, 0, {}}}},
                                     ids::pump::SET_CALIBRATION));
    ASSERT_TRUE(run.command);
    const auto* start = std::get_if<periphs::mio::StartParams>(&*run.command);
    ASSERT_NE(start, nullptr);
    EXPECT_EQ(start->speed, 4000);
    EXPECT_EQ(start->direction, 1);
    EXPECT_EQ(start->mode, 0);
    EXPECT_FALSE(start->accumulator_target);
    EXPECT_FALSE(run.config_changed);

    device.device.adc_value = 3500;
    auto record = send(device, frame_of(masterflex::set_calibration::Commands{{masterflex::set_calibration::Command{1, 1, 12.5F}}},
                                        ids::pump::SET_CALIBRATION));
    ASSERT_TRUE(record.command);
    EXPECT_TRUE(std::holds_alternative<periphs::mio::NoCommand>(*record.command));
    EXPECT_TRUE(record.config_changed);
    const auto& c = device.device.calibration;
    EXPECT_EQ(c.rx_adc_ml_min_value_high, 12.5F);
    EXPECT_EQ(c.tx_adc_ml_min_value_high, 12.5F);
    EXPECT_EQ(c.rx_adc_read_value_high, 3500.0F);
    EXPECT_EQ(c.tx_adc_write_value_high, 4000.0F);
    mio::Calibration expected = c;
    scaling_math::calc_vals(expected);
    EXPECT_EQ(c, expected) << "derived values follow the new points";

    // Without a flow, the low point is left at its default, but the device still marks the config
    // as changed.
    auto low = send(device, frame_of(masterflex::set_calibration::Commands{{masterflex::set_calibration::Command{0, 1, std::nullopt}}},
                                     ids::pump::SET_CALIBRATION));
    EXPECT_TRUE(low.config_changed) << "a record step without a flow still asks to persist";
    EXPECT_EQ(device.device.calibration.rx_adc_read_value_low, mio::Calibration{}.rx_adc_read_value_low);
}

// A name longer than 32 bytes leaves the device unnamed. The set-config frame then sets the name,
// the tubing length, the serial and one write value. Fields that were not sent keep their
// defaults; for example, rx_adc_read_value_low comes back as 986.
TEST(PalMioDevice, SetConfigRenamesRescalesAndAnswers) {
    auto device = make_device(std::string(33, 'n'));
    EXPECT_EQ(device.name, "") << "a name longer than 32 bytes is not kept";

    masterflex::set_config::Commands config;
    config.name = *kx_protocol::encoding::Text32::from("left pump");
    config.stat.entries.push_back(pump::peristaltic::stat::Command{100.0F, std::nullopt, 55.0F});
    masterflex::scaling::Command scaling;
    scaling.masterflex_sn = *kx_protocol::encoding::Text16::from("SN-42");
    scaling.tx_adc_write_value_high = 3900.0F;
    config.scaling.entries.push_back(scaling);
    auto answer = send(device, frame_of(config, ids::SET_CONFIG));
    ASSERT_TRUE(answer.command);
    EXPECT_TRUE(answer.config_changed);
    EXPECT_EQ(device.name, "left pump");
    EXPECT_EQ(device.device.tubing_length, 100.0F);
    EXPECT_EQ(device.device.tubing_inner_diameter, 0.0F);
    EXPECT_EQ(device.device.serial, "SN-42");
    EXPECT_EQ(device.device.calibration.tx_adc_write_value_high, 3900.0F);

    // The device answers by queuing one SET_CONFIG frame that describes its stored state.
    ASSERT_EQ(device.frames.size(), 1u);
    auto reply = kx_protocol::protocol::v1::parse_command(device.frames.front().bytes());
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->markers.command, ids::SET_CONFIG);
    EXPECT_EQ(reply->markers.device_id, device_id);
    auto decoded = kx_protocol::encoding::decode_payload<masterflex::set_config::Commands>(*reply);
    ASSERT_TRUE(decoded);
    EXPECT_EQ(decoded->name->view(), "left pump");
    ASSERT_EQ(decoded->stat.entries.size(), 1u);
    EXPECT_EQ(decoded->stat.entries[0]->tubing_length_mm, 100.0F);
    EXPECT_FALSE(decoded->stat.entries[0]->max_ml_min);
    ASSERT_EQ(decoded->scaling.entries.size(), 1u);
    EXPECT_EQ(decoded->scaling.entries[0]->masterflex_sn->view(), "SN-42");
    EXPECT_EQ(decoded->scaling.entries[0]->tx_adc_write_value_high, 3900.0F);
    EXPECT_EQ(decoded->scaling.entries[0]->rx_adc_read_value_low, 986.0F);
}

TEST(PalMioDevice, UndecodablePayloadsAreProtocolErrors) {
    // A payload whose COBS code byte reaches past the end marker.
    auto payload = Data::from_slice(std::vector<std::uint8_t>{0x05, 0x01, 0x00});
    ASSERT_TRUE(payload);
    // Each command that decodes a payload fails with the same BadCobs error, so none of them acts
    // on a payload it cannot read.
    for (const std::uint16_t command : {ids::SET_CONFIG, ids::pump::START, ids::pump::STOP, ids::pump::CHANGE_SPEED,
                                        ids::pump::SET_CALIBRATION}) {
        auto frame = payload->to_v1_protocol(device_id, command);
        ASSERT_TRUE(frame);
        auto device = make_device();
        auto answer = send(device, *frame);
        ASSERT_FALSE(answer.command) << command;
        EXPECT_EQ(error::display(answer.command.error()), "ProtocolError: Encoding(BadCobs)") << command;
    }
}

// The reading's stored volume equals one rx slope of a calibration initialised by init. The same
// reading also yields a flow of about 7.6, status 1 and an ADC value of 986.
TEST(PalMioDevice, ReadingsGiveFlowAndWholeUnitVolume) {
    auto device = make_device();
    device.device.record_reading({119999, 986, 1});
    mio::Calibration calibration;
    scaling_math::init(calibration);
    EXPECT_DOUBLE_EQ(device.device.dispensed_volume, static_cast<double>(*calibration.rx_slope_ml_min_per_adc));
    EXPECT_NEAR(device.device.measured_flow, 7.6F, 1e-4);
    EXPECT_EQ(device.device.status, 1);
    EXPECT_EQ(device.device.adc_value, 986);

    // The status frame carries the stored dispensed volume and status unchanged.
    auto status = device.to_status_data();
    ASSERT_TRUE(status);
    auto parsed = kx_protocol::protocol::v1::parse_command(status->bytes());
    ASSERT_TRUE(parsed);
    EXPECT_EQ(parsed->markers.command, ids::STATUS);
    auto list = kx_protocol::encoding::decode_payload<pump::status::Commands>(*parsed);
    ASSERT_TRUE(list);
    ASSERT_EQ(list->size(), 1u);
    EXPECT_EQ((*list)[0].volume_done, device.device.dispensed_volume);
    EXPECT_EQ((*list)[0].status, 1);
}

// The creation record keeps the settings the device was built with and its port. It also carries
// the calibration as edited afterwards, so a restored device resumes with the changed values.
TEST(PalMioDevice, CreationRecordKeepsTheConfiguredSettings) {
    const MioSettings settings{50, 100, 4};
    auto device = make_device("pump", settings);
    device.device.calibration.tx_adc_write_value_low = 1100.0F;
    auto record = device.to_create_message();
    ASSERT_TRUE(record);
    EXPECT_EQ(record->device_id, device_id);
    EXPECT_EQ(record->name, "pump");
    const auto* config = std::get_if<interface::config::MioConfig>(&record->config);
    ASSERT_NE(config, nullptr);
    EXPECT_EQ(config->settings, settings);
    EXPECT_EQ(config->periph, MioIndex::One);
    EXPECT_EQ(config->config.tx_adc_write_value_low, 1100.0F);
}

}  // namespace
}  // namespace pal_mio_device_test
