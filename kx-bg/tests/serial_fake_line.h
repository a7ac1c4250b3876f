#pragma once

// The device side of a serial line on a pseudo-terminal: reads the worker's frames (v1 frame,
// then a line feed) and writes its own (v1 frame, then CR LF).

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "kx-core/kx-protocol/data.h"
#include "kx-core/kx-protocol/protocol/v1.h"
#include "kx-core/kx-util/fd/unique_fd.h"

namespace kx_bg::testing {

// Waits for a condition that the runtime's threads bring about; false when it never comes.
inline bool eventually(const std::function<bool()>& condition,
                       std::chrono::milliseconds limit = std::chrono::milliseconds(5000)) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    if (condition()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return condition();
}

struct FakeSerialLine {
  kx_util::fd::UniqueFd master;
  std::vector<std::uint8_t> input;

  void send(const kx_protocol::data::Data& frame) {
    std::vector<std::uint8_t> out(frame.bytes().begin(), frame.bytes().end());
    out.push_back(0x0D);
    out.push_back(0x0A);
    ASSERT_EQ(::write(master.get(), out.data(), out.size()), static_cast<ssize_t>(out.size()));
  }

  void read_available() {
    std::uint8_t chunk[512];
    for (;;) {
      pollfd pfd{master.get(), POLLIN, 0};
      if (::poll(&pfd, 1, 1) <= 0) return;
      const ssize_t n = ::read(master.get(), chunk, sizeof chunk);
      if (n <= 0) return;
      input.insert(input.end(), chunk, chunk + n);
    }
  }

  // The next whole frame from the worker, if one has arrived.
  std::optional<kx_protocol::protocol::v1::CommandV1> next_frame() {
    read_available();
    auto start = std::find(input.begin(), input.end(), 0x01);
    input.erase(input.begin(), start);
    if (input.empty()) return std::nullopt;
    auto parsed = kx_protocol::protocol::v1::parse_command(std::vector<std::uint8_t>(input));
    if (!parsed) return std::nullopt;
    std::size_t used = parsed->markers.payload_marker.second;
    if (used < input.size() && input[used] == 0x0A) ++used;
    input.erase(input.begin(), input.begin() + static_cast<std::ptrdiff_t>(used));
    return std::move(*parsed);
  }

  // Waits for a frame with `command`, dropping the others.
  std::optional<kx_protocol::protocol::v1::CommandV1> wait_for(std::uint16_t command) {
    std::optional<kx_protocol::protocol::v1::CommandV1> found;
    eventually([&] {
      while (auto frame = next_frame()) {
        if (frame->markers.command == command) {
          found = std::move(frame);
          return true;
        }
      }
      return false;
    });
    return found;
  }
};

}  // namespace kx_bg::testing
