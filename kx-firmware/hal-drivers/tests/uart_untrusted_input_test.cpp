// Bytes from a line or a hub frame are untrusted: whatever arrives, the drivers answer with a
// value or an error and stay within their bounds (the sanitizers of the test build watch).

#include <random>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "kx-core/kx-protocol/data.h"
#include "kx-firmware/hal-drivers/balance/ohaus/parser.h"
#include "kx-firmware/hal-drivers/interface/device/uart/uart_device.h"
#include "kx-firmware/hal-drivers/pressure/transducer/scilog/parser.h"

namespace uart_untrusted_input_test {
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

// Lines that each carry their own number, a few of them with bytes that are not text put in at
// random places, sent in reads cut at random points. Every reading the driver keeps must be one
// of the lines without bad bytes, whole, in the order they were sent; the last line is always
// clean, so it must be the reading left at the end.
template <typename Driver, typename MakeLine, typename ParseLine>
void expect_noise_never_splices(std::mt19937& rng, MakeLine make_line, ParseLine parse_line) {
  std::uniform_int_distribution<int> percent(0, 99);
  std::uniform_int_distribution<int> bad_byte(0, 0x3F + 11);  // continuation bytes, then F5..FF
  std::uniform_int_distribution<std::size_t> read_size(1, 40);
  for (int round = 0; round < 300; ++round) {
    std::string stream;
    std::vector<decltype(parse_line(std::string_view{}))> clean;  // the readings of the clean lines
    constexpr int lines = 12;
    for (int i = 0; i < lines; ++i) {
      std::string line = make_line(i, rng);
      if (i + 1 < lines && percent(rng) < 35) {
        for (int k = 1 + percent(rng) % 2; k > 0; --k) {
          // Never after the line feed: the bad byte must belong to this line.
          const std::size_t at = std::uniform_int_distribution<std::size_t>(0, line.size() - 1)(rng);
          const int b = bad_byte(rng);
          line.insert(line.begin() + static_cast<std::ptrdiff_t>(at), static_cast<char>(b <= 0x3F ? 0x80 + b : 0xF5 + (b - 0x40)));
        }
      } else {
        clean.push_back(parse_line(line));
        ASSERT_TRUE(clean.back().has_value()) << line;
      }
      stream += line;
    }

    Driver driver;
    std::deque<UartTransmitMessage> queue;
    for (std::size_t at = 0; at < stream.size();) {
      const std::size_t size = std::min(read_size(rng), stream.size() - at);
      UartTransmitMessage record;
      record.received = std::make_shared<const Bytes>(stream.begin() + static_cast<std::ptrdiff_t>(at),
                                                      stream.begin() + static_cast<std::ptrdiff_t>(at + size));
      record.received_ticks = at;
      queue.push_back(std::move(record));
      at += size;
    }
    std::ptrdiff_t last_seen = -1;
    while (!queue.empty()) {
      (void)driver.update(queue);
      if (!driver.reading.reading) continue;
      const auto found = std::find(clean.begin(), clean.end(), driver.reading.reading);
      ASSERT_NE(found, clean.end()) << "round " << round << ": a reading no clean line carries";
      ASSERT_GE(found - clean.begin(), last_seen) << "round " << round;
      last_seen = found - clean.begin();
    }
    EXPECT_EQ(driver.reading.reading, clean.back()) << "round " << round;
  }
}

TEST(UartUntrustedInput, LineNoiseNeverSplicesReadings) {
  std::mt19937 rng(20270114);
  constexpr std::array<std::string_view, 6> units{"g", "kg", "ct", "N", "oz", "lb"};
  expect_noise_never_splices<ohaus::Device>(
      rng,
      [&](int i, std::mt19937& r) {
        const int whole = std::uniform_int_distribution<int>(0, 999)(r);
        return fmt::format("  {}.{:02} {} ? {:02}\r\n", whole, i, units[static_cast<std::size_t>(i) % units.size()], i);
      },
      [](std::string_view line) { return hal_drivers::balance::ohaus::parse_line(line); });
  expect_noise_never_splices<scipres::Device>(
      rng,
      [](int i, std::mt19937& r) {
        std::uniform_int_distribution<int> whole(0, 99);
        return fmt::format("12:00:{:02},{}.{:02},{}.{:02},{}.{:02},0,0\r\n", i, whole(r), i, whole(r), i, whole(r), i);
      },
      [](std::string_view line) { return hal_drivers::pressure::transducer::scilog::parse_line(line); });
}

}  // namespace
}  // namespace uart_untrusted_input_test
