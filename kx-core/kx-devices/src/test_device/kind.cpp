/*
 * Registers the test device kind once: the static registration pairs its type with a reader that
 * builds a Test device from a stored record.
 */
#include "kx-core/kx-devices/src/test_device/kind.h"

#include "kx-core/kx-devices/src/lib/channelled_impl.h"
#include "kx-core/kx-devices/src/test_device/device.h"

namespace kx_devices::test_device {

namespace {

kx_json::Result<std::unique_ptr<Device>> read(const nlohmann::json& record) {
  return read_channelled<Test>(record, "Test");
}

}  // namespace

const KindRegistration& registration() {
  static const KindRegistration kind{.type = Traits::type, .read = read};
  return kind;
}

}  // namespace kx_devices::test_device
