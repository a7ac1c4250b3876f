/*
 * Runs one recipe client connection from accept to close. handle_client makes the socket
 * non-blocking, filters its bus receiver to this peer, and loops on runtime::select over three
 * sources: the readable socket, bus events, and the registration deadline while no user is
 * registered. Bytes read pass through framing into commands. A passing RegisterUser sets the user,
 * RegisterEvents replaces the response kinds, and SocketMessage goes onto the bus as RxTcpSocket.
 * TxTcpSocket events that pass socket_should_send are written back. The per-connection Client
 * struct is the state these handlers share.
 */
#include "kx-bg/src/tcp/client.h"

#include <optional>
#include <utility>
#include <vector>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/system/system_error.hpp>
#include <fmt/format.h>

#include "kx-bg/src/log/log.h"
#include "kx-bg/src/runtime/kept_wait.h"
#include "kx-bg/src/runtime/select.h"
#include "kx-bg/src/tcp/command.h"
#include "kx-bg/src/tcp/framing.h"
#include "kx-bg/src/tcp/registered.h"
#include "kx-core/kx-app-lib/state/recipe/client_check.h"
#include "kx-core/kx-events/error/error.h"
#include "kx-core/kx-events/response/messages.h"

namespace kx_bg::tcp::server {

namespace asio = boost::asio;
using asio::ip::tcp;
using kx_events::events::GlobalEvent;
using kx_events::events::messages::SocketAddress;

namespace {

// Renders an OS error as its numeric code and message text, for log records.
std::string debug_string(const boost::system::error_code& error) {
  return fmt::format("Os {{ code: {}, message: \"{}\" }}", error.value(), error.message());
}

// Log form of an outgoing message: a missing address or response kind prints as None, and the
// payload prints as compact JSON.
std::string debug_string(const kx_events::events::messages::TxTcpSocketMessage& message) {
  return fmt::format("TxTcpSocketMessage {{ client_address: {}, user_id: {}, response: {}, payload: {} }}",
                     message.client_address ? kx_events::events::messages::to_string(*message.client_address) : "None",
                     log::debug_string(message.user_id),
                     message.response ? std::string(kx_events::response::to_text(*message.response)) : "None",
                     kx_events::response::compact_text(nlohmann::json(message.payload)));
}

// Result of one read: when error is set, size is not data; size 0 with no error is the peer
// closing, and handle_client checks in that order.
struct ReadOutcome {
  boost::system::error_code error;
  std::size_t size = 0;
};

// The connection as a source of the client's loop: ready once the socket reported it can be read;
// a take is one read without blocking into the client's buffer. The socket is read only after it
// said so: a pass of the loop woken by the bus never touches it.
class Readable {
 public:
  // Only pointers are kept, so the socket and buffer must outlive this object; handle_client
  // declares both before it.
  Readable(tcp::socket& socket, std::vector<char>& buffer) : socket_(&socket), buffer_(&buffer) {}

  // Gives KeptWait a way to start an async wait_read on the socket; try_take reads only after that
  // wait has fired.
  asio::awaitable<bool> ready() {
    return readable_.ready([socket = socket_](auto handler) {
      socket->async_wait(tcp::socket::wait_read, std::move(handler));
    });
  }

  // Returns nothing when the wait has not fired, or when the socket had nothing after all
  // (would_block or try_again, which also clears so the next pass waits again).
  std::optional<ReadOutcome> try_take() {
    if (!readable_.fired()) return std::nullopt;
    boost::system::error_code error;
    // This never blocks because handle_client set the socket non-blocking; it takes at most
    // buffer_->size() bytes, which is framing::max_message_bytes.
    const std::size_t size = socket_->read_some(asio::buffer(*buffer_), error);
    if (error == asio::error::would_block || error == asio::error::try_again) {
      readable_.clear();
      return std::nullopt;
    }
    // A read that did not fill the buffer took what there was: the next pass waits for the socket
    // (which answers at once if more came meanwhile) instead of reading it empty.
    if (error || size < buffer_->size()) readable_.clear();
    // Example: with a 32768-byte buffer, a 100-byte read clears the wait, while a full 32768-byte
    // read keeps it fired so the next pass reads again at once.
    return ReadOutcome{error, size};
  }

