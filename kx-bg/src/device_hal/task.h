#pragma once

// A short piece of synchronous work that the dispatcher hands off and never waits for. Like a
// spawned coroutine, an exception inside it is logged under `kx_bg` and ends that piece alone.

#include <exception>
#include <string>
#include <utility>

#include <boost/asio/post.hpp>

#include "kx-bg/src/runtime/spawn.h"

namespace kx_bg::device_hal {

// `name` is a literal: it lives as long as the program.
template <class Executor, class Work>
void post_task(const Executor& executor, const char* name, Work work) {
  boost::asio::post(executor, [name, work = std::move(work)]() mutable {
    try {
      work();
    } catch (...) {
      runtime::detail::log_task_exception(name, std::current_exception());
    }
  });
}

}  // namespace kx_bg::device_hal
