/*
 * Checks that the manager loop logs an interrupt and then ends only after a wait. The loop runs as
 * a coroutine on a single-threaded context and times the wait with a manual clock that the test
 * moves.
 */
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <gtest/gtest.h>

#include "kx-bg/src/lib/manager.h"
#include "kx-bg/src/log/capture.h"
#include "kx-bg/tests/support.h"

namespace manager_loop_test {
namespace {

using namespace std::chrono_literals;
using kx_events::events::GlobalEvent;

TEST(ManagerLoopTest, InterruptThenShutdown) {
  kx_bg::log::Capture capture;
  boost::asio::io_context io;
  kx_bg::runtime::ManualClock clock;
  kx_bg::Interrupt interrupt(io.get_executor());
  auto bus = *kx_events::events::GlobalChannels::create(64);
  auto outcome = kx_bg::testing::start(io, kx_bg::manager_loop(bus, clock, interrupt));
  kx_bg::testing::settle(io);
  interrupt.trigger();
  kx_bg::testing::settle(io);
  EXPECT_FALSE(outcome->done);
  // Settling after the trigger left the loop pending. Only moving the clock by 500 ms lets it
  // finish and log its exit.
  clock.advance(500ms);
  kx_bg::testing::settle(io);
  EXPECT_TRUE(outcome->done);
  EXPECT_EQ(capture.texts("kx_bg"), (std::vector<std::string>{"ctrl-c received...", "Exiting manager thread..."}));
}

}  // namespace
}  // namespace manager_loop_test
