/*
 * Tests the broadcast bus of global events. Creating it needs a nonzero capacity, and each cloned
 * handle receives only events sent after the clone was made. A receiver that falls more than the
 * capacity behind gets a Lagged report. A send with no receiver left fails and hands the event
 * back, and all receivers share one stored event. It also checks the names and order of the event
 * alternatives, socket address text, and a thread-pool run where coroutine workers await events
 * while handlers send through their own clones.
 */
#include <atomic>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/thread_pool.hpp>
#include <gtest/gtest.h>

#include "kx-core/common/device/base.h"
#include "kx-core/kx-events/error/error.h"
#include "kx-core/kx-events/events/global_channels.h"
#include "kx-core/kx-events/events/global_channels_wait.h"

namespace events_global_channels_test {
namespace {

namespace asio = boost::asio;
using kx_events::broadcast::RecvError;
using kx_events::broadcast::RecvStatus;
using kx_events::events::GlobalChannels;
using kx_events::events::GlobalEvent;
using common::types::user::UserId;

// Builds a SendInterfaceData event for a serial device with the given id, owned by user 3, whose
// frame holds the bytes i cast to uint8 for i from 0 to length-1; for length 4096 the bytes run
// 0..255 sixteen times. Equal arguments give equal events, so later tests compare against a
// freshly built one.
GlobalEvent frame_event(std::uint8_t device_id, std::size_t length) {
  common::device::DeviceBase base;
  base.device_id = device_id;
  base.user_id = UserId::user(3);
  base.interface = common::interface::Interface::Serial;
  kx_protocol::data::Data frame;
  for (std::size_t i = 0; i < length; ++i) (void)frame.push_back(static_cast<std::uint8_t>(i));
  return GlobalEvent::SendInterfaceData{common::interface::message_for_device(base, std::move(frame))};
}

// A capacity of zero makes create return an empty result instead of a bus.
TEST(EventsGlobalChannels, ZeroCapacityIsRefused) { EXPECT_FALSE(GlobalChannels::create(0)); }

TEST(EventsGlobalChannels, CloneSubscribesFromNowOn) {
  auto bus = GlobalChannels::create().value();
  // before is copied ahead of any send, so it sees MissingDevice; after is copied between the two
  // sends, so its first event is Restart, while bus sees both in send order.
  auto before = bus;
  ASSERT_TRUE(bus.send(GlobalEvent::MissingDevice{7}));
  auto after = bus;
  ASSERT_TRUE(after.send(GlobalEvent::Restart{}));

  EXPECT_EQ(*bus.try_receive().value(), GlobalEvent(GlobalEvent::MissingDevice{7}));
  EXPECT_EQ(*before.try_receive().value(), GlobalEvent(GlobalEvent::MissingDevice{7}));
  EXPECT_EQ(*after.try_receive().value(), GlobalEvent(GlobalEvent::Restart{})) << "sent before it existed: not seen";
  // after has nothing past Restart, so try_receive returns at once with status Empty.
  EXPECT_EQ(after.try_receive().error().status, RecvStatus::Empty);
  EXPECT_TRUE(bus.try_receive().value()->is<GlobalEvent::Restart>());
}

// Sending capacity+1 events to a receiver that never reads overruns it by one: AddCommWorker{0} is
// dropped, the next try_receive reports Lagged with a count of 1, and reading then resumes at the
// oldest kept event.
TEST(EventsGlobalChannels, LaggingReceiverOfTheFullSizeBus) {
  auto bus = GlobalChannels::create(GlobalChannels::default_capacity).value();
  for (std::uint32_t i = 0; i <= GlobalChannels::default_capacity; ++i) {
    ASSERT_TRUE(bus.send(GlobalEvent::AddCommWorker{static_cast<std::uint8_t>(i)}));
  }
  EXPECT_EQ(bus.try_receive().error(), (RecvError{RecvStatus::Lagged, 1}));
  EXPECT_EQ(*bus.try_receive().value(), GlobalEvent(GlobalEvent::AddCommWorker{1})) << "the second event sent";
}

TEST(EventsGlobalChannels, SendWithoutAnyReceiverGivesTheEventBack) {
  auto bus = GlobalChannels::create(4).value();
  // Only the sender half is kept; moving bus into the inner scope drops its receiver, so this bus
  // has no receiver left.
  auto sender_only = bus.sender;
  { auto gone = std::move(bus); }
  auto event = frame_event(9, 100);
  auto sent = kx_events::events::GlobalChannels::create(1).value();  // an unrelated bus keeps working
  ASSERT_TRUE(sent.send(GlobalEvent::Shutdown{}));

  // With no receiver the send fails, and the error holds the event itself, compared here by
  // wrapping it in ChannelSend again.
  auto failed = sender_only.send(event);
  ASSERT_FALSE(failed);
  kx_events::error::Error expected{kx_events::error::ChannelSend{event}};
  EXPECT_EQ(kx_events::error::Error{kx_events::error::ChannelSend{std::move(failed.error())}}, expected);
  // The display text is fixed, while debug_string names the alternative of the event carried.
  EXPECT_EQ(fmt::format("{}", expected), "channel closed");
  EXPECT_EQ(kx_events::error::debug_string(expected), "ChannelSend(SendInterfaceData)");
}

TEST(EventsGlobalChannels, GlobalSendReturnsChannelSendWithTheEvent) {
  auto bus = GlobalChannels::create(4).value();
  GlobalChannels lonely = std::move(bus);
  { auto rx = std::move(lonely.receiver); }
  auto failed = lonely.send(GlobalEvent::Estop{{UserId::user(1), std::nullopt}});
  ASSERT_FALSE(failed);
  // The error's value variant must hold ChannelSend, whose event equals the Estop that was sent.
  const auto* back = std::get_if<kx_events::error::ChannelSend>(&failed.error().value);
  ASSERT_NE(back, nullptr);
  EXPECT_EQ(back->event, GlobalEvent(GlobalEvent::Estop{{UserId::user(1), std::nullopt}}));
  EXPECT_EQ(kx_events::error::to_string(failed.error()), "channel closed");
}

TEST(EventsGlobalChannels, AFrameIsHeldOnceAndCopiesAreIndependent) {
  auto bus = GlobalChannels::create().value();
  auto other = bus;
  ASSERT_TRUE(bus.send(frame_event(5, 4096)));
  auto mine = bus.try_receive().value();
  auto theirs = other.try_receive().value();
  // Both receivers get pointers to the same stored event; changing it means copying it out first,
  // as done into changed below.
  EXPECT_EQ(mine.get(), theirs.get()) << "one stored event, shared";

  GlobalEvent changed = *mine;
  auto& message = std::get<GlobalEvent::SendInterfaceData>(changed.value).message;
  // Editing the copy's device id leaves the shared event equal to a fresh frame_event(5, 4096).
  std::get<common::interface::InterfaceMessage::Serial>(message.value).message.device_id = 99;
  EXPECT_EQ(*theirs, frame_event(5, 4096)) << "the other receiver's event is untouched";
  EXPECT_NE(changed, *theirs);
}

TEST(EventsGlobalEvent, TwentyAlternativesNamedInOrder) {
  // Rows follow the variant's index order; the loop checks each index and name, and the size check
  // against global_event_count means adding or reordering alternatives requires updating this
  // table.
  const std::vector<std::pair<GlobalEvent, std::string>> cases = {
      {GlobalEvent::AddCommWorker{}, "AddCommWorker"},
      {GlobalEvent::AddDevice{}, "AddDevice"},
      {GlobalEvent::ClearDeviceRecordables{}, "ClearDeviceRecordables"},
      {GlobalEvent::ClearUserRecordables{}, "ClearUserRecordables"},
      {GlobalEvent::DeleteDevice{}, "DeleteDevice"},
      {GlobalEvent::DeviceRecordableUpdated{}, "DeviceRecordableUpdated"},
      {GlobalEvent::Estop{}, "Estop"},
      {GlobalEvent::HandleInterfaceData{}, "HandleInterfaceData"},
      {GlobalEvent::InterfaceError{}, "InterfaceError"},
      {GlobalEvent::MissingDevice{}, "MissingDevice"},
      {GlobalEvent::ResetLabDevices{}, "ResetLabDevices"},
      {GlobalEvent::Restart{}, "Restart"},
      {GlobalEvent::RxTcpSocket{}, "RxTcpSocket"},
      {GlobalEvent::SendInterfaceData{}, "SendInterfaceData"},
      {GlobalEvent::Shutdown{}, "Shutdown"},
      {GlobalEvent::StopAllWorkers{}, "StopAllWorkers"},
      {GlobalEvent::StopCommWorker{}, "StopCommWorker"},
      {GlobalEvent::TxTcpSocket{}, "TxTcpSocket"},
      {GlobalEvent::TxWebSocket{}, "TxWebSocket"},
      {GlobalEvent::UserRecordableUpdated{}, "UserRecordableUpdated"},
  };
  ASSERT_EQ(cases.size(), kx_events::events::global_event_count);
  for (std::size_t i = 0; i < cases.size(); ++i) {
    EXPECT_EQ(cases[i].first.value.index(), i) << cases[i].second;
    EXPECT_EQ(kx_events::events::name_of(cases[i].first), cases[i].second);
  }
}

TEST(EventsGlobalEvent, SocketAddressText) {
  EXPECT_EQ(kx_events::events::messages::to_string({"127.0.0.1", 8003}), "127.0.0.1:8003");
  // An IPv6 host is bracketed before the port; an IPv4 host is not.
  EXPECT_EQ(kx_events::events::messages::to_string({"::1", 9}), "[::1]:9");
}

// Workers and handlers on a multi-threaded context: each handler takes a clone, sends and drops
// it; each worker holds its clone and waits on it. Everything sent reaches every worker in one
// order, and the workers see the bus close once the last handle that can send is gone.
TEST(EventsGlobalChannelsConcurrent, WorkersAndHandlersOnAThreadPool) {
  constexpr int kHandlers = 8;
  // Two events a round, 4000 in all: within capacity, so no worker can lag however slowly it runs.
  constexpr int kEventsPerHandler = 250;
  constexpr int kWorkers = 6;
  // Four threads run six worker coroutines, each on its own strand, plus eight handlers posted
  // straight to the pool.
  asio::thread_pool pool(4);
  auto bus = GlobalChannels::create().value();

  std::vector<GlobalChannels> worker_handles;
  // Clones are made before any send, so every worker sees all 4000 events from the first.
  for (int w = 0; w < kWorkers; ++w) worker_handles.push_back(bus);
  // (alternative index, payload) of every event each worker saw.
  std::vector<std::vector<std::pair<std::size_t, std::uint8_t>>> seen(kWorkers);
  // Holds the error that ended each worker's loop; the check below expects Closed.
  std::vector<RecvError> ends(kWorkers);
  for (int w = 0; w < kWorkers; ++w) {
    // A worker keeps only its receiver: its sender would keep the bus open for ever.
    asio::co_spawn(
        asio::make_strand(pool),
        [&, w, rx = std::move(worker_handles[w].receiver)]() mutable -> asio::awaitable<void> {
          for (;;) {
            // Awaits the next event; any error ends the loop, which here should only be Closed
            // once no sender remains.
            auto got = co_await kx_events::broadcast::receive(rx);
            if (!got) {
              ends[w] = got.error();
              co_return;
            }
            const GlobalEvent& event = **got;
            // Only the two kinds sent here are recorded, each as its variant index plus its id
            // payload.
            if (const auto* stop = event.get_if<GlobalEvent::StopCommWorker>()) {
              seen[w].emplace_back(event.value.index(), stop->device_id);
            } else if (const auto* add = event.get_if<GlobalEvent::AddCommWorker>()) {
              seen[w].emplace_back(event.value.index(), add->node_id);
            }
          }
        },
        asio::detached);
  }
  // Dropping the remaining sender halves of the worker clones is what lets the bus close later.
  worker_handles.clear();

  for (int h = 0; h < kHandlers; ++h) {
    asio::co_spawn(
        pool,
        [h, handle = bus]() -> asio::awaitable<void> {
          for (int i = 0; i < kEventsPerHandler; ++i) {
            (void)handle.send(GlobalEvent::StopCommWorker{static_cast<std::uint8_t>(h)}).value();
            (void)handle.send(GlobalEvent::AddCommWorker{static_cast<std::uint8_t>(i % 200)}).value();
            // Posting back to its own executor yields each round, so handlers interleave across
            // the pool threads.
            co_await asio::post(co_await asio::this_coro::executor, asio::use_awaitable);
          }
        },
        asio::detached);
  }
  { auto gone = std::move(bus); }
  // Returns only once every coroutine has finished, which depends on the bus closing.
  pool.join();

  for (int w = 0; w < kWorkers; ++w) {
    EXPECT_EQ(ends[w], RecvError{RecvStatus::Closed}) << "worker " << w;
    // 2 × 8 handlers × 250 rounds = 4000 events per worker.
    EXPECT_EQ(seen[w].size(), std::size_t{2 * kHandlers * kEventsPerHandler}) << "worker " << w;
  }
  // One total order for every worker.
  for (int w = 1; w < kWorkers; ++w) EXPECT_TRUE(seen[w] == seen[0]) << "worker " << w;
}

}  // namespace
}  // namespace events_global_channels_test
