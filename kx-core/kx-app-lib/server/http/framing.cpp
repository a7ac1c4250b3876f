/*
 * Decides from a parsed head whether its body's length can be trusted, maps Beast's parse errors
 * onto the three refusals, and gives each refusal a complete raw answer that closes the
 * connection. check_framing runs on heads the parser accepted and check_head_read on a failed head
 * read; refusal_answer turns either one's refusal into the bytes written before the close.
 */
#include "kx-core/kx-app-lib/server/http/framing.h"

#include <cstddef>

#include <boost/beast/core/string.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/field.hpp>

namespace kx_app_lib::server::http {

namespace {

namespace beast = boost::beast;

// Strips spaces and tabs at both ends; text made only of those gives an empty view.
std::string_view trimmed(std::string_view text) {
  const auto first = text.find_first_not_of(" \t");
  if (first == std::string_view::npos) return {};
  const auto last = text.find_last_not_of(" \t");
  return text.substr(first, last - first + 1);
}

struct Codings {
  std::size_t count = 0;
  std::size_t chunked = 0;    // how many of them are "chunked"
  bool ends_chunked = false;  // the last one is
};

// The transfer codings of every Transfer-Encoding field, in order; a coding's parameters
// (";name=value") are not its name, and empty list elements are no coding.
Codings codings_of(const beast::http::request_header<>& head) {
  Codings codings;
  const auto [begin, end] = head.equal_range(beast::http::field::transfer_encoding);
  for (auto field = begin; field != end; ++field) {
    std::string_view list(field->value().data(), field->value().size());
    // Each field value is split on commas, and the element after the last comma ends the loop.
    // Example: "gzip, chunked" gives count 2, chunked 1, ends_chunked true; "chunked;x=1, " gives
    // count 1, since the blank trailing element is skipped.
    while (true) {
      const auto comma = list.find(',');
      const std::string_view element = list.substr(0, comma);
      const std::string_view name = trimmed(element.substr(0, element.find(';')));
      if (!trimmed(element).empty()) {
        const bool chunked = beast::iequals(name, "chunked");
        ++codings.count;
        codings.chunked += chunked ? 1 : 0;
        // Set for every coding, so after all fields it tells only whether the very last coding is
        // chunked.
        codings.ends_chunked = chunked;
      }
      if (comma == std::string_view::npos) break;
      list.remove_prefix(comma + 1);
    }
  }
  return codings;
}

}  // namespace

std::expected<void, FramingRefusal> check_framing(const beast::http::request_header<>& head, bool chunked) {
  // Without Transfer-Encoding, the parser's own Content-Length handling stands.
  if (head.find(beast::http::field::transfer_encoding) == head.end()) return {};
  // HTTP/1.0 has no transfer codings: a 1.0 intermediary may have passed the field on unread.
  if (head.version() < 11) return std::unexpected(FramingRefusal::BadRequest);
  // Both length fields at once are refused whatever the codings say.
  if (head.find(beast::http::field::content_length) != head.end()) return std::unexpected(FramingRefusal::BadRequest);
  const Codings codings = codings_of(head);
  // Refused when the parser did not read the body as chunked, when chunked is not last, or when it
  // appears more than once; "chunked, gzip" is 400.
  if (!chunked || !codings.ends_chunked || codings.chunked != 1) return std::unexpected(FramingRefusal::BadRequest);
  // Reached only with a single chunked coding at the end, so an extra coding before it is 501:
  // "gzip, chunked" passes the line above but has count 2.
  if (codings.count != 1) return std::unexpected(FramingRefusal::NotImplemented);
  return {};
}

std::expected<void, FramingRefusal> check_head_read(const boost::system::error_code& failure) {
  using beast::http::error;
  // Success and errors of any other category (socket, timeout, cancellation) give no answer;
  // comparing with the category of a known Beast HTTP error picks out the parser's failures.
  if (!failure || failure.category() != beast::http::make_error_code(error::bad_method).category()) return {};
  switch (static_cast<error>(failure.value())) {
    case error::header_limit:
    case error::buffer_overflow:
      return std::unexpected(FramingRefusal::HeadTooLarge);
    case error::bad_line_ending:
    case error::bad_method:
    case error::bad_target:
    case error::bad_version:
    case error::bad_field:
    case error::bad_value:
    case error::bad_content_length:
    case error::multiple_content_length:
    case error::bad_transfer_encoding:
    case error::bad_chunk:
    case error::bad_chunk_extension:
    case error::bad_obs_fold:
      return std::unexpected(FramingRefusal::BadRequest);
    default:  // the client closed, or the parser wants what never came
      return {};
  }
}

// The Content-Length in each literal is its body text's byte count, so the text and that number
// must change together.
std::string_view refusal_answer(FramingRefusal refusal) {
  switch (refusal) {
    case FramingRefusal::HeadTooLarge:
      return "HTTP/1.1 431 Request Header Fields Too Large\r\nContent-Type: text/plain; charset=utf-8\r\n"
             "Content-Length: 31\r\nConnection: close\r\n\r\nThe request's head is too large";
    case FramingRefusal::NotImplemented:
      return "HTTP/1.1 501 Not Implemented\r\nContent-Type: text/plain; charset=utf-8\r\n"
             "Content-Length: 46\r\nConnection: close\r\n\r\nNo transfer coding but \"chunked\" is understood";
    case FramingRefusal::BadRequest:
      break;
  }
  // BadRequest breaks out of the switch and gets this 400, as does any value outside the enum.
  return "HTTP/1.1 400 Bad Request\r\nContent-Type: text/plain; charset=utf-8\r\n"
         "Content-Length: 44\r\nConnection: close\r\n\r\nThe request's head or its framing is invalid";
}

}  // namespace kx_app_lib::server::http
