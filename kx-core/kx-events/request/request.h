#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <string_view>

#include <fmt/format.h>

namespace kx_events::error {
struct Error;
}

namespace kx_events::request {

// Every request a browser session or a recipe process may send, in the alphabetical order of
// their names.
enum class Request : std::uint8_t {
  AddDevice,
  ClearDeviceRecordables,
  ClearSetup,
  ClearUserRecordables,
  Connect,
  CreateConnections,
  CreateContainers,
  CreateInsert,
  CreatePidControllers,
  DeleteConnection,
  DeleteConnections,
  DeleteContainers,
  DeleteDevices,
  DeleteInserts,
  DeletePidControllers,
  DeviceAction,
  Disconnect,
  DoRecipeInput,
  DoRecipePrompt,
  EstopRecipe,
  GetConnections,
  GetDevice,
  GetDeviceLive,
  GetDevicesInserts,
  GetRecipeInput,
  GetRecipeInputValue,
  GetRecipeIsActive,
  GetRecipePrompt,
  GetRecipeStatus,
  GetRecipeStdout,
  GetSetup,
  GetSetupIsLoading,
  GetStoredUserParams,
  Join,
  KillRecipe,
  Leave,
  ListRooms,
  MissingLabDevice,
  None,
  PauseRecipe,
  RefreshDevices,
  RefreshSetup,
  RegisterProcess,
  ResetActionQueue,
  RunRecipe,
  SetRecipeInput,
  SetRecipePrompt,
  UpdateConnections,
  UpdateContainers,
  UpdateInsert,
  UpdatePidControllers,
  UpdateProcess,
  UpdateSandboxData,
  UpdateUserParams,
  UpdateUserRecordables,
};

inline constexpr std::size_t request_count = 55;

// The wire name: "add_device", ...
std::string_view to_text(Request request);

// Exact match (case-sensitive, no trimming); anything else is InvalidAction with the text.
std::expected<Request, error::Error> request_from_text(std::string_view text);

}  // namespace kx_events::request

template <>
struct fmt::formatter<kx_events::request::Request> : fmt::formatter<std::string_view> {
  auto format(kx_events::request::Request request, fmt::format_context& ctx) const {
    return fmt::formatter<std::string_view>::format(kx_events::request::to_text(request), ctx);
  }
};
