#pragma once
// The live-state merge of a model save: with "current" true and a "mode", a numbered user's save
// stores the live setup and layout-editor data of the lab user ("lab") or of the user ("sim")
// instead of the ones in the body.

#include <string_view>

#include "kx-core/kx-app-lib/error/error.h"
#include "kx-core/kx-app-lib/state/app_state.h"
#include "kx-core/kx-app-lib/web/users/save_users_model.h"

namespace kx_app_lib::routes::models {

// The path's user text; an unreadable one fails with the user id error.
error::Result<void> update_payload_from_state(std::string_view user_text,
                                              web::users::models::SaveUsersModelRequestPayload& payload,
                                              const state::AppState& state);

}  // namespace kx_app_lib::routes::models
