#pragma once

#include "kx-core/common/error/error.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace common::system::update {

// Each `file` part of an upload form holds at most 8 MiB.
inline constexpr std::size_t kMaxUploadPartBytes = 8388608;

// One uploaded chunk (a multipart form), shared by the update and the python package uploads.
struct ApplicationUpdateUpload {
  std::vector<std::string> file;  // the `file` parts, in the order received
  std::string file_name;
  // What the front-end says about the bytes; sent back in the answers but never relied on: what a
  // front-end puts there (an inclusive end, zeros) is not known.
  std::int64_t start = 0;
  std::int64_t end = 0;
  std::int64_t size = 0;
  std::int64_t chunk = 0;  // counted from 1; the order of the chunks rests on this alone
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

// The upload under way; one for the hub, whichever route it came through. Chunks are taken one
// at a time and strictly in their order, so the file is always chunk 1, 2, … up to the last one
// taken, whatever a front-end says in the form's offsets.
struct UploadState {
  std::mutex mutex;
  // Which upload: where its chunks go, and the name and chunk count that its first chunk gave.
  // None when no upload is under way.
  std::optional<std::filesystem::path> target;
  std::string file_name;
  std::int64_t chunks = 0;
  std::int64_t taken = 0;  // the number of the last chunk taken
  std::int64_t bytes = 0;  // the file's length after that chunk
};

struct ChunkOutcome {
  bool complete = false;  // the last chunk was written
  float progress = 0.0F;  // chunk / chunks
};

// A chunk that is not taken, and what was wrong with it; nothing of it was written and the
// upload under way is as it was.
struct ChunkRefused {
  std::string reason;
  bool operator==(const ChunkRefused&) const = default;
};

// Why a chunk did not go in: the client's mistake, or a failure of the hub's own files.
using ChunkError = std::variant<ChunkRefused, error::Error>;

// Takes one chunk by its number alone ("start", "end", "size" and "chunk_size" are the front-end's
// own bookkeeping and are not looked at). Chunk 1 begins the upload afresh: `start_upload` runs
// first (it clears what an earlier upload left). Chunk k is taken only right after chunk k-1 of
// the same upload (same target, file name and chunk count) and is appended to it; chunk = chunks
// completes it. Anything else is refused. A chunk whose writing failed can be sent again: the
// file is cut back to the end of the chunk before it, so no bytes of the failed try stay.
std::expected<ChunkOutcome, ChunkError> write_upload_chunk(UploadState& state, const std::filesystem::path& target,
                                                           const ApplicationUpdateUpload& form,
                                                           const std::function<error::Result<void>()>& start_upload);

}  // namespace common::system::update
