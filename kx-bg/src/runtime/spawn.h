#pragma once

// Short tasks that a worker starts and never waits for (one device frame, one write, one
// announcement). A failure inside one, an exception or an error it returns, is logged at error
// level under the target `kx_bg` with the task's name and ends that task alone: the worker that
// spawned it and the other tasks go on.

#include <exception>
#include <expected>
#include <string>
#include <utility>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <fmt/format.h>

#include "kx-bg/src/log/log.h"

namespace kx_bg::runtime {

namespace detail {

inline void log_task_exception(const std::string& name, const std::exception_ptr& failure) {
  try {
    std::rethrow_exception(failure);
  } catch (const std::exception& e) {
    log::error(log::target::kx_bg, "Task {} failed: {}", name, e.what());
  } catch (...) {
    log::error(log::target::kx_bg, "Task {} failed", name);
  }
}

}  // namespace detail

template <class Executor>
void spawn(const Executor& executor, std::string name, boost::asio::awaitable<void> task) {
  boost::asio::co_spawn(executor, std::move(task), [name = std::move(name)](std::exception_ptr failure) {
    if (failure) detail::log_task_exception(name, failure);
  });
}

// A task whose failure is a value: the error is logged with its fmt rendering.
template <class Executor, class E>
void spawn(const Executor& executor, std::string name, boost::asio::awaitable<std::expected<void, E>> task) {
  boost::asio::co_spawn(executor, std::move(task),
                        [name = std::move(name)](std::exception_ptr failure, std::expected<void, E> result) {
                          if (failure) {
                            detail::log_task_exception(name, failure);
                          } else if (!result) {
                            log::error(log::target::kx_bg, "Task {} failed: {}", name, result.error());
                          }
                        });
}

}  // namespace kx_bg::runtime
