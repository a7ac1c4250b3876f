#pragma once
// The local python library (local/lib, every recipe's working directory) through the API: its
// tree and one file for any logged-in user; uploads and deletions for an administrator who may
// modify libraries. Every path from a request must stay inside the library folder: no "..",
// no NUL, and no link leading out; a deletion removes a link itself, never what it points to.

#include <filesystem>
#include <optional>
#include <string_view>

#include "kx-core/kx-app-lib/error/error.h"
#include "kx-core/kx-app-lib/server/http/exchange.h"

namespace kx_app_lib::routes::library {

// GET api/system/libraries
error::Result<error::HttpResponse> get_local_lib_hierarchy(server::http::Exchange& exchange);
// GET api/system/libraries/file?path=…
error::Result<error::HttpResponse> get_local_lib_file(server::http::Exchange& exchange);
// POST api/system/libraries/upload (multipart; parts named *.py of a python or octet-stream type)
error::Result<error::HttpResponse> update_local_lib(server::http::Exchange& exchange);
// POST api/system/libraries/delete ({"all": true} or {"paths": [...]})
error::Result<error::HttpResponse> delete_from_local_lib(server::http::Exchange& exchange);

// The library entry a request names, relative to the folder or absolute inside it, with its
// last component unresolved; none when it leads outside, is the folder itself, or its parent
// does not exist.
std::optional<std::filesystem::path> confined_entry(const std::filesystem::path& folder, std::string_view text);

// Whether an upload part is taken: "*.py" file name and an octet-stream or python/plain type.
bool is_library_part(const std::optional<std::string>& content_type, const std::optional<std::string>& file_name);

}  // namespace kx_app_lib::routes::library