 private:
  tcp::socket* socket_;
  std::vector<char>* buffer_;
  runtime::KeptWait readable_;
};

// Until a user is registered: due once the registration deadline has passed.
class RegistrationDeadline {
 public:
  // The expiry is relative to construction, so the countdown starts when handle_client builds
  // this, right after the connection is set up.
  RegistrationDeadline(const asio::any_io_executor& executor, std::chrono::milliseconds deadline)
      : timer_(executor, deadline) {}
  // Cancelling makes any pending wait complete with operation_aborted instead of outliving the
  // timer.
  ~RegistrationDeadline() { timer_.cancel(); }

  asio::awaitable<bool> ready() {
    return due_.ready([timer = &timer_](auto handler) { timer->async_wait(std::move(handler)); });
  }
  // Registered: the timer has nothing more to do.
  void stop() { timer_.cancel(); }
  // due_ is never cleared, but handle_client leaves its loop the first time this source is picked.
  std::optional<bool> try_take() {
    if (!due_.fired()) return std::nullopt;
    return true;
  }

 private:
  asio::steady_timer timer_;
  runtime::KeptWait due_;
};

// Only these end the loop; any other read error is logged and the loop goes on.
bool closes_connection(const boost::system::error_code& error) {
  return error == asio::error::eof || error == asio::error::connection_reset ||
         error == asio::error::connection_aborted;
}

// The error comes back through as_tuple rather than being thrown, so callers log it and keep the
// connection; text must stay alive until the write completes.
asio::awaitable<boost::system::error_code> write_all(tcp::socket& socket, const std::string& text) {
  auto written = co_await asio::async_write(socket, asio::buffer(text), asio::as_tuple(asio::use_awaitable));
  co_return std::get<0>(written);
}

// connection, bus and check refer to handle_client's locals. user stays empty until a RegisterUser
// passes the check, and events starts with every kind.
struct Client {
  tcp::socket& connection;
  SocketAddress peer;
  SocketAddress hub_end;
  kx_events::events::GlobalChannels& bus;
  const RecipeClientCheck& check;
  std::string registered_user;
  std::optional<common::types::user::UserId> user;
  RegisteredTCPServerResponses events = RegisteredTCPServerResponses::all();
};

// An unreadable id returns with no answer. A refused check is logged and also unanswered. A
// passing one sets the user and writes the precomputed registered_user text; a later passing
// RegisterUser replaces the user.
asio::awaitable<void> register_user(Client& client, const nlohmann::json& payload) {
  const auto user = common::types::user::user_id_from_json(payload);
  if (!user) co_return;
  // An empty std::function counts as a refusal, so without a check no user ever registers.
  if (!client.check || !client.check(*user, client.peer, client.hub_end)) {
    log::warn(log::target::tcp_server,
              "Refused RegisterUser for {} from {}: not the recipe process started for that user",
              log::debug_string(*user), kx_events::events::messages::to_string(client.peer));
    co_return;
  }
  client.user = *user;
  const auto error = co_await write_all(client.connection, client.registered_user);
  if (error) log::error(log::target::tcp_server, "Error acknowledging RegisterTCPSocketUser: {}", debug_string(error));
}

// The names of a list of texts; the reading error otherwise.
std::expected<std::vector<std::string>, std::string> read_names(const nlohmann::json& payload) {
  // The whole list fails on its first non-string element; for example, ["x", 1] gives the
  // "expected a string" error for a number.
  if (!payload.is_array()) {
    return std::unexpected(fmt::format("Error(\"invalid type: {}, expected a sequence\")", payload.type_name()));
  }
  std::vector<std::string> names;
  for (const auto& element : payload) {
    if (!element.is_string()) {
      return std::unexpected(fmt::format("Error(\"invalid type: {}, expected a string\")", element.type_name()));
    }
    names.push_back(element.get<std::string>());
  }
  return names;
}

// Every kind is cleared first, so even an invalid list leaves the client receiving only messages
// without a response kind. Each recognized name sets its flag and writes one ack. Unknown names
// are logged and get no ack. A repeated name is acked twice.
asio::awaitable<void> register_events(Client& client, const nlohmann::json& payload) {
  client.events = RegisteredTCPServerResponses::none();
  const auto names = read_names(payload);
  if (!names) {
    log::error(log::target::tcp_server, "Invalid events list: {}", names.error());
  } else {
    const std::string ack = kx_events::response::ack_ok();
    for (const auto& name : *names) {
      const auto kind = kx_events::response::response_from_text(name);
      if (!kind) {
        log::error(log::target::tcp_server, "Unrecognized event: {}, {}",
                   kx_events::response::compact_text(nlohmann::json(name)),
                   kx_events::error::debug_string(kind.error()));
        continue;
      }
      client.events.set(*kind);
      const auto error = co_await write_all(client.connection, ack);
      if (error)
        log::error(log::target::tcp_server, "Error acknowledging RegisterTCPSocketEvents: {}", debug_string(error));
    }
  }
  log::debug(log::target::tcp_server, "Registered events: {}", debug_string(client.events));
}

// handle_command calls this only for SocketMessage, so the only refusal reachable from
// to_global_event is the missing user; the request then goes unanswered.
void forward_request(Client& client, const command::ClientCommandMessage& message) {
  auto event =
      command::to_global_event({client.user, client.peer, message.payload, message.command, client.hub_end.port});
  if (!event) return;  // nobody registered yet: dropped
  // The bus never waits for its receivers, so the send needs no task of its own to keep this
  // client's loop from waiting.
  if (auto sent = client.bus.send(std::move(*event)); !sent) {
    log::error(log::target::tcp_server, "Error sending after RxTcpSocket: {}",
               kx_events::error::debug_string(sent.error()));
  }
}

// Messages run in arrival order, each awaited before the next, so a RegisterUser earlier in the
// same read already counts for a following SocketMessage. client_message_from_json admits only
// codes 0 to 2, so every value is covered.
asio::awaitable<void> handle_command(Client& client, const command::ClientCommandMessage& message) {
  log::debug(log::target::tcp_server, "Socket command: {}", command::debug_string(message));
  switch (message.command) {
    case command::ClientCommand::RegisterUser:
      co_await register_user(client, message.payload);
      break;
    case command::ClientCommand::RegisterEvents:
      co_await register_events(client, message.payload);
      break;
    case command::ClientCommand::SocketMessage:
      forward_request(client, message);
      break;
  }
}

}  // namespace

// The state is moved into the closure. Only whether authorize_recipe_client returns a value
// counts, with nullopt passed as its fourth argument.
RecipeClientCheck spawned_recipe_check(kx_app_lib::state::AppState state) {
  return [state = std::move(state)](common::types::user::UserId user, const SocketAddress& peer,
                                    const SocketAddress& hub_end) {
    return kx_app_lib::state::recipe::authorize_recipe_client(state, user, std::nullopt, peer, hub_end).has_value();
  };
}

SocketAddress socket_address(const tcp::endpoint& endpoint) {
  return {endpoint.address().to_string(), endpoint.port()};
}

// handle_client builds this once per client, then writes it on each accepted RegisterUser.
std::string registered_user_text(const std::string& application_version) {
  return kx_events::response::to_wire_text(
      kx_events::response::Response::RegisteredUser,
      kx_events::response::compact_text(kx_events::response::to_json_value(
          kx_events::response::RegisteredUserPayload{application_version})));
}

// peer is type-erased; handle_client installs this filter with a shared_ptr<const SocketAddress>,
// so the cast matches. Messages with no address pass every client's filter, and socket_should_send
// then decides by user.
bool client_wants(const GlobalEvent& event, const void* peer) {
  if (const auto* tx = event.get_if<GlobalEvent::TxTcpSocket>()) {
    // The rest of the choice (the user, the registered responses) is made on receipt.
    return !tx->message.client_address || *tx->message.client_address == *static_cast<const SocketAddress*>(peer);
  }
  return event.is<GlobalEvent::Shutdown>();
}

asio::awaitable<void> handle_client(tcp::socket connection, SocketAddress peer, kx_events::events::GlobalChannels bus,
                                    std::string application_version, RecipeClientCheck check,
                                    std::chrono::milliseconds registration_deadline) {
  log::info(log::target::tcp_server, "Server listening for input from: {}",
            kx_events::events::messages::to_string(peer));
  // pending keeps an unfinished value across reads; buffer is the target of each single read.
  std::vector<char> buffer(framing::max_message_bytes);
  framing::PendingBytes pending;
  boost::system::error_code ignored;
  // Unknown only once the connection is gone, when there is nobody left to register.
  const SocketAddress hub_end = socket_address(connection.local_endpoint(ignored));
  Client client{connection, peer, hub_end, bus, check, registered_user_text(application_version), std::nullopt,
                RegisteredTCPServerResponses::all()};
  // Without this, read_some in Readable could stall the coroutine instead of returning
  // would_block.
  connection.non_blocking(true, ignored);

  runtime::Fair policy;
  Readable readable(connection, buffer);
  // The filter holds its own copy of peer, so it does not depend on this frame's variables.
  bus.receiver.set_filter(&client_wants, std::make_shared<const SocketAddress>(peer));
  runtime::BusSource<GlobalEvent> events(bus.receiver);
  RegistrationDeadline deadline(connection.get_executor(), registration_deadline);
  for (bool open = true; open;) {
    // Rebuilt every pass from the current user, so a registration made on one pass changes what
    // the next select sees.
    runtime::When unregistered(!client.user.has_value(), deadline);
    // The alternative's index follows the argument order: 0 readable, 1 events, 2 deadline.
    auto picked = co_await runtime::select(policy, readable, events, unregistered);
    if (picked.index() == 2) {
      log::info(log::target::tcp_server, "Closing client that did not register in time: {}",
                kx_events::events::messages::to_string(peer));
      break;
    }
    if (picked.index() == 0) {
      const ReadOutcome read = std::get<0>(picked);
      // The loop goes on after a non-closing error, and the next pass waits on the socket again.
      if (read.error) {
        if (closes_connection(read.error)) break;
        log::error(log::target::tcp_server, "Error receiving: {}", debug_string(read.error));
        continue;
      }
      // A zero-byte read with no error means the peer closed its side.
      if (read.size == 0) break;
      // The timer is stopped only when a user appears during this read; for example, one read
      // holding RegisterUser then SocketMessage stops it once.
      const bool was_registered = client.user.has_value();
      for (const auto& text : framing::take_messages(pending, std::string_view(buffer.data(), read.size))) {
        // Texts that are not a valid command are skipped without a log entry.
        if (const auto message = command::read_client_message(text)) co_await handle_command(client, *message);
      }
      if (!was_registered && client.user) deadline.stop();
      continue;
    }
    const auto& received = std::get<1>(picked);
    if (!received) {
      // Lagged means events were skipped and the receiver still works; any other receive error
      // ends the loop.
      if (received.error().status != kx_events::broadcast::RecvStatus::Lagged) break;
      log::lagged(log::target::tcp_server, received.error());
      continue;
    }
    const GlobalEvent& event = **received;
    if (event.is<GlobalEvent::Shutdown>()) {
      // The loop ends after this pass, and the socket is shut down and closed below.
      open = false;
    } else if (const auto* tx = event.get_if<GlobalEvent::TxTcpSocket>()) {
      // Checked first so the payload JSON is formatted only when debug logging is on.
      if (log::enabled(log::Level::debug)) log::debug(log::target::tcp_server, "{}", debug_string(tx->message));
      // The filter has already admitted only this peer's messages or unaddressed ones; the user
      // and the registered kinds decide here.
      if (socket_should_send(tx->message, client.peer, client.events, client.user)) {
        // A failed write is logged and the connection stays open.
        const auto error = co_await write_all(connection, tx->message.payload);
        if (error) log::error(log::target::tcp_server, "Error sending: {}", debug_string(error));
      }
    }
  }
  log::info(log::target::tcp_server, "Server closing input thread for: {}",
            kx_events::events::messages::to_string(peer));
  // Errors are ignored because the connection ends either way.
  connection.shutdown(tcp::socket::shutdown_both, ignored);
  connection.close(ignored);
}

}  // namespace kx_bg::tcp::server
