/*
 * Builds the user-setup JSON answer as text by joining pieces serialised from the device,
 * container and connection lists, the PID controllers, the recipe and the session record. The
 * lists and controllers are serialised first; the session record is then read once under its guard
 * while the text is assembled. A controller that cannot be written aborts the whole answer with
 * its error, and user_setup_answer_body wraps the finished text in the success envelope.
 */
#include "kx-core/kx-app-lib/state/user_setup.h"

#include <iterator>
#include <map>
#include <type_traits>

#include <fmt/format.h>

#include "kx-core/kx-app-lib/setup/sorted_json_text.h"
#include "kx-core/kx-json/json.h"
#include "kx-core/kx-types/pid/controller_list.h"

namespace kx_app_lib::state {

namespace {

// {"<id>": controller}, each controller copied under its own lock, one at a time.
error::Result<std::string> controllers_text(const kx_types::pid::PidControllerList& list) {
  // Collecting into a std::map keeps the controllers ordered by ascending numeric id, whatever
  // order ids() gives.
  std::map<std::uint16_t, kx_types::pid::WrittenController> controllers;
  for (const auto id : list.ids()) {
    auto entry = list.get(id);
    // An id whose controller is gone by the time get() runs is skipped.
    if (!entry) continue;
    auto written = kx_types::pid::to_written(**entry);
    if (!written) return std::unexpected(written.error());
    controllers.emplace(id, std::move(*written));
  }
  return kx_json::to_text(controllers);
}

void append_flag(std::string& out, bool flag) { out += flag ? "true" : "false"; }

template <class T>
void append_optional(std::string& out, const std::optional<T>& value) {
  // An absent value is written as JSON null, a bool as true or false, and anything else through
  // fmt's default formatting.
  if (!value) out += "null";
  else if constexpr (std::is_same_v<T, bool>) append_flag(out, *value);
  else fmt::format_to(std::back_inserter(out), "{}", *value);
}

}  // namespace

error::Result<std::string> user_setup_text(const AppState& state, UserId user, bool logged_in,
                                           bool action_queue_error) {
  const auto entry = state.user_state(user);
  const auto& setup = entry.setup;
  auto pid = controllers_text(setup.pid());
  if (!pid) return std::unexpected(pid.error());
  const auto devices = setup::with_sorted_keys(setup.devices().to_text());
  const auto containers = kx_json::to_text(setup.containers());
  const auto connections = kx_json::to_text(setup.connections());
  const auto recipe = kx_json::to_text(setup.recipe().to_recipe());

  std::string text;
  // The 512 extra bytes cover the fixed keys and the scalar fields, so the appends below rarely
  // need to reallocate.
  text.reserve(devices.size() + containers.size() + connections.size() + recipe.size() + pid->size() + 512);
  const auto session = entry.session.read();
  text += R"({"setup_loading":)";
  // At the top level an absent setup_loading is written as false, while inside "session" the same
  // value is written as null.
  append_flag(text, session->setup_loading.value_or(false));
  text += R"(,"session_timestamp":)";
  append_optional(text, session->session_timestamp);
  text += R"(,"action_queue_error":)";
  append_flag(text, action_queue_error);
  text += R"(,"devices":)";
  text += devices;
  text += R"(,"containers":)";
  text += containers;
  text += R"(,"connections":)";
  text += connections;
  text += R"(,"recipe":)";
  text += recipe;
  text += R"(,"pid":)";
  text += *pid;
  text += R"(,"logged_in":)";
  append_flag(text, logged_in);
  text += R"(,"session":{"sandbox_data":)";
  if (session->sandbox_data) text += kx_json::to_text(*session->sandbox_data);
  else text += "null";
  text += R"(,"session_timestamp":)";
  append_optional(text, session->session_timestamp);
  text += R"(,"setup_loading":)";
  append_optional(text, session->setup_loading);
  text += "}}";
  return text;
}

error::Result<std::string> user_setup_answer_body(const AppState& state, UserId user, bool logged_in,
                                                  bool action_queue_error, std::string_view message) {
  auto data = user_setup_text(state, user, logged_in, action_queue_error);
  // A failure in building the data fails the body with the same error.
  if (!data) return std::unexpected(data.error());
  std::string body;
  body.reserve(data->size() + message.size() + 48);
  body += R"({"data":)";
  body += *data;
  body += R"(,"message":)";
  // The message goes through append_json_string to become a JSON string, unlike the data, which is
  // already JSON text.
  kx_json::append_json_string(body, message);
  body += R"(,"status":"success"})";
  return body;
}

}  // namespace kx_app_lib::state
