#pragma once
// The files a download answers: ZIP archives built in memory (every entry deflated, one DOS time
// for the whole archive), and names made safe for a ZIP entry or a content-disposition header.

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "kx-core/kx-app-lib/error/error.h"

namespace kx_app_lib::routes::models::archive {

struct Entry {
  std::string name;
  std::string content;
};

// (DOS time, DOS date) of a UTC instant; 1 January 1980 00:00 outside the format's years.
std::pair<std::uint16_t, std::uint16_t> dos_time(std::chrono::system_clock::time_point when);

// The archive's bytes; an empty list gives the empty archive. ZipError when libzip refuses.
// Entry names are kept unique, as extractors expect: a name met again gets "_1", "_2", … before
// its extension (two rows named Feed give Feed.setup and Feed_1.setup).
error::Result<std::string> zip(const std::vector<Entry>& entries, std::chrono::system_clock::time_point when);

// A stored name as a file name: folder separators, control characters, quotes and ".." taken
// out, so that it can neither leave an extraction folder nor break a header. May be empty.
std::string safe_file_name(std::string_view name);

// attachment; filename="<name>"; filename*=UTF-8''<name percent-encoded>
std::string content_disposition(std::string_view file_name);

}  // namespace kx_app_lib::routes::models::archive
