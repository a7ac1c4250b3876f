#pragma once
// The real `app` in a child process on a fresh temporary root: its settings.toml is the run
// folder's template with free loopback ports and known installation secrets, so every journey
// starts from a first start of its own.

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace blackbox {

// The installation secrets the generated settings hold, so the journeys can log in as a user would
// who read them from settings.toml.
inline constexpr const char* kReservedUsersPassword = "Reserved-pass-7";
inline constexpr const char* kRegistrationCode = "blackbox-code-42";

struct Ports {
  std::uint16_t http = 0;
  std::uint16_t ws = 0;
  std::uint16_t tcp = 0;
};

class Hub {
 public:
  // Writes the settings and starts the process; ready() says when it answers.
  Hub();
  ~Hub();
  Hub(const Hub&) = delete;
  Hub& operator=(const Hub&) = delete;

  // Waits until the hub has done its first-start work (the HTTP server answers and accepts the
  // installation's registration code, which start-up stores after the reserved accounts), at
  // most `limit`; false when it never did (or the process ended).
  bool ready(std::chrono::seconds limit = std::chrono::seconds(60));

  // Sends `signal` and waits for the end, at most `limit`: the wait status, or none while it is
  // still running.
  std::optional<int> stop(int signal, std::chrono::seconds limit = std::chrono::seconds(20));

  // Starts the hub again on the same root, settings and ports, as a second start after the first
  // one ended (stop() gave its status); false while the first one still runs. The database,
  // settings and folders the first one left are the second one's; ready() says when it answers.
  bool restart();

  const std::filesystem::path& root() const { return root_; }
  const Ports& ports() const { return ports_; }
  pid_t pid() const { return pid_; }
  // What the hub wrote to stdout and stderr so far, for failure messages.
  std::string log() const;

 private:
  void launch();

  std::filesystem::path root_;
  Ports ports_;
  pid_t pid_ = -1;
};

// A loopback port nobody listens on at the moment of asking.
std::uint16_t free_port();

}  // namespace blackbox
