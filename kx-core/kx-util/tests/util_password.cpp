/*
 * Checks the password module: PBKDF2-SHA256 digests against fixed vectors, refusal of inputs too
 * long for the hash's int lengths, the stored form "pbkdf2:sha256:<iterations>$<salt>$<hex
 * digest>" made by make_password_hash, how check_password parses and judges a stored form, error
 * names, and random_string's alphabet.
 */
#include "kx-core/kx-util/password/password.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <limits>

namespace kx_util::password::util_password {
namespace {

// One expected digest: 64 lowercase hex characters for 32 bytes of output.
struct DigestCase {
  std::string password;
  std::string salt;
  std::uint32_t iterations;
  std::string digest;
};

TEST(UtilPassword, DigestMatchesKnownVectors) {
  const std::vector<DigestCase> cases = {
      {"password", "salt", 1, "1205e6fc161dddfb14f8287977a37bcd63783cab6d92f937beb974ae29ac28af"},
      {"password", "salt", 2, "ae47278a53b4057655595c429dcdabb20d3bd8ece4dcaa1d80193424c1e15c69"},
      {"password", "salt", 4096, "c5e99f135ad1f1ab1a7a8b1647f2e6c444cbc2788dc83cdd2b05aa5405d79f43"},
      {"passwd", "salt", 1, "55a1fa4ae808556f7f2768adb58865222bdc39ffaea92a38ec66276b6d81d7a5"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(hash_pbkdf2_sha256(c.password, c.salt, c.iterations), c.digest)
        << c.password << "/" << c.salt << "/" << c.iterations;
  }
}

// An input longer than the hash function's int lengths would wrap; it is refused without being
// read (the view below points at one byte), and no digest, zeroed or not, comes back.
TEST(UtilPassword, AnInputTooLongForTheHashIsRefused) {
  const char byte = 'x';
  // The length is one past INT_MAX, 2147483648, while the view holds only one real byte, so any
  // read would overrun. The refusal must come from the length check alone.
  const std::string_view too_long(&byte, static_cast<std::size_t>(std::numeric_limits<int>::max()) + 1);
  EXPECT_EQ(hash_pbkdf2_sha256(too_long, "salt", 1), std::unexpected(PasswordHashError::HashFailed));
  EXPECT_EQ(hash_pbkdf2_sha256("pw", too_long, 1), std::unexpected(PasswordHashError::HashFailed));
  EXPECT_EQ(make_password_hash(too_long), std::unexpected(PasswordHashError::HashFailed));
  EXPECT_EQ(check_password(too_long, "pbkdf2:sha256:1$abc$00"), std::unexpected(PasswordHashError::HashFailed));
}

TEST(UtilPassword, MadeHashHasTheStoredFormAndChecks) {
  const auto first = make_password_hash("s3cret pass").value();
  const auto second = make_password_hash("s3cret pass").value();
  for (const auto& hash : {first, second}) {
    // The stored form is 21 characters of prefix up to the first '$', a 12-character salt at 21 to
    // 32, '$' at 33, and a 64-character digest from 34: 21 + 12 + 1 + 64 = 98.
    ASSERT_EQ(hash.size(), 98u);
    EXPECT_TRUE(hash.starts_with("pbkdf2:sha256:150000$"));
    const auto salt = hash.substr(21, 12);
    EXPECT_TRUE(std::all_of(salt.begin(), salt.end(), [](char c) { return std::isalnum(static_cast<unsigned char>(c)); }));
    EXPECT_EQ(hash[33], '$');
    const auto digest = hash.substr(34);
    EXPECT_TRUE(std::all_of(digest.begin(), digest.end(), [](char c) {
      return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
    }));
    EXPECT_EQ(check_password("s3cret pass", hash), true);
    EXPECT_EQ(check_password("s3cret pasS", hash), false);
  }
  // Each hash gets a fresh random salt, so the same password hashes differently twice.
  EXPECT_NE(first, second);
}

TEST(UtilPassword, CheckOutcomes) {
  const std::string digest1 = hash_pbkdf2_sha256("pw", "abc", 1).value();
  const std::string digest_max = hash_pbkdf2_sha256("pw", "abc", 1000000).value();
  struct Case {
    std::optional<std::string> stored;
    std::expected<bool, PasswordHashError> outcome;
  };
  using E = PasswordHashError;
  // Iterations must parse as a number from 1 to 1000000, and anything else, an empty field
  // included, is InvalidIterations. Once the iterations parse, a missing salt or digest separator
  // is BadHash. A wrong salt or a digest of a different length simply fails the match.
  const std::vector<Case> cases = {
      {std::nullopt, std::unexpected(E::EmptyHash)},
      {"pbkdf2:sha256:1$abc$" + digest1, true},
      {"md5:whatever:1$abc$" + digest1, true},  // algorithm names are not examined
      {"pbkdf2:sha256:1$abc$" + digest1.substr(1), false},  // other length: false, no error
      {"pbkdf2:sha256:1$abd$" + digest1, false},
      {"pbkdf2:sha256:1000000$abc$" + digest_max, true},
      {"pbkdf2:sha256:0$abc$" + digest1, std::unexpected(E::InvalidIterations)},
      {"pbkdf2:sha256:1000001$abc$" + digest1, std::unexpected(E::InvalidIterations)},
      {"pbkdf2:sha256:many$abc$" + digest1, std::unexpected(E::InvalidIterations)},
      {"pbkdf2:sha256:", std::unexpected(E::InvalidIterations)},
      {"", std::unexpected(E::InvalidIterations)},
      {"pbkdf2:sha256:1", std::unexpected(E::BadHash)},
      {"pbkdf2:sha256:1$abc", std::unexpected(E::BadHash)},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(check_password("pw", c.stored), c.outcome) << c.stored.value_or("<none>");
  }
}

TEST(UtilPassword, ErrorNames) {
  EXPECT_EQ(to_string(PasswordHashError::BadHash), "BadHash");
  EXPECT_EQ(to_string(PasswordHashError::EmptyHash), "EmptyHash");
  EXPECT_EQ(to_string(PasswordHashError::InvalidIterations), "InvalidIterations");
  EXPECT_EQ(to_string(PasswordHashError::HashFailed), "HashFailed");
}

TEST(UtilPassword, RandomStringsUseTheTokenAlphabet) {
  // A length of zero gives an empty string rather than an error.
  EXPECT_EQ(random_string(0), "");
  ASSERT_EQ(kTokenAlphabet.size(), 73u);
  const auto token = random_string(2000);
  ASSERT_EQ(token.size(), 2000u);
  EXPECT_TRUE(std::all_of(token.begin(), token.end(), [](char c) {
    return kTokenAlphabet.find(c) != std::string_view::npos;
  }));
  // 2000 draws from 73 characters reach both ends of the alphabet unless selection is broken.
  EXPECT_NE(token.find('A'), std::string::npos);
  EXPECT_NE(token.find('~'), std::string::npos);
}

}  // namespace
}  // namespace kx_util::password::util_password
