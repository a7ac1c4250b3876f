/*
 * Tests the version-1 serial codec, which cuts bytes buffered from a serial line into messages
 * ending in 0x00 0x0D 0x0A. A message starting at 0x01 is Data and one starting at '[' (0x5B) is
 * Log. Noise before a start byte is dropped. `decode` removes what it handled from the caller's
 * buffer and leaves the rest for the next read; each call that completes messages returns one
 * Batch stamped with the time it was given. Further tests cover end-of-stream handling, encoding
 * with a trailing line feed, and the cap on data that never gets a terminator.
 */
#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "kx-bg/src/comm/serial/codec.h"
#include "kx-bg/src/log/capture.h"

namespace serial_codec_test {
namespace {

using namespace std::chrono_literals;
using kx_bg::comm::serial::codec::Batch;
using kx_bg::comm::serial::codec::DecodeError;
using kx_bg::comm::serial::codec::ProtocolV1Codec;
using kx_bg::comm::serial::codec::SerialMessage;
using Kind = SerialMessage::Kind;
using Bytes = std::vector<std::uint8_t>;

// Five seconds past the clock's epoch, so a stamped time cannot be confused with a default
// Instant.
const kx_bg::runtime::Instant t0 = kx_bg::runtime::Instant{} + 5s;

// One scenario: the reads are appended to a single buffer one at a time, and the buffer is decoded
// after each read.
struct Case {
  const char* name;
  std::vector<Bytes> reads;                   // arriving one after another
  std::vector<SerialMessage> messages;        // every message decoded, in order
  std::vector<std::size_t> batch_sizes;       // messages per non-empty batch
  Bytes left;                                 // still buffered at the end
};

TEST(SerialCodecTest, CutsTheLineIntoMessages) {
  // The last case shows a terminator needs all three bytes: in 01 00 0A 00 0D 0A 01, the first 00
  // 0A does not end the message. The message ends at 00 0D 0A, and the trailing 01 waits as the
  // start of the next one.
  const std::vector<Case> cases{
      {"two messages in one read, one batch",
       {{0x01, 0x05, 0x02, 0x00, 0x0D, 0x0A, 0x5B, 0x49, 0x5D, 0x00, 0x0D, 0x0A}},
       {{Kind::Data, {0x01, 0x05, 0x02, 0x00, 0x0D, 0x0A}}, {Kind::Log, {0x5B, 0x49, 0x5D, 0x00, 0x0D, 0x0A}}},
       {2},
       {}},
      {"leading noise dropped",
       {{0x41, 0x42, 0x01, 0x05, 0x00, 0x0D, 0x0A}},
       {{Kind::Data, {0x01, 0x05, 0x00, 0x0D, 0x0A}}},
       {1},
       {}},
      {"'[' before 0x01 makes a text line",
       {{0x5B, 0x41, 0x01, 0x02, 0x00, 0x0D, 0x0A}},
       {{Kind::Log, {0x5B, 0x41, 0x01, 0x02, 0x00, 0x0D, 0x0A}}},
       {1},
       {}},
      {"a bare terminator is consumed and gives nothing", {{0x00, 0x0D, 0x0A}}, {}, {}, {}},
      {"no start byte at all: dropped", {{0x41, 0x42, 0x00, 0x0D, 0x0A, 0x01}}, {}, {}, {0x01}},
      {"unterminated bytes wait for the terminator",
       {{0x01, 0x02, 0x03}, {0x00, 0x0D, 0x0A}},
       {{Kind::Data, {0x01, 0x02, 0x03, 0x00, 0x0D, 0x0A}}},
       {1},
       {}},
      {"terminator split across reads",
       {{0x01, 0x07, 0x00, 0x0D}, {0x0A}},
       {{Kind::Data, {0x01, 0x07, 0x00, 0x0D, 0x0A}}},
       {1},
       {}},
      {"two bytes are never examined", {{0x0D, 0x0A}}, {}, {}, {0x0D, 0x0A}},
      {"a zero without CR LF does not end a message",
       {{0x01, 0x00, 0x0A, 0x00, 0x0D, 0x0A, 0x01}},
       {{Kind::Data, {0x01, 0x00, 0x0A, 0x00, 0x0D, 0x0A}}},
       {1},
       {0x01}},
  };
  // `decode` is called on a const codec; in this test, only the buffer carries bytes over from one
  // read to the next.
  const ProtocolV1Codec codec;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes buffer;
    std::vector<SerialMessage> messages;
    std::vector<std::size_t> sizes;
    auto now = t0;
    for (const Bytes& read : c.reads) {
      buffer.insert(buffer.end(), read.begin(), read.end());
      // Each read gets its own time, 1 ms later than the last, so the check below ties a batch to
      // the read that completed it.
      now += 1ms;
      // A read that completes nothing yields no batch, so batch_sizes holds only non-empty
      // batches: two messages in one read give {2}, not {1, 1}.
      if (auto batch = codec.decode(buffer, now)) {
        EXPECT_EQ(batch->received_at, now);
        sizes.push_back(batch->messages.size());
        messages.insert(messages.end(), batch->messages.begin(), batch->messages.end());
      }
    }
    EXPECT_EQ(messages, c.messages);
    EXPECT_EQ(sizes, c.batch_sizes);
    // What is left shows what decode consumed, e.g. a lone 0D 0A stays, since a terminator is
    // three bytes long.
    EXPECT_EQ(buffer, c.left);
  }
}

TEST(SerialCodecTest, DebugFormNamesTheVariantAndBytes) {
  EXPECT_EQ(debug_string(SerialMessage{Kind::Data, {1, 0, 13, 10}}), "Data([1, 0, 13, 10])");
  EXPECT_EQ(debug_string(SerialMessage{Kind::Log, {91, 0, 13, 10}}), "Log([91, 0, 13, 10])");
}

TEST(SerialCodecTest, EndOfLineWithBytesLeftIsAnError) {
  const ProtocolV1Codec codec;
  Bytes clean{0x01, 0x00, 0x0D, 0x0A};
  // The result is an expected holding an optional batch: a clean final message gives a batch with
  // one message.
  auto last = codec.decode_eof(clean, t0);
  ASSERT_TRUE(last);
  ASSERT_TRUE(*last);
  EXPECT_EQ((*last)->messages.size(), 1u);

  Bytes empty;
  // An empty buffer at end of stream is a success carrying no batch.
  auto nothing = codec.decode_eof(empty, t0);
  ASSERT_TRUE(nothing);
  EXPECT_FALSE(*nothing);

  Bytes partial{0x01, 0x02};
  // Bytes that form no complete message at end of stream are an error, not a dropped tail.
  auto broken = codec.decode_eof(partial, t0);
  ASSERT_FALSE(broken);
  EXPECT_EQ(broken.error(), DecodeError::BytesRemaining);
  EXPECT_STREQ(to_text(DecodeError::BytesRemaining), "bytes remaining on stream");
}

TEST(SerialCodecTest, EncodeAppendsOneLineFeed) {
  const ProtocolV1Codec codec;
  Bytes frame(20);
  for (std::size_t i = 0; i < frame.size(); ++i) frame[i] = static_cast<std::uint8_t>(i);
  Bytes out{0xAA};
  // `encode` appends after what `out` already holds: 1 existing byte, 20 frame bytes and one 0x0A
  // make 22.
  codec.encode(frame, out);
  ASSERT_EQ(out.size(), 22u);
  EXPECT_EQ(out.front(), 0xAA);
  EXPECT_TRUE(std::equal(frame.begin(), frame.end(), out.begin() + 1));
  EXPECT_EQ(out.back(), 0x0A);
}

// A line that never sends a terminator must not grow the buffer without bound.
TEST(SerialCodecTest, UnterminatedLineIsCutAtTheCap) {
  kx_bg::log::Capture capture;
  const ProtocolV1Codec codec;
  // One byte under the cap, with no start byte and no terminator.
  Bytes buffer(ProtocolV1Codec::max_unterminated - 1, 0x41);
  EXPECT_FALSE(codec.decode(buffer, t0));
  EXPECT_EQ(buffer.size(), ProtocolV1Codec::max_unterminated - 1);  // just below: kept whole
  EXPECT_TRUE(capture.records().empty());

  // The cap is reached with the first two bytes of a terminator: they survive the cut, so the
  // third byte still ends the message (whose start was cut off, so it is dropped).
  buffer.back() = 0x01;
  buffer.push_back(0x00);
  buffer.push_back(0x0D);
  // max_unterminated - 1 bytes plus the two pushed bytes give max_unterminated + 1, one past the
  // cap.
  ASSERT_EQ(buffer.size(), ProtocolV1Codec::max_unterminated + 1);
  EXPECT_FALSE(codec.decode(buffer, t0));
  EXPECT_EQ(buffer, (Bytes{0x00, 0x0D}));
  // The cut is logged once, at debug level, under the codec's target.
  ASSERT_EQ(capture.records().size(), 1u);
  EXPECT_EQ(capture.records()[0].level, spdlog::level::debug);
  EXPECT_EQ(capture.records()[0].target, "kx_bg::comm::serial::codec");

  buffer.push_back(0x0A);
  // The 0x0A completes the terminator. Everything before it has already been cut, so no message
  // comes out and the buffer ends empty.
  EXPECT_FALSE(codec.decode(buffer, t0));
  EXPECT_TRUE(buffer.empty());

  // After a cut, the next complete message decodes normally.
  Bytes next{0x01, 0x09, 0x00, 0x0D, 0x0A};
  buffer.insert(buffer.end(), next.begin(), next.end());
  auto batch = codec.decode(buffer, t0);
  ASSERT_TRUE(batch);
  EXPECT_EQ(batch->messages, (std::vector<SerialMessage>{{Kind::Data, next}}));
}

TEST(SerialCodecTest, LongTerminatedMessageIsNotCut) {
  const ProtocolV1Codec codec;
  // Longer than the cap but terminated within the same decode call, so nothing is cut. The message
  // is max_unterminated + 100 bytes plus a 3-byte terminator: max_unterminated + 103.
  Bytes buffer(ProtocolV1Codec::max_unterminated + 100, 0x41);
  buffer[0] = 0x01;
  buffer.push_back(0x00);
  buffer.push_back(0x0D);
  buffer.push_back(0x0A);
  auto batch = codec.decode(buffer, t0);
  ASSERT_TRUE(batch);
  EXPECT_EQ(batch->messages[0].bytes.size(), ProtocolV1Codec::max_unterminated + 103);
}

}  // namespace
}  // namespace serial_codec_test
