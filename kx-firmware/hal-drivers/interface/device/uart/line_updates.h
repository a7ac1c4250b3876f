#pragma once

// The update step shared by the drivers of instruments that print lines on their own.

#include <deque>
#include <expected>
#include <string_view>

#include "kx-firmware/hal-drivers/interface/device/uart/error.h"
#include "kx-firmware/hal-drivers/interface/device/uart/fresh_reading.h"
#include "kx-firmware/hal-drivers/interface/device/uart/transmit.h"
#include "kx-firmware/hal-drivers/text/text.h"

namespace hal_drivers::interface::device::uart {

// Consumes every completed transaction from the front: records without bytes are dropped, the
// text of the others goes through the parser, and a reading is kept with the time its bytes were
// taken (a reading without that time is discarded). Bytes that are not UTF-8 stop the pass with
// `not_text`; that record is consumed and the later ones stay queued.
template <typename Parser, typename Reading>
std::expected<void, Error> feed_received_lines(std::deque<UartTransmitMessage>& completed, Parser& parser,
                                               Reading& reading, const Error& not_text) {
  while (!completed.empty()) {
    UartTransmitMessage record = std::move(completed.front());
    completed.pop_front();
    if (!record.received) continue;
    const auto bytes = record.received_view();
    if (!text::is_utf8(bytes)) return std::unexpected(not_text);
    auto response =
        parser.push_data_and_parse(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
    if (response && record.received_ticks) reading.store(std::move(*response), *record.received_ticks);
  }
  return {};
}

}  // namespace hal_drivers::interface::device::uart
