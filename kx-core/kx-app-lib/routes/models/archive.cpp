/*
 * Builds the ZIP files and header values that model downloads answer with, using libzip entirely
 * in memory. `zip` writes each entry into a growable buffer source and keeps its own reference to
 * that source so the bytes can be read back after `zip_close` finishes the archive. Every entry is
 * deflated and stamped with the one DOS time and date that `dos_time` gives for the call's
 * instant. `unique_name` renames repeated entry names. `safe_file_name` and `content_disposition`
 * turn stored names into file names and the attachment header.
 */
#include "kx-core/kx-app-lib/routes/models/archive.h"

#include <memory>
#include <set>

#include <zip.h>

#include <fmt/format.h>

namespace kx_app_lib::routes::models::archive {

namespace {

// The end-of-central-directory record alone: what an archive without entries is. libzip writes
// nothing at all for an empty archive.
constexpr std::string_view kEmptyArchive{"PK\x05\x06\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0", 22};

// Lets `Source` release a zip source through `zip_source_free`; because `zip` also calls
// `zip_source_keep`, the pointer still owns a live reference after `zip_close` and frees it on
// every return.
struct SourceFree {
  void operator()(zip_source_t* source) const { zip_source_free(source); }
};
using Source = std::unique_ptr<zip_source_t, SourceFree>;

// Records `name` in `used` and returns it if it was new; otherwise it tries numbered names until
// one is free, e.g. a second "Feed.setup" becomes "Feed_1.setup" and a third "Feed_2.setup".
std::string unique_name(const std::string& name, std::set<std::string>& used) {
  if (used.insert(name).second) return name;
  const auto dot = name.rfind('.');
  // A leading dot counts as no extension, so ".env" becomes ".env_1", and "README" becomes
  // "README_1".
  const std::string stem = dot == std::string::npos || dot == 0 ? name : name.substr(0, dot);
  const std::string extension = stem.size() == name.size() ? std::string() : name.substr(stem.size());
  for (std::size_t n = 1;; ++n) {
    std::string candidate = stem + "_" + std::to_string(n) + extension;
    if (used.insert(candidate).second) return candidate;
  }
}

// Takes the text from a `zip_error_t`, which is the only error source before an archive exists.
error::Error zip_failure(zip_error_t* problem) { return error::ZipError{zip_error_strerror(problem)}; }

}  // namespace

// DOS time packs hours, minutes and seconds/2 into 5/6/5 bits, and DOS date packs year-1980, month
// and day into 7/4/5 bits; e.g. 2024-03-15 13:45:31 gives time (13<<11)|(45<<5)|15 = 28079 and
// date (44<<9)|(3<<5)|15 = 22639.
std::pair<std::uint16_t, std::uint16_t> dos_time(std::chrono::system_clock::time_point when) {
  const auto day = std::chrono::floor<std::chrono::days>(when);
  const std::chrono::year_month_day date{day};
  const std::chrono::hh_mm_ss time{std::chrono::floor<std::chrono::seconds>(when - day)};
  const int year = static_cast<int>(date.year());
  // The 7-bit year field holds only 1980 to 2107, so any other year gets time 0 and the date with
  // offset 0, month 1 and day 1.
  if (year < 1980 || year > 2107) return {0, static_cast<std::uint16_t>((0 << 9) | (1 << 5) | 1)};
  const auto dos_clock = static_cast<std::uint16_t>((time.hours().count() << 11) | (time.minutes().count() << 5) |
                                                    (time.seconds().count() / 2));
  const auto dos_date = static_cast<std::uint16_t>(((year - 1980) << 9) | (static_cast<unsigned>(date.month()) << 5) |
                                                   static_cast<unsigned>(date.day()));
  return {dos_clock, dos_date};
}

error::Result<std::string> zip(const std::vector<Entry>& entries, std::chrono::system_clock::time_point when) {
  if (entries.empty()) return std::string(kEmptyArchive);
  zip_error_t problem;
  zip_error_init(&problem);
  // An empty, growable in-memory source that the archive is written into.
  Source buffer(zip_source_buffer_create(nullptr, 0, 0, &problem));
  if (!buffer) return std::unexpected(zip_failure(&problem));
  zip_t* archive = zip_open_from_source(buffer.get(), ZIP_TRUNCATE, &problem);
  if (!archive) return std::unexpected(zip_failure(&problem));
  // The archive now holds the buffer; this reference keeps it past zip_close.
  zip_source_keep(buffer.get());
  // One stamp for every entry, so all entries carry the same modification time.
  const auto [clock, date] = dos_time(when);
  // Reads the archive's error text before `zip_discard` frees the archive that holds it; the
  // archive must not be touched after a call.
  auto refuse = [&]() -> error::Error {
    error::Error failure = error::ZipError{zip_strerror(archive)};
    zip_discard(archive);
    return failure;
  };
  std::set<std::string> used;
  for (const Entry& entry : entries) {
    const std::string name = unique_name(entry.name, used);
    // The buffer is not copied, so each entry's content has to stay alive until `zip_close`;
    // `entries` is held by reference for the whole call.
    zip_source_t* content = zip_source_buffer(archive, entry.content.data(), entry.content.size(), 0);
    if (!content) return std::unexpected(refuse());
    const zip_int64_t index = zip_file_add(archive, name.c_str(), content, ZIP_FL_ENC_UTF_8);
    if (index < 0) {
      // If `zip_file_add` fails, the source still belongs to this code and must be freed here.
      zip_source_free(content);
      return std::unexpected(refuse());
    }
    const auto at = static_cast<zip_uint64_t>(index);
    // Flags 0 selects libzip's default deflate level.
    if (zip_set_file_compression(archive, at, ZIP_CM_DEFLATE, 0) != 0 ||
        zip_file_set_dostime(archive, at, clock, date, 0) != 0) {
      return std::unexpected(refuse());
    }
  }
  // `zip_close` writes the finished archive into `buffer`; if it fails, `refuse` discards the
  // still-open archive.
  if (zip_close(archive) != 0) return std::unexpected(refuse());

  zip_stat_t stat;
  zip_stat_init(&stat);
  // The stat gives the written size, and the open makes the buffer readable from its start.
  if (zip_source_stat(buffer.get(), &stat) != 0 || zip_source_open(buffer.get()) != 0) {
    return std::unexpected(error::ZipError{zip_error_strerror(zip_source_error(buffer.get()))});
  }
  std::string bytes(static_cast<std::size_t>(stat.size), '\0');
  const zip_int64_t read = zip_source_read(buffer.get(), bytes.data(), bytes.size());
  zip_source_close(buffer.get());
  // A failed or short read is refused instead of answering a truncated archive.
  if (read < 0 || static_cast<std::size_t>(read) != bytes.size()) {
    return std::unexpected(error::ZipError{"the archive could not be read back"});
  }
  return bytes;
}

// Drops separators, quotes and control bytes first, then removes "..", e.g. "../etc/x" becomes
// "..etcx" and then "etcx".
std::string safe_file_name(std::string_view name) {
  std::string out;
  for (const char c : name) {
    const auto byte = static_cast<unsigned char>(c);
    if (c == '/' || c == '\\' || c == '"' || byte < 0x20 || byte == 0x7f) continue;
    out += c;
  }
  // Each search restarts from the beginning after an erase, so "...." becomes "" and "a...b"
  // becomes "a.b".
  for (auto at = out.find(".."); at != std::string::npos; at = out.find("..")) out.erase(at, 2);
  return out;
}

// Sends the name raw in `filename` and percent-encodes every byte outside A–Z, a–z, 0–9 and ".-_~"
// in `filename*`, e.g. "a b.zip" becomes "a%20b.zip".
std::string content_disposition(std::string_view file_name) {
  std::string encoded;
  for (const char c : file_name) {
    const auto byte = static_cast<unsigned char>(c);
    const bool plain = (byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z') || (byte >= '0' && byte <= '9') ||
                       c == '.' || c == '-' || c == '_' || c == '~';
    encoded += plain ? std::string(1, c) : fmt::format("%{:02X}", byte);
  }
  return fmt::format("attachment; filename=\"{}\"; filename*=UTF-8''{}", file_name, encoded);
}

}  // namespace kx_app_lib::routes::models::archive
