/*
 * Tests Content-Encoding header parsing and zstd body decoding against a size limit, using a
 * helper that compresses text with the zstd library at level 3.
 */
#include <string>

#include <gtest/gtest.h>
#include <zstd.h>

#include "kx-core/kx-app-lib/web/request/content_encoding.h"

namespace content_encoding_test {
namespace {

namespace encoding = kx_app_lib::web::request::content_encoding;

std::string compressed(const std::string& text) {
  // ZSTD_compressBound gives the largest size one frame can need, so the buffer is trimmed to the
  // size ZSTD_compress reports.
  std::string out(ZSTD_compressBound(text.size()), '\0');
  const std::size_t size = ZSTD_compress(out.data(), out.size(), text.data(), text.size(), 3);
  out.resize(size);
  return out;
}

TEST(ContentEncoding, HeaderValues) {
  // An absent header means identity; case and surrounding spaces are ignored, and any other
  // encoding is unsupported.
  EXPECT_EQ(encoding::parse(std::nullopt), encoding::Encoding::Identity);
  EXPECT_EQ(encoding::parse("identity"), encoding::Encoding::Identity);
  EXPECT_EQ(encoding::parse(" ZSTD "), encoding::Encoding::Zstd);
  EXPECT_EQ(encoding::parse("gzip"), encoding::Encoding::Unsupported);
}

TEST(ContentEncoding, ZstdBodiesDecodeWithinTheLimit) {
  const std::string json = R"({"type":"peristaltic_pump"})";
  EXPECT_EQ(encoding::decode_zstd(compressed(json)), json);

  // An output of exactly the limit decodes, while the same frame with a limit one byte smaller is
  // refused with 413.
  const std::string big(1'000'000, 'a');
  EXPECT_EQ(encoding::decode_zstd(compressed(big), big.size())->size(), big.size()) << "exactly at the limit";
  auto over = encoding::decode_zstd(compressed(big), big.size() - 1);
  ASSERT_FALSE(over);
  EXPECT_EQ(over.error().status, 413u);
  // A tiny body that would decode past the real limit is stopped at it.
  auto bomb = encoding::decode_zstd(compressed(std::string(9'000'000, ' ')));
  ASSERT_FALSE(bomb);
  EXPECT_EQ(bomb.error().status, 413u);

  const std::string frame = compressed(json);
  // An empty body, text that is no zstd frame and a frame cut by three bytes are all refused with
  // 400.
  for (const std::string& corrupt : {std::string(), std::string("not zstd at all"), frame.substr(0, frame.size() - 3)}) {
    auto decoded = encoding::decode_zstd(corrupt);
    ASSERT_FALSE(decoded) << corrupt.size();
    EXPECT_EQ(decoded.error().status, 400u);
  }
}

}  // namespace
}  // namespace content_encoding_test
