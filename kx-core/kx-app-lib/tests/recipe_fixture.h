#pragma once
// Fixtures of the recipe tests: a state whose application folder is a fresh temporary folder,
// recipes run by a harmless interpreter, and helpers to call handlers and read the bus.

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <fstream>
#include <iterator>
#include <thread>
#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "kx-core/kx-app-lib/handlers/handler_message.h"
#include "kx-core/kx-app-lib/state/recipe/control.h"
#include "kx-core/kx-app-lib/tests/state_fixture.h"

namespace kx_app_lib::testing {

class TempRoot {
 public:
  TempRoot() {
    static std::atomic<int> counter{0};
    path_ = std::filesystem::temp_directory_path() /
            ("kx-recipe-" + std::to_string(::getpid()) + "-" + std::to_string(counter++));
    std::filesystem::create_directories(path_);
  }
  ~TempRoot() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  TempRoot(const TempRoot&) = delete;
  TempRoot& operator=(const TempRoot&) = delete;
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

inline common::system::SystemSettings recipe_settings(const std::filesystem::path& root,
                                                      std::optional<std::string> python = "/bin/sh") {
  auto settings = common::system::SystemSettings::defaults();
  settings.root = root.string();
  settings.settings.recipe.python_path = std::move(python);
  return settings;
}

struct RecipeHarness {
  explicit RecipeHarness(std::optional<std::string> python = "/bin/sh") : h(recipe_settings(root.path(), python)) {}
  // Every child still running is killed and reaped.
  ~RecipeHarness() {
    for (const auto& process : started) {
      if (process->is_spawned_child()) {
        (void)process->send_signal(SIGKILL);
        (void)process->send_signal(SIGCONT);
        process->wait_reaped();
      }
    }
  }

  state::AppState& state() { return h.state; }

  // Queues `code` for `user` and keeps the child so that the harness reaps it.
  std::shared_ptr<state::recipe::TrackedProcess> queue(common::types::user::UserId user, std::string code,
                                                       std::optional<common::types::user::UserId> app_user = {}) {
    auto queued = h.state.queue_recipe(app_user, user, std::move(code));
    if (!queued) return nullptr;
    auto child = h.state.recipe_processes().get(user).spawned;
    if (child) started.push_back(child);
    return child;
  }

  handlers::HandlerMessage message(common::types::user::UserId user, std::string request, nlohmann::json payload,
                                   bool websocket, std::optional<common::types::user::UserId> app_user = {},
                                   std::optional<kx_events::events::messages::SocketAddress> client = {},
                                   std::uint16_t hub_port = 0) {
    return handlers::HandlerMessage{
        user, app_user, {std::move(request), std::move(payload)}, h.state, websocket, std::move(client), hub_port, {}};
  }

  TempRoot root;
  StateHarness h;
  std::vector<std::shared_ptr<state::recipe::TrackedProcess>> started;
};

// Everything sent on the bus since the receiver was made.
inline std::vector<kx_events::events::GlobalEvent> drain(kx_events::events::GlobalChannels& bus) {
  std::vector<kx_events::events::GlobalEvent> events;
  while (true) {
    auto next = bus.try_receive();
    if (!next) {
      if (next.error().status == kx_events::broadcast::RecvStatus::Lagged) continue;
      break;
    }
    events.push_back(**next);
  }
  return events;
}

// The state of a process as /proc shows it: 'S', 'T' (stopped), 'Z'; 0 when it has no entry.
// Read with plain read(2): a process that ends between the open and the read makes the read fail
// with ESRCH, which a stream would turn into an exception.
inline char process_state(pid_t pid) {
  const std::string path = "/proc/" + std::to_string(pid) + "/stat";
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return 0;
  std::string text;
  char buffer[1024];
  ssize_t got = 0;
  while ((got = ::read(fd, buffer, sizeof buffer)) > 0) text.append(buffer, static_cast<std::size_t>(got));
  ::close(fd);
  if (got < 0) return 0;
  const auto close = text.rfind(')');
  if (close == std::string::npos || close + 2 >= text.size()) return 0;
  return text[close + 2];
}

// Waits for a state change that the test caused (a signal is delivered asynchronously); gives up
// after a generous bound, so a fault fails the test instead of hanging it.
template <class Pred>
bool eventually(Pred pred) {
  for (int i = 0; i < 20000; ++i) {
    if (pred()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return pred();
}

}  // namespace kx_app_lib::testing
