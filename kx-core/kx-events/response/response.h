#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <string_view>

#include <fmt/format.h>

namespace kx_events::error {
struct Error;
}

namespace kx_events::response {

// Every kind of message the hub sends to a browser session or a recipe process.
enum class Response : std::uint8_t {
  ClearedUserRecordables,
  CreatedConnections,
  CreatedPidControllers,
  DeletedConnections,
  DeletedContainers,
  DeletedDevices,
  DeletedPidControllers,
  DeviceRecordableUpdated,
  Error,
  GetDevice,
  GetDeviceLive,
  GetRecipeInput,
  GetRecipeInputValue,
  GetRecipePrompt,
  GetSetup,
  Joined,
  MissingLabDevice,
  RecipeStatus,
  RecordablesUpdated,
  RegisteredUser,
  SetupRefreshed,
  UpdatedContainers,
  UpdatedPidControllers,
  UpdatedUserParams,
};

inline constexpr std::size_t response_count = 24;

// Every kind in declaration order; a client that registers for none gets all of these.
const std::array<Response, response_count>& all_responses();

// The wire name: "cleared_user_recordables", ...
std::string_view to_text(Response response);

// Exact match (case-sensitive, no trimming); anything else is InvalidResponse with the text.
std::expected<Response, error::Error> response_from_text(std::string_view text);

}  // namespace kx_events::response

template <>
struct fmt::formatter<kx_events::response::Response> : fmt::formatter<std::string_view> {
  auto format(kx_events::response::Response response, fmt::format_context& ctx) const {
    return fmt::formatter<std::string_view>::format(kx_events::response::to_text(response), ctx);
  }
};
