#include "kx-core/kx-app-lib/state/accounts/reset_requests.h"

#include <array>

#include <openssl/crypto.h>
#include <openssl/rand.h>

namespace kx_app_lib::state::accounts {

namespace {

// 128 bits from the CSPRNG as hexadecimal text; none when the generator fails.
std::optional<std::string> random_value() {
  std::array<unsigned char, 16> bytes{};
  if (RAND_bytes(bytes.data(), static_cast<int>(bytes.size())) != 1) return std::nullopt;
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string text;
  text.reserve(bytes.size() * 2);
  for (unsigned char b : bytes) {
    text += kDigits[b >> 4];
    text += kDigits[b & 15];
  }
  return text;
}

// An empty claim matches nothing: a client without one never passes for the owner.
bool same_claim(const std::string& owner, std::string_view held) {
  return !held.empty() && owner.size() == held.size() &&
         CRYPTO_memcmp(owner.data(), held.data(), held.size()) == 0;
}

}  // namespace

ResetRequests::Owner* ResetRequests::entry(std::int32_t id, bool stored) {
  if (const auto found = pending_.find(id); found != pending_.end()) return &found->second;
  if (!stored) return nullptr;
  // The store says a request is pending and no client holds it here: it was filed before a
  // restart (or set without an asker). Nobody may take it over now, whoever asks first.
  return &pending_.emplace(id, std::nullopt).first->second;
}

error::Result<ResetAskOutcome> ResetRequests::ask(std::int32_t id, std::string_view held, bool stored) {
  // Drawn before the lock, and only thrown away when the request turns out to be pending.
  auto value = random_value();
  std::lock_guard lock(mutex_);
  Owner* owner = entry(id, stored);
  if (owner == nullptr) {
    if (!value) return std::unexpected(error::Generic{"no random value for a password-reset request"});
    pending_.emplace(id, *value);
    return ResetAskOutcome{ResetAsk::Filed, std::move(*value)};
  }
  if (*owner && same_claim(**owner, held)) return ResetAskOutcome{ResetAsk::Repeated, {}};
  owner->reset();
  return ResetAskOutcome{ResetAsk::Voided, {}};
}

ResetClaim ResetRequests::claim(std::int32_t id, std::string_view held, bool stored) {
  std::lock_guard lock(mutex_);
  const Owner* owner = entry(id, stored);
  if (owner == nullptr) return ResetClaim::None;
  if (!*owner) return ResetClaim::Voided;
  if (!same_claim(**owner, held)) return ResetClaim::HeldByAnother;
  return ResetClaim::Taken;
}

void ResetRequests::drop(std::int32_t id) {
  std::lock_guard lock(mutex_);
  pending_.erase(id);
}

}  // namespace kx_app_lib::state::accounts
