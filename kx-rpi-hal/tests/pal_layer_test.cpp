// The peripheral layer's scheduling, command routing, persistence and emergency stop, with a
// scripted driver standing in for an instrument.

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "kx-core/kx-protocol/command/ids.h"
#include "kx-core/kx-protocol/command/pump/stop.h"
#include "kx-core/kx-protocol/command/types/common/set_config.h"
#include "kx-core/kx-protocol/encoding/payload.h"
#include "kx-core/kx-protocol/protocol/v1.h"
#include "kx-firmware/hal-drivers/interface/device/uart/frame_payload.h"
#include "kx-rpi-hal/kx_pal.h"

namespace pal_layer_test {
namespace {

using namespace rpi_hal;
namespace hal = hal_drivers::interface::device;
namespace hal_uart = hal_drivers::interface::device::uart;
namespace ids = kx_protocol::command::id;
using std::chrono::milliseconds;

// Each test message carries only its bytes, and every other field keeps the type's default. The
// poll path in generate_low_priority_messages sets the response fields on top of it.
hal_uart::UartTransmitMessage bytes_message(std::vector<std::uint8_t> bytes) {
    hal_uart::UartTransmitMessage message;
    message.transmitted = hal_uart::TransmitMessageType::vec(std::move(bytes));
    return message;
}

// What a scripted driver does, shared with the test that inspects it.
struct Script {
    // This is returned unchanged by boot(). When it is nullopt, the driver offers no boot group.
    std::optional<hal_uart::MessageGroup> boot_group;
    // This is returned by handle_estop(). When it is nullopt, the groups already waiting on the
    // port stay, as EmergencyStopReplacesWaitingGroupsOnlyWhenTheDriverHasOne shows.
    std::optional<hal_uart::MessageGroup> estop_group;
    std::vector<std::vector<std::uint8_t>> polls;  // each event tick queues these
    std::size_t poll_response_size = 0;             // answer bytes each poll waits for
    // When set, to_status_data fails with an encoding BufferFull error.
    // FailedStatusFrameLosesNoQueuedFrame uses it to check that a failed status pass can be
    // retried.
    bool fail_status = false;
    std::vector<std::vector<std::uint8_t>> received;  // bytes of every completed transaction
    // Handed back by to_config_json, so the creation record built after a SET_CONFIG can be
    // compared against it.
    nlohmann::ordered_json config = nlohmann::ordered_json::object();
};

// The driver keeps no state of its own; everything it reads or records lives in the shared Script.
// The test can therefore steer it and inspect it after the layer has taken ownership of the
// driver.
class ScriptedDriver final : public hal::UartDevice {
public:
    explicit ScriptedDriver(std::shared_ptr<Script> script) : script_(std::move(script)) {}
    std::string debug_text() const override { return "Scripted"; }
    // SET_CONFIG goes through the name-only helper and yields an empty group, so nothing is
    // written to the line. Any other command yields one message holding the low byte of its
    // command id.
    std::expected<hal_uart::MessageGroup, hal_uart::Error> handle_command(hal_uart::UartDeviceObj& object,
                                                                          const hal::Data& frame,
                                                                          hal_uart::ParsedFrame& parsed) override {
        if (parsed.kind == ids::SET_CONFIG) {
            auto handled = hal_uart::handle_name_only_set_config(object, frame, parsed);
            if (!handled) return std::unexpected(handled.error());
            return hal_uart::MessageGroup{};
        }
        // For example, command 0x101 becomes the single byte 0x01, which
        // EndToEndThroughTheInjectedLine later looks for among the transmitted bytes.
        return hal_uart::MessageGroup{bytes_message({static_cast<std::uint8_t>(parsed.command & 0xFF)})};
    }
    std::expected<std::optional<hal_uart::MessageGroup>, hal_uart::Error> boot(std::uint64_t) override {
        return script_->boot_group;
    }
    std::expected<std::optional<std::vector<hal_uart::UartTransmitMessage>>, hal_uart::Error>
    generate_low_priority_messages(std::uint64_t) override {
        // With no scripted polls the driver returns nullopt, so nothing is added to the port's
        // low-priority queue.
        if (script_->polls.empty()) return std::nullopt;
        std::vector<hal_uart::UartTransmitMessage> messages;
        for (const auto& bytes : script_->polls) {
            auto message = bytes_message(bytes);
            // A poll waits for an answer only when poll_response_size is above zero, and then for
            // at most 50 ms. With size 4, an answer that arrives as "12" and then ".5" is handed
            // over only once all four bytes are in.
            message.response_expected = script_->poll_response_size > 0;
            message.response_size = script_->poll_response_size;
            if (message.response_expected) message.response_timeout_ms = 50;
            messages.push_back(std::move(message));
        }
        return messages;
    }
    // Copies the received bytes of each completed transaction into Script::received in order, then
    // empties the deque it was given.
    std::expected<void, hal_uart::Error> update(std::deque<hal_uart::UartTransmitMessage>& completed) override {
        for (const auto& message : completed) {
            const auto bytes = message.received_view();
            script_->received.emplace_back(bytes.begin(), bytes.end());
        }
        completed.clear();
        return {};
    }
    std::expected<std::optional<hal_uart::MessageGroup>, hal_uart::Error> handle_estop() override {
        return script_->estop_group;
    }
    // The frame is only a valid STATUS frame addressed to node_id; its payload is an empty stop
    // list. The tests look only at the command id and the device id.
    std::expected<hal::Data, hal_uart::Error> to_status_data(std::uint8_t node_id, std::uint64_t) const override {
        if (script_->fail_status) return std::unexpected(hal_uart::Error::encoding(kx_protocol::encoding::ErrorKind::BufferFull));
        auto frame = kx_protocol::encoding::encode_frame(kx_protocol::command::pump::stop::Commands{}, node_id, ids::STATUS);
        if (!frame) return std::unexpected(hal_uart::Error::protocol_error(frame.error()));
        return *frame;
    }
    std::expected<hal::Data, hal_uart::Error> to_set_config_data(const hal_uart::UartDeviceObj& object) const override {
        return hal_uart::name_only_set_config_data(object);
    }
    // This is why a device created with the type "scripted" reports "ohaus" in its creation
    // record.
    hal_uart::types::Type as_type() const override { return hal_uart::types::Type::Ohaus; }
    std::optional<nlohmann::ordered_json> to_config_json() const override { return script_->config; }

private:
    std::shared_ptr<Script> script_;
};

// The factory returns this wrapper. It owns the driver by value and hands out references to it, so
// the driver lives as long as the wrapper.
class ScriptedErased final : public hal::ErasedUartDevice {
public:
    explicit ScriptedErased(std::shared_ptr<Script> script) : driver_(std::move(script)) {}
    std::string debug_text() const override { return "Scripted(Scripted)"; }
    hal::UartDevice& as_mut_device() override { return driver_; }
    const hal::UartDevice& as_device() const override { return driver_; }

private:
    ScriptedDriver driver_;
};

// clock and script are declared before pal because members are initialised in declaration order.
// The factory lambda copies the script pointer, and make takes the clock, so both must already
// exist when pal is built.
struct Layer {
    std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
    std::shared_ptr<Script> script = std::make_shared<Script>();
    // Only the exact string "scripted" builds a driver. The match is case-sensitive, so "Scripted"
    // is refused as an invalid type.
    KxPal pal = *KxPal::make(clock, [script = script](std::string_view type)
                                 -> std::expected<std::unique_ptr<hal::ErasedUartDevice>, error::Error> {
        if (type != "scripted") return std::unexpected(error::Error{error::UartDevice{hal_uart::UartDeviceError::invalid_type(std::string(type))}});
        return std::make_unique<ScriptedErased>(script);
    });

