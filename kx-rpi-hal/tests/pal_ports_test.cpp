// Port names, the line-mode switch, and the transaction machinery of a UART port.

#include <gtest/gtest.h>

#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <vector>

#include "kx-rpi-hal/error.h"
#include "kx-rpi-hal/pal.h"
#include "kx-rpi-hal/peripherals.h"
#include "kx-rpi-hal/periph_index.h"
#include "kx-rpi-hal/periphs/mio_periph.h"
#include "kx-rpi-hal/periphs/uart_periph.h"

namespace pal_ports_test {
namespace {

using namespace rpi_hal;
using periphs::uart::TxState;
using periphs::uart::UartTransmitMessage;
using Received = std::deque<UartTransmitMessage>;

// Each known name must parse to its kind and index, print back as the same text, and be accepted
// by exactly one of the two kind-specific parsers. UART numbering is offset: "uart2" is index 0
// and "uart5" is index 3, so a UART's number in its name is its index plus two, while a mio's
// number equals its index.
TEST(PalPortNames, KnownNamesConvertBothWays) {
    struct Case {
        std::string text;
        PeriphKind kind;
        std::uint8_t index;
    };
    const std::vector<Case> cases{
        {"mio0", PeriphKind::Mio, 0},   {"mio1", PeriphKind::Mio, 1},   {"mio2", PeriphKind::Mio, 2},
        {"uart2", PeriphKind::Uart, 0}, {"uart3", PeriphKind::Uart, 1}, {"uart4", PeriphKind::Uart, 2},
        {"uart5", PeriphKind::Uart, 3},
    };
    for (const auto& c : cases) {
        auto port = periph_index_from(c.text);
        ASSERT_TRUE(port) << c.text;
        EXPECT_EQ(port->kind, c.kind) << c.text;
        EXPECT_EQ(port->index, c.index) << c.text;
        EXPECT_EQ(name(*port), c.text);
        EXPECT_EQ(uart_index_from(c.text).has_value(), c.kind == PeriphKind::Uart) << c.text;
        EXPECT_EQ(mio_index_from(c.text).has_value(), c.kind == PeriphKind::Mio) << c.text;
    }
}

// The refused texts cover a number just below and above the known UART range, one past the last
// mio, other capitalisations and a trailing space. The error display repeats the exact input after
// "InvalidPeriph: ", so stray whitespace stays visible in the message.
TEST(PalPortNames, OtherTextsAreRefusedCarryingTheText) {
    for (const std::string text : {"uart1", "mio3", "Uart2", "UART2", "uart2 ", "", "uart9"}) {
        auto port = periph_index_from(text);
        ASSERT_FALSE(port) << text;
        EXPECT_EQ(error::display(port.error()), "InvalidPeriph: " + text);
        ASSERT_FALSE(uart_index_from(text));
        ASSERT_FALSE(mio_index_from(text));
    }
}

// A valid port of the other kind is refused by the kind-specific converter, and the error carries
// the port's text form ("mio1", "uart5") rather than its enumerator.
TEST(PalPortNames, PortOfTheWrongKindIsRefusedWithItsName) {
    auto uart = uart_index_from(PeriphIndex::from(MioIndex::One));
    ASSERT_FALSE(uart);
    EXPECT_EQ(error::display(uart.error()), "InvalidPeriph: mio1");
    auto mio = mio_index_from(PeriphIndex::from(UartIndex::Five));
    ASSERT_FALSE(mio);
    EXPECT_EQ(error::display(mio.error()), "InvalidPeriph: uart5");
}

// RS232 is accepted on all four UARTs, but RS485 only on Two and Three. The refusal is a Custom
// error naming the enumerator ("Four"), not the port text ("uart4").
TEST(PalLineMode, OnlyUart2AndUart3TakeRs485) {
    struct Case {
        UartIndex uart;
        bool rs485;
        std::optional<std::string> failure;
    };
    const std::vector<Case> cases{
        {UartIndex::Two, true, std::nullopt},
        {UartIndex::Three, true, std::nullopt},
        {UartIndex::Four, false, std::nullopt},
        {UartIndex::Five, false, std::nullopt},
        {UartIndex::Four, true, "Custom: Four is not RS485 capable."},
        {UartIndex::Five, true, "Custom: Five is not RS485 capable."},
    };
    // One Pal built with empty options serves every case, so a refused switch must not stop later
    // switches on the same Pal from succeeding.
    auto pal = Pal::new_with_options({});
    ASSERT_TRUE(pal);
    for (const auto& c : cases) {
        const UartMode mode = c.rs485 ? UartMode{Rs485Config{}} : UartMode{Rs232Config{}};
        auto result = UartPeriphs::modify_mcp23017(*pal, c.uart, mode);
        if (c.failure) {
            ASSERT_FALSE(result);
            EXPECT_EQ(error::display(result.error()), *c.failure);
        } else {
            EXPECT_TRUE(result) << name(c.uart);
        }
    }
}

// Display texts use "Kind: detail" and debug texts use "Kind(detail)". Formatting through fmt
// gives the display text. A Peripheral error with no detail prints only its kind, while the Spi
// case with detail "busy" shows "Spi error: busy" and "Spi(busy)".
TEST(PalErrors, DisplayAndDebugTexts) {
    struct Case {
        error::Error error;
        std::string display;
        std::string debug;
    };
    const std::vector<Case> cases{
        {error::invalid_periph("uart9"), "InvalidPeriph: uart9", "InvalidPeriph(\"uart9\")"},
        {error::custom("x"), "Custom: x", "Custom(\"x\")"},
        {error::Error{error::NoneType{}}, "NoneType", "NoneType"},
        {error::Error{error::Peripheral{{pal::error::ErrorKind::MCP23017, {}}}}, "Peripheral: MCP23017",
         "Peripheral(MCP23017)"},
        {error::Error{error::Peripheral{{pal::error::ErrorKind::Spi, "busy"}}}, "Peripheral: Spi error: busy",
         "Peripheral(Spi(busy))"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(error::display(c.error), c.display);
        EXPECT_EQ(error::debug(c.error), c.debug);
        EXPECT_EQ(fmt::format("{}", c.error), c.display);
    }
}

// With the defaults, the built message expects no response, has response size 0 and no timeout, so
// the port can finish it in the step that writes it.
UartTransmitMessage message(std::vector<std::uint8_t> bytes, bool response_expected = false,
                            std::size_t response_size = 0, std::optional<std::uint64_t> timeout = std::nullopt) {
    UartTransmitMessage m;
    m.transmitted = hal_drivers::interface::device::uart::TransmitMessageType::vec(std::move(bytes));
    m.response_expected = response_expected;
    m.response_size = response_size;
    m.response_timeout_ms = timeout;
    return m;
}

// Holds a default Pal, a UART port fixed to index Three and the queue of delivered messages. step
// runs one service pass at the given millisecond time on that port's line. push feeds bytes as if
// they had arrived on the line. written drains the log of sent bytes, so a second call returns
// only what was written after the first.
struct UartFixture {
    Pal pal = *Pal::new_with_options({});
    periphs::uart::Periph port = [] {
        periphs::uart::Periph p;
        p.index = UartIndex::Three;
        return p;
    }();
    Received received;

    void step(std::uint64_t now_ms) { port.service(pal.line(port.index), received, now_ms); }
    void push(std::vector<std::uint8_t> bytes) { pal.line(port.index).push_received(bytes); }
    std::vector<std::vector<std::uint8_t>> written() {
        auto log = pal.line(port.index).take_transmitted();
        return {log.begin(), log.end()};
    }
};

// The group is pushed after two single messages but is still written first, and its members go out
// back to back. Each step writes exactly one message, and with no response expected the port is
// Idle again within that same step. Five steps give 0x11, 0x12, 0x13, 0x21, 0x22, and a sixth step
// writes nothing because the log was drained.
TEST(PalUartPort, GroupsGoFirstAndBackToBackThenSingleMessages) {
    UartFixture f;
    f.port.push_low_priority(message({0x21}));
    f.port.push_low_priority(message({0x22}));
    f.port.push_group({message({0x11}), message({0x12}), message({0x13})});
    std::vector<std::vector<std::uint8_t>> expected{{0x11}, {0x12}, {0x13}, {0x21}, {0x22}};
    for (std::uint64_t t = 0; t < 5; ++t) {
        f.step(t);
        EXPECT_EQ(f.port.state, TxState::Idle);
    }
    EXPECT_EQ(f.written(), expected);
    f.step(5);
    EXPECT_TRUE(f.written().empty());
}

// 0x21 is sent at 0 and waits for a 1-byte answer within 10 ms. The group queued during the wait
// does not interrupt it. At step 1 the pushed 0xAA completes the transaction and is delivered with
// received_ticks 1. Step 2 then sends the group and step 3 the remaining single message.
TEST(PalUartPort, GroupQueuedWhileSingleMessageIsInFlightStartsAtTheNextIdleStep) {
    UartFixture f;
    f.port.push_low_priority(message({0x21}, true, 1, 10));
    f.port.push_low_priority(message({0x22}));
    f.step(0);
    EXPECT_EQ(f.port.state, TxState::WaitingForResponse);
    f.port.push_group({message({0x11})});
    f.push({0xAA});
    f.step(1);  // answer completes the transaction
    EXPECT_EQ(f.port.state, TxState::Idle);
    f.step(2);  // the group goes before the waiting single message
    f.step(3);
    std::vector<std::vector<std::uint8_t>> expected{{0x21}, {0x11}, {0x22}};
    EXPECT_EQ(f.written(), expected);
    ASSERT_EQ(f.received.size(), 1u);
    EXPECT_EQ(**f.received.front().received, std::vector<std::uint8_t>{0xAA});
    EXPECT_EQ(f.received.front().received_ticks, 1u);
}

TEST(PalUartPort, TransactionTiming) {
    // Each case: a message sent at 5000, then steps at the given times; the port is still
    // waiting after `waiting_until` and idle at `idle_at`.
    struct Case {
        std::optional<std::uint64_t> timeout;
        std::uint64_t still_waiting_at;
        std::uint64_t idle_at;
    };
    // sent_at is the time of the sending step, 5000. With a timeout of 200 the port is still
    // waiting at 5200 and Idle at 5201, so it gives up only once now exceeds sent_at plus the
    // timeout. A timeout of 0 still waits through 5000 itself. With no timeout the port waits
    // through 6000, which is the same behaviour as a 1000 ms timeout.
    const std::vector<Case> cases{
        {std::nullopt, 6000, 6001},
        {200, 5200, 5201},
        {0, 5000, 5001},
    };
    for (const auto& c : cases) {
        UartFixture f;
        f.port.push_low_priority(message({0x01}, true, 4, c.timeout));
        f.step(5000);
        ASSERT_EQ(f.port.state, TxState::WaitingForResponse);
        EXPECT_EQ(f.port.sent_at, 5000u);
        f.step(c.still_waiting_at);
        EXPECT_EQ(f.port.state, TxState::WaitingForResponse) << c.still_waiting_at;
        f.step(c.idle_at);
        EXPECT_EQ(f.port.state, TxState::Idle) << c.idle_at;
        EXPECT_TRUE(f.received.empty()) << "an unanswered transaction is not delivered";
    }
}

// Received bytes are held across steps until at least response_size have arrived. Everything held
// is then delivered in one message, even past the asked size ("longer than asked" delivers 6 bytes
// for 4). The message keeps response_expected set, and its received_ticks is the time of the
// completing step.
TEST(PalUartPort, ShortAnswersAccumulateUntilTheExpectedSize) {
    struct Case {
        std::string what;
        std::vector<std::vector<std::uint8_t>> pieces;  // one piece pushed before each step
        std::size_t response_size;
        std::vector<std::uint8_t> delivered;
        std::size_t steps_to_complete;
    };
    const std::vector<Case> cases{
        {"one read", {{1, 2, 3, 4}}, 4, {1, 2, 3, 4}, 1},
        {"split over two reads", {{1, 2}, {3, 4}}, 4, {1, 2, 3, 4}, 2},
        {"split over three reads", {{1}, {2}, {3, 4, 5}}, 5, {1, 2, 3, 4, 5}, 3},
        {"longer than asked", {{1, 2}, {3, 4, 5, 6}}, 4, {1, 2, 3, 4, 5, 6}, 2},
        {"no answer needed", {{}}, 0, {}, 1},
    };
    for (const auto& c : cases) {
        UartFixture f;
        f.port.push_low_priority(message({0x50}, true, c.response_size, 500));
        f.step(100);
        std::uint64_t t = 101;
        for (std::size_t i = 0; i < c.pieces.size(); ++i) {
            f.push(c.pieces[i]);
            f.step(t++);
            // Only the step whose piece index plus one equals steps_to_complete may show a
            // delivery. For example, with three pieces of a 5-byte answer, nothing is delivered
            // after pieces 0 and 1.
            const bool complete = i + 1 == c.steps_to_complete;
            EXPECT_EQ(f.received.size(), complete ? 1u : 0u) << c.what << " after piece " << i;
        }
        ASSERT_EQ(f.received.size(), 1u) << c.what;
        EXPECT_EQ(**f.received.front().received, c.delivered) << c.what;
        EXPECT_EQ(f.received.front().received_ticks, t - 1) << c.what;
        EXPECT_TRUE(f.received.front().response_expected) << c.what;
        EXPECT_EQ(f.port.state, TxState::Idle) << c.what;
    }
}

// Two of four expected bytes arrive by step 5 and are held. At step 11 the 10 ms timeout from 0
// has passed, so the port goes Idle without delivering them. The next step at 12 hands the held 7,
// 8 on as an unsolicited message with response_expected false.
TEST(PalUartPort, PartialAnswerAtTimeOutIsHandedOnUnsolicited) {
    UartFixture f;
    f.port.push_low_priority(message({0x50}, true, 4, 10));
    f.step(0);
    f.push({7, 8});
    f.step(5);
    EXPECT_TRUE(f.received.empty());
    f.step(11);
    EXPECT_EQ(f.port.state, TxState::Idle);
    f.step(12);
    ASSERT_EQ(f.received.size(), 1u);
    EXPECT_FALSE(f.received.front().response_expected);
    EXPECT_EQ(**f.received.front().received, (std::vector<std::uint8_t>{7, 8}));
}

// Bytes read while no transaction is open become a message with every response field cleared,
// stamped with the step time, here 42.
TEST(PalUartPort, BytesArrivingWhileIdleAreUnsolicited) {
    UartFixture f;
    f.push({0x31, 0x0A});
    f.step(42);
    ASSERT_EQ(f.received.size(), 1u);
    const auto& m = f.received.front();
    EXPECT_FALSE(m.response_expected);
    EXPECT_EQ(m.response_size, 0u);
    EXPECT_FALSE(m.response_timeout_ms);
    EXPECT_EQ(**m.received, (std::vector<std::uint8_t>{0x31, 0x0A}));
    EXPECT_EQ(m.received_ticks, 42u);
}

// Pushing 5000 bytes at once does not yield one large message. The first step delivers exactly
// RxBuffer::capacity bytes and the next step delivers the remainder.
TEST(PalUartPort, FloodOfBytesIsDeliveredInBoundedPieces) {
    UartFixture f;
    std::vector<std::uint8_t> flood(5000, 0x55);
    f.push(flood);
    f.step(1);
    f.step(2);
    ASSERT_EQ(f.received.size(), 2u);
    EXPECT_EQ((*f.received[0].received)->size(), periphs::uart::RxBuffer::capacity);
    EXPECT_EQ((*f.received[1].received)->size(), 5000u - periphs::uart::RxBuffer::capacity);
}

// Twelve messages carrying 0 to 11 are cut to 10. The two oldest are dropped, so the front of the
// queue now carries 2.
TEST(PalUartPort, CuttingSingleMessagesKeepsTheNewest) {
    UartFixture f;
    for (std::uint8_t i = 0; i < 12; ++i) f.port.push_low_priority(message({i}));
    f.port.truncate_low_priority(10);
    ASSERT_EQ(f.port.low_priority.size(), 10u);
    EXPECT_EQ(f.port.low_priority.front().transmitted.view().front(), 2);
}

// Reopening the line with the default line options discards both the received bytes not yet read
// and the record of what was written.
TEST(PalUartPort, ReopeningALineDropsWhatItHeld) {
    UartFixture f;
    f.push({1, 2, 3});
    f.pal.line(f.port.index).write(std::vector<std::uint8_t>{9});
    ASSERT_TRUE(f.pal.modify_uart(f.port.index, default_line_options()));
    EXPECT_EQ(f.pal.line(f.port.index).pending_rx(), 0u);
    EXPECT_TRUE(f.pal.line(f.port.index).transmitted().empty());
}

// The same start parameters run under mode 0 and mode 1. Mode 0 drops the accumulator target,
// while mode 1 keeps 500. With reset_accumulator set, the 77 becomes 0. set_run_pending is the
// start time plus 80 (1000 gives 1080). events still returns a value at 1080, returns nothing at
// 1081 as the pending run falls due and is cleared, and returns a value again at 1082.
TEST(PalMioPort, StartAndSteps) {
    using periphs::mio::StartParams;
    struct Case {
        std::string what;
        StartParams params;
        std::optional<u128> expected_target;
    };
    // Every case gets a target of 500, so only the mode decides whether the target survives start.
    const auto params_of = [](std::uint8_t mode, std::uint8_t direction) {
        StartParams p;
        p.mode = mode;
        p.direction = direction;
        p.accumulator_target = 500;
        return p;
    };
    const std::vector<Case> cases{
        {"continuous drops the target", params_of(0, 1), std::nullopt},
        {"finite keeps the target", params_of(1, 2), 500},
    };
    for (const auto& c : cases) {
        periphs::mio::Periph port;
        port.status.accumulator = 77;
        auto params = c.params;
        params.reset_accumulator = true;
        params.rx_adc_offset = 900;
        port.start(params, 1000);
        EXPECT_EQ(port.status.accumulator_target, c.expected_target) << c.what;
        EXPECT_EQ(port.status.accumulator, 0u) << c.what;
        EXPECT_EQ(port.status.direction, c.params.direction) << c.what;
        EXPECT_EQ(port.status.rx_adc_offset, 900) << c.what;
        EXPECT_EQ(port.status.set_run_pending, 1080u) << c.what;
        EXPECT_TRUE(port.events(1080)) << c.what << ": still pending at 1080";
        EXPECT_FALSE(port.events(1081)) << c.what << ": due at 1081";
        EXPECT_FALSE(port.status.set_run_pending) << c.what;
        EXPECT_TRUE(port.events(1082)) << c.what;
    }
}

// A first start stores direction 2. A second start with 7 leaves 2 in place instead of overwriting
// it.
TEST(PalMioPort, DirectionOutsideOneAndTwoIsKept) {
    periphs::mio::Periph port;
    periphs::mio::StartParams params;
    params.direction = 2;
    port.start(params, 0);
    params.direction = 7;
    port.start(params, 0);
    EXPECT_EQ(port.status.direction, 2);
}

// With mode 1, a target of 0 and a reset accumulator, the target is already reached. The first
// events call at 10 therefore reports status 0, clears both the target and the pending run, and
// records 10 as last_tick.
TEST(PalMioPort, ReachedTargetClearsThePendingRun) {
    periphs::mio::Periph port;
    periphs::mio::StartParams params;
    params.mode = 1;
    params.accumulator_target = 0;
    params.reset_accumulator = true;
    port.start(params, 0);
    auto reading = port.events(10);
    ASSERT_TRUE(reading);
    EXPECT_EQ(reading->status, 0);
    EXPECT_FALSE(port.status.accumulator_target);
    EXPECT_FALSE(port.status.set_run_pending);
    EXPECT_EQ(port.status.last_tick, 10u);
}

}  // namespace
}  // namespace pal_ports_test
