/*
 * Opens an archive by handing it to a python3 child process and reading back what it prints. unzip
 * writes the archive bytes and the kReader script to two temporary files, runs the script on the
 * archive through popen, deletes both files and parses the one JSON object the script prints into
 * entries and a failure text. latin1_to_bytes then turns each entry's text back into its raw
 * bytes.
 */
#include "blackbox/zip_entries.h"

#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include <nlohmann/json.hpp>

namespace blackbox {

namespace {

// Entry contents travel as latin-1 text so any bytes survive the JSON.
constexpr const char* kReader = R"(import json, sys, zipfile
try:
    z = zipfile.ZipFile(sys.argv[1])
    bad = z.testzip()
    out = {"entries": [{"name": i.filename, "method": i.compress_type, "content": z.read(i).decode("latin-1")}
                       for i in z.infolist()],
           "failure": "" if bad is None else "bad checksum: " + bad}
except Exception as e:
    out = {"entries": [], "failure": repr(e)}
print(json.dumps(out))
)";

// A code point below 256 is either one byte or, from 0x80 up, two UTF-8 bytes whose lead's low two
// bits are the byte's top two bits: 0xE9 arrives as C3 A9, and ((0xC3 & 0x03) << 6) | (0xA9 &
// 0x3f) gives 0xE9 back.
std::string latin1_to_bytes(const std::string& utf8) {
  // The reader wrote each byte as one code point below 256, which JSON gives back as UTF-8.
  std::string bytes;
  for (std::size_t i = 0; i < utf8.size(); ++i) {
    const auto c = static_cast<unsigned char>(utf8[i]);
    if (c < 0x80) {
      bytes += static_cast<char>(c);
    } else if (i + 1 < utf8.size()) {
      bytes += static_cast<char>(((c & 0x03) << 6) | (static_cast<unsigned char>(utf8[i + 1]) & 0x3f));
      ++i;
    }
  }
  return bytes;
}

}  // namespace

Unzipped unzip(const std::string& archive) {
  namespace fs = std::filesystem;
  std::string pattern = (fs::temp_directory_path() / "kx-blackbox-zip-XXXXXX").string();
  // mkstemp fills in the XXXXXX in place and creates the file, so the name is unique; the
  // descriptor is closed because the file is rewritten by its path below.
  const int fd = ::mkstemp(pattern.data());
  if (fd < 0) return {{}, "cannot make a temporary file"};
  ::close(fd);
  const fs::path file = pattern;
  const fs::path script = file.string() + ".py";
  std::ofstream(file, std::ios::binary) << archive;
  std::ofstream(script) << kReader;
  std::string output;
  const std::string command = "/usr/bin/python3 '" + script.string() + "' '" + file.string() + "'";
  // If popen fails, output stays empty, and the parse below reports it as nothing readable.
  if (FILE* pipe = ::popen(command.c_str(), "r")) {
    char chunk[4096];
    for (std::size_t n; (n = ::fread(chunk, 1, sizeof chunk, pipe)) > 0;) output.append(chunk, n);
    ::pclose(pipe);
  }
  std::error_code ignored;
  fs::remove(file, ignored);
  fs::remove(script, ignored);
  // Parsing without exceptions: output that is not valid JSON becomes a discarded value instead of
  // throwing.
  const auto read = nlohmann::json::parse(output, nullptr, false);
  if (read.is_discarded() || !read.is_object()) return {{}, "the reader said nothing readable: " + output};
  Unzipped unzipped{{}, read.value("failure", std::string())};
  for (const auto& entry : read["entries"]) {
    unzipped.entries.push_back({entry["name"], entry["method"], latin1_to_bytes(entry["content"])});
  }
  return unzipped;
}

}  // namespace blackbox
