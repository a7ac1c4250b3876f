#pragma once
// Runs untrusted bytes through the frame parser and every record decoder, the
// way device frames reach the hub. Shared by the random-input test and the
// libFuzzer target. Returns how many decoders accepted the bytes.

#include <cstddef>
#include <cstdint>
#include <span>
#include <tuple>

#include "kx-core/kx-protocol/command/line.h"
#include "kx-core/kx-protocol/command/pump/change_speed.h"
#include "kx-core/kx-protocol/command/pump/start.h"
#include "kx-core/kx-protocol/command/pump/status.h"
#include "kx-core/kx-protocol/command/pump/stop.h"
#include "kx-core/kx-protocol/command/sensor/ph.h"
#include "kx-core/kx-protocol/command/sensor/reading.h"
#include "kx-core/kx-protocol/command/sensor/temperature.h"
#include "kx-core/kx-protocol/command/types/common/set_config.h"
#include "kx-core/kx-protocol/command/types/optical_density/kestrix.h"
#include "kx-core/kx-protocol/command/types/pump/peristaltic/kestrix.h"
#include "kx-core/kx-protocol/command/types/pump/peristaltic/masterflex.h"
#include "kx-core/kx-protocol/command/types/pump/syringe/tricontinent.h"
#include "kx-core/kx-protocol/command/types/systems/tff.h"
#include "kx-core/kx-protocol/command/types/test_device.h"
#include "kx-core/kx-protocol/command/valve/valve.h"
#include "kx-core/kx-protocol/encoding/payload.h"
#include "kx-core/kx-protocol/protocol/eds_payload.h"
#include "kx-core/kx-protocol/protocol/v1.h"

namespace kx_protocol::fuzz {

namespace c = command;
namespace t = command::types;

using AllRecords = std::tuple<
    protocol::v1::EdsPayload, c::id_assignment::Command, c::reset::Command,
    t::common::set_config::Commands, c::pump::start::Commands, c::pump::stop::Commands,
    c::pump::change_speed::Commands, c::pump::status::Commands,
    t::pump::peristaltic::kestrix::set_config::Commands,
    t::pump::peristaltic::kestrix::status::Commands,
    t::pump::peristaltic::kestrix::calc_frequency::Commands,
    t::pump::peristaltic::masterflex::set_config::Commands,
    t::pump::peristaltic::masterflex::set_calibration::Commands,
    t::pump::syringe::tricontinent::set_config::Commands,
    t::pump::syringe::tricontinent::set_plunger::Commands,
    t::pump::syringe::tricontinent::initialize::Commands,
    t::pump::syringe::tricontinent::status::Commands, c::valve::set_position::Commands,
    c::valve::status::Commands, c::valve::rotary::set_position::Commands,
    c::ph::set_calibration::Commands, c::ph::status::Commands,
    c::pressure::transducer::status::Commands, c::balance::tare::Commands,
    c::temperature::stat::Commands, t::optical_density::kestrix::set_config::Commands,
    t::optical_density::kestrix::status::Commands, t::test_device::set_roc::Commands,
    t::test_device::status::Commands, t::systems::tff::set_config::Commands,
    t::systems::tff::action::Commands, t::systems::tff::status::Commands>;

// Every decoder over the bytes as a COBS payload and as already un-stuffed record bytes;
// a record that decodes must encode again.
inline std::size_t decode_all_records(std::span<const std::uint8_t> bytes) {
  std::size_t accepted = 0;
  std::apply(
      [&](auto... tag) {
        auto one = [&](auto t) {
          using T = decltype(t);
          if (auto r = encoding::decode_payload<T>(bytes)) {
            ++accepted;
            (void)encoding::encode_payload(*r);
          }
          if (auto r = encoding::decode_record_bytes<T>(bytes)) {
            ++accepted;
            (void)encoding::encode_payload(*r);
          }
        };
        (one(tag), ...);
      },
      AllRecords{});
  return accepted;
}

// The hub's path: parse a frame from the input, then decode its payload as every record.
inline std::size_t exercise(std::span<const std::uint8_t> input) {
  std::size_t accepted = decode_all_records(input);
  if (auto frame = protocol::v1::parse_command(input)) accepted += decode_all_records(frame->payload());
  return accepted;
}

}  // namespace kx_protocol::fuzz
