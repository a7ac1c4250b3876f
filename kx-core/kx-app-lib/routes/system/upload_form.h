#pragma once
// The multipart form of one chunk of a chunked upload; a form that breaks a limit, lacks a field
// or has a number that does not parse is answered 400 in plain text before the route's work.

#include <expected>

#include "kx-core/common/system/update_upload.h"
#include "kx-core/kx-app-lib/error/error.h"
#include "kx-core/kx-app-lib/server/http/exchange.h"

namespace kx_app_lib::routes::system {

std::expected<common::system::update::ApplicationUpdateUpload, error::HttpResponse> read_upload_form(
    const server::http::Exchange& exchange);

}  // namespace kx_app_lib::routes::system
