/*
 * Registers the balance kind: a registration that pairs the Balance type code with a reader that
 * builds a Balance from a stored record, passing "Balance" as the name to read_channelled.
 */
#include "kx-core/kx-devices/src/balance/kind.h"

#include "kx-core/kx-devices/src/lib/channelled_impl.h"
#include "kx-core/kx-devices/src/balance/device.h"

namespace kx_devices::balance {

namespace {

kx_json::Result<std::unique_ptr<Device>> read(const nlohmann::json& record) {
  return read_channelled<Balance>(record, "Balance");
}

}  // namespace

const KindRegistration& registration() {
  // A function-local static, built on the first call; every call returns that same object.
  static const KindRegistration kind{.type = Traits::type, .read = read};
  return kind;
}

}  // namespace kx_devices::balance
