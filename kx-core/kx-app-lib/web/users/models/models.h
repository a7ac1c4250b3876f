#pragma once
// The vocabulary of the model routes: the kind a "{models}" path segment names, the batch
// method, the path readers with their 400 answer, and the batch request and answer records.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kx-core/common/types/user.h"
#include "kx-core/kx-app-lib/error/error.h"
#include "kx-core/kx-app-lib/server/router/router.h"

namespace kx_app_lib::web::users::models {

using common::types::user::UserId;

enum class UserModel : std::uint8_t { Info, Layouts, LogEvents, Permissions, RecipeLogs, Recipes, Settings, Setups };

// Exact, case-sensitive: "info", "layouts", "logs", "permissions", "recipe_logs", "recipes",
// "settings", "setups".
std::optional<UserModel> parse_user_model(std::string_view text);
std::string_view path_text(UserModel kind);
// "Info", "Layouts", "LogEvents", …: the kind in messages.
std::string_view display_text(UserModel kind);
// "info", "layout", "log", …: a downloaded row's file extension.
std::string_view singular_word(UserModel kind);

enum class ModelMethod : std::uint8_t { Delete, Download };
std::optional<ModelMethod> parse_model_method(std::string_view text);

// ---- path readers: the first failing step decides the refusal's code ----
// {models} missing: 5; not a kind: 7; {user_id} missing: 4; neither "L" nor a number: 5;
// {model_id} not a signed 32-bit number: 4 ("log" reads as none for recipe_logs).
struct ModelPath {
  UserId user = UserId::lab();
  UserModel kind = UserModel::Setups;
  std::optional<std::int32_t> model_id;
};

std::expected<UserModel, error::ResponseCode> get_model(const server::router::PathParams& params);
std::expected<ModelPath, error::ResponseCode> get_user_id_and_model(const server::router::PathParams& params);
std::expected<ModelPath, error::ResponseCode> get_user_id_and_model_and_model_id(
    const server::router::PathParams& params);

// HTTP 400 with the code's text as message and error message; codes other than 4, 5 and 7 (and
// none) answer "unknown" with 65535.
error::HttpResponse handle_bad_request(std::optional<error::ResponseCode> code);

// ---- records ----

struct BatchModifyUsersModelsRequestPayload {
  std::optional<std::string> method;
  std::optional<std::vector<std::int32_t>> ids;
  std::optional<std::vector<std::string>> paths;
  std::optional<bool> all;
  friend bool operator==(const BatchModifyUsersModelsRequestPayload&,
                         const BatchModifyUsersModelsRequestPayload&) = default;
};

// Every key always written, null when absent.
struct BatchModifyUsersModelsResponsePayload {
  std::optional<bool> deleted;
  std::optional<std::uint64_t> deleted_count;
  std::optional<std::string> refresh_url;
  std::optional<std::string> link;
  std::optional<std::vector<std::int32_t>> ids;
  std::optional<std::vector<std::string>> paths;
  friend bool operator==(const BatchModifyUsersModelsResponsePayload&,
                         const BatchModifyUsersModelsResponsePayload&) = default;
};

}  // namespace kx_app_lib::web::users::models
