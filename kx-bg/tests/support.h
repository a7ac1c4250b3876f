#pragma once

#include <exception>
#include <memory>
#include <optional>
#include <utility>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>

namespace kx_bg::testing {

template <class T>
struct Outcome {
  std::optional<T> value;
  std::exception_ptr failure;
  bool done = false;
};

// Starts `task` on `context`; the outcome fills in when it ends.
template <class T>
std::shared_ptr<Outcome<T>> start(boost::asio::io_context& context, boost::asio::awaitable<T> task) {
  auto outcome = std::make_shared<Outcome<T>>();
  boost::asio::co_spawn(context, std::move(task), [outcome](std::exception_ptr failure, T value) {
    outcome->failure = failure;
    if (!failure) outcome->value = std::move(value);
    outcome->done = true;
  });
  return outcome;
}

inline std::shared_ptr<Outcome<bool>> start(boost::asio::io_context& context, boost::asio::awaitable<void> task) {
  auto outcome = std::make_shared<Outcome<bool>>();
  boost::asio::co_spawn(context, std::move(task), [outcome](std::exception_ptr failure) {
    outcome->failure = failure;
    outcome->value = !failure;
    outcome->done = true;
  });
  return outcome;
}

// Runs every handler that is ready, and those they make ready, without waiting for time.
inline void settle(boost::asio::io_context& context) {
  context.restart();
  context.poll();
}

}  // namespace kx_bg::testing
