#pragma once

// One opened serial port as the worker uses it: whole frames written without waiting, and the
// bytes read cut into message batches by the frame codec.
//
// Writes never wait for the line: a port whose output buffer is full answers "would block" and
// the worker keeps the frame for a later turn. Reads are a source of select.h: `ready` waits for
// the descriptor to become readable and consumes nothing, `try_take` reads what is there without
// waiting and hands out a batch once a message is complete.

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>

#include "kx-bg/src/comm/serial/codec.h"
#include "kx-bg/src/runtime/clock.h"
#include "kx-core/kx-util/fd/unique_fd.h"

namespace kx_bg::comm::serial::port {

struct WriteError {
  bool would_block = false;
  std::string text;  // the system's description of the failure
};

struct ReadError {
  std::string text;  // the system's description, or the codec's "bytes remaining on stream"
};

class SerialLine {
 public:
  SerialLine(const boost::asio::any_io_executor& executor, kx_util::fd::UniqueFd fd, runtime::Clock& clock);
  SerialLine(const SerialLine&) = delete;
  SerialLine& operator=(const SerialLine&) = delete;

  // Drops what is written but not yet sent, then writes the frame and the codec's line feed.
  // Only a write that cannot start is "would block"; once the first byte is out the rest is
  // written too (waiting briefly for room), so that no half frame is left on the line.
  std::expected<void, WriteError> write_frame(std::span<const std::uint8_t> frame);

  // The source interface of select.h. The end of the input is reported once, as a ReadError;
  // after that the line is not watched any more.
  boost::asio::awaitable<bool> ready();
  std::optional<std::expected<codec::Batch, ReadError>> try_take();

 private:
  boost::asio::posix::stream_descriptor descriptor_;
  runtime::Clock* clock_;
  codec::ProtocolV1Codec codec_;
  std::vector<std::uint8_t> buffer_;
  std::optional<ReadError> failure_;  // found after a batch that was handed out first
  bool ended_ = false;
};

}  // namespace kx_bg::comm::serial::port
