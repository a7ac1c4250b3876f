// The registry of pending password-reset requests: who owns a request, what voids it, what ends
// a void, and who a grant reaches.

#include <atomic>
#include <barrier>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "kx-core/kx-app-lib/state/accounts/reset_requests.h"

namespace reset_requests_test {
namespace {

using kx_app_lib::state::accounts::ResetAsk;
using kx_app_lib::state::accounts::ResetClaim;
using kx_app_lib::state::accounts::ResetRequests;

constexpr std::int32_t kBob = 7;
constexpr std::int32_t kEve = 8;

// Whether the account's stored row says a request is pending, as the route reads it.
constexpr bool kNoneStored = false;
constexpr bool kStored = true;

std::string filed_claim(ResetRequests& requests, std::int32_t id) {
  auto asked = requests.ask(id, "", kNoneStored);
  EXPECT_TRUE(asked);
  if (!asked) return {};
  EXPECT_EQ(asked->ask, ResetAsk::Filed);
  return asked->value;
}

// Asks after the first ask, which stored the request.
ResetAsk ask_of(ResetRequests& requests, std::int32_t id, const std::string& held, bool stored = kStored) {
  auto asked = requests.ask(id, held, stored);
  EXPECT_TRUE(asked);
  EXPECT_TRUE(!asked || asked->ask == ResetAsk::Filed || asked->value.empty()) << "only a filed request hands a claim";
  return asked ? asked->ask : ResetAsk::Voided;
}

TEST(ResetRequests, TheOwnerAloneTakesTheGrant) {
  ResetRequests requests;
  EXPECT_EQ(requests.claim(kBob, "", kNoneStored), ResetClaim::None);
  const auto claim = filed_claim(requests, kBob);
  EXPECT_EQ(claim.size(), 32U);
  EXPECT_EQ(ask_of(requests, kBob, claim), ResetAsk::Repeated);
  EXPECT_EQ(requests.claim(kBob, "", kStored), ResetClaim::HeldByAnother);
  EXPECT_EQ(requests.claim(kBob, claim + "0", kStored), ResetClaim::HeldByAnother);
  EXPECT_EQ(requests.claim(kBob, claim.substr(1) + "0", kStored), ResetClaim::HeldByAnother);
  EXPECT_EQ(requests.claim(kBob, claim, kStored), ResetClaim::Taken);
  // The request stays the owner's until it ends: a token let expire is granted again to it alone.
  EXPECT_EQ(ask_of(requests, kBob, claim), ResetAsk::Repeated);
  EXPECT_EQ(requests.claim(kBob, "", kStored), ResetClaim::HeldByAnother);
  EXPECT_EQ(requests.claim(kBob, claim, kStored), ResetClaim::Taken);
  requests.drop(kBob);
  EXPECT_NE(filed_claim(requests, kBob), claim) << "a new request has a new claim";
}

TEST(ResetRequests, AVoidOutlastsGrantsAndAsksUntilTheRequestEnds) {
  struct Case {
    const char* name;
    // The second asker's claim, given the owner's.
    std::string (*second)(const std::string& owner);
  };
  const Case cases[] = {
      {"a client without a claim", [](const std::string&) { return std::string(); }},
      {"a client with a forged claim", [](const std::string& owner) { return std::string(owner.size(), 'a'); }},
      {"a client with another account's claim", [](const std::string&) { return std::string("not-bobs-claim"); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ResetRequests requests;
    const auto owner = filed_claim(requests, kBob);
    const auto second = c.second(owner);
    EXPECT_EQ(ask_of(requests, kBob, second), ResetAsk::Voided);
    EXPECT_EQ(ask_of(requests, kBob, owner), ResetAsk::Voided) << "the owner does not win it back";
    EXPECT_EQ(ask_of(requests, kBob, ""), ResetAsk::Voided) << "nor does anyone else file a fresh one";
    // Grants and asks in turn, as a hostile client asking after each grant would have it.
    for (int round = 0; round < 3; ++round) {
      SCOPED_TRACE("round " + std::to_string(round));
      EXPECT_EQ(requests.claim(kBob, second, kStored), ResetClaim::Voided);
      EXPECT_EQ(requests.claim(kBob, owner, kStored), ResetClaim::Voided);
      EXPECT_EQ(ask_of(requests, kBob, second), ResetAsk::Voided);
      EXPECT_EQ(ask_of(requests, kBob, ""), ResetAsk::Voided);
      // A row read while an administrator was clearing it says nothing pending; still void.
      EXPECT_EQ(ask_of(requests, kBob, "", kNoneStored), ResetAsk::Voided);
    }
    // The administrator clears the request: the user asking alone holds the next one.
    requests.drop(kBob);
    const auto fresh = filed_claim(requests, kBob);
    EXPECT_EQ(requests.claim(kBob, fresh, kStored), ResetClaim::Taken);
  }
}

TEST(ResetRequests, ARequestStoredBeforeARestartHasNoOwner) {
  struct Case {
    const char* name;
    // What meets the stored request first in the new registry.
    bool grant_first;
  };
  for (const auto& c : {Case{"an ask first", false}, Case{"a grant first", true}}) {
    SCOPED_TRACE(c.name);
    ResetRequests before;
    const auto owner = filed_claim(before, kBob);
    // The restart: the store keeps the request, the registry starts empty.
    ResetRequests requests;
    if (c.grant_first) {
      EXPECT_EQ(requests.claim(kBob, "", kStored), ResetClaim::Voided);
    } else {
      EXPECT_EQ(ask_of(requests, kBob, ""), ResetAsk::Voided) << "the first asker after it is not its owner";
    }
    EXPECT_EQ(ask_of(requests, kBob, owner), ResetAsk::Voided) << "nor is a claim from before the restart";
    EXPECT_EQ(requests.claim(kBob, "", kStored), ResetClaim::Voided);
    EXPECT_EQ(requests.claim(kBob, owner, kStored), ResetClaim::Voided);
    requests.drop(kBob);
    const auto fresh = filed_claim(requests, kBob);
    EXPECT_EQ(requests.claim(kBob, fresh, kStored), ResetClaim::Taken);
  }
}

TEST(ResetRequests, AccountsAreApartAndAPasswordChangeForgetsTheRequest) {
  ResetRequests requests;
  const auto bob = filed_claim(requests, kBob);
  const auto eve = filed_claim(requests, kEve);
  ASSERT_EQ(ask_of(requests, kBob, ""), ResetAsk::Voided);
  EXPECT_EQ(ask_of(requests, kEve, eve), ResetAsk::Repeated);
  requests.drop(kBob);
  // The change cleared the stored flags too.
  EXPECT_EQ(requests.claim(kBob, bob, kNoneStored), ResetClaim::None);
  const auto again = filed_claim(requests, kBob);
  EXPECT_EQ(requests.claim(kBob, again, kStored), ResetClaim::Taken);
  EXPECT_EQ(requests.claim(kEve, eve, kStored), ResetClaim::Taken);
}

TEST(ResetRequests, ClientsAskingAtOnceFileOneRequestAndVoidIt) {
  constexpr int kClients = 8;
  ResetRequests requests;
  std::atomic<int> filed = 0;
  std::atomic<int> voided = 0;
  std::barrier start(kClients);
  std::vector<std::thread> clients;
  for (int i = 0; i < kClients; ++i) {
    clients.emplace_back([&] {
      start.arrive_and_wait();
      const auto asked = requests.ask(kBob, "", kNoneStored);
      if (asked && asked->ask == ResetAsk::Filed) ++filed;
      if (asked && asked->ask == ResetAsk::Voided) ++voided;
    });
  }
  for (auto& client : clients) client.join();
  EXPECT_EQ(filed.load(), 1);
  EXPECT_EQ(voided.load(), kClients - 1);
  EXPECT_EQ(requests.claim(kBob, "", kStored), ResetClaim::Voided);
}

}  // namespace
}  // namespace reset_requests_test
