#pragma once

#include <expected>

#include "kx-core/common/error/error.h"
#include "kx-core/common/system/pal_settings.h"
#include "kx-rpi-hal/create_device_message.h"
#include "kx-rpi-hal/error.h"
#include "kx-rpi-hal/periph_index.h"

namespace common::system::pal {

PalPort pal_port_of(rpi_hal::UartIndex uart);
PalPort pal_port_of(rpi_hal::MioIndex mio);
// The port a creation message is for.
PalPort pal_port_of(const rpi_hal::CreateDeviceMessage& message);

// One entry of the table, as the conversion to a creation message reads it.
struct PalDeviceData {
  PalPort port;
  const PalDevice& device;
};

// The creation message for one entry, with the placeholder device id 255. Port settings or a
// pump configuration that do not read as their record fall back to the built-in ones; a UART
// entry without `type` fails with the peripheral layer's InvalidPeriph (empty text), carried in
// the common error.
common::error::Result<rpi_hal::CreateDeviceMessage> try_into(const PalDeviceData& data);

// The entry for a creation message the peripheral layer reported. Absent values are left out
// (TOML cannot hold a null, and a null would make every later rewrite of the file fail).
common::error::Result<PalDevice> pal_device_from(rpi_hal::CreateDeviceMessage message);

// Records the reported device under its port when the section has a `devices` table; an entry
// already there keeps its `settings` as they were.
common::error::Result<void> set_pal_device(Pal& pal, rpi_hal::CreateDeviceMessage message);

}  // namespace common::system::pal
