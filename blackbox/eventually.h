#pragma once
// Waiting from outside for the hub to reach a state it gets to in its own time (a door that opens,
// a recipe's step): asked every 50 ms, within a generous bound that is no timing requirement.

#include <chrono>
#include <functional>
#include <thread>

namespace blackbox {

// Whether `holds` came to hold within `limit`.
inline bool eventually(const std::function<bool()>& holds, std::chrono::seconds limit = std::chrono::seconds(30)) {
  const auto until = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < until) {
    if (holds()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return holds();
}

}  // namespace blackbox
