/*
 * Compiles the special members and equality of GlobalEvent once, maps each alternative to its name
 * for logs, and formats a socket address as host and port.
 */
#include "kx-core/kx-events/events/global_event.h"

#include <array>

#include <fmt/format.h>

namespace kx_events::events {

GlobalEvent::GlobalEvent(const GlobalEvent&) = default;
GlobalEvent::GlobalEvent(GlobalEvent&&) noexcept(std::is_nothrow_move_constructible_v<Value>) = default;
GlobalEvent& GlobalEvent::operator=(const GlobalEvent&) = default;
GlobalEvent& GlobalEvent::operator=(GlobalEvent&&) noexcept(std::is_nothrow_move_assignable_v<Value>) = default;
GlobalEvent::~GlobalEvent() = default;
bool operator==(const GlobalEvent& a, const GlobalEvent& b) { return a.value == b.value; }
namespace {

// Indexed by the variant's alternative index, so the order must follow GlobalEvent::Value exactly;
// a swapped entry would log the wrong name.
constexpr std::array<std::string_view, global_event_count> kNames{
    "AddCommWorker",      "AddDevice",       "ClearDeviceRecordables", "ClearUserRecordables",
    "DeleteDevice",       "DeviceRecordableUpdated", "Estop",         "HandleInterfaceData",
    "InterfaceError",     "MissingDevice",   "ResetLabDevices",        "Restart",
    "RxTcpSocket",        "SendInterfaceData", "Shutdown",             "StopAllWorkers",
    "StopCommWorker",     "TxTcpSocket",     "TxWebSocket",            "UserRecordableUpdated",
};

}  // namespace

// A Shutdown event holds index 14 of the variant, so it yields "Shutdown".
std::string_view name_of(const GlobalEvent& event) { return kNames[event.value.index()]; }

namespace messages {

std::string to_string(const SocketAddress& address) {
  if (address.ip.find(':') != std::string::npos) return fmt::format("[{}]:{}", address.ip, address.port);
  return fmt::format("{}:{}", address.ip, address.port);
}

}  // namespace messages
}  // namespace kx_events::events
