/*
 * Builds protocol set_config commands from set-config actions. Both conversions share one step
 * that turns the optional device name into the protocol's 32-byte text.
 */
#include "kx-core/common/action/set_config_conversion.h"

#include <vector>

#include "kx-core/common/action/calibration.h"

namespace common::action {

namespace {

common::error::Result<std::optional<kx_protocol::encoding::Text32>> protocol_name(const DeviceBaseData& base) {
  // An action asking for no name sends no name, and that counts as success rather than failure.
  if (!base.name) return std::nullopt;
  auto text = kx_protocol::encoding::Text32::from(base.name->view());
  // A failing Text32::from is the only way either conversion fails.
  if (!text) return std::unexpected(common::error::Error{text.error()});
  return *text;
}

}  // namespace

common::error::Result<kx_protocol::command::types::common::set_config::Commands> to_common_set_config(
    GenericSetConfigActionCommand command) {
  auto name = protocol_name(command.base);
  if (!name) return std::unexpected(name.error());
  return kx_protocol::command::types::common::set_config::Commands{*name};
}

common::error::Result<kx_protocol::command::types::optical_density::kestrix::set_config::Commands> to_optical_density_set_config(
    FreeSetConfigActionCommand command) {
  auto name = protocol_name(command.base);
  if (!name) return std::unexpected(name.error());
  kx_protocol::command::types::optical_density::kestrix::set_config::Commands result{*name, std::nullopt, std::nullopt};
  // Only an array is read as the calibration table; a non-array config and a table that fails to
  // convert both leave update empty.
  if (command.config.is_array()) {
    const auto table = command.config.get<std::vector<nlohmann::json>>();
    if (auto update = convert_to_calibration_point_update(table)) result.update = *update;
  }
  return result;
}

}  // namespace common::action
