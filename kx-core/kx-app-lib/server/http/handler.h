#pragma once
// API handlers answer with a rendered JSON answer or fail with an application error. `handle`
// turns one into a route handler and applies the error rule at the boundary: `ResponseError`
// answers 200 with its code, any other error 500 with a generic body, and the full error goes to
// the log with the request path (it may hold SQL and paths, which the client never sees).

#include <functional>

#include "kx-core/kx-app-lib/error/error.h"
#include "kx-core/kx-app-lib/server/http/exchange.h"

namespace kx_app_lib::server::http {

using ApiHandler = std::function<error::Result<error::HttpResponse>(Exchange&)>;

// The answer for a rendered result; keep-alive as the request asked.
Response to_response(const Request& request, const error::HttpResponse& answer);

// The answer for a handler's result, the error rule applied (and logged) on failure.
Response answer(const Exchange& exchange, const error::Result<error::HttpResponse>& result);

Handler handle(ApiHandler handler);

}  // namespace kx_app_lib::server::http
