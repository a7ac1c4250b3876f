#include "kx-core/kx-protocol/encoding/cobs_writer.h"

namespace kx_protocol::encoding {

std::expected<std::size_t, ErrorKind> cobs_decode(std::span<const std::uint8_t> in,
                                                  std::uint8_t* out) noexcept {
  std::size_t i = 0;
  std::size_t o = 0;
  const std::size_t n = in.size();
  while (i < n) {
    const std::uint8_t code = in[i];
    if (code == 0) break;  // end marker
    ++i;
    for (std::uint8_t k = 1; k < code; ++k) {
      if (i >= n || in[i] == 0) return std::unexpected(ErrorKind::BadCobs);
      out[o++] = in[i++];
    }
    // A block shorter than 254 data bytes stood for a zero, unless it was the last one.
    if (code != 0xFF && i < n && in[i] != 0) out[o++] = 0;
  }
  return o;
}

}  // namespace kx_protocol::encoding
