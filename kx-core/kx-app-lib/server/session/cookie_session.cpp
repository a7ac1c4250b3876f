/*
 * Seals a session map into a cookie value, opens it again, and reads and writes the cookie headers
 * that carry it. choose_key picks the process key and derive_sealing_key turns it once into an
 * AES-256-GCM key, which every seal and open call then takes. seal turns the map into JSON, checks
 * the size budget, encrypts under a fresh nonce and encodes base64url. open runs those steps
 * backwards, and any failure gives an empty result.
 */
#include "kx-core/kx-app-lib/server/session/cookie_session.h"

#include <algorithm>
#include <memory>
#include <vector>

#include <openssl/evp.h>
#include <openssl/kdf.h>
#include <openssl/rand.h>

#include "kx-core/kx-json/json.h"

namespace kx_app_lib::server::session {

namespace {

// This is the first byte of every sealed value, and open refuses a value whose first byte differs.
constexpr std::uint8_t kVersion = 1;
constexpr std::size_t kNonceBytes = 12;
constexpr std::size_t kTagBytes = 16;
// This is the HKDF info input, which binds the derived key to this use: the same session key with
// other info would yield an unrelated key.
constexpr std::string_view kDerivationInfo = "kx-hub cookie session aes-256-gcm v1";

using CipherContext = std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)>;

constexpr std::string_view kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

// Each 3 bytes become 4 characters, with no padding. A trailing 1 byte gives 2 characters and 2
// bytes give 3, so 4 bytes encode to 6 characters.
std::string base64url(const std::vector<std::uint8_t>& bytes) {
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  std::size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    const std::uint32_t n = (bytes[i] << 16) | (bytes[i + 1] << 8) | bytes[i + 2];
    for (int shift : {18, 12, 6, 0}) out += kAlphabet[(n >> shift) & 63];
  }
  const std::size_t rest = bytes.size() - i;
  if (rest == 1) {
    const std::uint32_t n = bytes[i] << 16;
    out += kAlphabet[(n >> 18) & 63];
    out += kAlphabet[(n >> 12) & 63];
  } else if (rest == 2) {
    const std::uint32_t n = (bytes[i] << 16) | (bytes[i + 1] << 8);
    for (int shift : {18, 12, 6}) out += kAlphabet[(n >> shift) & 63];
  }
  return out;
}

int sextet(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '-') return 62;
  if (c == '_') return 63;
  return -1;
}

// Shifts in 6 bits per character and emits a byte each time 8 are held. Any character outside the
// alphabet fails, '=' included.
std::optional<std::vector<std::uint8_t>> from_base64url(std::string_view text) {
  // A length of 4k+1 leaves a last character with only 6 bits, too few for a byte, so no encoder
  // produces it.
  if (text.size() % 4 == 1) return std::nullopt;
  std::vector<std::uint8_t> out;
  out.reserve(text.size() * 3 / 4);
  std::uint32_t bits = 0;
  int count = 0;
  for (char c : text) {
    const int v = sextet(c);
    if (v < 0) return std::nullopt;
    bits = (bits << 6) | static_cast<std::uint32_t>(v);
    count += 6;
    if (count >= 8) {
      count -= 8;
      out.push_back(static_cast<std::uint8_t>((bits >> count) & 0xff));
    }
  }
  // Left-over bits must be zero, so each value has exactly one text.
  if ((bits & ((1u << count) - 1)) != 0) return std::nullopt;
  return out;
}

// Example: 3040 plain bytes give 3069 sealed bytes, and 3069*4/3 = 4092, plus 4 = 4096, which
// passes. With 3041 bytes the result is 4097, which fails.
bool plain_fits_in_cookie(std::size_t plain_bytes) {
  // The sealed bytes are a third longer once encoded.
  return (1 + kNonceBytes + plain_bytes + kTagBytes) * 4 / 3 + 4 <= kMaxCookieValueBytes;
}

}  // namespace

