#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace kx_util::password {

// Why a stored hash text could not be checked. A wrong password is not an error.
enum class PasswordHashError : std::uint8_t {
  BadHash,
  EmptyHash,
  InvalidIterations,
  // The digest could not be computed (no memory, or an input too long for the hash function).
  HashFailed,
};

std::string_view to_string(PasswordHashError error);

inline constexpr std::uint32_t kIterations = 150000;
inline constexpr std::uint32_t kMaxCheckedIterations = 1000000;
inline constexpr std::size_t kSaltLength = 12;

// "pbkdf2:sha256:150000$<salt>$<digest>" with a fresh 12-character alphanumeric salt.
std::expected<std::string, PasswordHashError> make_password_hash(std::string_view password);

// True when `password` matches the stored text; the digests are compared in constant time.
std::expected<bool, PasswordHashError> check_password(std::string_view password,
                                                      const std::optional<std::string>& stored);

// The 32-byte PBKDF2-HMAC-SHA256 digest as 64 lower-case hexadecimal digits.
// `iterations` must be at least 1 (0 is treated as 1).
std::expected<std::string, PasswordHashError> hash_pbkdf2_sha256(std::string_view password, std::string_view salt,
                                                                 std::uint32_t iterations);

// A text of `length` characters drawn uniformly from the 73-character token alphabet.
std::string random_string(std::size_t length);

// `length` characters drawn uniformly from `alphabet` (at most 256 characters, not empty).
std::string random_from_alphabet(std::string_view alphabet, std::size_t length);

inline constexpr std::string_view kSaltAlphabet =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
inline constexpr std::string_view kTokenAlphabet =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789)(*&^%$#@!~";

}  // namespace kx_util::password
