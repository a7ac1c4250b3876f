// The layer with the system's own drivers, driven through the simulated lines: a balance, a
// six-motor pump board and an analog pump are created from their records, booted, ticked,
// commanded and stopped.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "kx-core/kx-protocol/command/ids.h"
#include "kx-core/kx-protocol/command/pump/start.h"
#include "kx-core/kx-protocol/command/sensor/reading.h"
#include "kx-core/kx-protocol/encoding/payload.h"
#include "kx-core/kx-protocol/protocol/v1.h"
#include "kx-rpi-hal/kx_pal.h"

namespace pal_end_to_end_test {
namespace {

using namespace rpi_hal;
namespace ids = kx_protocol::command::id;
using std::chrono::milliseconds;

constexpr std::uint8_t balance_id = 4;
constexpr std::uint8_t board_id = 5;
constexpr std::uint8_t pump_id = 6;

std::vector<std::uint8_t> bytes_of(std::string_view text) { return {text.begin(), text.end()}; }

struct Hub {
    std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
    KxPal pal = *KxPal::make(clock);

    void tick(int ms = 1) {
        clock->advance(milliseconds(ms));
        auto ticked = pal.events(clock->monotonic());
        ASSERT_TRUE(ticked) << error::display(ticked.error());
    }
    std::vector<AddressedFrame> status() {
        auto frames = pal.generate_status_messages(clock->monotonic());
        EXPECT_TRUE(frames);
        return frames ? *frames : std::vector<AddressedFrame>{};
    }
    std::vector<std::vector<std::uint8_t>> written(UartIndex uart) {
        auto log = pal.pal().line(uart).take_transmitted();
        return {log.begin(), log.end()};
    }
};

std::optional<kx_protocol::command::Reading> balance_reading(const std::vector<AddressedFrame>& frames) {
    for (const auto& [frame, id] : frames) {
        auto parsed = kx_protocol::protocol::v1::parse_command(frame.bytes());
        if (!parsed || id != balance_id || parsed->markers.command != ids::STATUS) continue;
        auto list = kx_protocol::encoding::decode_payload<kx_protocol::command::balance::status::Commands>(*parsed);
        if (list && list->size() == 1) return list->front();
    }
    return std::nullopt;
}

TEST(PalEndToEnd, DevicesBootTickAnswerAndStop) {
    Hub hub;
    ASSERT_TRUE(hub.pal.create_device({balance_id, "scale", UartConfig{"ohaus", default_record_options(), UartIndex::Three, std::nullopt}}));
    ASSERT_TRUE(hub.pal.create_device({board_id, "pumps", UartConfig{"wk6", std::nullopt, UartIndex::Two, std::nullopt}}));
    ASSERT_TRUE(hub.pal.create_device({pump_id, "analog", interface::config::MioConfig{{}, {}, MioIndex::Zero}}));
    ASSERT_TRUE(hub.pal.boot());

    // Every device introduces itself, then reports; the balance has no reading yet.
    auto first = hub.status();
    ASSERT_EQ(first.size(), 6u);
    auto reading = balance_reading(first);
    ASSERT_TRUE(reading);
    EXPECT_FALSE(reading->value);

    // The pump board's boot messages each wait for the controller's answer; unanswered, the next
    // goes out only once the wait has run out.
    hub.tick();
    auto boot = hub.written(UartIndex::Two);
    ASSERT_EQ(boot.size(), 1u);
    EXPECT_EQ(boot.front().size(), 9u);
    hub.tick(50);
    EXPECT_TRUE(hub.written(UartIndex::Two).empty()) << "still waiting 50 ms after sending";
    hub.tick(1);  // gives up
    hub.tick(1);  // sends the next
    EXPECT_EQ(hub.written(UartIndex::Two).size(), 1u);

    // The balance prints a line in two pieces; the status then carries its weight in grams.
    hub.pal.pal().line(UartIndex::Three).push_received(bytes_of("    12.345 g "));
    hub.tick();
    hub.pal.pal().line(UartIndex::Three).push_received(bytes_of(" ?\r\n"));
    hub.tick();
    hub.clock->advance(milliseconds(101));
    reading = balance_reading(hub.status());
    ASSERT_TRUE(reading);
    EXPECT_EQ(reading->value, 12.345F);
    EXPECT_EQ(reading->unit, 0);

    // A tare from the hub is written to the balance's line.
    auto tare = kx_protocol::encoding::encode_frame(kx_protocol::command::balance::tare::Commands{{1}}, balance_id,
                                                    ids::balance::TARE);
    ASSERT_TRUE(tare);
    auto tared = hub.pal.handle_command({*tare, balance_id});
    ASSERT_TRUE(tared);
    EXPECT_FALSE(*tared);
    hub.tick();
    EXPECT_EQ(hub.written(UartIndex::Three), (std::vector<std::vector<std::uint8_t>>{{'T', 0x0A, 0x0D}}));

    // A start for the analog pump is carried to its port.
    auto start = kx_protocol::encoding::encode_frame(
        kx_protocol::command::pump::start::Commands{{kx_protocol::command::pump::start::Command{0, 1, 3, 20.0F, {}, {}}}},
        pump_id, ids::pump::START);
    ASSERT_TRUE(start);
    ASSERT_TRUE(hub.pal.handle_command({*start, pump_id}));
    auto& pump_port = hub.pal.peripherals().mio_port(MioIndex::Zero);
    EXPECT_TRUE(pump_port.status.set_run_pending);
    EXPECT_EQ(hub.pal.devices().mio.at(pump_id).device.speed, 1400);

    // Emergency stop: the pump's run is dropped, the board's stop group waits only for the boot
    // group already being sent.
    auto& board_port = hub.pal.peripherals().uart_port(UartIndex::Two);
    ASSERT_TRUE(hub.pal.estop());
    EXPECT_FALSE(pump_port.status.set_run_pending);
    ASSERT_EQ(board_port.groups.size(), 1u);
    EXPECT_FALSE(board_port.groups.front().empty());
    EXPECT_TRUE(board_port.low_priority.size() <= 10u);
}

TEST(PalEndToEnd, UnknownDriverTypeIsRefused) {
    Hub hub;
    auto created = hub.pal.create_device({7, "x", UartConfig{"Ohaus", std::nullopt, UartIndex::Two, std::nullopt}});
    ASSERT_FALSE(created);
    EXPECT_EQ(error::display(created.error()), "UartDevice: InvalidType(\"Ohaus\")");
    EXPECT_TRUE(hub.pal.devices().uart.empty());
}

}  // namespace
}  // namespace pal_end_to_end_test
