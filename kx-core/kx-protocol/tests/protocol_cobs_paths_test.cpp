// The stuffing and un-stuffing shortcuts (plain bytes stuffed in place, blocks undone in one copy,
// records with a bound read and written without end checks) against the plain byte-by-byte forms,
// on seeded random input rich in zeros, 0xFF codes and long non-zero runs.

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <random>
#include <vector>

#include "kx-core/kx-protocol/command/types/pump/peristaltic/kestrix.h"
#include "kx-core/kx-protocol/encoding/payload.h"

namespace protocol_cobs_paths_test {
namespace {

namespace enc = kx_protocol::encoding;
using Bytes = std::vector<std::uint8_t>;
using kx_protocol::encoding::ErrorKind;

// COBS as the format states it, one byte at a time; nullopt when it exceeds `room` bytes.
std::optional<Bytes> reference_stuff(const Bytes& plain, std::size_t room) {
  Bytes out{0};
  std::size_t code_at = 0;
  std::uint8_t code = 1;
  for (auto b : plain) {
    if (b == 0) {
      out[code_at] = code;
      code_at = out.size();
      out.push_back(0);
      code = 1;
      continue;
    }
    out.push_back(b);
    if (++code == 0xFF) {
      out[code_at] = 0xFF;
      code_at = out.size();
      out.push_back(0);
      code = 1;
    }
  }
  out[code_at] = code;
  out.push_back(0);
  if (out.size() > room) return std::nullopt;
  return out;
}

Bytes random_bytes(std::mt19937& rng, std::size_t size) {
  Bytes out(size);
  const auto zero_every = 1 + rng() % 300;  // from mostly zeros to long runs without any
  for (auto& b : out) b = rng() % zero_every == 0 ? 0 : static_cast<std::uint8_t>(1 + rng() % 255);
  return out;
}

TEST(ProtocolCobsPaths, StuffingMatchesTheByteByByteForm) {
  std::mt19937 rng(20251214);
  for (int round = 0; round < 3000; ++round) {
    const std::size_t header = round % 2 == 0 ? 0 : kx_protocol::data::Data::v1_header_size;
    const std::size_t size = round % 50 == 0 ? 3900 + rng() % 300 : rng() % 700;
    const Bytes plain = random_bytes(rng, size);
    kx_protocol::data::Data out;
    for (std::size_t i = 0; i < header; ++i) ASSERT_TRUE(out.push_back(0));
    enc::CobsWriter writer(out);
    writer.put_bytes(plain.data(), plain.size());
    const auto status = writer.finish();
    const auto expected = reference_stuff(plain, kx_protocol::data::Data::capacity - header);
    ASSERT_EQ(status.has_value(), expected.has_value()) << "round " << round << ", " << size << " bytes";
    if (!expected) {
      EXPECT_EQ(status.error(), ErrorKind::BufferFull);
      continue;
    }
    const auto written = out.bytes().subspan(header);
    ASSERT_EQ(Bytes(written.begin(), written.end()), *expected) << "round " << round;
  }
}

TEST(ProtocolCobsPaths, UnstuffingApartMatchesTheByteByByteForm) {
  std::mt19937 rng(20251215);
  for (int round = 0; round < 6000; ++round) {
    Bytes input;
    if (round % 2 == 0) {  // well-formed, then perhaps cut or changed
      input = *reference_stuff(random_bytes(rng, rng() % 600), 1 << 20);
      if (round % 4 == 0 && !input.empty()) input.resize(rng() % input.size());
      if (round % 8 == 2 && !input.empty()) input[rng() % input.size()] = static_cast<std::uint8_t>(rng() % 3 == 0 ? 0xFF : rng());
    } else {
      input = random_bytes(rng, rng() % 600);
      for (int k = 0; k < 3 && !input.empty(); ++k) input[rng() % input.size()] = 0xFF;
    }
    Bytes one_by_one(input.size() + 1), apart(input.size() + 1);
    const auto a = enc::cobs_decode(input, one_by_one.data());
    const auto b = enc::cobs_decode_apart(input, apart.data());
    ASSERT_EQ(a.has_value(), b.has_value()) << "round " << round;
    if (!a) {
      EXPECT_EQ(a.error(), b.error());
      continue;
    }
    ASSERT_EQ(*a, *b) << "round " << round;
    EXPECT_TRUE(std::equal(one_by_one.begin(), one_by_one.begin() + static_cast<long>(*a), apart.begin()));
  }
}

// Status records end anywhere in the bytes: the reader with end checks takes over near the end
// and must fail exactly where the plain reading would.
TEST(ProtocolCobsPaths, BoundedRecordsReadAndFailAsFieldByField) {
  using Status = kx_protocol::command::types::pump::peristaltic::kestrix::status::Commands;
  std::mt19937 rng(20251216);
  for (int round = 0; round < 2000; ++round) {
    Status status;
    for (std::uint32_t i = 0, n = rng() % 9; i < n; ++i) {
      status.push_back({static_cast<float>(rng() % 10000) / 8.0f, static_cast<std::int32_t>(rng()),
                        static_cast<std::uint8_t>(rng())});
    }
    auto payload = enc::encode_payload(status);
    ASSERT_TRUE(payload.has_value());
    Bytes plain(payload->size());
    plain.resize(*enc::cobs_decode(payload->bytes(), plain.data()));
    auto back = enc::decode_record_bytes<Status>(plain);
    ASSERT_TRUE(back.has_value());
    EXPECT_EQ(*back, status);
    // Every shorter prefix is cut inside some field.
    for (std::size_t cut = 1; cut < plain.size(); ++cut) {
      const Bytes prefix(plain.begin(), plain.begin() + static_cast<long>(cut));
      auto partial = enc::decode_record_bytes<Status>(prefix);
      ASSERT_FALSE(partial.has_value()) << "round " << round << ", cut " << cut;
      EXPECT_EQ(partial.error(), kx_protocol::error::Error::encoding(ErrorKind::UnexpectedEnd));
    }
  }
}

}  // namespace
}  // namespace protocol_cobs_paths_test
