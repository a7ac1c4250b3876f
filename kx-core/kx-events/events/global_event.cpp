#include "kx-core/kx-events/events/global_event.h"

#include <array>

#include <fmt/format.h>

namespace kx_events::events {
namespace {

constexpr std::array<std::string_view, global_event_count> kNames{
    "AddCommWorker",      "AddDevice",       "ClearDeviceRecordables", "ClearUserRecordables",
    "DeleteDevice",       "DeviceRecordableUpdated", "Estop",         "HandleInterfaceData",
    "InterfaceError",     "MissingDevice",   "ResetLabDevices",        "Restart",
    "RxTcpSocket",        "SendInterfaceData", "Shutdown",             "StopAllWorkers",
    "StopCommWorker",     "TxTcpSocket",     "TxWebSocket",            "UserRecordableUpdated",
};

}  // namespace

std::string_view name_of(const GlobalEvent& event) { return kNames[event.value.index()]; }

namespace messages {

std::string to_string(const SocketAddress& address) {
  if (address.ip.find(':') != std::string::npos) return fmt::format("[{}]:{}", address.ip, address.port);
  return fmt::format("{}:{}", address.ip, address.port);
}

}  // namespace messages
}  // namespace kx_events::events
