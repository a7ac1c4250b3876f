// Which connection gives its place to a newcomer at the HTTP server's caps: the one that has
// waited longest, within the newcomer's own address at the per-address cap, and never a busy one.

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "kx-core/kx-app-lib/server/http/admission.h"

namespace admission_test {
namespace {

using namespace std::chrono_literals;
using kx_app_lib::server::http::Admission;
using kx_app_lib::server::http::AdmissionCaps;
using kx_app_lib::server::http::AdmissionRefusal;
using kx_app_lib::server::http::ConnectionTicket;
using kx_app_lib::server::http::open_places;
using kx_app_lib::server::http::Place;
using kx_app_lib::server::http::PlaceState;

const std::chrono::steady_clock::time_point kStart{std::chrono::hours(1)};

// Places held in a test: each admitted with its own (injected) time.
class AdmissionTest : public ::testing::Test {
 protected:
  void caps(std::size_t total, std::size_t per_peer) { admission_.caps = AdmissionCaps{total, per_peer}; }

  // Admits a connection from `peer` at `at`; the displaced place's peer and age, or "" when there
  // was room; "refused" when refused.
  std::string enter(const std::string& peer, std::chrono::milliseconds at) {
    auto admitted = kx_app_lib::server::http::admit(admission_, peer, {}, kStart + at);
    if (!admitted) return admitted.error() == AdmissionRefusal::EveryPlaceBusy ? "refused" : "?";
    std::string displaced;
    if (admitted->displaced) {
      EXPECT_EQ(admitted->displaced->state.load(), PlaceState::Displaced);
      displaced = admitted->displaced->peer + "@" +
                  std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(
                                     std::chrono::steady_clock::duration(admitted->displaced->waiting_since.load()) -
                                     kStart.time_since_epoch())
                                     .count());
    }
    tickets_.push_back(std::make_unique<ConnectionTicket>(std::move(admitted->ticket)));
    return displaced;
  }
  ConnectionTicket& ticket(std::size_t index) { return *tickets_.at(index); }

  Admission admission_;
  std::vector<std::unique_ptr<ConnectionTicket>> tickets_;
};

TEST_F(AdmissionTest, AtTheServersCapTheNewcomerDisplacesTheLongestWaitingOfAll) {
  caps(4, 3);
  EXPECT_EQ(enter("a", 10ms), "");
  EXPECT_EQ(enter("b", 20ms), "");
  EXPECT_EQ(enter("a", 30ms), "");
  EXPECT_EQ(enter("b", 40ms), "");
  // The first has a request in hand, the second's ends and it waits again, now the newest.
  ASSERT_TRUE(ticket(0).begin_request());
  ASSERT_TRUE(ticket(1).begin_request());
  ticket(1).wait(kStart + 50ms);

  EXPECT_EQ(enter("c", 60ms), "a@30");
  EXPECT_EQ(enter("c", 70ms), "b@40");
  EXPECT_EQ(enter("c", 80ms), "b@50");
  EXPECT_EQ(open_places(admission_), 4u);
  // The displaced find out when they next try to serve; a busy one was never touched.
  EXPECT_FALSE(ticket(2).begin_request());
  EXPECT_FALSE(ticket(1).begin_request());
  EXPECT_EQ(ticket(0).place().state.load(), PlaceState::Busy);
}

TEST_F(AdmissionTest, AtItsOwnCapAnAddressDisplacesOnlyItsOwnLongestWaiting) {
  caps(10, 2);
  EXPECT_EQ(enter("b", 1ms), "");  // waited longest of all, but another address's
  EXPECT_EQ(enter("a", 2ms), "");
  EXPECT_EQ(enter("a", 3ms), "");
  EXPECT_EQ(enter("a", 4ms), "a@2");
  EXPECT_EQ(enter("a", 5ms), "a@3");
  ASSERT_TRUE(ticket(3).begin_request());
  ASSERT_TRUE(ticket(4).begin_request());
  // Every place of the address is busy: refused, though the server has room and "b" waits.
  EXPECT_EQ(enter("a", 6ms), "refused");
  EXPECT_EQ(ticket(0).place().state.load(), PlaceState::Waiting);
  EXPECT_EQ(open_places(admission_), 3u);
}

TEST_F(AdmissionTest, WhenEveryPlaceIsBusyTheNewcomerIsRefusedUntilOneWaitsOrEnds) {
  caps(2, 2);
  EXPECT_EQ(enter("a", 1ms), "");
  EXPECT_EQ(enter("b", 2ms), "");
  ASSERT_TRUE(ticket(0).begin_request());
  ASSERT_TRUE(ticket(1).begin_request());
  EXPECT_EQ(enter("c", 3ms), "refused");
  EXPECT_EQ(open_places(admission_), 2u);

  ticket(1).wait(kStart + 4ms);
  EXPECT_EQ(enter("c", 5ms), "b@4");
  // A displaced connection that ends gives back nothing more: its place is already the newcomer's.
  tickets_.at(1).reset();
  EXPECT_EQ(open_places(admission_), 2u);
  tickets_.at(0).reset();
  EXPECT_EQ(open_places(admission_), 1u);
  EXPECT_EQ(enter("a", 6ms), "");
}

TEST_F(AdmissionTest, AWaitingPlaceCountsFromTheLastByteItReceived) {
  caps(3, 3);
  EXPECT_EQ(enter("a", 10ms), "");
  EXPECT_EQ(enter("b", 20ms), "");
  EXPECT_EQ(enter("c", 30ms), "");
  // "a" has sent part of a head or a body since: it has waited least of all.
  ticket(0).received(kStart + 40ms);
  EXPECT_EQ(enter("d", 50ms), "b@20");
  // A body that waited again after its head was decided counts from then.
  ASSERT_TRUE(ticket(2).begin_request());
  ticket(2).wait(kStart + 60ms);
  EXPECT_EQ(enter("e", 70ms), "a@40");
}

}  // namespace
}  // namespace admission_test
