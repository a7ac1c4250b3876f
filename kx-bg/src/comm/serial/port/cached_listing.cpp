/*
 * Caches a full port listing keyed on the sorted names and inode numbers of /sys/class/tty. A call
 * that reads the same entries as the last successful run returns the stored ports.
 */
#include "kx-bg/src/comm/serial/port/cached_listing.h"

#include <dirent.h>

#include <algorithm>
#include <memory>
#include <mutex>
#include <string_view>

namespace kx_bg::comm::serial::port {

namespace {

struct DirCloser {
  void operator()(DIR* dir) const { ::closedir(dir); }
};

struct ListingCache {
  std::mutex mutex;
  std::optional<TtyEntries> entries;  // those of the cached listing
  std::vector<PortInfo> ports;
};

}  // namespace

std::optional<TtyEntries> read_tty_entries() {
  std::unique_ptr<DIR, DirCloser> dir(::opendir("/sys/class/tty"));
  if (!dir) return std::nullopt;
  TtyEntries entries;
  while (const dirent* entry = ::readdir(dir.get())) {
    const std::string_view name = entry->d_name;
    if (name == "." || name == "..") continue;
    entries.emplace_back(std::string(name), static_cast<std::uint64_t>(entry->d_ino));
  }
  // Sorted so that equal directory contents compare equal, whatever order readdir yields them in.
  std::sort(entries.begin(), entries.end());
  return entries;
}

PortLister cached_port_lister(TtyEntryReader read_entries, PortLister list) {
  return [read_entries = std::move(read_entries), list = std::move(list),
          cache = std::make_shared<ListingCache>()]() -> std::expected<std::vector<PortInfo>, ListError> {
    std::lock_guard lock(cache->mutex);
    auto entries = read_entries();
    if (entries && cache->entries == entries) return cache->ports;
    auto ports = list();
    if (ports && entries) {
      cache->entries = std::move(entries);
      cache->ports = *ports;
    } else {
      cache->entries.reset();
    }
    return ports;
  };
}

}  // namespace kx_bg::comm::serial::port
