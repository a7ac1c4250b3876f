/*
 * Makes and checks the session access tokens: a new token gets random text and an expiry computed
 * from the given clock, and the echoed text is compared with the session copy in constant time.
 */
#include "kx-core/kx-app-lib/web/request/auth/token.h"

#include <openssl/crypto.h>

#include "kx-core/kx-app-lib/web/request/auth/token_json.h"
#include "kx-core/kx-util/password/password.h"

KX_JSON_COMPILE_HERE(kx_app_lib::web::request::auth::Token);

namespace kx_app_lib::web::request::auth {

Token Token::make(std::chrono::nanoseconds lifetime, std::optional<std::string> username, const db::UtcClock& clock) {
  // The expiry is fixed when the token is made; for example, kTokenLifetime makes it 120 seconds
  // after now.
  return Token{kx_util::password::random_string(kTokenLength), std::move(username), clock.now() + lifetime};
}

bool Token::expired(const db::UtcClock& clock) const { return clock.now() >= expires_at; }

bool same_text(std::string_view a, std::string_view b) {
  // The length is not secret (every token has 30 characters); the bytes are.
  if (a.size() != b.size()) return false;
  // Two empty texts count as equal without calling CRYPTO_memcmp.
  return a.empty() || CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

}  // namespace kx_app_lib::web::request::auth
