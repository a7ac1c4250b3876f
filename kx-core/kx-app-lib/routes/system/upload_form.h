#pragma once
// The multipart form of one chunk of a chunked upload, and the answer to a chunk that did not go
// in. A form that breaks a limit, lacks a field or has a number that does not parse is answered
// 400 in plain text before the route's work. The form is the request's body: read it only after
// the caller has been let in, so that nobody without the right makes the hub take in a body.

#include <expected>

#include "kx-core/common/system/update_upload.h"
#include "kx-core/kx-app-lib/error/error.h"
#include "kx-core/kx-app-lib/server/http/exchange.h"

namespace kx_app_lib::routes::system {

std::expected<common::system::update::ApplicationUpdateUpload, error::HttpResponse> read_upload_form(
    const server::http::Exchange& exchange);

// A refused chunk is the client's mistake: it is answered like the routes' other refusals, the
// envelope with code 5 (HTTP 200), with what was wrong as the message. A failure of the hub's own
// files stays the route's error.
error::Result<error::HttpResponse> chunk_not_taken(const common::system::update::ChunkError& failure);

}  // namespace kx_app_lib::routes::system
