/*
 * Puts lab-user devices into the device list before their models are known. `add_temp_device`
 * reserves an id through the user's device list and rewraps its error.
 * `create_pal_device_messages` walks the settings' peripheral-layer devices: it converts each one,
 * derives its mapping, reserves an id and pairs the create message with a matching add message.
 * `load_mock_lab_devices` clears the lab setup and sends a mock set-up's additions on the global
 * event channel.
 */
#include "kx-core/kx-app-lib/state/lab_devices.h"

#include <utility>

#include "kx-core/common/device/peripheral_mapping.h"
#include "kx-core/common/system/pal_conversion.h"

namespace kx_app_lib::state {

error::Result<std::uint8_t> AppState::add_temp_device(UserId user, std::optional<std::uint8_t> requested) const {
  auto id = get_device_list(user).add_temp_device(user, requested);
  // The device list's error is moved into a fresh `error::Error`, so callers see one error type.
  if (!id) return std::unexpected(error::Error(std::move(id.error())));
  return *id;
}

error::Result<std::vector<lab::PalDevicePair>> AppState::create_pal_device_messages() const {
  std::vector<lab::PalDevicePair> pairs;
  const auto pal = inner_->settings->pal;
  // A missing peripheral-layer section, or one without devices, is not an error: an empty list
  // comes back.
  if (!pal || !pal->devices) return pairs;
  // Read once, so every add message of this call carries the same record default.
  const bool record_by_default = common::system::settings::default_record(inner_->settings->settings);
  for (const auto& [port, device] : *pal->devices) {
    auto create = common::system::pal::try_into(common::system::pal::PalDeviceData{port, device});
    if (!create) return std::unexpected(error::Error(std::move(create.error())));
    auto mapping = common::device::mapping_from_peripheral(*create);
    if (!mapping) return std::unexpected(error::Error(std::move(mapping.error())));
    // The id is reserved only after conversion and mapping have succeeded, so a device that fails
    // either step reserves nothing.
    auto id = add_temp_device(UserId::lab(), std::nullopt);
    if (!id) return std::unexpected(std::move(id.error()));
    // The create message gets the same id as the add message, which is what ties the two halves of
    // the pair to one device.
    create->device_id = *id;

    kx_events::events::messages::AddDeviceMessage add;
    add.user_id = UserId::lab();
    add.device_id = *id;
    add.mapping = *mapping;
    add.name = device.name;
    add.interface = common::interface::Interface::Pal;
    add.defaults.record = record_by_default;
    pairs.push_back({std::move(*create), std::move(add)});
  }
  return pairs;
}

error::Result<void> AppState::load_mock_lab_devices(mock::MockLabSetup setup) const {
  this->setup(UserId::lab()).clear();
  auto messages = mock::to_add_device_messages(setup, *this);
  const auto sender = channels().sender;
  // Announced last first, as the device runtime has always received them.
  for (auto it = messages.rbegin(); it != messages.rend(); ++it) {
    auto sent = sender.send(kx_events::events::GlobalEvent::AddDevice{std::move(*it)});
    // A failed send ends the loop at once; messages already sent stay sent and the remaining ones
    // are dropped.
    if (!sent) return std::unexpected(kx_events::error::Error{kx_events::error::ChannelSend{std::move(sent.error())}});
  }
  return {};
}

}  // namespace kx_app_lib::state
