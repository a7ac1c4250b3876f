#pragma once

// TCP keeps no message boundaries: a client's messages may arrive two in one read or one split
// over two reads. The client's bytes are kept until they make whole JSON values, and each value
// is one message:
// - white space between values is skipped;
// - an incomplete value waits for the next read, as long as no more than `max_pending` bytes are
//   held (a longer message is dropped);
// - bytes that cannot begin a message (anything but '[') or that break the JSON syntax are
//   dropped up to the end of the read that holds them, so the next read starts clean.
// A read holding exactly one message gives exactly that message.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace kx_bg::tcp::framing {

// One client read holds at most this many bytes, and no message can be longer.
inline constexpr std::size_t max_message_bytes = 32768;

struct PendingBytes {
  std::string bytes;  // the start of a value not yet complete
};

// The complete values that `read` finishes, as their texts, in stream order.
std::vector<std::string> take_messages(PendingBytes& pending, std::string_view read,
                                       std::size_t max_pending = max_message_bytes);

}  // namespace kx_bg::tcp::framing
