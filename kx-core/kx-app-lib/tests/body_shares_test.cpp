// The shares of the HTTP server's shared limits with the server's own defaults: what one address,
// one user, and several of them together hold of the buffered body budget and of the streamed
// threads. Each case is a sequence of requests against fresh limits, with what each one gets.

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <variant>
#include <vector>

#include "kx-core/kx-app-lib/server/http/body_budget.h"
#include "kx-core/kx-app-lib/server/http/server.h"
#include "kx-core/kx-app-lib/server/http/streamed_shares.h"

namespace body_shares_test {
namespace {

using namespace kx_app_lib::server;

// The three budget limits come from a default-built ServerConfig, so the cases follow the server's
// own defaults rather than fixed numbers.
http::BodyBudgetLimits default_budget() {
  const http::ServerConfig config;
  return {config.buffered_body_budget, config.buffered_body_budget_per_peer, config.buffered_body_budget_per_user};
}

// One step of a budget case: Take and TakeSmall ask for bytes, TakeSmall passing true as take's
// third argument, and GiveBack returns them; an empty user stands for a body without a session.
struct BudgetStep {
  enum class Kind : std::uint8_t { Take, TakeSmall, GiveBack } kind;
  const char* peer;
  const char* user;
  std::size_t bytes;
  bool taken;  // for a take: whether it is granted
};

struct BudgetCase {
  const char* name;
  std::vector<BudgetStep> steps;
};

// The cases are written in quarters, so the default limits must give each address and each user
// exactly a quarter of the total.
TEST(BodyBudgetShares, EachAddressAndEachUserHoldsAtMostAQuarter) {
  const http::BodyBudgetLimits limits = default_budget();
  ASSERT_EQ(limits.per_peer * 4, limits.total);
  ASSERT_EQ(limits.per_user * 4, limits.total);
  // For example a total of 4 MB gives a quarter of 1 MB, the share each address and each user may
  // hold.
  const std::size_t quarter = limits.total / 4;
  using Kind = BudgetStep::Kind;
  const std::vector<BudgetCase> cases{
      {"one user saving from four addresses holds one quarter",
       {{Kind::Take, "10.0.0.1", "7", quarter, true},
        {Kind::Take, "10.0.0.2", "7", 1, false},
        {Kind::Take, "10.0.0.3", "7", 1, false},
        {Kind::Take, "10.0.0.4", "8", quarter, true}}},
      {"four users on one address hold one quarter",
       {{Kind::Take, "10.0.0.1", "7", 100, true},
        {Kind::Take, "10.0.0.1", "8", 100, true},
        {Kind::Take, "10.0.0.1", "9", quarter - 200, true},
        {Kind::Take, "10.0.0.1", "10", 1, false},
        {Kind::Take, "10.0.0.2", "10", quarter, true}}},
      {"a user's share counts its bodies from every address together",
       {{Kind::Take, "10.0.0.1", "7", quarter / 2, true},
        {Kind::Take, "10.0.0.2", "7", quarter / 2, true},
        {Kind::Take, "10.0.0.3", "7", 1, false}}},
      {"bodies without a session hold only their address's share",
       {{Kind::Take, "10.0.0.1", "", quarter, true},
        {Kind::Take, "10.0.0.2", "", quarter, true},
        {Kind::Take, "10.0.0.1", "", 1, false},
        {Kind::Take, "10.0.0.3", "", quarter, true}}},
      {"four users on four addresses fill the budget",
       {{Kind::Take, "10.0.0.1", "1", quarter, true},
        {Kind::Take, "10.0.0.2", "2", quarter, true},
        {Kind::Take, "10.0.0.3", "3", quarter, true},
        {Kind::Take, "10.0.0.4", "4", quarter, true},
        {Kind::Take, "10.0.0.5", "5", 1, false}}},
      {"a small body is refused only for its address's share, never for the whole budget",
       {{Kind::Take, "10.0.0.1", "1", quarter, true},
        {Kind::Take, "10.0.0.2", "2", quarter, true},
        {Kind::Take, "10.0.0.3", "3", quarter, true},
        {Kind::Take, "10.0.0.4", "4", quarter, true},
        {Kind::TakeSmall, "10.0.0.5", "", 16'384, true},
        {Kind::Take, "10.0.0.5", "", 1, false},
        {Kind::TakeSmall, "10.0.0.1", "", 1, false}}},
      {"a body of a user whose share is full is refused, small or not",
       {{Kind::Take, "10.0.0.1", "7", quarter, true}, {Kind::TakeSmall, "10.0.0.2", "7", 1, false}}},
      {"what a user gives back it can take again, from another address",
       {{Kind::Take, "10.0.0.1", "7", quarter, true},
        {Kind::GiveBack, "10.0.0.1", "7", quarter, true},
        {Kind::Take, "10.0.0.2", "7", quarter, true},
        {Kind::Take, "10.0.0.1", "8", quarter, true}}},
  };
  // Each case runs on a fresh budget and keeps its own tally of granted bytes; after every step
  // held() must match it, so a refused take must hold nothing.
  for (const BudgetCase& c : cases) {
    http::BodyBudget budget(limits);
    std::size_t expected_held = 0;
    for (std::size_t i = 0; i < c.steps.size(); ++i) {
      const BudgetStep& step = c.steps[i];
      const http::BodyHolder holder{step.peer, step.user};
      if (step.kind == Kind::GiveBack) {
        // For a give-back the taken flag is not read; the bytes leave the tally unconditionally.
        budget.give_back(holder, step.bytes);
        expected_held -= step.bytes;
      } else {
        // The step index goes into the message so a failure names the exact step.
        EXPECT_EQ(budget.take(holder, step.bytes, step.kind == Kind::TakeSmall), step.taken)
            << c.name << ", step " << i;
        if (step.taken) expected_held += step.bytes;
      }
      EXPECT_EQ(budget.held(), expected_held) << c.name << ", step " << i;
    }
  }
}

// Per-user and per-address counts fall back to zero once every byte is given back, and a user
// spread over two addresses is counted as the sum, 500 + 700 = 1200.
TEST(BodyBudgetShares, WhatIsGivenBackLeavesNoShareBehind) {
  http::BodyBudget budget(default_budget());
  ASSERT_TRUE(budget.take({"10.0.0.1", "7"}, 500, false));
  ASSERT_TRUE(budget.take({"10.0.0.2", "7"}, 700, false));
  EXPECT_EQ(budget.held_by_user("7"), 1200u);
  EXPECT_EQ(budget.held_by("10.0.0.1"), 500u);
  budget.give_back({"10.0.0.1", "7"}, 500);
  budget.give_back({"10.0.0.2", "7"}, 700);
  EXPECT_EQ(budget.held_by_user("7"), 0u);
  EXPECT_EQ(budget.held_by("10.0.0.2"), 0u);
  EXPECT_EQ(budget.held(), 0u);
  // A body without a session charges no user, however its address is named.
  ASSERT_TRUE(budget.take({"10.0.0.1", ""}, 300, false));
  EXPECT_EQ(budget.held_by_user(""), 0u);
}

// A streamed case: requests tried in order against one set of shares, each with the outcome it
// should get.
struct StreamedCase {
  const char* name;
  // The requests in order, user ("" without a session) and address, and whether each finds a place.
  struct Request {
    const char* user;
    const char* peer;
    bool placed;
  };
  std::vector<Request> requests;
};

// With the default limits each user and each address gets a quarter of the streamed places; the
// cases show how many accounts and addresses it takes to fill them.
TEST(StreamedSharesTable, TwoAccountsOrTwoAddressesLeaveHalfThePlaces) {
  const std::vector<StreamedCase> cases{
      {"two accounts on two addresses, two uploads each, leave a third user and the administrator a place",
       {{"7", "10.0.0.1", true},
        {"7", "10.0.0.1", true},
        {"8", "10.0.0.2", true},
        {"8", "10.0.0.2", true},
        {"9", "10.0.0.3", true},
        {"1", "10.0.0.4", true}}},
      {"it takes four accounts on four addresses to hold every place",
       {{"1", "10.0.0.1", true},
        {"1", "10.0.0.1", true},
        {"2", "10.0.0.2", true},
        {"2", "10.0.0.2", true},
        {"3", "10.0.0.3", true},
        {"3", "10.0.0.3", true},
        {"4", "10.0.0.4", true},
        {"4", "10.0.0.4", true},
        {"5", "10.0.0.5", false}}},
      {"one user from four addresses holds two places",
       {{"7", "10.0.0.1", true}, {"7", "10.0.0.2", true}, {"7", "10.0.0.3", false}, {"8", "10.0.0.3", true}}},
      {"four users on one address hold two places",
       {{"7", "10.0.0.1", true}, {"8", "10.0.0.1", true}, {"9", "10.0.0.1", false}, {"9", "10.0.0.2", true}}},
      {"uploads without a session hold their address's share",
       {{"", "10.0.0.1", true}, {"", "10.0.0.1", true}, {"", "10.0.0.1", false}, {"", "10.0.0.2", true}}},
  };
  const http::ServerConfig config;
  const http::StreamedLimits limits{config.streamed_threads, config.streamed_threads_per_user,
                                    config.streamed_threads_per_peer};
  // Both shares must be exactly a quarter of the places for the case counts above to hold.
  ASSERT_EQ(limits.per_user * 4, limits.places);
  ASSERT_EQ(limits.per_peer * 4, limits.places);
  for (const StreamedCase& c : cases) {
    // Each case starts from fresh shares.
    http::StreamedShares shares(limits);
    // Every result is kept in held until the case ends, so places granted earlier are still held
    // when later requests are tried.
    std::vector<std::variant<http::StreamedPlace, http::StreamedWait>> held;
    for (std::size_t i = 0; i < c.requests.size(); ++i) {
      const auto& request = c.requests[i];
      // An empty callback is passed; the test checks only whether a place or a wait came back.
      held.push_back(shares.take_or_wait(request.user, request.peer, [] {}));
      EXPECT_EQ(std::holds_alternative<http::StreamedPlace>(held.back()), request.placed) << c.name << ", request " << i;
    }
  }
}

}  // namespace
}  // namespace body_shares_test
