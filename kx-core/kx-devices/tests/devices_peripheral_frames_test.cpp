// Frames the peripheral layer makes of an instrument's serial lines, taken in by the models: an
// Ohaus balance's reading reaches the balance model through the simulated line.

#include <gtest/gtest.h>

#include <memory>
#include <string_view>
#include <vector>

#include "kx-core/common/interface/message.h"
#include "kx-core/kx-devices/src/balance/device.h"
#include "kx-core/kx-devices/src/pressure/transducer/device.h"
#include "kx-core/kx-protocol/command/ids.h"
#include "kx-core/kx-protocol/protocol/v1.h"
#include "kx-rpi-hal/kx_pal.h"

namespace devices_peripheral_frames_test {
namespace {

using std::chrono::milliseconds;

// The device id that the layer's balance is created with. apply_status uses it to pick out that
// device's frames.
constexpr std::uint8_t balance_id = 4;

// Raw bytes of the text, as pushed onto a simulated serial line.
std::vector<std::uint8_t> bytes_of(std::string_view text) { return {text.begin(), text.end()}; }

// Applies the layer's status frames of device `id` to `device`; how many there were.
template <class D>
int apply_status(const std::vector<rpi_hal::AddressedFrame>& frames, std::uint8_t id, D& device) {
  int applied = 0;
  for (const auto& [frame, from] : frames) {
    auto parsed = kx_protocol::protocol::v1::parse_command(frame.bytes());
    // Skips frames from other ids, frames that fail to parse and frames that are not status
    // frames.
    if (from != id || !parsed || parsed->markers.command != kx_protocol::command::id::STATUS) continue;
    common::interface::InterfaceMessage message{
        common::interface::InterfaceMessage::Pal{common::interface::ProtocolCommandMessage{from, frame}}};
    auto outcome = device.update(message);
    // Every frame that is applied must succeed with command 6. A failing frame is still counted as
    // applied.
    EXPECT_TRUE(outcome.has_value());
    if (outcome) {
      EXPECT_EQ(outcome->command, 6);
    }
    ++applied;
  }
  return applied;
}

// The line is pushed, the clock moves 1 ms so that events() reads it, and then it moves 101 ms
// more before the status frames are generated from the clock's monotonic time.
TEST(PeripheralFrames, OhausReadingReachesTheBalance) {
  auto clock = std::make_shared<rpi_hal::ManualClock>();
  auto pal = rpi_hal::KxPal::make(clock);
  ASSERT_TRUE(pal.has_value());
  ASSERT_TRUE(pal->create_device({balance_id, "scale",
                                  rpi_hal::UartConfig{"ohaus", rpi_hal::default_record_options(),
                                                      rpi_hal::UartIndex::Three, std::nullopt}}));
  ASSERT_TRUE(pal->boot());
  auto& line = pal->pal().line(rpi_hal::UartIndex::Three);
  // A line the "ohaus" reader takes as 1.5 kg.
  line.push_received(bytes_of("    1.500 kg  ?\r\n"));
  clock->advance(milliseconds(1));
  ASSERT_TRUE(pal->events(clock->monotonic()));
  clock->advance(milliseconds(101));
  auto frames = pal->generate_status_messages(clock->monotonic());
  ASSERT_TRUE(frames.has_value());

  auto balance = kx_devices::balance::Balance::make(1, common::interface::Interface::Pal, false);
  ASSERT_EQ(apply_status(*frames, balance_id, balance), 1);
  // The layer maps its kilogram onto the frame's unit code 3; the model holds grams.
  EXPECT_EQ(balance.inner.live[0].grams, 1500.0f);
  EXPECT_EQ(balance.get_live({4, 3}, 0), 1.5);
}

TEST(PeripheralFrames, SciLogReadingsReachTheTransducerInTorr) {
  constexpr std::uint8_t sensor_id = 5;
  auto clock = std::make_shared<rpi_hal::ManualClock>();
  auto pal = rpi_hal::KxPal::make(clock);
  ASSERT_TRUE(pal.has_value());
  ASSERT_TRUE(pal->create_device({sensor_id, "pressures",
                                  rpi_hal::UartConfig{"scipres", std::nullopt, rpi_hal::UartIndex::Two, std::nullopt}}));
  ASSERT_TRUE(pal->boot());
  // A line with three readings, 1.0, 2.0 and 3.0, which become the transducer's three channels.
  pal->pal().line(rpi_hal::UartIndex::Two).push_received(bytes_of("12:00:01,1.0,2.0,3.0,0,0\r\n"));
  clock->advance(milliseconds(1));
  ASSERT_TRUE(pal->events(clock->monotonic()));
  clock->advance(milliseconds(101));
  auto frames = pal->generate_status_messages(clock->monotonic());
  ASSERT_TRUE(frames.has_value());

  auto transducer =
      kx_devices::pressure::transducer::PressureTransducer::make(3, common::interface::Interface::Pal, false);
  ASSERT_EQ(apply_status(*frames, sensor_id, transducer), 1);
  // Every channel comes in psi.
  EXPECT_EQ(transducer.inner.live[0].value, 51.71493f);
  EXPECT_EQ(transducer.inner.live[2].value, 3.0f * 51.71493f);
  // 51.71493 Torr · 0.0193368 psi per Torr ≈ 1 psi, so the accessor {2, 1} reads channel 0 back in
  // psi.
  EXPECT_EQ(transducer.get_live({2, 1}, 0), static_cast<double>(51.71493f * 0.0193368f));
}

}  // namespace
}  // namespace devices_peripheral_frames_test
