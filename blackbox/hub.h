#pragma once
// The real `app` in a child process on a fresh temporary root: its settings.toml is the run
// folder's template with free loopback ports and known installation secrets, so every journey
// starts from a first start of its own.

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace blackbox {

// The installation secrets the generated settings hold, so the journeys can log in as a user would
// who read them from settings.toml.
inline constexpr const char* kReservedUsersPassword = "Reserved-pass-7";
inline constexpr const char* kRegistrationCode = "blackbox-code-42";

// Changes to the settings template before the hub starts, as a user edits settings.toml: each
// pair replaces the first occurrence of its first text with its second (for example shorter push
// intervals). An edit whose text the template lacks is refused, so a journey never runs on
// settings it did not ask for.
using SettingsEdits = std::vector<std::pair<std::string, std::string>>;

struct Ports {
  std::uint16_t http = 0;
  std::uint16_t ws = 0;
  std::uint16_t tcp = 0;
};

class Hub {
 public:
  // Called with the fresh root before the hub starts: it can furnish it (say, with an installed
  // front-end, which the hub looks for at start).
  using BeforeStart = std::function<void(const std::filesystem::path& root)>;

  // Writes the settings (the template with `edits` applied) and starts the process; ready() says
  // when it answers.
  Hub();
  explicit Hub(const SettingsEdits& edits, const BeforeStart& before_start = {});
  explicit Hub(const BeforeStart& before_start);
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

  // After the hub was asked to restart itself: waits until the process this hub ran has ended
  // with status 0 and takes the process that relaunched in its place (a child of the test, see
  // adopt_orphans) as this hub's; false when the end or the successor did not come within `limit`.
  bool follow_relaunch(std::chrono::seconds limit = std::chrono::seconds(60));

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

// Makes the test process the reaper of the processes its hubs leave behind: a hub that relaunches
// itself ends, and its successor becomes a child of the test, which can then wait for it and stop
// it. Call it before the relaunch.
bool adopt_orphans();

// The living children of the test process whose working folder is `root`.
std::vector<pid_t> children_in(const std::filesystem::path& root);

// A loopback port below the kernel's ephemeral range that nobody holds at the moment of asking,
// never handed out twice by this process.
std::uint16_t free_port();

// The whole file; what was read so far when it ends early (a /proc entry whose process ends
// mid-read), "" when it cannot be opened.
std::string read_file(const std::filesystem::path& path);

}  // namespace blackbox
