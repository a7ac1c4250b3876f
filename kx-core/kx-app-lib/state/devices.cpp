#include "kx-core/kx-app-lib/state/app_state.h"
#include "kx-core/kx-devices/src/lib/hooks.h"

namespace kx_app_lib::state {

void AppState::delete_device(UserId user, std::uint8_t device_id) const {
  auto devices = get_device_list(user);
  // The device models name the dependents that leave with the device (a virtual device's
  // children); neither step can fail, and an absent id is simply nothing to remove.
  devices.before_delete_device(device_id, kx_devices::before_delete_hook());
  devices.delete_device(device_id);
  timestamp_session(user);
}

}  // namespace kx_app_lib::state
