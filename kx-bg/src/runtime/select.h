#pragma once

// Waiting on several sources at once without losing anything.
//
// A source reports "ready" without consuming (`ready()`: an awaitable that completes with true
// once something can be taken, with false when cancelled) and hands out one item without
// waiting (`try_take()`: an optional). `select` first looks at every source in the policy's
// order and takes exactly one item from the first that has one; only when none has, it races
// the sources' `ready` waits and looks again. The waits that lose the race are cancelled, and
// since a wait consumes nothing, no item is lost.
//
// Two policies: `Fair` looks first at a source chosen at random on every pass, so that no source
// can starve the others; `Precedence` always looks in the order given.
//
// The raced waits run as coroutines of their own on the caller's executor: call `select` from a
// strand (or a single-threaded context), as every worker of the runtime runs.

#include <concepts>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <random>
#include <tuple>
#include <utility>
#include <variant>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/cancellation_type.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/system/system_error.hpp>

#include "kx-core/kx-events/broadcast/broadcast_wait.h"

namespace kx_bg::runtime {

template <class S>
concept Source = requires(S& s) {
  { s.ready() } -> std::same_as<boost::asio::awaitable<bool>>;
  { s.try_take().has_value() } -> std::convertible_to<bool>;
};

// What a source hands out.
template <class S>
using Taken = typename decltype(std::declval<S&>().try_take())::value_type;

// A random first source on every pass.
class Fair {
 public:
  explicit Fair(std::uint64_t seed = std::random_device{}()) : rng_(seed) {}
  std::size_t first(std::size_t count) { return std::uniform_int_distribution<std::size_t>(0, count - 1)(rng_); }

 private:
  std::mt19937_64 rng_;
};

// The sources in the order given, the first one first.
struct Precedence {
  std::size_t first(std::size_t) const { return 0; }
};

// Completes only when cancelled, with false: the wait of a source that is not watched.
boost::asio::awaitable<bool> never();

// A source watched only while `watching` is true (a closed queue is no longer watched, so that
// its lasting "closed" does not turn the loop into a busy one).
template <Source S>
class When {
 public:
  When(bool watching, S& source) : watching_(watching), source_(&source) {}
  boost::asio::awaitable<bool> ready() { return watching_ ? source_->ready() : never(); }
  std::optional<Taken<S>> try_take() { return watching_ ? source_->try_take() : std::nullopt; }

 private:
  bool watching_;
  S* source_;
};

// A broadcast receiver (the bus) as a source: a value, a lag report or the close.
template <class T>
class BusSource {
 public:
  explicit BusSource(kx_events::broadcast::Receiver<T>& receiver) : receiver_(&receiver) {}
  boost::asio::awaitable<bool> ready() { return kx_events::broadcast::ready(*receiver_); }
  std::optional<kx_events::broadcast::RecvResult<T>> try_take() {
    auto result = receiver_->try_receive();
    if (!result && result.error().status == kx_events::broadcast::RecvStatus::Empty) return std::nullopt;
    return result;
  }

 private:
  kx_events::broadcast::Receiver<T>* receiver_;
};

namespace detail {

template <std::size_t I, class Result, class Tuple>
bool try_one(std::optional<Result>& out, Tuple& sources) {
  if (auto taken = std::get<I>(sources).try_take()) {
    out.emplace(std::in_place_index<I>, std::move(*taken));
    return true;
  }
  return false;
}

template <class Result, class Tuple, std::size_t... I>
std::optional<Result> try_pass(std::size_t first, Tuple& sources, std::index_sequence<I...>) {
  constexpr std::size_t count = sizeof...(I);
  std::optional<Result> out;
  for (std::size_t k = 0; k < count && !out; ++k) {
    const std::size_t index = (first + k) % count;
    (void)((index == I && try_one<I>(out, sources)) || ...);
  }
  return out;
}

template <class Tuple, std::size_t... I>
boost::asio::awaitable<void> any_ready(Tuple& sources, std::index_sequence<I...>) {
  using namespace boost::asio::experimental::awaitable_operators;
  if constexpr (sizeof...(I) == 1) {
    co_await std::get<0>(sources).ready();
  } else {
    co_await (... || std::get<I>(sources).ready());
  }
}

}  // namespace detail

// Exactly one item from one of the sources, as the alternative of the same index. A cancelled
// select throws boost::system::system_error (operation_aborted), as an Asio operation does.
template <class Policy, Source... S>
  requires(sizeof...(S) > 0)
boost::asio::awaitable<std::variant<Taken<S>...>> select(Policy& policy, S&... sources) {
  namespace asio = boost::asio;
  using Result = std::variant<Taken<S>...>;
  auto all = std::tie(sources...);
  for (;;) {
    if (auto taken = detail::try_pass<Result>(policy.first(sizeof...(S)), all, std::index_sequence_for<S...>{})) {
      co_return std::move(*taken);
    }
    co_await detail::any_ready(all, std::index_sequence_for<S...>{});
    const asio::cancellation_state state = co_await asio::this_coro::cancellation_state;
    if (state.cancelled() != asio::cancellation_type::none) {
      throw boost::system::system_error(asio::error::operation_aborted);
    }
  }
}

}  // namespace kx_bg::runtime
