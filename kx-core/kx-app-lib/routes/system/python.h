#pragma once
// GET api/system/python/packages and POST api/system/python/package/upload: the packages of the
// recipes' python interpreter, and a wheel uploaded in chunks and installed after its last one.
// The list needs an administrator, the upload one with `can_modify_libraries` (it runs the
// installer, as root on the target board).

#include "kx-core/kx-app-lib/error/error.h"
#include "kx-core/kx-app-lib/server/http/exchange.h"

namespace kx_app_lib::routes::system {

error::Result<error::HttpResponse> get_installed_python_packages(server::http::Exchange& exchange);

// The caller is checked before any of the body is read. Chunks are taken in the order of their
// numbers (a chunk out of order is answered with code 5 and why), so the installer only ever sees
// chunks 1 to the last, each once. A "file_name" that is not one plain ".whl" name is refused
// with code 5 before anything is written. The hub takes one chunked upload at a time, this one or
// an update: a first chunk of either ends the other, whose later chunks are then refused.
error::Result<error::HttpResponse> upload_python_package(server::http::Exchange& exchange);

}  // namespace kx_app_lib::routes::system
