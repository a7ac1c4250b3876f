#pragma once

// The update step shared by the drivers of instruments that print lines on their own.

#include <deque>
#include <expected>
#include <optional>
#include <span>
#include <string_view>

#include "kx-firmware/hal-drivers/interface/device/uart/error.h"
#include "kx-firmware/hal-drivers/interface/device/uart/fresh_reading.h"
#include "kx-firmware/hal-drivers/interface/device/uart/transmit.h"
#include "kx-firmware/hal-drivers/text/text.h"

namespace hal_drivers::interface::device::uart {

// Consumes every completed transaction from the front: records without bytes are dropped, the
// text of the others goes through the parser, and the newest reading of a record is kept with
// the time its bytes were taken (a reading without that time is discarded).
//
// Bytes that are not UTF-8 are line noise. The whole line they fall into is dropped: the part
// already buffered, and everything up to its line feed, even when that arrives in a later record.
// Dropping only the noisy bytes would join the line's start to its own tail or to the next line,
// and a reading made of two lines' pieces looks as plausible as a real one. Whole lines before
// and after the noise in the same record still count. Such a record ends the pass with
// `not_text`; the later records stay queued.
template <typename Parser, typename Reading>
std::expected<void, Error> feed_received_lines(std::deque<UartTransmitMessage>& completed, Parser& parser,
                                               Reading& reading, const Error& not_text) {
  while (!completed.empty()) {
    UartTransmitMessage record = std::move(completed.front());
    completed.pop_front();
    if (!record.received) continue;
    std::span<const std::uint8_t> bytes = record.received_view();
    bool noisy = false;
    decltype(parser.push_data_and_parse(std::string_view{})) newest;
    while (true) {
      const std::size_t text_length = text::utf8_prefix_length(bytes);
      auto response =
          parser.push_data_and_parse(std::string_view(reinterpret_cast<const char*>(bytes.data()), text_length));
      if (response) newest = std::move(response);
      if (text_length == bytes.size()) break;
      noisy = true;
      parser.drop_line();
      bytes = bytes.subspan(text_length + 1);
    }
    if (newest && record.received_ticks) reading.store(std::move(*newest), *record.received_ticks);
    if (noisy) return std::unexpected(not_text);
  }
  return {};
}

}  // namespace hal_drivers::interface::device::uart
