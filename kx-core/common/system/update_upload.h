#pragma once

#include "kx-core/common/error/error.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace common::system::update {

// Each `file` part of an upload form holds at most 8 MiB.
inline constexpr std::size_t kMaxUploadPartBytes = 8388608;

// One uploaded chunk (a multipart form), shared by the update and the python package uploads.
struct ApplicationUpdateUpload {
  std::vector<std::string> file;  // the `file` parts, in the order received
  std::string file_name;
  std::int64_t start = 0;  // byte offset of this chunk in the whole upload
  std::int64_t end = 0;
  std::int64_t size = 0;
  std::int64_t chunk = 0;  // counted from 1
  std::int64_t chunks = 0;
  std::int64_t chunk_size = 0;
  bool operator==(const ApplicationUpdateUpload&) const = default;
};

// One field of a parsed multipart form.
struct FormField {
  std::string name;
  std::string value;
};

// Reads the form: every field but `file` is required; a repeated "file_name" fails, any other
// repeated field keeps its first value;
// unknown fields are ignored; a `file` part over 8 MiB fails. Errors name the field.
std::expected<ApplicationUpdateUpload, std::string> read_application_update_upload(const std::vector<FormField>& fields);

// The upload under way. Chunks are written one at a time; a chunk of another upload than the
// one that the last first chunk started (another name, chunk count or size) is refused.
struct UploadState {
  std::mutex mutex;
  std::optional<std::string> file_name;
  std::int64_t chunks = 0;
  std::int64_t size = 0;
};

struct ChunkOutcome {
  bool complete = false;  // the last chunk was written
  float progress = 0.0F;  // chunk / chunks
};

// Writes one chunk into `target` at its stated offset (`start`), so a retried chunk lands where
// it belongs. Refused, with nothing written: a chunk whose bytes do not fill exactly [start, end)
// or reach past the declared `size`; one that would leave a gap; one that overlaps bytes already
// written with other bytes; and a last chunk after which the file would not hold the whole
// declared size, so an upload is complete only when all of it is there. On the first chunk
// `start_upload` runs first (it clears what an earlier upload left).
error::Result<ChunkOutcome> write_upload_chunk(UploadState& state, const std::filesystem::path& target,
                                               const ApplicationUpdateUpload& form,
                                               const std::function<error::Result<void>()>& start_upload);

}  // namespace common::system::update
