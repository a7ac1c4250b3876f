/*
 * Formats a DeviceBaseData for logs, each optional member as Some(...) or None, with the name
 * quoted.
 */
#include "kx-core/common/action/device_base_data.h"

#include <fmt/format.h>

#include "kx-core/common/types/debug_text.h"

namespace common::action {

std::string debug_string(const DeviceBaseData& data) {
  // With only size 4 set, the result is "DeviceBaseData { name: None, size: Some(4), interface:
  // None }"; the doubled braces are fmt's literal braces.
  return fmt::format("DeviceBaseData {{ name: {}, size: {}, interface: {} }}",
                     data.name ? fmt::format("Some({})", types::quoted(data.name->view())) : std::string{"None"},
                     data.size ? fmt::format("Some({})", *data.size) : std::string{"None"},
                     data.interface ? fmt::format("Some({})", interface::debug_string(*data.interface))
                                    : std::string{"None"});
}

}  // namespace common::action
