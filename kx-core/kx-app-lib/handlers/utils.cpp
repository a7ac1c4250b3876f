#include "kx-core/kx-app-lib/handlers/utils.h"

#include <exception>
#include <utility>

#include <nlohmann/json.hpp>

#include "kx-core/kx-json/error.h"
#include "kx-core/kx-util/unescape/unescape.h"

namespace kx_app_lib::handlers::utils {

error::Result<std::string> generate_websocket_tx_message(std::string_view kind, std::string_view payload) {
  std::string literal;
  try {
    literal = nlohmann::json(std::string(payload)).dump();
  } catch (const std::exception& e) {
    return std::unexpected(kx_json::custom_error(e.what()));
  }
  // The literal goes back through the unescaping routine the front-end's frames have always
  // passed: it knows Unicode escapes only in braced form, so a payload with any other control
  // character is refused here rather than sent in a form the reader cannot take.
  auto text = kx_util::unescape::unescape(literal);
  if (!text) return std::unexpected(text.error());
  try {
    return nlohmann::json::array({std::string(kind), std::move(*text)}).dump();
  } catch (const std::exception& e) {
    return std::unexpected(kx_json::custom_error(e.what()));
  }
}

error::Result<void> send_websocket_tx_message(std::string_view kind, std::string_view payload,
                                              common::types::user::UserId user,
                                              const kx_events::broadcast::Sender<kx_events::events::GlobalEvent>& sender) {
  auto frame = generate_websocket_tx_message(kind, payload);
  if (!frame) return std::unexpected(frame.error());
  auto sent = sender.send(kx_events::events::GlobalEvent::TxWebSocket{{user, std::move(*frame)}});
  if (!sent) return std::unexpected(kx_events::error::Error{kx_events::error::ChannelSend{std::move(sent.error())}});
  return {};
}

}  // namespace kx_app_lib::handlers::utils
