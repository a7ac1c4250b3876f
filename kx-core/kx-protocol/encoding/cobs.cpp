#include "kx-core/kx-protocol/encoding/cobs_writer.h"

namespace kx_protocol::encoding {

std::expected<std::size_t, ErrorKind> cobs_decode(std::span<const std::uint8_t> in,
                                                  std::uint8_t* out) noexcept {
  const std::uint8_t* p = in.data();
  const std::uint8_t* const end = p + in.size();
  std::uint8_t* o = out;
  while (p < end) {
    const std::uint8_t code = *p;
    if (code == 0) break;  // end marker
    ++p;
    const std::size_t count = code - 1u;
    if (count > static_cast<std::size_t>(end - p)) return std::unexpected(ErrorKind::BadCobs);
    // Each byte is read before any write can reach it: the output never overtakes the input.
    for (std::size_t k = 0; k < count; ++k) {
      const std::uint8_t byte = p[k];
      if (byte == 0) return std::unexpected(ErrorKind::BadCobs);
      o[k] = byte;
    }
    p += count;
    o += count;
    // A block shorter than 254 data bytes stood for a zero, unless it was the last one.
    if (code != 0xFF && p < end && *p != 0) *o++ = 0;
  }
  return static_cast<std::size_t>(o - out);
}

}  // namespace kx_protocol::encoding
