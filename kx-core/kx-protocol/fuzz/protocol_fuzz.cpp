// libFuzzer entry: any bytes through the frame parser and every record decoder.
#include <cstddef>
#include <cstdint>

#include "kx-core/kx-protocol/fuzz/decode_all.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  (void)kx_protocol::fuzz::exercise({data, size});
  return 0;
}
