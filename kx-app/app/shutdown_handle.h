#pragma once
// A shared slot for one web server's stop function. The server's thread registers it once the
// server runs; the manager stops the server through it before a relaunch. Copies share the slot.

#include <functional>
#include <memory>
#include <mutex>
#include <optional>

namespace app {

class ServerShutdownHandle {
 public:
  // Asks the server to stop and returns once it has stopped (at once when it already has).
  using Stop = std::function<void()>;

  ServerShutdownHandle() : slot_(std::make_shared<Slot>()) {}

  // Stores the stop function, replacing one stored before.
  void register_stop(Stop stop) const;

  // Stops the registered server and waits for it, holding the slot meanwhile; nothing when no
  // server registered. The stop function stays stored.
  void shutdown() const;

  bool registered() const;

 private:
  struct Slot {
    mutable std::mutex mutex;
    std::optional<Stop> stop;
  };
  std::shared_ptr<Slot> slot_;
};

}  // namespace app
