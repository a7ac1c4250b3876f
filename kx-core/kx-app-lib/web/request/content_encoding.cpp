/*
 * Works out a request body's encoding from its Content-Encoding header, and decodes zstd bodies in
 * a streaming loop. The loop caps the decoded size and returns either the text or a plain-text
 * Refusal.
 */
#include "kx-core/kx-app-lib/web/request/content_encoding.h"

#include <cctype>
#include <memory>

#include <zstd.h>

namespace kx_app_lib::web::request::content_encoding {

Encoding parse(std::optional<std::string_view> header) {
  if (!header) return Encoding::Identity;
  std::string_view text = *header;
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  std::string lowered(text);
  for (char& c : lowered) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  // A header of only spaces and tabs trims to empty and means no encoding; "gzip" or any other
  // value is Unsupported.
  if (lowered.empty() || lowered == "identity") return Encoding::Identity;
  if (lowered == "zstd") return Encoding::Zstd;
  return Encoding::Unsupported;
}

std::expected<std::string, json_body::Refusal> decode_zstd(std::string_view body, std::size_t limit) {
  const json_body::Refusal corrupt{400, "Payload error: the zstd body does not decode"};
  std::unique_ptr<ZSTD_DCtx, decltype(&ZSTD_freeDCtx)> ctx(ZSTD_createDCtx(), &ZSTD_freeDCtx);
  if (!ctx) return std::unexpected(corrupt);
  std::string out;
  std::string chunk(ZSTD_DStreamOutSize(), '\0');
  ZSTD_inBuffer input{body.data(), body.size(), 0};
  // Set to a nonzero value so the loop runs at least once. The loop ends normally only when all
  // input is taken and the decoder reports 0, a fully decoded frame.
  std::size_t last = 1;
  while (input.pos < input.size || last != 0) {
    ZSTD_outBuffer output{chunk.data(), chunk.size(), 0};
    last = ZSTD_decompressStream(ctx.get(), &output, &input);
    if (ZSTD_isError(last)) return std::unexpected(corrupt);
    // Checked before appending, so out never passes limit: with 7,990,000 bytes held and 20,000
    // more decoded, 8,010,000 > 8,000,000 gives 413.
    if (out.size() + output.pos > limit) return std::unexpected(json_body::too_large());
    out.append(chunk.data(), output.pos);
    // All input taken and nothing more came out: the frame is cut short.
    if (input.pos == input.size && output.pos == 0 && last != 0) return std::unexpected(corrupt);
  }
  return out;
}

}  // namespace kx_app_lib::web::request::content_encoding
