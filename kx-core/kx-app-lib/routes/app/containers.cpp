/*
 * Serves the container catalogue as a fixed JSON answer and adds a container to the setup of the
 * user in the path. Adding reads the body first, then the path user, the guard and the application
 * state, and only then changes the setup. The new container is read back from the setup's list to
 * build the answer.
 */
#include "kx-core/kx-app-lib/routes/app/containers.h"

#include <nlohmann/json.hpp>

#include "kx-core/kx-app-lib/routes/app/common.h"
#include "kx-core/kx-app-lib/routes/auth/body.h"
#include "kx-core/kx-app-lib/web/containers/containers.h"

namespace kx_app_lib::routes::app::containers {

namespace {

using error::ResponseCode;

// Each group holds [label, kind] pairs whose label is the kind text itself. "F type well" is
// offered though the container factory does not make it: adding one is refused.
nlohmann::json container_types_document() {
  // Turns each kind text into a [kind, kind] pair, e.g. "TFF filter" becomes ["TFF filter", "TFF
  // filter"].
  const auto group = [](std::initializer_list<const char*> kinds) {
    nlohmann::json pairs = nlohmann::json::array();
    for (const char* k : kinds) pairs.push_back({k, k});
    return pairs;
  };
  nlohmann::json types{
      {"Beakers", group({"100 mL beaker", "20 mL beaker", "50 mL beaker"})},
      {"Bottles", group({"100 mL bottle", "500 mL bottle"})},
      {"Filters", group({"TFF filter"})},
      {"Jacketed Vessels", group({"10 L Jacketed Vessel"})},
      {"Unions", group({"T junction"})},
      {"Vials", group({"10 mL vial", "20 mL vial", "30 mL vial", "4 mL vial", "8 mL vial"})},
      {"Wells", group({"F type well"})},
  };
  return nlohmann::json{{"data", {{"container_types", std::move(types)}}},
                        {"message", "successfully fetched container types"},
                        {"status", "success"}};
}

}  // namespace

error::Result<error::HttpResponse> get_container_types(server::http::Exchange&) {
  // The document never changes, so it is built and serialised once, on the first call, as a
  // function-local static; every answer copies that same text.
  static const std::string text = container_types_document().dump();
  return error::HttpResponse{200, std::string(web::request::render::kJsonContentType), text};
}

error::Result<error::HttpResponse> add_container(server::http::Exchange& exchange) {
  auto body = read_body<web::containers::AddContainerRequestPayload>(exchange);
  // A body that cannot be read ends the request with read_body's error before the path is looked
  // at.
  if (!body) return body.error();
  const auto missing = [] {
    return refusal(400, "error adding new container: missing user_id", ResponseCode::MissingRequestContent);
  };
  // A route pattern without {user_id} gets this JSON refusal with MissingRequestContent rather
  // than path_user's Generic error; an unreadable id still fails in path_user.
  if (!user_segment(exchange)) return missing();
  auto user = path_user(exchange);
  if (!user) return std::unexpected(user.error());
  if (auto caller = guard_user(exchange, *user); !caller) return std::unexpected(caller.error());
  auto state = app_state(exchange);
  if (!state) return std::unexpected(state.error());

  // The two optional arguments after the type are passed empty. A failed add answers
  // ContainerAdditionError with no error text.
  auto added = state->setup(*user).add_container(body->type, std::nullopt, std::nullopt);
  if (!added) return refusal(400, "error adding new container", ResponseCode::ContainerAdditionError);
  // setup(*user) is called again to read the list after the add. If the new id is no longer in it,
  // the answer is the missing-user_id refusal.
  const auto list = state->setup(*user).containers();
  const auto container = list.get(*added);
  if (!container) return missing();  // removed in between
  // The payload holds a pointer into `list`, which lives until the answer has been rendered on the
  // next line.
  web::containers::AddContainerResponsePayload data{{{*added, &**container}}};
  return web::request::render::json(200, web::response::success(data, std::string("successfully added container")));
}

}  // namespace kx_app_lib::routes::app::containers
