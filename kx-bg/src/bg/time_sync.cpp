/*
 * Asks a time server for the current time and records the outcome. resolve turns the configured
 * host:port text into endpoints, and ping_time_server connects to them in turn and reads until end
 * of file before parsing the text as a Datetime. The clock-bounded overload races that ping
 * against a sleep. time_sync_tick runs one due check: it reads the address from the application
 * settings, pings, and records either the failed try or the update plus a system log event.
 */
#include "kx-bg/src/bg/time_sync.h"

#include <array>
#include <chrono>
#include <vector>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/ip/address.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/system/system_error.hpp>
#include <fmt/chrono.h>
#include <fmt/format.h>

#include "kx-bg/src/log/log.h"
#include "kx-bg/src/tcp/server.h"
#include "kx-core/kx-app-lib/db/log_event/log_event.h"
#include "kx-core/kx-db/error.h"
#include "kx-core/kx-db/pool.h"
#include "kx-core/kx-json/json.h"

namespace kx_bg::bg {

namespace asio = boost::asio;
using asio::ip::tcp;
using kx_app_lib::state::app::datetime::Datetime;
using PingResult = std::expected<Datetime, std::string>;

namespace {

asio::awaitable<std::expected<std::vector<tcp::endpoint>, std::string>> resolve(const std::string& address) {
  auto parts = kx_bg::tcp::server::split_host_port(address);
  if (!parts) co_return std::unexpected(parts.error().message());
  std::vector<tcp::endpoint> endpoints;
  boost::system::error_code parse_error;
  // A literal IP address becomes the single endpoint directly. Only text that fails to parse as an
  // address goes to the resolver.
  const auto literal = asio::ip::make_address(parts->host, parse_error);
  if (!parse_error) {
    endpoints.emplace_back(literal, parts->port);
  } else {
    tcp::resolver resolver(co_await asio::this_coro::executor);
    auto resolved = co_await resolver.async_resolve(parts->host, std::to_string(parts->port),
                                                    asio::as_tuple(asio::use_awaitable));
    // as_tuple hands the lookup error back as a value, so a failed lookup becomes an unexpected
    // result instead of an exception.
    if (std::get<0>(resolved)) co_return std::unexpected(std::get<0>(resolved).message());
    for (const auto& entry : std::get<1>(resolved)) endpoints.push_back(entry.endpoint());
  }
  if (endpoints.empty()) co_return std::unexpected(std::string("could not resolve to any address"));
  co_return endpoints;
}

std::string render(const std::optional<std::chrono::steady_clock::time_point>& instant) {
  if (!instant) return "None";
  // The number is the steady clock's raw tick count since its epoch, printed with an ns suffix.
  return fmt::format("Some({}ns)", instant->time_since_epoch().count());
}

// "RwLock { data: TimeSyncRecord { last_update: .., last_try: .. } }"
std::string time_sync_text(const kx_app_lib::state::AppState& state) {
  const auto& status = state.status();
  // The shared lock makes both fields come from the same record while they are formatted.
  std::shared_lock lock(status.time_sync_lock);
  return fmt::format("RwLock {{ data: TimeSyncRecord {{ last_update: {}, last_try: {} }} }}",
                     render(status.time_sync.last_success), render(status.time_sync.last_try));
}

void log_synchronisation(const kx_app_lib::state::AppState& state, const std::shared_ptr<kx_db::Pool>& pool) {
  // When the worker has no pool, one is opened for this single entry, held here so source stays
  // valid, and dropped on return.
  std::optional<kx_db::Pool> fresh;
  const kx_db::Pool* source = pool.get();
  if (!source) {
    auto opened = state.database();
    if (!opened) {
      log::error(log::target::bg, "Error log_time_server_sync: {}", kx_app_lib::error::to_string(opened.error()));
      return;
    }
    fresh.emplace(std::move(*opened));
    source = &*fresh;
  }
  auto connection = source->acquire();
  if (!connection) {
    log::error(log::target::bg, "Error log_time_server_sync: {}", kx_db::to_string(connection.error()));
    return;
  }
  const kx_app_lib::db::log_event::SystemLogEvent event{
      kx_app_lib::db::log_event::SystemLogEventType::TimeSyncedFromServer, std::nullopt};
  if (auto logged = event.log(**connection); !logged) {
    log::error(log::target::bg, "Error log_time_server_sync: {}", kx_db::to_string(logged.error()));
  }
}

}  // namespace

asio::awaitable<PingResult> ping_time_server(std::string address) {
  auto endpoints = co_await resolve(address);
  if (!endpoints) co_return std::unexpected(endpoints.error());

  tcp::socket socket(co_await asio::this_coro::executor);
  boost::system::error_code last;
  bool connected = false;
  for (const auto& endpoint : *endpoints) {
    boost::system::error_code ignored;
    // Closing resets the socket after a failed attempt, so each endpoint starts from a fresh
    // socket. The close error is ignored.
    socket.close(ignored);
    auto attempt = co_await socket.async_connect(endpoint, asio::as_tuple(asio::use_awaitable));
    // last keeps the latest failure, so the last endpoint's message is returned when all of them
    // fail.
    last = std::get<0>(attempt);
    if (!last) {
      connected = true;
      break;
    }
  }
  if (!connected) co_return std::unexpected(last.message());

  // Nothing is sent: the server answers on its own and closes.
  std::string answer;
  std::array<char, 4096> chunk{};
  for (;;) {
    auto read = co_await socket.async_read_some(asio::buffer(chunk), asio::as_tuple(asio::use_awaitable));
    const auto error = std::get<0>(read);
    // Bytes delivered along with an error are appended before the error is checked, so data
    // arriving with end of file is kept.
    answer.append(chunk.data(), std::get<1>(read));
    // The size check comes before the eof test, so an answer over the limit fails even when the
    // server closes right after.
    if (answer.size() > max_time_answer_bytes) {
      co_return std::unexpected(fmt::format("time server answer longer than {} bytes", max_time_answer_bytes));
    }
    if (error == asio::error::eof) break;
    if (error) co_return std::unexpected(std::string("Failed to read from time server"));
  }
  auto parsed = kx_json::from_text<Datetime>(answer);
  if (!parsed) co_return std::unexpected(parsed.error().text());
  co_return std::move(*parsed);
}

asio::awaitable<PingResult> ping_time_server(std::string address, runtime::Clock& clock) {
  using namespace asio::experimental::awaitable_operators;
  // The || operator cancels whichever side finishes second. Index 1 means the sleep won and the
  // ping was cancelled.
  auto raced = co_await (ping_time_server(std::move(address)) || clock.sleep_for(ping_time_limit));
  if (raced.index() == 0) co_return std::move(std::get<0>(raced));
  co_return std::unexpected(
      fmt::format("no answer within {} s", std::chrono::duration_cast<std::chrono::seconds>(ping_time_limit).count()));
}

asio::awaitable<void> time_sync_tick(kx_app_lib::state::AppState state, runtime::Clock& clock,
                                     std::shared_ptr<kx_db::Pool> pool) {
  // Returns at once unless the state reports that a sync is due.
  if (!state.should_ping_time_server()) co_return;
  const auto row = state.app_settings();
  if (!row) {
    log::error(log::target::bg, "Error app_settings: {}", kx_app_lib::error::debug_string(row.error()));
    co_return;
  }
  // With no settings row or no address configured there is nothing to ask, and not even the try is
  // recorded.
  if (!*row || !(*row)->time_sync_address) co_return;
  log::debug(log::target::bg, "Pinging time server: {}", time_sync_text(state));

  const auto answer = co_await ping_time_server(*(*row)->time_sync_address, clock);
  if (!answer) {
    log::error(log::target::bg, "Error pinging time server: {}", answer.error());
    // A failed ask records only the try time and leaves the last success as it was.
    state.record_time_sync_try();
    co_return;
  }
  if (auto recorded = state.record_time_sync_update(*answer); !recorded) {
    log::error(log::target::bg, "Error record_time_sync_update: {}", kx_app_lib::error::to_string(recorded.error()));
    // If storing the update fails, no system log event is written for it.
    co_return;
  }
  log::debug(log::target::bg, "Datetime received: {}", time_sync_text(state));
  // The system log entry is written only after the new time has been recorded.
  log_synchronisation(state, pool);
}

}  // namespace kx_bg::bg
