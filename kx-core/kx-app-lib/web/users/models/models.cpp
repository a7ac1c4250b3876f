/*
 * Turns a model route's path segments into the kind, the user id and an optional model id, and
 * writes the 400 answer when they fail. One name table indexed by the enum value serves parsing
 * and all three text lookups. The readers build on each other: get_model, then
 * get_user_id_and_model adds the user, then the model-id reader adds the id. Each returns the
 * first failure's code unchanged.
 */
#include "kx-core/kx-app-lib/web/users/models/models.h"

#include <array>
#include <limits>

#include "kx-core/kx-app-lib/web/request/query.h"
#include "kx-core/kx-app-lib/web/request/render.h"
#include "kx-core/kx-app-lib/web/response/json_response.h"

namespace kx_app_lib::web::users::models {

namespace {

struct KindNames {
  std::string_view path;
  std::string_view display;
  std::string_view singular;
};

// Rows must stay in the enum's declared order, because names() indexes by the enum value and
// parse_user_model returns the row index as the kind. For example, "recipes" sits at index 5 and
// reads as Recipes.
constexpr std::array<KindNames, 8> kKinds{{
    {"info", "Info", "info"},
    {"layouts", "Layouts", "layout"},
    {"logs", "LogEvents", "log"},
    {"permissions", "Permissions", "permission"},
    {"recipe_logs", "RecipeLogs", "recipe_log"},
    {"recipes", "Recipes", "recipe"},
    {"settings", "Settings", "setting"},
    {"setups", "Setups", "setup"},
}};

// There is no range check, so kind must be one of the eight enumerators.
const KindNames& names(UserModel kind) { return kKinds[static_cast<std::size_t>(kind)]; }

}  // namespace

std::optional<UserModel> parse_user_model(std::string_view text) {
  // A linear scan with exact comparison, so "Recipes" or "recipes/" gives none.
  for (std::size_t i = 0; i < kKinds.size(); ++i) {
    if (kKinds[i].path == text) return static_cast<UserModel>(i);
  }
  return std::nullopt;
}

std::string_view path_text(UserModel kind) { return names(kind).path; }
std::string_view display_text(UserModel kind) { return names(kind).display; }
std::string_view singular_word(UserModel kind) { return names(kind).singular; }

std::optional<ModelMethod> parse_model_method(std::string_view text) {
  if (text == "delete") return ModelMethod::Delete;
  if (text == "download") return ModelMethod::Download;
  return std::nullopt;
}

std::expected<UserModel, error::ResponseCode> get_model(const server::router::PathParams& params) {
  const auto text = server::router::param(params, "models");
  if (!text) return std::unexpected(error::ResponseCode::InvalidRequestContent);
  const auto kind = parse_user_model(*text);
  if (!kind) return std::unexpected(error::ResponseCode::InvalidModel);
  return *kind;
}

std::expected<ModelPath, error::ResponseCode> get_user_id_and_model(const server::router::PathParams& params) {
  auto kind = get_model(params);
  if (!kind) return std::unexpected(kind.error());
  const auto text = server::router::param(params, "user_id");
  if (!text) return std::unexpected(error::ResponseCode::MissingRequestContent);
  auto user = common::types::user::parse_user_id(*text);
  if (!user) return std::unexpected(error::ResponseCode::InvalidRequestContent);
  return ModelPath{*user, *kind, std::nullopt};
}

std::expected<ModelPath, error::ResponseCode> get_user_id_and_model_and_model_id(
    const server::router::PathParams& params) {
  auto path = get_user_id_and_model(params);
  if (!path) return path;
  const auto text = server::router::param(params, "model_id");
  // A missing {model_id} is no error: the path comes back with no id. For recipe_logs, the literal
  // "log" also leaves the id empty and is not parsed.
  if (!text || (path->kind == UserModel::RecipeLogs && *text == "log")) return path;
  auto id = request::query::parse_signed(*text);
  // The parsed signed value is range-checked before the narrowing cast, so 2147483648 is refused
  // and does not wrap.
  if (!id || *id < std::numeric_limits<std::int32_t>::min() || *id > std::numeric_limits<std::int32_t>::max()) {
    return std::unexpected(error::ResponseCode::MissingRequestContent);
  }
  path->model_id = static_cast<std::int32_t>(*id);
  return path;
}

error::HttpResponse handle_bad_request(std::optional<error::ResponseCode> code) {
  using error::ResponseCode;
  // Only the three codes the path readers produce are shown as themselves. Any other code, or
  // none, falls back to Unknown.
  ResponseCode shown = ResponseCode::Unknown;
  if (code && (*code == ResponseCode::MissingRequestContent || *code == ResponseCode::InvalidRequestContent ||
               *code == ResponseCode::InvalidModel)) {
    shown = *code;
  }
  const std::string text(error::text(shown));
  // The code's text fills both the top-level message and the error's message. The first slot is
  // left empty, and the status is Error.
  response::JSONResponse<response::Empty, std::string, std::string> answer{
      std::nullopt, text, response::JSONResponseError<std::string>{error::wire_code(shown), text},
      response::JSONResponseStatus::Error};
  return request::render::json(400, answer);
}

}  // namespace kx_app_lib::web::users::models
