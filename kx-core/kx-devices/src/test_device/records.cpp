// The readers and writers of the test device's records, compiled once for every caller.

#include "kx-core/kx-devices/src/test_device/records.h"

#include "kx-core/kx-json/json.h"

KX_JSON_COMPILE_HERE(kx_devices::test_device::Live);
KX_JSON_COMPILE_HERE(kx_devices::test_device::Static);
KX_JSON_COMPILE_HERE(kx_devices::test_device::recordable::Recordable);
KX_JSON_COMPILE_HERE(kx_devices::test_device::types::kestrix::config::TestDeviceConfig);
KX_JSON_COMPILE_HERE(kx_devices::test_device::types::kestrix::config::Config);
KX_JSON_COMPILE_HERE(kx_devices::test_device::Config);
KX_JSON_COMPILE_HERE(kx_devices::test_device::State);
