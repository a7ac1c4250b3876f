/*
 * Tests session cookies: choosing a key from a configured secret or drawing a temporary one, and
 * sealing and opening session state under the derived key. It also checks that tampered, foreign,
 * malformed and oversized cookies are refused, and that the sessionid value is read from a Cookie
 * header.
 */
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "kx-core/kx-app-lib/server/session/cookie_session.h"
#include "kx-core/kx-app-lib/server/session/session_key.h"

namespace cookie_session_test {
namespace {

using namespace kx_app_lib::server::session;

// Chooses a key from the secret and derives the sealing key from it, marking the test failed if
// either step fails.
SealingKey sealing_key_of(const std::string& secret) {
  auto chosen = choose_key(secret);
  EXPECT_TRUE(chosen);
  auto key = derive_sealing_key(chosen->key);
  EXPECT_TRUE(key);
  return *key;
}

// A 64-byte secret is the shortest the key chooser takes as given, as the cases below show.
const std::string kSecret64(64, 'k');
const SessionState kState{{"uid", R"({"id":1,"username":"ann","is_admin":false,"is_anonymous":false})"},
                          {"registration", "\"tok\""}};

TEST(SessionKey, ChosenFromTheSettingOrDrawnForThisRun) {
  std::string hundred;
  // A 100-byte secret made of the digits 0 to 9 repeated.
  for (int i = 0; i < 100; ++i) hundred += static_cast<char>('0' + i % 10);
  struct Case {
    const char* what;
    std::optional<std::string> secret;
    bool temporary;
  };
  // Absent, empty and 63-byte secrets give a temporary key; 64 bytes or more give a kept key made
  // of the first 64 bytes.
  for (const Case& c : {Case{"absent", std::nullopt, true}, Case{"empty", std::string(), true},
                        Case{"63 bytes", std::string(63, 'a'), true}, Case{"64 bytes", kSecret64, false},
                        Case{"100 bytes", hundred, false}}) {
    auto chosen = choose_key(c.secret);
    ASSERT_TRUE(chosen) << c.what;
    EXPECT_EQ(chosen->temporary, c.temporary) << c.what;
    if (!c.temporary) {
      EXPECT_EQ(std::string(chosen->key.begin(), chosen->key.end()), c.secret->substr(0, 64)) << c.what;
    }
  }
  // A drawn key differs from run to run, and is not the short setting padded out.
  auto first = choose_key(std::string(63, 'a'));
  auto second = choose_key(std::string(63, 'a'));
  // Two keys drawn from the same short setting differ.
  EXPECT_NE(first->key, second->key);
  // A 100-byte setting seals like its first 64 bytes.
  const auto long_key = sealing_key_of(hundred);
  // A cookie sealed under the first 64 bytes opens under the whole 100-byte secret.
  EXPECT_EQ(open(long_key, *seal(sealing_key_of(hundred.substr(0, 64)), kState)), kState);
}

TEST(SessionCookie, OpensOnlyUnderItsOwnKeyAndUnchanged) {
  const auto key = sealing_key_of(kSecret64);
  auto sealed = seal(key, kState);
  ASSERT_TRUE(sealed);
  EXPECT_EQ(open(key, *sealed), kState);
  EXPECT_EQ(open(key, *seal(key, {})), SessionState{});
  // Every seal draws a new nonce.
  EXPECT_NE(*seal(key, kState), *sealed);

  std::string other_secret = kSecret64;
  // Changing only the last byte gives another key, under which the cookie does not open.
  other_secret[63] = 'j';
  EXPECT_FALSE(open(sealing_key_of(other_secret), *sealed)) << "another key";

  // Any one character changed, anywhere, and the cookie is no session.
  for (std::size_t i = 0; i < sealed->size(); ++i) {
    std::string tampered = *sealed;
    // Setting 'A', or 'B' where 'A' already stood, makes sure the character really changes.
    tampered[i] = tampered[i] == 'A' ? 'B' : 'A';
    EXPECT_FALSE(open(key, tampered)) << "changed at " << i;
  }
  struct Case {
    const char* what;
    std::string value;
  };
  // Empty, truncated, cut to 16 characters, lengthened, non-base64url, oversized and plain-text
  // values are all refused.
  for (const Case& c : {Case{"empty", ""}, Case{"cut short", sealed->substr(0, sealed->size() - 1)},
                        Case{"cut to the nonce", sealed->substr(0, 16)}, Case{"longer", *sealed + "AA"},
                        Case{"not base64url", "a+b/c==="}, Case{"oversized", std::string(kMaxCookieValueBytes + 4, 'A')},
                        Case{"plain text", "uid=1"}}) {
    EXPECT_FALSE(open(key, c.value)) << c.what;
  }
}

TEST(SessionCookie, AStateTooLargeForACookieIsRefusedWhenSealed) {
  const auto key = sealing_key_of(kSecret64);
  // A 4000-byte value is refused as TooLarge at sealing time, while 2900 bytes seal within
  // kMaxCookieValueBytes.
  auto sealed = seal(key, SessionState{{"uid", std::string(4000, 'x')}});
  ASSERT_FALSE(sealed);
  EXPECT_EQ(sealed.error(), SessionError::TooLarge);
  auto fits = seal(key, SessionState{{"uid", std::string(2900, 'x')}});
  ASSERT_TRUE(fits);
  EXPECT_LE(fits->size(), kMaxCookieValueBytes);
}

TEST(SessionKey, AKeyDrawnForOneRunDoesNotOpenTheNextRunsCookies) {
  // Two drawn keys stand for two runs: a cookie from the first run does not open in the next.
  const auto first_run = session_key_for_run(std::nullopt);
  const auto next_run = session_key_for_run(std::nullopt);
  ASSERT_TRUE(first_run && next_run);
  EXPECT_FALSE(open(*next_run, *seal(*first_run, kState)));
  // A configured key survives the restart.
  EXPECT_EQ(open(*session_key_for_run(kSecret64), *seal(*session_key_for_run(kSecret64), kState)), kState);
}

TEST(SessionCookie, HeaderValues) {
  struct Case {
    const char* header;
    std::optional<std::string_view> value;
  };
  // The first sessionid wins, quotes are stripped, the name must match whole, a missing "=" gives
  // nothing and an empty value gives an empty string.
  for (const Case& c : {Case{"sessionid=abc", "abc"}, Case{"a=1; sessionid=abc; b=2", "abc"},
                        Case{"a=1;sessionid=abc", "abc"}, Case{"xsessionid=abc", std::nullopt},
                        Case{"sessionid=\"abc\"", "abc"}, Case{"sessionid=one; sessionid=two", "one"},
                        Case{"", std::nullopt}, Case{"sessionid", std::nullopt}, Case{"sessionid=", ""}}) {
    EXPECT_EQ(cookie_value(c.header), c.value) << c.header;
  }
  // The Set-Cookie value carries fixed attributes after the sealed value.
  EXPECT_EQ(set_cookie_value("v"), "sessionid=v; Path=/; HttpOnly; SameSite=Lax");
}

}  // namespace
}  // namespace cookie_session_test
