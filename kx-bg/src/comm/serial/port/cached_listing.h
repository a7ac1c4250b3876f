#pragma once

// The host's serial ports, listed in full again only when the kernel's tty entries changed. The
// serial manager lists the ports every second, and a full listing looks into every entry of
// /sys/class/tty (some seventy on a board, most of them virtual consoles); reading the entries
// themselves, names and inode numbers, is one directory read. A device plugged in again under
// the same name gets a new entry, with a new inode number, so the entries tell every change the
// listing could show.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "kx-bg/src/comm/serial/port/host.h"

namespace kx_bg::comm::serial::port {

// Name and inode number of each entry, in name order.
using TtyEntries = std::vector<std::pair<std::string, std::uint64_t>>;
// Nothing when the entries cannot be read: the full listing then runs every time.
using TtyEntryReader = std::function<std::optional<TtyEntries>()>;

// The entries of /sys/class/tty.
std::optional<TtyEntries> read_tty_entries();

// `list`, run again only when `read_entries` gives other entries than at its last successful run.
PortLister cached_port_lister(TtyEntryReader read_entries, PortLister list);

}  // namespace kx_bg::comm::serial::port