std::string_view text(SessionError error) {
  switch (error) {
    case SessionError::RandomSource: return "the random source failed";
    case SessionError::Cipher: return "the session cipher failed";
    case SessionError::TooLarge: return "the session is too large for its cookie";
  }
  return "session error";
}

// A secret of at least 64 bytes is used raw, and its first 64 bytes are copied. A shorter one,
// even 63 bytes, is not padded but replaced entirely by random bytes.
std::expected<ChosenKey, SessionError> choose_key(const std::optional<std::string>& secret_key) {
  ChosenKey chosen;
  if (secret_key && secret_key->size() >= kSessionKeyBytes) {
    std::copy_n(reinterpret_cast<const std::uint8_t*>(secret_key->data()), kSessionKeyBytes, chosen.key.begin());
    return chosen;
  }
  if (RAND_bytes(chosen.key.data(), static_cast<int>(chosen.key.size())) != 1) {
    return std::unexpected(SessionError::RandomSource);
  }
  chosen.temporary = true;
  return chosen;
}

// Runs HKDF-SHA256 with no salt over the 64-byte key and the info text, asking for exactly 32
// bytes. A failing OpenSSL step or any other output length is reported as Cipher.
std::expected<SealingKey, SessionError> derive_sealing_key(const SessionKey& key) {
  std::unique_ptr<EVP_PKEY_CTX, decltype(&EVP_PKEY_CTX_free)> ctx(EVP_PKEY_CTX_new_id(EVP_PKEY_HKDF, nullptr),
                                                                  &EVP_PKEY_CTX_free);
  SealingKey out;
  std::size_t length = out.bytes.size();
  if (!ctx || EVP_PKEY_derive_init(ctx.get()) <= 0 || EVP_PKEY_CTX_set_hkdf_md(ctx.get(), EVP_sha256()) <= 0 ||
      EVP_PKEY_CTX_set1_hkdf_key(ctx.get(), key.data(), static_cast<int>(key.size())) <= 0 ||
      EVP_PKEY_CTX_add1_hkdf_info(ctx.get(), reinterpret_cast<const unsigned char*>(kDerivationInfo.data()),
                                  static_cast<int>(kDerivationInfo.size())) <= 0 ||
      EVP_PKEY_derive(ctx.get(), out.bytes.data(), &length) <= 0 || length != out.bytes.size()) {
    return std::unexpected(SessionError::Cipher);
  }
  return out;
}

bool fits_in_cookie(const SessionState& state) { return plain_fits_in_cookie(kx_json::to_text(state).size()); }

std::expected<std::string, SessionError> seal(const SealingKey& key, const SessionState& state) {
  const std::string plain = kx_json::to_text(state);
  // Refused before any work past the limit.
  if (!plain_fits_in_cookie(plain.size())) return std::unexpected(SessionError::TooLarge);
  // GCM adds no padding, so the ciphertext has the plaintext's length and the four parts sit back
  // to back in one buffer.
  std::vector<std::uint8_t> sealed(1 + kNonceBytes + plain.size() + kTagBytes);
  sealed[0] = kVersion;
  std::uint8_t* nonce = sealed.data() + 1;
  std::uint8_t* body = nonce + kNonceBytes;
  std::uint8_t* tag = body + plain.size();
  if (RAND_bytes(nonce, static_cast<int>(kNonceBytes)) != 1) return std::unexpected(SessionError::RandomSource);

  CipherContext ctx(EVP_CIPHER_CTX_new(), &EVP_CIPHER_CTX_free);
  int written = 0;
  int final_written = 0;
  // The update with a null output feeds the cookie name as associated data, so a value presented
  // under another cookie name does not open. Final must run before the tag can be read.
  if (!ctx || EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, key.bytes.data(), nonce) != 1 ||
      EVP_EncryptUpdate(ctx.get(), nullptr, &written, reinterpret_cast<const unsigned char*>(kCookieName.data()),
                        static_cast<int>(kCookieName.size())) != 1 ||
      EVP_EncryptUpdate(ctx.get(), body, &written, reinterpret_cast<const unsigned char*>(plain.data()),
                        static_cast<int>(plain.size())) != 1 ||
      EVP_EncryptFinal_ex(ctx.get(), body + written, &final_written) != 1 ||
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, static_cast<int>(kTagBytes), tag) != 1) {
    return std::unexpected(SessionError::Cipher);
  }
  return base64url(sealed);
}

