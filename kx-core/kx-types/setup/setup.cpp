#include "kx-core/kx-types/setup/setup.h"

#include "kx-core/kx-json/json.h"

namespace kx_types::setup {

nlohmann::ordered_json SetupSmall::to_json() const { return kx_json::to_value(*this); }

}  // namespace kx_types::setup

// The readers and writers of the records declared in the header, compiled once for every caller.
KX_JSON_COMPILE_WRITE_HERE(kx_types::setup::SetupSmall);
