#include "kx-core/kx-util/network/adapter_info_json.h"

namespace kx_util::network {

nlohmann::ordered_json to_json_value(const AdapterInfo& info) { return kx_json::to_value(info); }

nlohmann::ordered_json to_json_value(const AdapterMap& adapters) { return kx_json::to_value(adapters); }

}  // namespace kx_util::network

// The readers and writers of the records declared in the header, compiled once for every caller.
KX_JSON_COMPILE_HERE(kx_util::network::AdapterInfo);
