#include "kx-core/kx-app-lib/state/recipe/client_check.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <cstring>
#include <filesystem>
#include <limits>
#include <string>
#include <string_view>

#include <fmt/format.h>

#include "kx-core/kx-app-lib/state/app_state.h"
#include "kx-core/kx-util/fd/unique_fd.h"

namespace kx_app_lib::state::recipe {

namespace {

std::optional<std::string> read_small_file(const std::string& path) {
  kx_util::fd::UniqueFd file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!file.valid()) return std::nullopt;
  std::string text;
  char buffer[8192];
  while (true) {
    const ssize_t got = ::read(file.get(), buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return std::nullopt;
    if (got == 0) break;
    text.append(buffer, static_cast<std::size_t>(got));
  }
  return text;
}

template <class T>
std::optional<T> parse_number(std::string_view text, int base = 10) {
  T value{};
  const auto* end = text.data() + text.size();
  const auto [ptr, ec] = std::from_chars(text.data(), end, value, base);
  if (ec != std::errc{} || ptr != end) return std::nullopt;
  return value;
}

// 16 address bytes in network order (IPv4 in the first four) and the port.
struct Endpoint {
  std::array<unsigned char, 16> bytes{};
  std::size_t length = 0;
  std::uint16_t port = 0;
  friend bool operator==(const Endpoint&, const Endpoint&) = default;
};

// The kernel writes each 32-bit word of the address as it lies in memory, in hexadecimal.
std::optional<Endpoint> parse_proc_endpoint(std::string_view text) {
  const auto colon = text.find(':');
  if (colon == std::string_view::npos) return std::nullopt;
  const auto hex = text.substr(0, colon);
  if (hex.size() != 8 && hex.size() != 32) return std::nullopt;
  Endpoint endpoint;
  endpoint.length = hex.size() / 2;
  for (std::size_t word = 0; word < hex.size() / 8; ++word) {
    const auto value = parse_number<std::uint32_t>(hex.substr(word * 8, 8), 16);
    if (!value) return std::nullopt;
    std::memcpy(endpoint.bytes.data() + word * 4, &*value, 4);
  }
  const auto port = parse_number<std::uint16_t>(text.substr(colon + 1), 16);
  if (!port) return std::nullopt;
  endpoint.port = *port;
  return endpoint;
}

// The forms the client's socket may have in the two tables: an IPv4 peer seen through a
// dual-stack listener is written as an IPv4-mapped IPv6 address.
std::vector<Endpoint> candidate_endpoints(const kx_events::events::messages::SocketAddress& address) {
  std::vector<Endpoint> out;
  std::string ip = address.ip;
  if (ip.size() > 2 && ip.front() == '[' && ip.back() == ']') ip = ip.substr(1, ip.size() - 2);
  in_addr v4{};
  in6_addr v6{};
  if (::inet_pton(AF_INET, ip.c_str(), &v4) == 1) {
    Endpoint plain;
    plain.length = 4;
    plain.port = address.port;
    std::memcpy(plain.bytes.data(), &v4, 4);
    out.push_back(plain);
    Endpoint mapped;
    mapped.length = 16;
    mapped.port = address.port;
    mapped.bytes[10] = mapped.bytes[11] = 0xff;
    std::memcpy(mapped.bytes.data() + 12, &v4, 4);
    out.push_back(mapped);
  } else if (::inet_pton(AF_INET6, ip.c_str(), &v6) == 1) {
    Endpoint full;
    full.length = 16;
    full.port = address.port;
    std::memcpy(full.bytes.data(), &v6, 16);
    out.push_back(full);
    if (IN6_IS_ADDR_V4MAPPED(&v6)) {
      Endpoint plain;
      plain.length = 4;
      plain.port = address.port;
      std::memcpy(plain.bytes.data(), v6.s6_addr + 12, 4);
      out.push_back(plain);
    }
  }
  return out;
}

std::vector<std::string_view> fields_of(std::string_view line) {
  std::vector<std::string_view> fields;
  std::size_t at = 0;
  while (at < line.size()) {
    while (at < line.size() && line[at] == ' ') ++at;
    const auto end = line.find(' ', at);
    const auto stop = end == std::string_view::npos ? line.size() : end;
    if (stop > at) fields.push_back(line.substr(at, stop - at));
    at = stop;
  }
  return fields;
}

constexpr std::string_view kListenState = "0A";

}  // namespace

std::optional<pid_t> parent_of(pid_t pid) {
  const auto stat = read_small_file(fmt::format("/proc/{}/stat", pid));
  if (!stat) return std::nullopt;
  // The command name in parentheses may hold anything, spaces and parentheses included.
  const auto close = stat->rfind(')');
  if (close == std::string::npos) return std::nullopt;
  const auto fields = fields_of(std::string_view(*stat).substr(close + 1));
  if (fields.size() < 2) return std::nullopt;
  return parse_number<pid_t>(fields[1]);
}

bool is_same_or_descendant(pid_t root, pid_t pid) {
  return root > 1 && ancestor_among(std::vector<pid_t>{root}, pid).has_value();
}

std::optional<pid_t> ancestor_among(const std::vector<pid_t>& roots, pid_t pid) {
  // A chain longer than the process table is a loop read across changing entries.
  for (int step = 0; step < 1 << 16 && pid > 1; ++step) {
    if (std::find(roots.begin(), roots.end(), pid) != roots.end()) return pid;
    const auto parent = parent_of(pid);
    if (!parent) return std::nullopt;
    pid = *parent;
  }
  return std::nullopt;
}

namespace {

bool matches_any(const std::vector<Endpoint>& wanted, const Endpoint& found) {
  return std::any_of(wanted.begin(), wanted.end(), [&](const Endpoint& endpoint) { return endpoint == found; });
}

// The remote ends a row may have: any of `addresses`, or, when `port` is given, any address with it.
struct HubEnds {
  std::vector<Endpoint> addresses;
  std::optional<std::uint16_t> port;