std::optional<SessionState> open(const SealingKey& key, std::string_view cookie_value) {
  // The limit is checked before decoding, so an oversized header costs neither decoding nor
  // decryption.
  if (cookie_value.size() > kMaxCookieValueBytes) return std::nullopt;
  auto sealed = from_base64url(cookie_value);
  // 29 bytes is the least a value can hold: the version byte, a 12-byte nonce, an empty body and a
  // 16-byte tag.
  if (!sealed || sealed->size() < 1 + kNonceBytes + kTagBytes || (*sealed)[0] != kVersion) return std::nullopt;
  const std::uint8_t* nonce = sealed->data() + 1;
  const std::uint8_t* body = nonce + kNonceBytes;
  const std::size_t body_size = sealed->size() - 1 - kNonceBytes - kTagBytes;
  std::vector<std::uint8_t> tag(body + body_size, body + body_size + kTagBytes);
  std::string plain(body_size, '\0');

  CipherContext ctx(EVP_CIPHER_CTX_new(), &EVP_CIPHER_CTX_free);
  int written = 0;
  int final_written = 0;
  // The tag is set before DecryptFinal, where GCM verifies it. One changed bit in the nonce, body,
  // tag or associated data fails here and yields no session.
  if (!ctx || EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, key.bytes.data(), nonce) != 1 ||
      EVP_DecryptUpdate(ctx.get(), nullptr, &written, reinterpret_cast<const unsigned char*>(kCookieName.data()),
                        static_cast<int>(kCookieName.size())) != 1 ||
      EVP_DecryptUpdate(ctx.get(), reinterpret_cast<unsigned char*>(plain.data()), &written, body,
                        static_cast<int>(body_size)) != 1 ||
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, static_cast<int>(kTagBytes), tag.data()) != 1 ||
      EVP_DecryptFinal_ex(ctx.get(), reinterpret_cast<unsigned char*>(plain.data()) + written, &final_written) != 1) {
    return std::nullopt;
  }
  // A decrypted text that does not parse as SessionState yields nothing as well.
  auto state = kx_json::from_text<SessionState>(plain);
  if (!state) return std::nullopt;
  return std::move(*state);
}

// Splits at each ';', trims spaces and tabs and matches the name exactly, case included, skipping
// pairs without '='. One pair of surrounding quotes is removed: 'a=1; sessionid="xyz"' gives xyz,
// and 'sessionid=' gives an empty value, not nothing.
std::optional<std::string_view> cookie_value(std::string_view header, std::string_view name) {
  while (!header.empty()) {
    const std::size_t end = header.find(';');
    std::string_view pair = header.substr(0, end);
    header = end == std::string_view::npos ? std::string_view() : header.substr(end + 1);
    while (!pair.empty() && (pair.front() == ' ' || pair.front() == '\t')) pair.remove_prefix(1);
    while (!pair.empty() && (pair.back() == ' ' || pair.back() == '\t')) pair.remove_suffix(1);
    const std::size_t eq = pair.find('=');
    if (eq == std::string_view::npos || pair.substr(0, eq) != name) continue;
    std::string_view value = pair.substr(eq + 1);
    if (value.size() >= 2 && value.front() == '"' && value.back() == '"') value = value.substr(1, value.size() - 2);
    return value;
  }
  return std::nullopt;
}

// Example: the sealed value abc gives sessionid=abc; Path=/; HttpOnly; SameSite=Lax.
std::string set_cookie_value(std::string_view sealed) {
  std::string out(kCookieName);
  out += '=';
  out += sealed;
  out += "; Path=/; HttpOnly; SameSite=Lax";
  return out;
}

}  // namespace kx_app_lib::server::session
