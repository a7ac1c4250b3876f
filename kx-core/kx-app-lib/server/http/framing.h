#pragma once
// Requests whose length the server will not guess at. A Transfer-Encoding that does not end in
// "chunked" leaves the body's end unknown, and beside a Content-Length it leaves two ends: taking
// either lets the body's bytes pass for the next request on the connection. Such a request, and a
// head the parser refuses, is answered with its status and the connection closed.

#include <cstdint>
#include <expected>
#include <string_view>

#include <boost/beast/http/message.hpp>
#include <boost/system/error_code.hpp>

namespace kx_app_lib::server::http {

enum class FramingRefusal : std::uint8_t {
  BadRequest,      // 400: a head the parser refused, or a length that cannot be trusted
  HeadTooLarge,    // 431: the head is over the parser's limit
  NotImplemented,  // 501: a transfer coding besides "chunked", which nothing here decodes
};

// A head the parser accepted, with whether the parser took its body as chunked.
std::expected<void, FramingRefusal> check_framing(const boost::beast::http::request_header<>& head, bool chunked);

// The refusal that answers a failed head read; none when there is nobody to answer (the client
// closed, the head's deadline passed, the read was cancelled or the socket failed).
std::expected<void, FramingRefusal> check_head_read(const boost::system::error_code& failure);

// The whole answer, written as it is before the close.
std::string_view refusal_answer(FramingRefusal refusal);

}  // namespace kx_app_lib::server::http
