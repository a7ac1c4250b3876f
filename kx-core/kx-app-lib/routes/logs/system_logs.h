#pragma once
// The system page's log tab: GET api/system/logs (a page of the audit log, or with "aged=1" the
// events older than the purge age and a prepared download of them), and the two redirects to
// the lab user's "logs" batch and download routes. The audit log is the administrators' alone.

#include "kx-core/kx-app-lib/db/timestamp.h"
#include "kx-core/kx-app-lib/error/error.h"
#include "kx-core/kx-app-lib/server/http/exchange.h"

namespace kx_app_lib::routes::logs {

error::Result<error::HttpResponse> get_system_logs(server::http::Exchange& exchange,
                                                   const db::UtcClock& clock = db::UtcClock{});

// 307 to api/users/L/logs/download with the request's query; 307 to api/users/L/logs/batch.
server::http::Response redirect_to_download(server::http::Exchange& exchange);
server::http::Response redirect_to_batch_modify(server::http::Exchange& exchange);

}  // namespace kx_app_lib::routes::logs
