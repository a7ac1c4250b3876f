// Encode + parse + decode of typical device frames on one core, in frames per second.
// A CAN bus carries at most about 8,000 frames per second; the codec must stay far above that.

#include <benchmark/benchmark.h>

#include "kx-core/kx-protocol/bench/board_status.h"
#include "kx-core/kx-protocol/command/pump/start.h"
#include "kx-core/kx-protocol/command/pump/status.h"
#include "kx-core/kx-protocol/command/types/pump/peristaltic/kestrix.h"
#include "kx-core/kx-protocol/encoding/payload.h"
#include "kx-core/kx-protocol/protocol/v1.h"

namespace {

namespace pump = kx_protocol::command::pump;

template <class Record>
void encode_parse_decode(benchmark::State& state, const Record& record, std::uint16_t command) {
  for (auto _ : state) {
    auto frame = kx_protocol::encoding::encode_frame(record, protocol_bench::board_node, command);
    auto parsed = kx_protocol::protocol::v1::parse_command(frame->bytes());
    auto decoded = kx_protocol::encoding::decode_payload<Record>(*parsed);
    benchmark::DoNotOptimize(decoded);
  }
  state.counters["frames_per_second"] =
      benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

// The six-motor pump board's status report: speed, position and state of six pumps.
void BM_SixChannelPumpBoardStatus(benchmark::State& state) {
  encode_parse_decode(state, protocol_bench::make_board_status(), protocol_bench::board_status_command);
}
BENCHMARK(BM_SixChannelPumpBoardStatus);

// The mixed-signal pump status (volume as f64), six channels.
void BM_SixChannelPumpStatus(benchmark::State& state) {
  pump::status::Commands status;
  for (int i = 0; i < 6; ++i) status.push_back({12.25 * i, 3.5f * i, std::uint8_t(i % 3)});
  encode_parse_decode(state, status, 6);
}
BENCHMARK(BM_SixChannelPumpStatus);

// A start command for six channels, as the hub sends it.
void BM_SixChannelStart(benchmark::State& state) {
  auto start = pump::start::Commands::all_absent(6);
  for (int i = 0; i < 6; i += 2) start.entries[i] = pump::start::Command{1, 1, 3, 10.0f, 5.0f, 4};
  encode_parse_decode(state, start, 0x100);
}
BENCHMARK(BM_SixChannelStart);

}  // namespace