    Instant now() { return clock->monotonic(); }
    void advance(int ms) { clock->advance(milliseconds(ms)); }
};

// Builds a creation record for a mixed-signal port with a default-constructed calibration; only
// the settings, port and name vary.
CreateDeviceMessage mio_record(std::uint8_t id, MioIndex port, MioSettings settings = {}, std::string name = "pump") {
    return {id, std::move(name), interface::config::MioConfig{settings, {}, port}};
}

// The default type "scripted" makes the layer's factory build a ScriptedDriver. Options left as
// nullopt mean the line is not reopened.
CreateDeviceMessage uart_record(std::uint8_t id, UartIndex port, std::optional<UartOpenOptions> options = std::nullopt,
                                std::string type = "scripted") {
    return {id, "instrument", UartConfig{std::move(type), options, port, std::nullopt}};
}

// Parses every frame and checks that the id inside it matches the id it is addressed to. It
// returns (command, device) pairs in order, so tests compare the exact sequence of frames.
std::vector<std::pair<std::uint16_t, std::uint8_t>> commands_of(const std::vector<AddressedFrame>& frames) {
    std::vector<std::pair<std::uint16_t, std::uint8_t>> out;
    for (const auto& [frame, id] : frames) {
        auto parsed = kx_protocol::protocol::v1::parse_command(frame.bytes());
        EXPECT_TRUE(parsed);
        EXPECT_EQ(parsed->markers.device_id, id);
        out.emplace_back(parsed->markers.command, id);
    }
    return out;
}

using Commands = std::vector<std::pair<std::uint16_t, std::uint8_t>>;

// Building the layer sleeps start_up_delay on the manual clock. It also sets every mixed-signal
// port to average 10 samples spaced 1 µs apart.
TEST(PalLayer, StartsWithSettledAveragedPorts) {
    Layer layer;
    EXPECT_EQ(layer.clock->slept(), start_up_delay);
    for (auto& port : layer.pal.peripherals().mio) {
        ASSERT_TRUE(port.mcp3201.averaging);
        EXPECT_EQ(port.mcp3201.averaging->first, 10);
        EXPECT_EQ(port.mcp3201.averaging->second, std::chrono::microseconds(1));
    }
}

// The first call reports each new device's SET_CONFIG just before its STATUS. Later calls carry
// only STATUS frames, at a fixed period.
TEST(PalLayer, NewDevicesReportTheirConfigurationInTheFirstStatusSlot) {
    Layer layer;
    ASSERT_TRUE(layer.pal.create_device(mio_record(3, MioIndex::Zero)));
    ASSERT_TRUE(layer.pal.create_device(uart_record(9, UartIndex::Two)));
    auto first = layer.pal.generate_status_messages(layer.now());
    ASSERT_TRUE(first);
    EXPECT_EQ(commands_of(*first), (Commands{{ids::SET_CONFIG, 3}, {ids::STATUS, 3}, {ids::SET_CONFIG, 9}, {ids::STATUS, 9}}));

    struct Step {
        int advance_ms;
        Commands expected;
    };
    // The steps trace a period that must be strictly exceeded. At 100 ms after the first report
    // nothing is sent; at 101 ms both devices report; another 100 ms later, exactly one period
    // after that report, nothing is sent again.
    const std::vector<Step> steps{
        {50, {}},
        {50, {}},  // exactly 100 ms after: not yet
        {1, {{ids::STATUS, 3}, {ids::STATUS, 9}}},
        {100, {}},
    };
    for (const auto& step : steps) {
        layer.advance(step.advance_ms);
        auto frames = layer.pal.generate_status_messages(layer.now());
        ASSERT_TRUE(frames);
        EXPECT_EQ(commands_of(*frames), step.expected);
    }
}

// After a failed pass, a retry at the same instant still yields every SET_CONFIG and STATUS frame.
// The failure therefore drops none of the queued configuration frames.
TEST(PalLayer, FailedStatusFrameLosesNoQueuedFrame) {
    Layer layer;
    ASSERT_TRUE(layer.pal.create_device(mio_record(3, MioIndex::Zero)));
    ASSERT_TRUE(layer.pal.create_device(uart_record(9, UartIndex::Two)));
    layer.script->fail_status = true;
    auto failed = layer.pal.generate_status_messages(layer.now());
    ASSERT_FALSE(failed);
    EXPECT_EQ(error::display(failed.error()), "ProtocolError: Encoding(BufferFull)");
    layer.script->fail_status = false;
    auto retried = layer.pal.generate_status_messages(layer.now());
    ASSERT_TRUE(retried);
    EXPECT_EQ(commands_of(*retried), (Commands{{ids::SET_CONFIG, 3}, {ids::STATUS, 3}, {ids::SET_CONFIG, 9}, {ids::STATUS, 9}}));
}

// The step interval is counted from the last served tick, not from a fixed grid. Served at 0 ms,
// not at 40, served at 41, not at 41+39=80, and served at 82, which is 41 ms after the last one.
TEST(PalLayer, MixedSignalPortStepsEvery40msStrictly) {
    Layer layer;
    ASSERT_TRUE(layer.pal.create_device(mio_record(3, MioIndex::Two)));
    auto& port = layer.pal.peripherals().mio_port(MioIndex::Two);
    struct Step {
        int advance_ms;
        bool served;
    };
    const std::vector<Step> steps{{0, true}, {40, false}, {1, true}, {39, false}, {2, true}};
    for (const auto& step : steps) {
        layer.advance(step.advance_ms);
        // Clearing last_tick before each call makes has_value show whether this particular call
        // stepped the port.
        port.status.last_tick.reset();
        ASSERT_TRUE(layer.pal.events(layer.now()));
        EXPECT_EQ(port.status.last_tick.has_value(), step.served) << step.advance_ms;
    }
}

// A second record with the same id replaces the first device, even though it uses a different
// port.
TEST(PalLayer, SameIdReplacesTheDeviceAndUnknownIdsAreIgnored) {
    Layer layer;
    ASSERT_TRUE(layer.pal.create_device(mio_record(3, MioIndex::Zero, {}, "first")));
    ASSERT_TRUE(layer.pal.create_device(mio_record(3, MioIndex::One, {}, "second")));
    ASSERT_EQ(layer.pal.devices().mio.size(), 1u);
    EXPECT_EQ(layer.pal.devices().mio.at(3).name, "second");

    auto frame = kx_protocol::encoding::encode_frame(kx_protocol::command::pump::stop::Commands{{1}}, 77, ids::pump::STOP);
    ASSERT_TRUE(frame);
    // A frame addressed to an id that has no device succeeds and asks for nothing to be stored.
    auto answer = layer.pal.handle_command({*frame, 77});
    ASSERT_TRUE(answer);
    EXPECT_FALSE(*answer);
}

// RS-485 options on ports Four and Five return an error but still leave the device added. An
// unknown driver type leaves nothing added. Port Three accepts RS-485.
TEST(PalLayer, DeviceCreationFailures) {
    struct Case {
        std::string what;
        CreateDeviceMessage record;
        std::string error;
        bool added;
    };
    UartOpenOptions rs485;
    rs485.mode = UartMode{Rs485Config{}};
    const std::vector<Case> cases{
        {"RS-485 on uart4", uart_record(5, UartIndex::Four, rs485), "Custom: Four is not RS485 capable.", true},
        {"RS-485 on uart5", uart_record(5, UartIndex::Five, rs485), "Custom: Five is not RS485 capable.", true},
        {"unknown driver", uart_record(5, UartIndex::Two, std::nullopt, "Scripted"), "UartDevice: InvalidType(\"Scripted\")", false},
    };
    for (const auto& c : cases) {
        Layer layer;
        auto created = layer.pal.create_device(c.record);
        ASSERT_FALSE(created) << c.what;
        EXPECT_EQ(error::display(created.error()), c.error) << c.what;
        EXPECT_EQ(layer.pal.devices().uart.contains(5), c.added) << c.what;
    }
    Layer layer;
    EXPECT_TRUE(layer.pal.create_device(uart_record(5, UartIndex::Three, rs485)));
}

// Bytes already waiting on the line are discarded when a device is created with explicit open
// options.
TEST(PalLayer, ReopeningWithOptionsClearsTheLine) {
    Layer layer;
    layer.pal.pal().line(UartIndex::Two).push_received(std::vector<std::uint8_t>{1, 2});
    ASSERT_TRUE(layer.pal.create_device(uart_record(5, UartIndex::Two, default_line_options())));
    EXPECT_EQ(layer.pal.pal().line(UartIndex::Two).pending_rx(), 0u);
}

// The third settings field sets the averaging count only on the device's own port; the other ports
// keep the default of 10.
TEST(PalLayer, MixedSignalAveragingFollowsItsSettings) {
    Layer layer;
    ASSERT_TRUE(layer.pal.create_device(mio_record(3, MioIndex::One, MioSettings{std::nullopt, std::nullopt, 4})));
    EXPECT_EQ(layer.pal.peripherals().mio_port(MioIndex::One).mcp3201.averaging->first, 4);
    EXPECT_EQ(layer.pal.peripherals().mio_port(MioIndex::Zero).mcp3201.averaging->first, 10);
}

TEST(PalLayer, PumpCommandsDriveItsPort) {
    Layer layer;
    ASSERT_TRUE(layer.pal.create_device(mio_record(3, MioIndex::One)));
    auto& port = layer.pal.peripherals().mio_port(MioIndex::One);
    const auto start = kx_protocol::encoding::encode_frame(
        kx_protocol::command::pump::start::Commands{{kx_protocol::command::pump::start::Command{0, 1, 3, 5.0F, {}, {}}}}, 3,
        ids::pump::START);
    const auto stop = kx_protocol::encoding::encode_frame(kx_protocol::command::pump::stop::Commands{{1}}, 3, ids::pump::STOP);
    ASSERT_TRUE(start && stop);

    ASSERT_TRUE(layer.pal.handle_command({*start, 3}));
    // A start schedules the run 80 ms after the current time rather than starting it at once. Both
    // stop and estop clear that pending run.
    EXPECT_EQ(port.status.set_run_pending, layer.clock->now_ms() + 80);
    EXPECT_EQ(port.status.direction, 1);
    ASSERT_TRUE(layer.pal.handle_command({*stop, 3}));
    EXPECT_FALSE(port.status.set_run_pending);

    ASSERT_TRUE(layer.pal.handle_command({*start, 3}));
    ASSERT_TRUE(layer.pal.estop());
    EXPECT_FALSE(port.status.set_run_pending);
}

// Any answer that changes stored state comes back as a full creation record. For the line device,
// that record keeps the open options, the type reported by as_type, the port and the driver's JSON
// config.
TEST(PalLayer, ChangedSettingsComeBackAsTheConfiguredCreationRecord) {
    Layer layer;
    UartOpenOptions options = default_line_options();
    options.baud = 19200;
    layer.script->config = nlohmann::ordered_json{{"k", 1}};
    ASSERT_TRUE(layer.pal.create_device(uart_record(9, UartIndex::Three, options)));
    ASSERT_TRUE(layer.pal.create_device(mio_record(3, MioIndex::Zero, MioSettings{20, 30, 4})));

    kx_protocol::command::types::common::set_config::Commands rename{*kx_protocol::encoding::Text32::from("renamed")};
    auto uart_frame = kx_protocol::encoding::encode_frame(rename, 9, ids::SET_CONFIG);
    ASSERT_TRUE(uart_frame);
    auto uart_answer = layer.pal.handle_command({*uart_frame, 9});
    ASSERT_TRUE(uart_answer);
    ASSERT_TRUE(*uart_answer);
    EXPECT_EQ((*uart_answer)->name, "renamed");
    const auto* uart = std::get_if<UartConfig>(&(*uart_answer)->config);
    ASSERT_NE(uart, nullptr);
    EXPECT_EQ(uart->settings, options);
    EXPECT_EQ(uart->type, "ohaus");
    EXPECT_EQ(uart->periph, UartIndex::Three);
    EXPECT_EQ(uart->config, layer.script->config);

    // Calibration point 0, step 1, with a flow of 2.0 records the low point, so
    // rx_adc_ml_min_value_low becomes 2.0 while the settings are kept as created.
    auto calibrate = kx_protocol::encoding::encode_frame(
        kx_protocol::command::types::pump::peristaltic::masterflex::set_calibration::Commands{
            {kx_protocol::command::types::pump::peristaltic::masterflex::set_calibration::Command{0, 1, 2.0F}}},
        3, ids::pump::SET_CALIBRATION);
    ASSERT_TRUE(calibrate);
    auto mio_answer = layer.pal.handle_command({*calibrate, 3});
    ASSERT_TRUE(mio_answer);
    ASSERT_TRUE(*mio_answer);
    const auto* mio = std::get_if<interface::config::MioConfig>(&(*mio_answer)->config);
    ASSERT_NE(mio, nullptr);
    EXPECT_EQ(mio->settings, (MioSettings{20, 30, 4}));
    EXPECT_EQ(mio->config.rx_adc_ml_min_value_low, 2.0F);

    // A command that changes nothing stored asks for nothing to be written.
    auto stop = kx_protocol::encoding::encode_frame(kx_protocol::command::pump::stop::Commands{{1}}, 9, ids::pump::STOP);
    // A stop sent to the line device changes nothing stored, so the answer is an empty optional.
    auto plain = layer.pal.handle_command({*stop, 9});
    ASSERT_TRUE(plain);
    EXPECT_FALSE(*plain);
}

// A three-byte frame fails to parse with MissingMessageId for both kinds of device, and nothing is
// queued on the line device's port.
TEST(PalLayer, BadFramesAreRefusedWithoutSideEffects) {
    Layer layer;
    ASSERT_TRUE(layer.pal.create_device(uart_record(9, UartIndex::Two)));
    ASSERT_TRUE(layer.pal.create_device(mio_record(3, MioIndex::Zero)));
    for (std::uint8_t id : {std::uint8_t{9}, std::uint8_t{3}}) {
        auto garbage = kx_protocol::data::Data::from_slice(std::vector<std::uint8_t>{0x01, id, 0x03});
        auto answer = layer.pal.handle_command({*garbage, id});
        ASSERT_FALSE(answer);
        EXPECT_EQ(error::display(answer.error()), "ProtocolError: Parsing(MissingMessageId)");
    }
    EXPECT_TRUE(layer.pal.peripherals().uart_port(UartIndex::Two).groups.empty());
}

// With an estop group, the driver's group replaces both waiting groups. Without one, both waiting
// groups stay. In both cases the low-priority queue keeps its one message.
TEST(PalLayer, EmergencyStopReplacesWaitingGroupsOnlyWhenTheDriverHasOne) {
    for (const bool has_estop : {false, true}) {
        Layer layer;
        if (has_estop) layer.script->estop_group = hal_uart::MessageGroup{bytes_message({0xE5})};
        ASSERT_TRUE(layer.pal.create_device(uart_record(9, UartIndex::Two)));
        auto& port = layer.pal.peripherals().uart_port(UartIndex::Two);
        port.push_group({bytes_message({1})});
        port.push_group({bytes_message({2})});
        port.push_low_priority(bytes_message({3}));
        ASSERT_TRUE(layer.pal.estop());
        ASSERT_EQ(port.groups.size(), has_estop ? 1u : 2u);
        EXPECT_EQ(port.groups.front().front().transmitted.view()[0], has_estop ? 0xE5 : 1);
        EXPECT_EQ(port.low_priority.size(), 1u);
    }
}

// With no response expected, one message goes out per tick. The two boot messages go first, then
// one poll on each of the next two ticks. Polls are queued on every tick, and the queue length
// stays at most 10.
TEST(PalLayer, BootPollsAndAnswersFlowThroughTheLine) {
    Layer layer;
    layer.script->boot_group = hal_uart::MessageGroup{bytes_message({0xB0}), bytes_message({0xB1})};
    layer.script->polls = {{0x50}};
    ASSERT_TRUE(layer.pal.create_device(uart_record(9, UartIndex::Five)));
    ASSERT_TRUE(layer.pal.boot());
    auto& line = layer.pal.pal().line(UartIndex::Five);
    for (int tick = 0; tick < 4; ++tick) {
        layer.advance(1);
        ASSERT_TRUE(layer.pal.events(layer.now()));
    }
    auto written = line.take_transmitted();
    EXPECT_EQ(std::vector(written.begin(), written.end()),
              (std::vector<std::vector<std::uint8_t>>{{0xB0}, {0xB1}, {0x50}, {0x50}}));
    EXPECT_LE(layer.pal.peripherals().uart_port(UartIndex::Five).low_priority.size(), 10u)
        << "polls queued faster than sent are cut to the newest";

    // Bytes that arrive on the line are handed to update() as one completed transaction on the
    // next tick.
    line.push_received(std::vector<std::uint8_t>{'4', '2', '\n'});
    layer.advance(1);
    ASSERT_TRUE(layer.pal.events(layer.now()));
    ASSERT_EQ(layer.script->received.size(), 1u);
    EXPECT_EQ(layer.script->received.front(), (std::vector<std::uint8_t>{'4', '2', '\n'}));
}

// A poll here waits for a 4-byte answer with a 50 ms timeout, so the line stays blocked until the
// answer is whole or the wait runs out.
TEST(PalLayer, EndToEndThroughTheInjectedLine) {
    Layer layer;
    layer.script->boot_group = hal_uart::MessageGroup{bytes_message({'B'})};
    layer.script->estop_group = hal_uart::MessageGroup{bytes_message({'S'})};
    layer.script->polls = {{'P'}};
    layer.script->poll_response_size = 4;
    ASSERT_TRUE(layer.pal.create_device(uart_record(9, UartIndex::Two, default_record_options())));
    ASSERT_TRUE(layer.pal.create_device(mio_record(3, MioIndex::Zero)));
    ASSERT_TRUE(layer.pal.boot());
    auto& line = layer.pal.pal().line(UartIndex::Two);
    const auto tick = [&] {
        layer.advance(1);
        ASSERT_TRUE(layer.pal.events(layer.now()));
    };

    tick();  // boot message goes out
    tick();  // first poll goes out and waits
    auto written = line.take_transmitted();
    EXPECT_EQ(std::vector(written.begin(), written.end()), (std::vector<std::vector<std::uint8_t>>{{'B'}, {'P'}}));

    // The answer arrives in two pieces and is handed over whole.
    line.push_received(std::vector<std::uint8_t>{'1', '2'});
    tick();
    EXPECT_TRUE(layer.script->received.empty());
    line.push_received(std::vector<std::uint8_t>{'.', '5'});
    tick();
    ASSERT_EQ(layer.script->received.size(), 1u);
    EXPECT_EQ(layer.script->received.front(), (std::vector<std::uint8_t>{'1', '2', '.', '5'}));

    // This is still the first status call, so both devices report SET_CONFIG before STATUS
    // regardless of how much time has passed.
    auto status = layer.pal.generate_status_messages(layer.now());
    ASSERT_TRUE(status);
    EXPECT_EQ(commands_of(*status), (Commands{{ids::SET_CONFIG, 3}, {ids::STATUS, 3}, {ids::SET_CONFIG, 9}, {ids::STATUS, 9}}));

    // A v1 command for the instrument goes out on its line; one for the pump starts its port.
    auto tare = kx_protocol::encoding::encode_frame(kx_protocol::command::pump::stop::Commands{{1}}, 9, 0x101);
    ASSERT_TRUE(tare);
    ASSERT_TRUE(layer.pal.handle_command({*tare, 9}));
    tick();
    auto start = kx_protocol::encoding::encode_frame(
        kx_protocol::command::pump::start::Commands{{kx_protocol::command::pump::start::Command{0, 2, 3, 5.0F, {}, {}}}}, 3,
        ids::pump::START);
    ASSERT_TRUE(start);
    ASSERT_TRUE(layer.pal.handle_command({*start, 3}));
    EXPECT_TRUE(layer.pal.peripherals().mio_port(MioIndex::Zero).status.set_run_pending);

    // The emergency stop goes before anything still waiting, and the pump's pending run is dropped.
    layer.pal.peripherals().uart_port(UartIndex::Two).push_group({bytes_message({'W'})});
    ASSERT_TRUE(layer.pal.estop());
    EXPECT_FALSE(layer.pal.peripherals().mio_port(MioIndex::Zero).status.set_run_pending);
    layer.script->polls.clear();
    // Eighty 1 ms ticks outlast the 50 ms poll timeout. Because the polls were cleared, no new
    // poll blocks the line, and the groups that are still queued get sent.
    for (int i = 0; i < 80; ++i) tick();  // lets the last poll time out
    written = line.take_transmitted();
    std::vector<std::vector<std::uint8_t>> sent(written.begin(), written.end());
    // 0x01 is the low byte of command 0x101, as produced by the driver's handle_command.
    const auto tare_at = std::find(sent.begin(), sent.end(), std::vector<std::uint8_t>{0x01});
    const auto stop_at = std::find(sent.begin(), sent.end(), std::vector<std::uint8_t>{'S'});
    EXPECT_NE(tare_at, sent.end());
    EXPECT_NE(stop_at, sent.end());
    EXPECT_EQ(std::find(sent.begin(), sent.end(), std::vector<std::uint8_t>{'W'}), sent.end())
        << "a group waiting at the emergency stop is dropped";
}

}  // namespace
}  // namespace pal_layer_test
