#pragma once
// The front-end's files, served at "/" after every API route: the folder `spa` under the
// application's static root, with "index.html" for a folder request. Nothing outside the folder is
// ever served: ".." segments, NUL bytes and links that lead out of it answer 404.

#include <filesystem>
#include <optional>

#include "kx-core/common/system/system_settings.h"
#include "kx-core/kx-app-lib/server/http/exchange.h"

namespace kx_app_lib::server::utils {

// The canonical `spa` folder, formed as "/" + static root + "spa" (a relative root is thereby
// taken from the file-system root). When it cannot be resolved the error line "Error serving
// static files: …" is logged and nothing is returned: the server runs without front-end.
std::optional<std::filesystem::path> static_dir(const common::system::SystemSettings& settings);

// Reads the settings file again and resolves the folder, as each worker does once when it builds
// its application.
std::optional<std::filesystem::path> static_handler();

// The file the request names under `root` (canonical), or nothing when it names none. Only GET and
// HEAD are served.
std::optional<http::Response> serve_static(const std::filesystem::path& root, const http::Request& request);

}  // namespace kx_app_lib::server::utils