  bool match(const Endpoint& remote) const { return port ? remote.port == *port : matches_any(addresses, remote); }
};

// One pass over both tables; rows with any remote end when no `hub` is given.
std::vector<std::uint64_t> read_socket_inodes(const std::vector<Endpoint>& client, const std::optional<HubEnds>& hub) {
  std::vector<std::uint64_t> inodes;
  for (const char* table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
    const auto text = read_small_file(table);
    if (!text) continue;
    std::string_view rest = *text;
    bool header = true;
    while (!rest.empty()) {
      const auto end = rest.find('\n');
      const auto line = rest.substr(0, end);
      rest = end == std::string_view::npos ? std::string_view{} : rest.substr(end + 1);
      if (std::exchange(header, false)) continue;
      const auto fields = fields_of(line);
      // sl local rem st queues timer retransmits uid timeout inode
      if (fields.size() < 10 || fields[3] == kListenState) continue;
      const auto local = parse_proc_endpoint(fields[1]);
      if (!local || !matches_any(client, *local)) continue;
      if (hub) {
        const auto remote = parse_proc_endpoint(fields[2]);
        if (!remote || !hub->match(*remote)) continue;
      }
      if (const auto inode = parse_number<std::uint64_t>(fields[9]); inode && *inode != 0) inodes.push_back(*inode);
    }
  }
  return inodes;
}

}  // namespace

std::vector<std::uint64_t> local_socket_inodes(const kx_events::events::messages::SocketAddress& address,
                                               const std::optional<kx_events::events::messages::SocketAddress>& hub_end) {
  const auto client = candidate_endpoints(address);
  std::optional<HubEnds> hub;
  if (hub_end && hub_end->ip.empty()) {
    hub = HubEnds{{}, hub_end->port};
  } else if (hub_end) {
    hub = HubEnds{candidate_endpoints(*hub_end), std::nullopt};
    if (hub->addresses.empty()) return {};
  }
  if (client.empty()) return {};
  // The kernel writes the tables a page at a time and resumes each read where it thinks the last
  // one stopped; sockets opened and closed in between can shift a row past it. The connection is
  // open while it is looked up, so a second read finds a row the first one missed.
  auto inodes = read_socket_inodes(client, hub);
  if (inodes.empty()) inodes = read_socket_inodes(client, hub);
  return inodes;
}

std::vector<pid_t> socket_owners(std::uint64_t inode) {
  std::vector<pid_t> owners;
  const std::string wanted = fmt::format("socket:[{}]", inode);
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator("/proc", ec)) {
    const auto pid = parse_number<pid_t>(entry.path().filename().string());
    if (!pid) continue;
    const std::string fd_dir = fmt::format("/proc/{}/fd", *pid);
    DIR* dir = ::opendir(fd_dir.c_str());
    if (dir == nullptr) continue;  // ended, or not the hub's to inspect
    bool owns = false;
    while (const dirent* fd = ::readdir(dir)) {
      if (fd->d_name[0] == '.') continue;
      char target[64];
      const std::string link = fd_dir + "/" + fd->d_name;
      const ssize_t length = ::readlink(link.c_str(), target, sizeof target);
      if (length > 0 && std::string_view(target, static_cast<std::size_t>(length)) == wanted) {
        owns = true;
        break;
      }
    }
    ::closedir(dir);
    if (owns) owners.push_back(*pid);
  }
  return owners;
}

