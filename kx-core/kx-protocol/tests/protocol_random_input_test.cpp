// Random and mutated device input must never crash, read out of bounds (the
// sanitizer build checks that) or allocate without bound. The generator is
// seeded, so every run sees the same inputs.

#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "kx-core/kx-protocol/encoding/payload.h"
#include "kx-core/kx-protocol/fuzz/decode_all.h"

namespace protocol_random_input_test {
namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes valid_frame(std::mt19937& rng) {
  namespace c = kx_protocol::command;
  c::pump::start::Commands start;
  const auto channels = rng() % 8;
  for (std::uint32_t i = 0; i < channels; ++i) {
    if (rng() % 3 == 0) {
      start.entries.emplace_back();
    } else {
      start.entries.push_back(c::pump::start::Command{
          static_cast<std::uint8_t>(rng()), static_cast<std::uint8_t>(rng()),
          static_cast<std::uint8_t>(rng()), static_cast<float>(rng() % 1000) / 7.0f,
          std::optional<float>(1.0f), static_cast<std::uint8_t>(rng() % 9)});
    }
  }
  auto frame = kx_protocol::encoding::encode_frame(start, static_cast<std::uint8_t>(rng()), 0x100);
  return Bytes(frame->bytes().begin(), frame->bytes().end());
}

TEST(ProtocolRandomInput, NothingCrashesOnRandomOrMutatedInput) {
  std::mt19937 rng(20240613);
  std::size_t accepted = 0;
  for (int round = 0; round < 6000; ++round) {
    Bytes input;
    switch (round % 3) {
      case 0: {  // pure noise, short and long
        input.resize(rng() % (round % 30 == 0 ? 5000 : 300));
        for (auto& b : input) b = static_cast<std::uint8_t>(rng());
        break;
      }
      case 1: {  // a valid frame with a few bytes changed (the checksum may still match)
        input = valid_frame(rng);
        for (int k = 0, n = 1 + rng() % 4; k < n; ++k)
          input[rng() % input.size()] = static_cast<std::uint8_t>(rng());
        break;
      }
      default: {  // a valid frame cut short, or with huge counts and lengths spliced in
        input = valid_frame(rng);
        if (rng() % 2 == 0) {
          input.resize(rng() % input.size());
        } else {
          const Bytes huge = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x01};
          input.insert(input.begin() + static_cast<long>(std::min<std::size_t>(input.size(), 12)),
                       huge.begin(), huge.begin() + 1 + rng() % huge.size());
        }
        break;
      }
    }
    accepted += kx_protocol::fuzz::exercise(input);
  }
  // Noise alone should not decode everywhere; valid frames should decode somewhere.
  EXPECT_GT(accepted, 0u);
}

TEST(ProtocolRandomInput, HugeCountsFailWithoutAllocating) {
  // A count of 2^64-1 channels in a few bytes: refused before any element is made.
  const Bytes huge = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x01, 0x00};
  namespace c = kx_protocol::command;
  auto list = kx_protocol::encoding::decode_record_bytes<c::pump::stop::Commands>(huge);
  EXPECT_EQ(list.error(), kx_protocol::error::Error::encoding(kx_protocol::encoding::ErrorKind::UnexpectedEnd));
  auto text = kx_protocol::encoding::decode_record_bytes<kx_protocol::protocol::v1::EdsPayload>(huge);
  EXPECT_EQ(text.error(), kx_protocol::error::Error::encoding(kx_protocol::encoding::ErrorKind::UnexpectedEnd));
}

}  // namespace
}  // namespace protocol_random_input_test
