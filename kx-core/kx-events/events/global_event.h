#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "kx-core/common/interface/message.h"
#include "kx-core/kx-events/events/messages.h"

namespace kx_events::events {

using common::interface::InterfaceMessage;

// What one part of the system tells the others. The alternatives are in declaration order.
struct GlobalEvent {
  struct AddCommWorker {
    std::uint8_t node_id = 0;
    friend bool operator==(const AddCommWorker&, const AddCommWorker&) = default;
  };
  struct AddDevice {
    messages::AddDeviceMessage message;
    friend bool operator==(const AddDevice&, const AddDevice&) = default;
  };
  struct ClearDeviceRecordables {
    messages::ClearDeviceRecordableMessage message;
    friend bool operator==(const ClearDeviceRecordables&, const ClearDeviceRecordables&) = default;
  };
  struct ClearUserRecordables {
    messages::ClearUserRecordableMessage message;
    friend bool operator==(const ClearUserRecordables&, const ClearUserRecordables&) = default;
  };
  struct DeleteDevice {
    messages::DeleteDeviceMessage message;
    friend bool operator==(const DeleteDevice&, const DeleteDevice&) = default;
  };
  struct DeviceRecordableUpdated {
    messages::DeviceRecordableUpdatedMessage message;
    friend bool operator==(const DeviceRecordableUpdated&, const DeviceRecordableUpdated&) = default;
  };
  struct Estop {
    messages::EstopMessage message;
    friend bool operator==(const Estop&, const Estop&) = default;
  };
  // Frames from device workers; travels on the device runtime's own queue, not on the bus.
  struct HandleInterfaceData {
    std::vector<InterfaceMessage> messages;
    friend bool operator==(const HandleInterfaceData&, const HandleInterfaceData&) = default;
  };
  struct InterfaceError {
    messages::InterfaceErrorSource source;
    friend bool operator==(const InterfaceError&, const InterfaceError&) = default;
  };
  struct MissingDevice {
    std::uint8_t device_id = 0;
    friend bool operator==(const MissingDevice&, const MissingDevice&) = default;
  };
  struct ResetLabDevices {
    friend bool operator==(const ResetLabDevices&, const ResetLabDevices&) = default;
  };
  struct Restart {
    friend bool operator==(const Restart&, const Restart&) = default;
  };
  struct RxTcpSocket {
    messages::RxTcpSocketMessage message;
    friend bool operator==(const RxTcpSocket&, const RxTcpSocket&) = default;
  };
  struct SendInterfaceData {
    InterfaceMessage message;
    friend bool operator==(const SendInterfaceData&, const SendInterfaceData&) = default;
  };
  struct Shutdown {
    friend bool operator==(const Shutdown&, const Shutdown&) = default;
  };
  struct StopAllWorkers {
    friend bool operator==(const StopAllWorkers&, const StopAllWorkers&) = default;
  };
  struct StopCommWorker {
    std::uint8_t device_id = 0;
    friend bool operator==(const StopCommWorker&, const StopCommWorker&) = default;
  };
  struct TxTcpSocket {
    messages::TxTcpSocketMessage message;
    friend bool operator==(const TxTcpSocket&, const TxTcpSocket&) = default;
  };
  struct TxWebSocket {
    messages::TxWebSocketMessage message;
    friend bool operator==(const TxWebSocket&, const TxWebSocket&) = default;
  };
  struct UserRecordableUpdated {
    messages::UserRecordableUpdatedMessage message;
    friend bool operator==(const UserRecordableUpdated&, const UserRecordableUpdated&) = default;
  };

  using Value = std::variant<AddCommWorker, AddDevice, ClearDeviceRecordables, ClearUserRecordables,
                             DeleteDevice, DeviceRecordableUpdated, Estop, HandleInterfaceData,
                             InterfaceError, MissingDevice, ResetLabDevices, Restart, RxTcpSocket,
                             SendInterfaceData, Shutdown, StopAllWorkers, StopCommWorker, TxTcpSocket,
                             TxWebSocket, UserRecordableUpdated>;
  Value value;

  // Any alternative converts to the event, so senders write send(GlobalEvent::Shutdown{}).
  template <class Alternative>
    requires(!std::is_same_v<std::remove_cvref_t<Alternative>, GlobalEvent> &&
             std::is_constructible_v<Value, Alternative>)
  GlobalEvent(Alternative&& alternative)  // NOLINT(google-explicit-constructor)
      : value(std::forward<Alternative>(alternative)) {}
  GlobalEvent() = default;
  // Copying, moving, destroying and comparing the variant are compiled once, in global_event.cpp:
  // every translation unit that sends, receives or wraps an event would otherwise generate them
  // for every alternative (and the messages inside).
  GlobalEvent(const GlobalEvent&);
  GlobalEvent(GlobalEvent&&) noexcept(std::is_nothrow_move_constructible_v<Value>);
  GlobalEvent& operator=(const GlobalEvent&);
  GlobalEvent& operator=(GlobalEvent&&) noexcept(std::is_nothrow_move_assignable_v<Value>);
  ~GlobalEvent();

  template <class Alternative>
  bool is() const { return std::holds_alternative<Alternative>(value); }
  template <class Alternative>
  const Alternative* get_if() const { return std::get_if<Alternative>(&value); }

  friend bool operator==(const GlobalEvent&, const GlobalEvent&);
};

// The bus holds thousands of events, each copied once per send: an event stays small, and what is
// large (a long frame, a JSON record, a text) lives on the heap.
static_assert(sizeof(GlobalEvent) <= 128, "GlobalEvent must stay small: hold large parts on the heap");

inline constexpr std::size_t global_event_count = std::variant_size_v<GlobalEvent::Value>;

// The alternative's name ("AddCommWorker", ...), for logs.
std::string_view name_of(const GlobalEvent& event);

}  // namespace kx_events::events
