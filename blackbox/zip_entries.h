#pragma once
// A downloaded archive opened by an outside reader (python3's zipfile), so the check does not
// share the hub's own ZIP code: every entry with its compression method and content, after the
// reader has verified each entry's checksum.

#include <optional>
#include <string>
#include <vector>

namespace blackbox {

struct ZipEntry {
  std::string name;
  int method = -1;  // 0 stored, 8 deflate
  std::string content;
};

struct Unzipped {
  std::vector<ZipEntry> entries;
  // Empty when the archive read cleanly; otherwise what the reader said.
  std::string failure;
};

Unzipped unzip(const std::string& archive);

}  // namespace blackbox
