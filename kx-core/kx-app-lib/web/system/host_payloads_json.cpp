// The host records' readers and writers, compiled once for every caller.

#include "kx-core/kx-app-lib/web/system/host_payloads_json.h"

#include "kx-core/kx-json/json.h"

KX_JSON_COMPILE_WRITE_HERE(kx_app_lib::web::system::ChunkUploadResponsePayload);
KX_JSON_COMPILE_WRITE_HERE(kx_app_lib::web::system::GetPythonPackagesResponsePayload);
KX_JSON_COMPILE_WRITE_HERE(kx_app_lib::web::system::GetAvailableWifiNetworksResponsePayload);
KX_JSON_COMPILE_HERE(kx_app_lib::web::system::ConnectToWifiNetworkRequestPayload);
