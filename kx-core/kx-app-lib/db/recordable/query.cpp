/*
 * Cuts windows out of a user's in-memory device and user recordable buffers. It then serializes
 * both windows, together with the request id and the user, into the stored-parameters answer.
 */
#include "kx-core/kx-app-lib/db/recordable/query.h"

#include <algorithm>
#include <exception>

namespace kx_app_lib::db::recordable {

Window window_of(std::uint64_t length, const std::optional<web::params::UserParamRequest>& request) {
  const std::uint64_t limit = request ? request->limit.value_or(kDefaultWindow) : kDefaultWindow;
  const std::uint64_t end = std::min(request && request->end ? *request->end : length, length);
  // Examples: length 120,000 with no request gives 70,000 to 120,000. A limit of 100 with end 30
  // gives 0 to 30, the start held at zero. A limit of 0 gives an empty window.
  return {end < limit ? 0 : end - limit, end};
}

error::Result<nlohmann::json> get_in_memory_recordables_from_request(
    common::types::user::UserId user, const state::AppState& state,
    const web::params::GetUserParamsFromDbRequestPayload& request) {
  const auto buffers = state.user_recordables(user);
  const auto device = buffers.device();
  const auto user_values = buffers.user();
  const auto device_window = window_of(device->size(), request.params.device);
  const auto user_window = window_of(user_values->size(), request.params.user);
  const web::params::ParamsResponseRef answer{{*device, device_window.start, device_window.end},
                                               {*user_values, user_window.start, user_window.end},
                                               request.request_id,
                                               user};
  // Serialization failures arrive as exceptions; they are returned as a JSON error carrying the
  // exception's message.
  try {
    return answer.to_value();
  } catch (const std::exception& e) {
    return std::unexpected(kx_json::custom_error(e.what()));
  }
}

}  // namespace kx_app_lib::db::recordable
