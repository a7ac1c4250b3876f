#pragma once
// What the host routes of api/system (python packages, the update upload, Wi-Fi) exchange with
// the front-end. The chunked uploads' form is common::system::update::ApplicationUpdateUpload.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "kx-core/common/system/update_upload.h"

namespace kx_app_lib::web::system {

// The answer to one chunk of a chunked upload: the numbers as the form sent them, and the share
// done (null in JSON when `chunks` is 0).
struct ChunkUploadResponsePayload {
  std::int64_t chunk = 0;
  std::int64_t chunks = 0;
  std::int64_t file_size = 0;
  float pct_done = 0.0F;

  static ChunkUploadResponsePayload from(const common::system::update::ApplicationUpdateUpload& form);
  friend bool operator==(const ChunkUploadResponsePayload&, const ChunkUploadResponsePayload&) = default;
};

// Each installed package as [name, version], in the installer's order.
struct GetPythonPackagesResponsePayload {
  std::vector<std::array<std::string, 2>> python_packages;

  static GetPythonPackagesResponsePayload from(const std::vector<std::pair<std::string, std::string>>& packages);
  friend bool operator==(const GetPythonPackagesResponsePayload&, const GetPythonPackagesResponsePayload&) = default;
};

struct GetAvailableWifiNetworksResponsePayload {
  std::optional<std::vector<std::string>> networks;
  friend bool operator==(const GetAvailableWifiNetworksResponsePayload&,
                         const GetAvailableWifiNetworksResponsePayload&) = default;
};

// The pass phrase goes to the Wi-Fi join as it came; it is never logged.
struct ConnectToWifiNetworkRequestPayload {
  std::string essid;
  std::string passkey;
  friend bool operator==(const ConnectToWifiNetworkRequestPayload&, const ConnectToWifiNetworkRequestPayload&) = default;
};

}  // namespace kx_app_lib::web::system
