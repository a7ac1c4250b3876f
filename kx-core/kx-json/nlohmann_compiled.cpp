#include "kx-core/kx-json/nlohmann_compiled.h"

// Only where the header declares them extern: an optimised build compiles them in place.
#ifndef NDEBUG
template class nlohmann::basic_json<>;
template class nlohmann::basic_json<nlohmann::ordered_map>;
KX_NLOHMANN_INSTANCES(, nlohmann::json);
KX_NLOHMANN_INSTANCES(, nlohmann::ordered_json);
#endif
