/*
 * Handles a container update request: it reads the payload, applies each record to the user's
 * container list, then pushes the resulting list to that user.
 */
#include "kx-core/kx-app-lib/handlers/containers.h"

#include <utility>

#include "kx-core/kx-app-lib/handlers/common.h"
#include "kx-core/kx-app-lib/handlers/utils.h"
#include "kx-core/kx-containers/containers.h"

namespace kx_app_lib::handlers::containers {

error::Result<HandlerResponse> handle_update_containers(const HandlerMessage& message) {
  auto request = detail::read_payload<kx_events::request::messages::AddContainerMessage>(message);
  if (!request) return std::unexpected(std::move(request.error()));
  const auto list = message.state.get_container_list(message.user_id);
  // Checked before any record is applied, so a non-object payload changes nothing.
  if (!request->containers.is_object()) {
    return std::unexpected(error::Error(kx_types::container::error::Error::InvalidContainerUpdateData));
  }
  const std::optional<kx_types::container::ContainerList> target(list);
  // Every record goes through the same target; the first failure returns at once without undoing
  // the records already applied.
  for (const auto& [key, record] : request->containers.items()) {
    auto applied = kx_containers::json_to_update_data(record, target);
    if (!applied) return std::unexpected(error::Error(applied.error()));
  }
  // Built from list after every record has been applied, so the push shows the final state.
  const auto data = detail::data_text(kx_types::container::UpdatedContainersPayload{list}.to_json());
  auto pushed =
      utils::send_websocket_tx_message("updated_containers", data, message.user_id, detail::bus_sender(message.state));
  if (!pushed) return std::unexpected(std::move(pushed.error()));
  return HandlerResponse{};
}

}  // namespace kx_app_lib::handlers::containers
