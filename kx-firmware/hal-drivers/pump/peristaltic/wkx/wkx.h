#pragma once

#include <cstdint>

#include "kx-firmware/hal-drivers/pump/peristaltic/wkx/config.h"

namespace hal_drivers::pump::peristaltic::wkx {

// What the board reports of one pump head; only rpm, position and status reach the hub.
struct WkxStatus {
  float rpm = 0;                    // speed from the last position poll
  std::int32_t position = 0;        // polled position, full steps
  std::int32_t target_position = 0; // full steps of the last finite run
  std::uint8_t status = 0;          // 0 stopped, 1 clockwise, 2 counter-clockwise
  std::uint8_t mode = 0;            // 0 continuous, 1 finite
  bool in_position = false;
  bool paused = false;

  friend bool operator==(const WkxStatus&, const WkxStatus&) = default;
};

struct Wkx {
  WkxStatus status;
  config::WkxConfig config;

  friend bool operator==(const Wkx&, const Wkx&) = default;
};

}  // namespace hal_drivers::pump::peristaltic::wkx
