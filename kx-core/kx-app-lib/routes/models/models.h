#pragma once
// The routes under "api/users/{user_id}/{models}" and "api/{models}": a user's setups, layouts,
// recipes, log events and recipe log files listed, read, saved, deleted, downloaded and
// uploaded; a user's account record, permissions and settings; the public models.
//
// Every route passes the guard first (web/guard/guard.h): a logged-in session whose user is the
// path's user, or an administrator (the lab user "L" needs one). Rows read by id go to their
// owner, an administrator, or anyone when public; rows changed or deleted by id must belong to
// the path's user. Recipe code that arrives over HTTP needs `can_modify_recipes`; the lab user's
// recipe logs need the download or delete flag; the audit log beyond one's own events, account
// records and permissions need an administrator.

#include "kx-core/kx-app-lib/error/error.h"
#include "kx-core/kx-app-lib/server/http/exchange.h"

namespace kx_app_lib::routes::models {

// GET api/users/{user_id}/{models}
error::Result<error::HttpResponse> get_users_models(server::http::Exchange& exchange);
// GET api/users/{user_id}/{models}/{model_id}
error::Result<error::HttpResponse> get_users_model(server::http::Exchange& exchange);
// POST api/users/{user_id}/{models}/save[/{model_id}]
error::Result<error::HttpResponse> save_users_model(server::http::Exchange& exchange);
// POST api/users/{user_id}/{models}/batch
error::Result<error::HttpResponse> batch_modify_users_models(server::http::Exchange& exchange);
// POST api/users/{user_id}/{models}/upload
error::Result<error::HttpResponse> upload_users_models(server::http::Exchange& exchange);
// POST api/users/{user_id}/{models}: info, permissions, settings
error::Result<error::HttpResponse> update_users_models(server::http::Exchange& exchange);
// GET api/users/{user_id}/{models}/download?uuid=…: a file, not the envelope.
server::http::Response download_users_models(server::http::Exchange& exchange);
// GET api/{models} and GET api/{models}/{model_id}
error::Result<error::HttpResponse> get_public_models(server::http::Exchange& exchange);
error::Result<error::HttpResponse> get_model(server::http::Exchange& exchange);

}  // namespace kx_app_lib::routes::models
