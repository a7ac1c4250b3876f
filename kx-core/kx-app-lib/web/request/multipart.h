#pragma once
// multipart/form-data bodies: the part reader (no size limit: the library upload takes every part
// as it comes) and the chunked-upload form reader with its limits. A body that cannot be read,
// or a form that breaks a limit, is refused with 400 before the handler runs.

#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kx-core/common/system/update_upload.h"
#include "kx-core/kx-app-lib/web/request/json_body.h"

namespace kx_app_lib::web::request::multipart {

struct Part {
  std::string name;
  std::optional<std::string> filename;
  std::optional<std::string> content_type;
  std::string data;
  friend bool operator==(const Part&, const Part&) = default;
};

// The boundary of a "multipart/form-data; boundary=…" content type (quoted or not).
std::optional<std::string> boundary_of(std::string_view content_type);

// Every part of the body, in order; the reason when the body is not a well-formed form.
std::expected<std::vector<Part>, std::string> parse_parts(std::string_view body, std::string_view boundary);

struct FormLimits {
  std::size_t file_part = common::system::update::kMaxUploadPartBytes;  // each "file" part
  std::size_t total = 52'428'800;                                        // the whole form
  std::size_t memory = 2'097'152;                                        // held in memory, every field
};

// The chunked-upload form ("file" parts, "file_name", and the six numbers), refused with 400 when
// the body is no form, a limit is broken, "file_name" is repeated, a field is missing or a number
// does not parse.
std::expected<common::system::update::ApplicationUpdateUpload, json_body::Refusal> read_upload_form(
    std::optional<std::string_view> content_type, std::string_view body, const FormLimits& limits = {});

}  // namespace kx_app_lib::web::request::multipart
