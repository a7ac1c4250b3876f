#pragma once
// multipart/form-data bodies, read part by part as the body arrives, so an upload is never held
// whole unless its reader wants it whole:
//   - `PartReader`: the streaming reader of parts (no size limit; the library upload writes each
//     piece of a part to its file as it comes). Boundaries may be split across the pieces the
//     source gives.
//   - `read_upload_form`: the chunked-upload form with its limits (each "file" part, the whole
//     form, what is held in memory), refused before the handler runs.
//   - `read_parts`: every part held whole, within one limit, for small forms.
// A body that ends before its closing boundary is truncated; a body whose framing is wrong is
// malformed; both are refused with 400 by the form reader.

#include <cstddef>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kx-core/common/system/update_upload.h"
#include "kx-core/kx-app-lib/web/request/json_body.h"

namespace kx_app_lib::web::request::multipart {

// Where a body's bytes come from: each call gives the next piece (never empty), nothing at the
// body's end, or the reason the body cannot be read further (the connection failed or timed out).
using BodySource = std::function<std::expected<std::optional<std::string>, std::string>()>;

// A source that gives `body` in one piece; `body` must outlive it.
BodySource whole_body(std::string_view body);

struct PartHead {
  std::string name;
  std::optional<std::string> filename;
  std::optional<std::string> content_type;
  friend bool operator==(const PartHead&, const PartHead&) = default;
};

struct Part {
  std::string name;
  std::optional<std::string> filename;
  std::optional<std::string> content_type;
  std::string data;
  friend bool operator==(const Part&, const Part&) = default;
};

struct Failure {
  enum class Kind { Malformed, Truncated, Source, OverLimit };
  Kind kind = Kind::Malformed;
  std::string text;
  friend bool operator==(const Failure&, const Failure&) = default;
};

// The boundary of a "multipart/form-data; boundary=…" content type (quoted or not).
std::optional<std::string> boundary_of(std::string_view content_type);

// Reads one body part by part. Use: `next_part` until it gives nothing, and after each part
// `next_data` until it gives nothing; data left unread is skipped by the next `next_part`. After
// the closing boundary the rest of the body is read and dropped, so the connection can carry the
// next request. Memory held: one piece of the source and the boundary's length.
class PartReader {
 public:
  PartReader(std::string_view boundary, BodySource source);

  // The head of the next part; nothing after the closing boundary.
  std::expected<std::optional<PartHead>, Failure> next_part();
  // The next piece of the current part's data (never empty); nothing at the part's end.
  std::expected<std::optional<std::string>, Failure> next_data();

 private:
  enum class State { Start, Boundary, Data, Done };
  // Appends the source's next piece; false at the body's end.
  std::expected<bool, Failure> fill();
  std::expected<PartHead, Failure> read_head();
  void compact();

  std::string delimiter_;  // "\r\n--" + boundary: ends each part's data
  BodySource source_;
  std::string buffer_;
  std::size_t at_ = 0;
  State state_ = State::Start;
};

// Every part of `body`, in order; the reason when the body is not a well-formed form.
std::expected<std::vector<Part>, std::string> parse_parts(std::string_view body, std::string_view boundary);

// Every part held whole, refused with `OverLimit` once their data together pass `limit` bytes.
std::expected<std::vector<Part>, Failure> read_parts(std::string_view boundary, BodySource source, std::size_t limit);

struct FormLimits {
  std::size_t file_part = common::system::update::kMaxUploadPartBytes;  // each "file" part
  std::size_t total = 52'428'800;                                        // the whole body as sent
  std::size_t memory = 2'097'152;                                        // held in memory, every field
};

// The chunked-upload form ("file" parts, "file_name", and the six numbers), refused with 400 when
// the body is no form, is truncated or malformed, breaks a limit (checked as the bytes arrive, so
// an oversized form is not read to its end), repeats "file_name", lacks a field or has a number
// that does not parse.
std::expected<common::system::update::ApplicationUpdateUpload, json_body::Refusal> read_upload_form(
    std::optional<std::string_view> content_type, BodySource source, const FormLimits& limits = {});
std::expected<common::system::update::ApplicationUpdateUpload, json_body::Refusal> read_upload_form(
    std::optional<std::string_view> content_type, std::string_view body, const FormLimits& limits = {});

}  // namespace kx_app_lib::web::request::multipart
