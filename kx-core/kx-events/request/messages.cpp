/*
 * Turns a raw request text into a named request with its untouched payload: it trims white space,
 * reads the envelope, then maps the envelope's name to a Request. The payload is not read here;
 * handlers read it later. The file also instantiates the JSON readers and writers of every record
 * that the header declares, so callers only see their declarations.
 */
#include "kx-core/kx-events/request/messages.h"

#include "kx-core/kx-events/error/error.h"

namespace kx_events::request {
namespace {

// Space, tab, newline, carriage return, form feed and vertical tab, the C locale's white space,
// checked without a locale lookup.
bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

// Strips both ends. A text made only of white space becomes empty, which the envelope reader then
// cannot read.
std::string_view trim(std::string_view text) {
  while (!text.empty() && is_space(text.front())) text.remove_prefix(1);
  while (!text.empty() && is_space(text.back())) text.remove_suffix(1);
  return text;
}

}  // namespace

kx_json::Result<RequestMessage> request_message_from_text(std::string_view text) {
  return kx_json::from_text<RequestMessage>(text);
}

std::expected<ReceivedRequest, error::Error> receive_request(std::string_view text) {
  // Any read failure is dropped in favour of the empty envelope. Its empty name then fails the
  // name lookup, so an unreadable text reaches the caller as a name error rather than a JSON
  // error.
  auto message = request_message_from_text(trim(text)).value_or(RequestMessage{});
  auto request = request_from_text(message.request);
  // An unknown name returns the lookup's error unchanged. A bad payload is not seen here; it only
  // fails when a handler calls read_payload.
  if (!request) return std::unexpected(std::move(request.error()));
  return ReceivedRequest{*request, std::move(message)};
}

}  // namespace kx_events::request

// The readers and writers of the records declared in the header, compiled once for every caller.
KX_JSON_COMPILE_HERE(kx_events::request::RequestMessage);
// One line per record declared in the header with KX_EVENTS_RECORD, matching the
// KX_JSON_COMPILED_ONCE each declaration emits; a record added there needs its line here too.
KX_JSON_COMPILE_HERE(kx_events::request::messages::AddDeviceMessage);
KX_JSON_COMPILE_HERE(kx_events::events::messages::ClearDeviceRecordablesMessage);
KX_JSON_COMPILE_HERE(kx_events::request::messages::ClearStoredUserParamsMessage);
KX_JSON_COMPILE_HERE(kx_events::request::messages::DeleteConnectionsMessage);
KX_JSON_COMPILE_HERE(kx_events::request::messages::DeleteContainersMessage);
KX_JSON_COMPILE_HERE(kx_events::request::messages::DeleteDevicesMessage);
KX_JSON_COMPILE_HERE(kx_events::request::messages::DoRecipeInputMessage);
KX_JSON_COMPILE_HERE(kx_events::request::messages::GetDeviceMessage);
KX_JSON_COMPILE_HERE(kx_events::request::messages::GetDeviceLiveMessage);
KX_JSON_COMPILE_HERE(kx_events::request::messages::JoinMessage);
KX_JSON_COMPILE_HERE(kx_events::request::messages::RefreshDevicesMessage);
KX_JSON_COMPILE_HERE(kx_events::request::messages::RegisterProcessMessage);
KX_JSON_COMPILE_HERE(kx_events::request::messages::RunRecipeMessage);
KX_JSON_COMPILE_HERE(kx_events::request::messages::AddContainerMessage);
KX_JSON_COMPILE_HERE(kx_events::request::messages::UpdateProcessStatusMessage);
KX_JSON_COMPILE_HERE(kx_events::request::messages::UpdateUserParamsMessage);
KX_JSON_COMPILE_HERE(kx_events::request::messages::UpdateStoredUserParamsMessage);
