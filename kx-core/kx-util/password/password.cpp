#include "kx-core/kx-util/password/password.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <array>
#include <charconv>
#include <limits>
#include <cstdlib>
#include <vector>

namespace kx_util::password {
namespace {

constexpr std::size_t kDigestBytes = 32;

std::vector<std::string_view> split(std::string_view text, char separator) {
  std::vector<std::string_view> pieces;
  std::size_t start = 0;
  while (true) {
    const auto at = text.find(separator, start);
    if (at == std::string_view::npos) {
      pieces.push_back(text.substr(start));
      return pieces;
    }
    pieces.push_back(text.substr(start, at - start));
    start = at + 1;
  }
}

std::optional<std::uint32_t> parse_count(std::string_view text) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint32_t value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc{} || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// Fills `out` from the operating system seeded CSPRNG; OpenSSL keeps one generator per thread.
void random_bytes(unsigned char* out, std::size_t size) {
  if (RAND_bytes(out, static_cast<int>(size)) != 1) {
    // Without a working CSPRNG no secret can be made safely; carrying on with weak values would
    // be worse than stopping.
    std::abort();
  }
}

}  // namespace

std::string_view to_string(PasswordHashError error) {
  switch (error) {
    case PasswordHashError::BadHash: return "BadHash";
    case PasswordHashError::EmptyHash: return "EmptyHash";
    case PasswordHashError::InvalidIterations: return "InvalidIterations";
    case PasswordHashError::HashFailed: return "HashFailed";
  }
  return "BadHash";
}

std::expected<std::string, PasswordHashError> hash_pbkdf2_sha256(std::string_view password, std::string_view salt,
                                                                 std::uint32_t iterations) {
  // OpenSSL takes the lengths and the count as int: a longer input would wrap (to -1 it even
  // means "measure with strlen"), and a failed call leaves the digest zeroed, which must never
  // pass for a hash.
  constexpr auto kIntMax = static_cast<std::size_t>(std::numeric_limits<int>::max());
  if (password.size() > kIntMax || salt.size() > kIntMax || iterations > kIntMax) {
    return std::unexpected(PasswordHashError::HashFailed);
  }
  std::array<unsigned char, kDigestBytes> digest{};
  const int rounds = static_cast<int>(iterations == 0 ? 1 : iterations);
  if (PKCS5_PBKDF2_HMAC(password.data(), static_cast<int>(password.size()),
                        reinterpret_cast<const unsigned char*>(salt.data()), static_cast<int>(salt.size()), rounds,
                        EVP_sha256(), static_cast<int>(digest.size()), digest.data()) != 1) {
    return std::unexpected(PasswordHashError::HashFailed);
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string text;
  text.reserve(kDigestBytes * 2);
  for (const auto byte : digest) {
    text.push_back(kHex[byte >> 4]);
    text.push_back(kHex[byte & 0x0f]);
  }
  return text;
}

std::string random_from_alphabet(std::string_view alphabet, std::size_t length) {
  std::string text;
  if (alphabet.empty() || alphabet.size() > 256) return text;
  text.reserve(length);
  // Rejection sampling: bytes at or above the largest multiple of the alphabet size would favour
  // the first characters, so they are drawn again.
  const unsigned limit = 256 - (256 % alphabet.size());
  std::array<unsigned char, 64> pool{};
  std::size_t used = pool.size();
  while (text.size() < length) {
    if (used == pool.size()) {
      random_bytes(pool.data(), pool.size());
      used = 0;
    }
    const unsigned byte = pool[used++];
    if (byte < limit) text.push_back(alphabet[byte % alphabet.size()]);
  }
  return text;
}

std::string random_string(std::size_t length) {
  return random_from_alphabet(kTokenAlphabet, length);
}

std::expected<std::string, PasswordHashError> make_password_hash(std::string_view password) {
  const auto salt = random_from_alphabet(kSaltAlphabet, kSaltLength);
  auto digest = hash_pbkdf2_sha256(password, salt, kIterations);
  if (!digest) return std::unexpected(digest.error());
  return "pbkdf2:sha256:" + std::to_string(kIterations) + "$" + salt + "$" + *digest;
}

std::expected<bool, PasswordHashError> check_password(std::string_view password,
                                                      const std::optional<std::string>& stored) {
  if (!stored) return std::unexpected(PasswordHashError::EmptyHash);
  // The algorithm names in front are not examined: everything after the second colon is the
  // count, the salt and the digest.
  const auto colon_pieces = split(*stored, ':');
  std::string rest;
  for (std::size_t i = 2; i < colon_pieces.size(); ++i) rest.append(colon_pieces[i]);

  const auto pieces = split(rest, '$');
  const auto count = parse_count(pieces[0]);
  if (!count || *count == 0 || *count > kMaxCheckedIterations) {
    return std::unexpected(PasswordHashError::InvalidIterations);
  }
  if (pieces.size() < 3) return std::unexpected(PasswordHashError::BadHash);

  const auto computed = hash_pbkdf2_sha256(password, pieces[1], *count);
  if (!computed) return std::unexpected(computed.error());
  const auto expected = pieces[2];
  if (computed->size() != expected.size()) return false;
  return CRYPTO_memcmp(computed->data(), expected.data(), computed->size()) == 0;
}

}  // namespace kx_util::password
