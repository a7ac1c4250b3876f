#pragma once

// Coroutine forms of the endpoint operations, for workers on Boost.Asio.

#include <boost/asio/async_result.hpp>

#include "kx-comm/can-isotp-socket/endpoint.h"

namespace can_isotp_socket {

// Completes with one received message (take it with get_buffer()) or an Io error. The endpoint's
// runtime must be the one that runs the awaiting coroutine.
template <typename CompletionToken>
auto async_receive(MessageEndpoint& endpoint, CompletionToken&& token) {
  return boost::asio::async_initiate<CompletionToken, void(std::expected<void, Error>)>(
      [&endpoint](auto handler) {
        endpoint.async_receive([handler = std::move(handler)](std::expected<void, Error> result) mutable {
          std::move(handler)(std::move(result));
        });
      },
      token);
}

// Completes when the write future's one write took the whole message, or with an Io error.
template <typename CompletionToken>
auto async_run(WriteFuture& future, CompletionToken&& token) {
  return boost::asio::async_initiate<CompletionToken, void(std::expected<void, Error>)>(
      [&future](auto handler) {
        future.async_run([handler = std::move(handler)](std::expected<void, Error> result) mutable {
          std::move(handler)(std::move(result));
        });
      },
      token);
}

}  // namespace can_isotp_socket
