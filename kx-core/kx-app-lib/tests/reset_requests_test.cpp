// The registry of pending password-reset requests: who owns a request, what voids it, and who a
// grant reaches.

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

std::string filed_claim(ResetRequests& requests, std::int32_t id) {
  auto asked = requests.ask(id, "");
  EXPECT_TRUE(asked);
  if (!asked) return {};
  EXPECT_EQ(asked->ask, ResetAsk::Filed);
  return asked->value;
}

ResetAsk ask_of(ResetRequests& requests, std::int32_t id, const std::string& held) {
  auto asked = requests.ask(id, held);
  EXPECT_TRUE(asked);
  EXPECT_TRUE(!asked || asked->ask == ResetAsk::Filed || asked->value.empty()) << "only a filed request hands a claim";
  return asked ? asked->ask : ResetAsk::Voided;
}

TEST(ResetRequests, TheOwnerAloneTakesTheGrantOnce) {
  ResetRequests requests;
  EXPECT_EQ(requests.claim(kBob, ""), ResetClaim::None);
  const auto claim = filed_claim(requests, kBob);
  EXPECT_EQ(claim.size(), 32U);
  EXPECT_EQ(ask_of(requests, kBob, claim), ResetAsk::Repeated);
  EXPECT_EQ(requests.claim(kBob, ""), ResetClaim::HeldByAnother);
  EXPECT_EQ(requests.claim(kBob, claim + "0"), ResetClaim::HeldByAnother);
  EXPECT_EQ(requests.claim(kBob, claim.substr(1) + "0"), ResetClaim::HeldByAnother);
  EXPECT_EQ(requests.claim(kBob, claim), ResetClaim::Taken);
  EXPECT_EQ(requests.claim(kBob, claim), ResetClaim::None);
  EXPECT_NE(filed_claim(requests, kBob), claim) << "a new request has a new claim";
}

TEST(ResetRequests, ASecondAskerVoidsTheRequestUntilAGrantIsSpentOnIt) {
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
    EXPECT_EQ(ask_of(requests, kBob, c.second(owner)), ResetAsk::Voided);
    EXPECT_EQ(ask_of(requests, kBob, owner), ResetAsk::Voided) << "the owner does not win it back";
    EXPECT_EQ(ask_of(requests, kBob, ""), ResetAsk::Voided) << "nor does anyone else file a fresh one";
    EXPECT_EQ(requests.claim(kBob, owner), ResetClaim::Voided);
    EXPECT_EQ(requests.claim(kBob, owner), ResetClaim::None) << "the grant was spent on the void";
    const auto fresh = filed_claim(requests, kBob);
    EXPECT_EQ(requests.claim(kBob, fresh), ResetClaim::Taken);
  }
}

TEST(ResetRequests, AccountsAreApartAndAPasswordChangeForgetsTheRequest) {
  ResetRequests requests;
  const auto bob = filed_claim(requests, kBob);
  const auto eve = filed_claim(requests, kEve);
  ASSERT_EQ(ask_of(requests, kBob, ""), ResetAsk::Voided);
  EXPECT_EQ(ask_of(requests, kEve, eve), ResetAsk::Repeated);
  requests.drop(kBob);
  EXPECT_EQ(requests.claim(kBob, bob), ResetClaim::None);
  const auto again = filed_claim(requests, kBob);
  EXPECT_EQ(requests.claim(kBob, again), ResetClaim::Taken);
  EXPECT_EQ(requests.claim(kEve, eve), ResetClaim::Taken);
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
      const auto asked = requests.ask(kBob, "");
      if (asked && asked->ask == ResetAsk::Filed) ++filed;
      if (asked && asked->ask == ResetAsk::Voided) ++voided;
    });
  }
  for (auto& client : clients) client.join();
  EXPECT_EQ(filed.load(), 1);
  EXPECT_EQ(voided.load(), kClients - 1);
  EXPECT_EQ(requests.claim(kBob, ""), ResetClaim::Voided);
}

}  // namespace
}  // namespace reset_requests_test
