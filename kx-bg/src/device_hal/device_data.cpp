/*
 * Routes frames from the device interfaces to the devices they address, and acts on what each
 * device makes of them. on_interface_data finds each message's owner and device id through
 * addressee_of and posts one task per message. Inside that task, take_in_message lets the device
 * update and record its values, and each recordable update is published on the bus through
 * publisher. A changed device's JSON is pushed to its owner's websocket in a further task, and the
 * reply frames the device produces go back on the runtime queue through requeue. Messages without
 * an addressee are dropped without a log line.
 */
#include "kx-bg/src/device_hal/device_data.h"

#include <string>
#include <utility>

#include <boost/asio/awaitable.hpp>

#include "kx-bg/src/device_hal/task.h"
#include "kx-bg/src/log/log.h"
#include "kx-core/kx-app-lib/handlers/utils.h"

namespace kx_bg::device_hal {

namespace {


// Takes the event whole: a temporary built inside a co_await expression is not safe with the
// compiler's coroutines (GCC 12 may destroy it twice).
boost::asio::awaitable<void> requeue(QueueSender queue, GlobalEvent event) {
  auto sent = co_await queue.send(std::move(event));
  // A failed queue send is only logged, and the follow-up frames are lost.
  if (!sent) log::error(log::target::device_hal, "{}", runtime::queue::to_text(sent.error()));
}

std::string debug_list(const std::vector<InterfaceMessage>& messages) {
  std::string out = "[";
  for (const auto& message : messages) {
    // out starts as "[", so a size above one means an entry was already written.
    if (out.size() > 1) out += ", ";
    out += common::interface::debug_string(message);
  }
  return out + "]";
}

}  // namespace

std::optional<Addressee> addressee_of(const InterfaceMessage& message) {
  using M = InterfaceMessage;
  return std::visit(
      [](const auto& variant) -> std::optional<Addressee> {
        using V = std::decay_t<decltype(variant)>;
        // Ethernet, Serial and Can frames carry their own owner, while Pal frames always belong to
        // the lab user; any other variant has no addressee.
        if constexpr (std::is_same_v<V, M::Ethernet> || std::is_same_v<V, M::Serial> || std::is_same_v<V, M::Can>) {
          return Addressee{variant.message.user_id, variant.message.device_id};
        } else if constexpr (std::is_same_v<V, M::Pal>) {
          return Addressee{UserId::lab(), variant.message.device_id};
        } else {
          return std::nullopt;
        }
      },
      message.value);
}

kx_types::recordable::RecordablePublisher publisher(BusSender bus) {
  return [bus = std::move(bus)](kx_types::recordable::DeviceRecordableUpdate update) -> std::expected<void, std::string> {
    kx_events::events::messages::DeviceRecordableUpdatedMessage message{update.user_id, update.device_id,
                                                                         std::move(update.data)};
    auto sent = send(bus, GlobalEvent::DeviceRecordableUpdated{std::move(message)});
    // The bus error is turned into its debug text because the publisher's return type reports
    // failure as a string.
    if (!sent) return std::unexpected(kx_events::error::debug_string(sent.error()));
    return {};
  };
}

void on_interface_data(const Context& context, const std::vector<InterfaceMessage>& messages) {
  if (log::enabled(log::Level::debug)) {
    log::debug(log::target::device_hal, "DeviceHal: handling InterfaceMessages {}", debug_list(messages));
  }
  for (const auto& message : messages) {
    auto addressee = addressee_of(message);
    if (!addressee) continue;
    auto devices = context.state.get_device_list(addressee->owner);
    // The context, the device list and the message are captured by value, so the task does not
    // depend on this loop's variables.
    post_task(context.executor, "DeviceHal device data",
              [context, devices = std::move(devices), addressee = *addressee, message] {
                take_in_message(context, devices, addressee.owner, addressee.device_id, message);
              });
  }
}

void take_in_message(const Context& context, const kx_types::device::DeviceList& devices, UserId owner,
                     std::uint8_t device_id, const InterfaceMessage& message) {
  auto entry = devices.get_mut(device_id);
  // An unknown id, or an entry without a built device, is logged and the message is dropped.
  if (!entry || !(*entry)->device) {
    log::error(log::target::device_hal, "DeviceHal: invalid InterfaceMessage: {}",
               common::interface::debug_string(message));
    return;
  }
  // The time stamp is the runtime clock's UTC milliseconds when the task runs.
  auto updated = (*entry)->device->update_and_record(message, context.utc_millis(), publisher(context.bus));
  if (!updated) {
    log::error(log::target::device_hal, "{}", common::error::debug_string(updated.error()));
    return;
  }
  if (updated->changed) {
    std::string json = kx_types::device::to_text(**entry);
    post_task(context.executor, "DeviceHal get_device push", [bus = context.bus, owner, json = std::move(json)] {
      auto sent = kx_app_lib::handlers::utils::send_websocket_tx_message("get_device", json, owner, bus);
      if (!sent) log::error(log::target::device_hal, "{}", kx_app_lib::error::debug_string(sent.error()));
    });
  }
  if (updated->messages) {
    runtime::spawn(context.executor, "DeviceHal follow-up frames", requeue(context.queue, GlobalEvent::HandleInterfaceData{std::move(*updated->messages)}));
  }
  // The entry is released here, after the JSON was written and the follow-ups handed off.
}

}  // namespace kx_bg::device_hal
