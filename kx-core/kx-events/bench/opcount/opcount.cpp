// Runs one operation N times, so that instruction counts per operation can be taken with
// callgrind: run it at two lengths and divide the difference of the totals by the difference of
// the lengths (scripts/instruction_counts.sh does exactly that). Set-up costs cancel out.
//
//   kx_opcount <operation> <N>
//
// Operations: json-read (the 6-channel pump record from text), json-write (the same to text),
// codec (encode, parse and decode the pump board's status frame), bus-frame and bus-recordable
// (one event sent on the bus and taken by each of 10 receivers).

#include <charconv>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "kx-core/common/device/base.h"
#include "kx-core/kx-events/events/global_channels.h"
#include "kx-core/kx-json/bench/pump_record.h"
#include "kx-core/kx-protocol/bench/board_status.h"
#include "kx-core/kx-protocol/encoding/payload.h"
#include "kx-core/kx-protocol/protocol/v1.h"

namespace {

using kx_events::events::GlobalChannels;
using kx_events::events::GlobalEvent;

// Keeps the compiler from dropping a result it can see is unused.
template <class T>
void keep(const T& value) {
  asm volatile("" : : "r"(&value) : "memory");
}

int json_read(std::uint64_t n) {
  const std::string text = kx_json::to_tagged_text("peristaltic_pump", pump_bench::make_pump());
  for (std::uint64_t i = 0; i < n; ++i) {
    auto pump = kx_json::from_text<pump_bench::Pump>(text);
    if (!pump) {
      std::fprintf(stderr, "%s\n", pump.error().text().c_str());
      return 1;
    }
    keep(pump);
  }
  return 0;
}

int json_write(std::uint64_t n) {
  const pump_bench::Pump pump = pump_bench::make_pump();
  for (std::uint64_t i = 0; i < n; ++i) {
    auto text = kx_json::to_tagged_text("peristaltic_pump", pump);
    keep(text);
  }
  return 0;
}

int codec(std::uint64_t n) {
  using Status = kx_protocol::command::types::pump::peristaltic::kestrix::status::Commands;
  const Status status = protocol_bench::make_board_status();
  for (std::uint64_t i = 0; i < n; ++i) {
    auto frame = kx_protocol::encoding::encode_frame(status, protocol_bench::board_node,
                                                     protocol_bench::board_status_command);
    if (!frame) return 1;
    auto parsed = kx_protocol::protocol::v1::parse_command(frame->bytes());
    if (!parsed) return 1;
    auto decoded = kx_protocol::encoding::decode_payload<Status>(*parsed);
    if (!decoded) return 1;
    keep(decoded);
  }
  return 0;
}

GlobalEvent frame_event() {
  common::device::DeviceBase base;
  base.device_id = 7;
  base.interface = common::interface::Interface::Can;
  kx_protocol::data::Data frame;
  for (std::uint8_t i = 0; i < 24; ++i) (void)frame.push_back(i);
  return GlobalEvent::SendInterfaceData{common::interface::message_for_device(base, std::move(frame))};
}

GlobalEvent recordable_event() {
  kx_events::events::messages::DeviceRecordableUpdatedMessage message;
  message.user_id = common::types::user::UserId::lab();
  message.device_id = 7;
  message.data[7] = nlohmann::json{{"g0", {1700000000000, 12.5}}};
  return GlobalEvent::DeviceRecordableUpdated{std::move(message)};
}

int bus(std::uint64_t n, const GlobalEvent& event) {
  auto bus = GlobalChannels::create().value();
  std::vector<kx_events::broadcast::Receiver<GlobalEvent>> receivers;
  for (int r = 0; r < 10; ++r) receivers.push_back(bus.sender.subscribe());
  for (std::uint64_t i = 0; i < n; ++i) {
    if (!bus.send(event)) return 1;
    for (auto& rx : receivers) {
      auto got = rx.try_receive();
      if (!got) return 1;
      keep(got);
    }
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::uint64_t n = 0;
  if (argc == 3) {
    const std::string_view count(argv[2]);
    auto [end, ec] = std::from_chars(count.data(), count.data() + count.size(), n);
    if (ec != std::errc{} || end != count.data() + count.size()) n = 0;
  }
  const std::string_view operation = argc >= 2 ? argv[1] : "";
  if (n > 0) {
    if (operation == "json-read") return json_read(n);
    if (operation == "json-write") return json_write(n);
    if (operation == "codec") return codec(n);
    if (operation == "bus-frame") return bus(n, frame_event());
    if (operation == "bus-recordable") return bus(n, recordable_event());
  }
  std::fprintf(stderr, "usage: %s json-read|json-write|codec|bus-frame|bus-recordable N\n", argv[0]);
  return 2;
}
