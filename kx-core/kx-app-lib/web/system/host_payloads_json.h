/*
 * Registers the host payloads as JSON records: the three answers get writers only, while the Wi-Fi
 * connect body gets a reader and a writer. Each record is marked compiled once, and its code is
 * built in host_payloads_json.cpp. Field keys repeat the member names.
 */
#pragma once
// Writers of the host answers and the reader of the Wi-Fi connect body.

#include <string_view>
#include <tuple>

#include "kx-core/kx-app-lib/web/system/host_payloads.h"
#include "kx-core/kx-json/json.h"

template <>
struct kx_json::Record<kx_app_lib::web::system::ChunkUploadResponsePayload> {
  using T = kx_app_lib::web::system::ChunkUploadResponsePayload;
  static constexpr std::string_view name = "ChunkUploadResponsePayload";
  static constexpr auto fields = std::tuple{
      kx_json::field("chunk", &T::chunk),
      kx_json::field("chunks", &T::chunks),
      kx_json::field("file_size", &T::file_size),
      kx_json::field("pct_done", &T::pct_done),
  };
};
// Marks only the writer as compiled once, matching the write-only line in host_payloads_json.cpp.
KX_JSON_COMPILED_ONCE_WRITE_ONLY(kx_app_lib::web::system::ChunkUploadResponsePayload);

template <>
struct kx_json::Record<kx_app_lib::web::system::GetPythonPackagesResponsePayload> {
  using T = kx_app_lib::web::system::GetPythonPackagesResponsePayload;
  static constexpr std::string_view name = "GetPythonPackagesResponsePayload";
  // Written as an array of two-text arrays: [[name, version], …].
  static constexpr auto fields = std::tuple{kx_json::field("python_packages", &T::python_packages)};
};
KX_JSON_COMPILED_ONCE_WRITE_ONLY(kx_app_lib::web::system::GetPythonPackagesResponsePayload);

template <>
struct kx_json::Record<kx_app_lib::web::system::GetAvailableWifiNetworksResponsePayload> {
  using T = kx_app_lib::web::system::GetAvailableWifiNetworksResponsePayload;
  static constexpr std::string_view name = "GetAvailableWifiNetworksResponsePayload";
  // An absent list is written as null, as for any absent optional field of a declared record.
  static constexpr auto fields = std::tuple{kx_json::field("networks", &T::networks)};
};
KX_JSON_COMPILED_ONCE_WRITE_ONLY(kx_app_lib::web::system::GetAvailableWifiNetworksResponsePayload);

template <>
struct kx_json::Record<kx_app_lib::web::system::ConnectToWifiNetworkRequestPayload> {
  using T = kx_app_lib::web::system::ConnectToWifiNetworkRequestPayload;
  static constexpr std::string_view name = "ConnectToWifiNetworkRequestPayload";
  static constexpr auto fields = std::tuple{
      kx_json::field("essid", &T::essid),
      kx_json::field("passkey", &T::passkey),
  };
};
// The only record in this file marked with both a reader and a writer; a route reads the connect
// body through it.
KX_JSON_COMPILED_ONCE(kx_app_lib::web::system::ConnectToWifiNetworkRequestPayload);
