#include "kx-core/kx-devices/src/test_device/device.h"

#include <limits>

#include "kx-core/common/types/overloaded.h"
#include "kx-core/kx-devices/src/lib/board_link.h"
#include "kx-core/kx-devices/src/lib/channelled_impl.h"
#include "kx-core/kx-devices/src/test_device/action.h"
#include "kx-core/kx-protocol/command/types/test_device.h"

template class kx_devices::Channelled<kx_devices::test_device::Traits>;

namespace kx_devices::test_device {

using kx_types::device::ActionResponse;
using kx_types::device::Result;
using kx_types::device::UpdateResponse;

namespace {

constexpr std::uint16_t set_roc_command = 0x101;
constexpr std::uint16_t board_roc = 100;

Result<void> set_rates(Test& device, const kx_protocol::command::types::test_device::set_roc::Commands& rates) {
  auto& live = device.inner.live;
  return board::walk(live.size(), rates.entries, [&](std::size_t i, const std::optional<std::uint16_t>& rate) -> Result<void> {
    if (rate) live[i].roc = *rate;
    return {};
  });
}

Result<ActionResponse> handle_sim(Test& device, const action::Action& action) {
  return std::visit(common::types::Overloaded{
                        [&](const action::SetConfig&) -> Result<ActionResponse> {
                          return ActionResponse::from_message(common::interface::message_for_device(device.inner.base));
                        },
                        [&](const action::SetRoc& a) -> Result<ActionResponse> {
                          if (auto ok = set_rates(device, a.command.commands); !ok) {
                            return std::unexpected(std::move(ok.error()));
                          }
                          return ActionResponse::from_message(common::interface::message_for_device(device.inner.base));
                        },
                        [&](const action::UpdateRecord&) -> Result<ActionResponse> { return ActionResponse{}; },
                    },
                    action.value);
}

Result<ActionResponse> handle_board(Test& device, const action::Action& action) {
  return std::visit(common::types::Overloaded{
                        [&](const action::SetConfig&) -> Result<ActionResponse> { return ActionResponse{}; },
                        // The whole list goes to the board: it knows its own channels.
                        [&](const action::SetRoc& a) {
                          return board::send(device.inner.base, a.device_id, set_roc_command, a.command.commands);
                        },
                        [&](const action::UpdateRecord&) -> Result<ActionResponse> { return ActionResponse{}; },
                    },
                    action.value);
}

Result<UpdateResponse> update_board(Test& device, const common::interface::InterfaceMessage& message) {
  namespace protocol = kx_protocol::command::types::test_device;
  auto frame = board::parse_frame(message);
  if (!frame) return std::unexpected(std::move(frame.error()));
  auto& live = device.inner.live;
  switch (frame->markers.command) {
    case board::status_command: {
      auto status = board::decode<protocol::status::Commands>(*frame);
      if (!status) return std::unexpected(std::move(status.error()));
      // Each entry is the rate of change, then the value.
      auto walked = board::walk(live.size(), *status, [&](std::size_t i, const protocol::status::Command& entry) -> Result<void> {
        live[i].roc = entry.value;
        live[i].value = entry.second_value;
        return {};
      });
      if (!walked) return std::unexpected(std::move(walked.error()));
      return UpdateResponse{std::nullopt, frame->markers.command, false};
    }
    case set_roc_command: {
      auto echo = board::decode<protocol::set_roc::Commands>(*frame);
      if (!echo) return std::unexpected(std::move(echo.error()));
      if (auto ok = set_rates(device, *echo); !ok) return std::unexpected(std::move(ok.error()));
      return UpdateResponse{std::nullopt, frame->markers.command, false};
    }
    default: return board::ignored(*frame);
  }
}

}  // namespace

Traits::Stream::value_type Traits::record(Recordable& recorded, const Live& live, std::int64_t now) {
  using kx_types::recordable::record_value;
  Stream::value_type channel;
  channel.v = record_value(recorded.value, live.value, now);
  channel.r = record_value(recorded.roc, live.roc, now);
  return channel;
}

Test Test::make(std::size_t channels, common::interface::Interface interface, bool sub_kind) {
  Test device;
  if (interface != common::interface::Interface::Sim && !sub_kind) {
    using types::kestrix::config::TestDeviceConfig;
    device.start(channels, types::kestrix::config::Config{ConfigT<std::vector<TestDeviceConfig>>{
                               ProtocolVersion::V1, std::vector<TestDeviceConfig>(channels, TestDeviceConfig{board_roc})}});
    device.inner.base.interface = interface;
  } else {
    device.start(channels, Sim{});
  }
  return device;
}

Result<ActionResponse> Test::handle_action(const nlohmann::json& json, std::uint8_t) {
  auto read = action::from_json(json);
  if (!read) return std::unexpected(std::move(read.error()));
  if (const auto* record = std::get_if<action::UpdateRecord>(&read->value)) {
    if (record->record) update_recordable(*record->record);
    return ActionResponse{std::nullopt, true};
  }
  if (is_sim()) return handle_sim(*this, *read);
  return handle_board(*this, *read);
}

Result<UpdateResponse> Test::update(const common::interface::InterfaceMessage& message) {
  if (!is_sim()) return update_board(*this, message);
  if (std::holds_alternative<common::interface::InterfaceMessage::Sim>(message.value)) {
    // One tick is one step, whatever the time between ticks; the counter stops at its top.
    constexpr std::uint64_t top = std::numeric_limits<std::uint32_t>::max();
    for (auto& live : inner.live) {
      live.value = static_cast<std::uint32_t>(std::min<std::uint64_t>(top, std::uint64_t{live.value} + live.roc));
    }
  }
  return UpdateResponse{};
}

}  // namespace kx_devices::test_device
