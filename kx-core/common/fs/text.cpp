#include "kx-core/common/fs/text.h"

#include "kx-core/kx-json/utf8.h"

namespace common::fs {

bool is_valid_utf8(std::string_view bytes) { return kx_json::utf8::is_valid(bytes); }

std::string to_utf8_lossy(std::string_view bytes) { return kx_json::utf8::to_lossy(bytes); }

std::string file_name_text(const std::filesystem::path& path) {
  return to_utf8_lossy(path.filename().native());
}

std::size_t incomplete_utf8_tail(std::string_view bytes) {
  // Look back over at most three continuation bytes for a lead byte whose sequence is cut.
  for (std::size_t back = 1; back <= 4 && back <= bytes.size(); ++back) {
    const auto b = static_cast<unsigned char>(bytes[bytes.size() - back]);
    if ((b & 0xC0) == 0x80) continue;  // continuation byte: keep looking
    const std::size_t need = (b & 0xE0) == 0xC0 ? 2 : (b & 0xF0) == 0xE0 ? 3 : (b & 0xF8) == 0xF0 ? 4 : 1;
    return need > back ? back : 0;
  }
  return 0;
}

}  // namespace common::fs
