// Bytes from a line or a hub frame are untrusted: whatever arrives, the drivers answer with a
// value or an error and stay within their bounds (the sanitizers of the test build watch).

#include <random>

#include <gtest/gtest.h>

#include "kx-core/kx-protocol/data.h"
#include "kx-firmware/hal-drivers/interface/device/uart/uart_device.h"

namespace {

using namespace hal_drivers::interface::device::uart;
using Bytes = std::vector<std::uint8_t>;

Bytes random_bytes(std::mt19937& rng, std::size_t max_size, bool mostly_text) {
  std::uniform_int_distribution<std::size_t> size(0, max_size);
  std::uniform_int_distribution<int> byte(0, 255);
  const std::string_view alphabet = "0123456789.,:+-e gkNoztlb?\r\n\t";
  std::uniform_int_distribution<std::size_t> pick(0, alphabet.size() - 1);
  Bytes out(size(rng));
  for (auto& b : out) {
    b = mostly_text && byte(rng) < 240 ? static_cast<std::uint8_t>(alphabet[pick(rng)]) : static_cast<std::uint8_t>(byte(rng));
  }
  return out;
}

TEST(UartUntrustedInput, RandomReceptionsAndFramesNeverEscapeTheDrivers) {
  std::mt19937 rng(20261213);
  for (const char* type : {"ohaus", "wk6", "scipres"}) {
    auto erased = make_driver(type);
    ASSERT_TRUE(erased.has_value());
    UartDeviceObj object;
    object.device_id = 3;
    auto& driver = (*erased)->as_mut_device();
    for (int round = 0; round < 500; ++round) {
      std::deque<UartTransmitMessage> queue;
      for (int k = 0; k < 3; ++k) {
        UartTransmitMessage record;
        if (k == 1) record.transmitted = TransmitMessageType::vec(random_bytes(rng, 12, false));
        record.received = std::make_shared<const Bytes>(random_bytes(rng, 300, true));
        record.received_ticks = static_cast<std::uint64_t>(round);
        queue.push_back(std::move(record));
      }
      while (!queue.empty()) {
        const std::size_t before = queue.size();
        (void)driver.update(queue);
        ASSERT_LT(queue.size(), before);  // every call consumes at least one record
      }

      // A frame with a valid header around a random payload, for every command the drivers know.
      Bytes payload = random_bytes(rng, 40, false);
      for (auto& b : payload) b = b == 0 ? 1 : b;
      payload.push_back(0);
      for (std::uint16_t command : {1, 6, 0x100, 0x101, 0x102, 0x103}) {
        auto frame = kx_protocol::data::Data::from_slice(payload)->to_v1_protocol(3, command);
        ASSERT_TRUE(frame.has_value());
        auto parsed = parse_buffer(frame->bytes());
        ASSERT_TRUE(parsed.has_value());
        (void)driver.handle_command(object, *frame, *parsed);
      }
      object.frames.clear();
      ASSERT_TRUE(driver.to_status_data(3, static_cast<std::uint64_t>(round)).has_value());
    }
  }
}

}  // namespace