namespace {

// Every process holding the client's end of the connection passes `belongs`, and there is one:
// a socket shared with any other process is not the recipe's alone.
template <class Belongs>
bool owned_only_by(const std::vector<std::uint64_t>& inodes, const Belongs& belongs) {
  if (inodes.empty()) return false;
  const pid_t own = ::getpid();
  for (const auto inode : inodes) {
    const auto owners = socket_owners(inode);
    if (owners.empty()) return false;
    for (const auto owner : owners) {
      if (owner == own || !belongs(owner)) return false;
    }
  }
  return true;
}

}  // namespace

error::Result<void> authorize_recipe_client(const AppState& state, common::types::user::UserId user,
                                            std::optional<std::uint64_t> claimed,
                                            const std::optional<kx_events::events::messages::SocketAddress>& client,
                                            const std::optional<kx_events::events::messages::SocketAddress>& hub_end) {
  const auto refuse = [] { return std::unexpected(error::Error(error::ResponseCode::Unauthorized)); };
  const auto root = state.recipe_processes().get(user).spawned;
  if (!root || root->ended() || !client) return refuse();
  if (claimed) {
    if (*claimed <= 1 || *claimed > static_cast<std::uint64_t>(std::numeric_limits<pid_t>::max())) return refuse();
    const auto pid = static_cast<pid_t>(*claimed);
    if (pid == ::getpid() || !is_same_or_descendant(root->pid(), pid)) return refuse();
  }
  const auto within_tree = [root_pid = root->pid()](pid_t owner) { return is_same_or_descendant(root_pid, owner); };
  if (!owned_only_by(local_socket_inodes(*client, hub_end), within_tree)) return refuse();
  // The tree was read from ids: it counts only if the root is still the process it was.
  if (root->ended()) return refuse();
  return {};
}

error::Result<void> admit_recipe_connection(const AppState& state,
                                            const kx_events::events::messages::SocketAddress& client,
                                            const kx_events::events::messages::SocketAddress& hub_end) {
  const auto refuse = [] { return std::unexpected(error::Error(error::ResponseCode::Unauthorized)); };
  const auto running = state.recipe_processes().running_spawned();
  // Nothing of /proc is read while no recipe runs: a flood then costs the hub nothing more.
  if (running.empty()) return refuse();
  std::vector<pid_t> roots;
  for (const auto& process : running) roots.push_back(process->pid());
  std::vector<pid_t> used;
  const auto within_a_tree = [&](pid_t owner) {
    const auto root = ancestor_among(roots, owner);
    if (root) used.push_back(*root);
    return root.has_value();
  };
  if (!owned_only_by(local_socket_inodes(client, hub_end), within_a_tree)) return refuse();
  // The trees were read from ids: they count only if their roots are still the processes they were.
  for (const auto& process : running) {
    if (std::find(used.begin(), used.end(), process->pid()) != used.end() && process->ended()) return refuse();
  }
  return {};
}

}  // namespace kx_app_lib::state::recipe
