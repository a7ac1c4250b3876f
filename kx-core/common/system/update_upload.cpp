/*
 * Parses a multipart upload form into an ApplicationUpdateUpload, then writes its file parts as
 * one chunk of a numbered upload whose chunks must arrive in order. read_application_update_upload
 * keeps the `file` parts in order and the first value of each other field, then parses six integer
 * fields from the kept values. write_upload_chunk checks the chunk number against the shared
 * UploadState while holding its mutex, and runs start_upload on chunk 1. It then writes the parts
 * at the byte length recorded after the previous chunk, and advances the state only after that.
 * Because the state moves only after a successful write and close, a failed chunk can be sent
 * again with the same number.
 */
#include "kx-core/common/system/update_upload.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <map>

#include "kx-core/kx-util/fd/unique_fd.h"

namespace common::system::update {
namespace {

// Wraps an errno value as a std::error_code in the system category, so I/O failures reach callers
// as the common StdIo error.
error::Error upload_io_error(int err) { return error::Error{error::StdIo{std::error_code(err, std::system_category())}}; }

}  // namespace

// Each part is measured before it is stored, so one oversized part fails the whole form; several
// `file` parts are accepted, and their total is not limited here.
std::expected<ApplicationUpdateUpload, std::string> read_application_update_upload(const std::vector<FormField>& fields) {
  ApplicationUpdateUpload form;
  // emplace leaves an existing name untouched, so each name keeps its first value; the false it
  // returns for a repeat is what detects a second file_name.
  std::map<std::string, std::string, std::less<>> first;
  for (const auto& field : fields) {
    if (field.name == "file") {
      if (field.value.size() > kMaxUploadPartBytes) {
        return std::unexpected("field `file` is larger than " + std::to_string(kMaxUploadPartBytes) + " bytes");
      }
      form.file.push_back(field.value);
    } else if (!first.emplace(field.name, field.value).second && field.name == "file_name") {
      // Two names for one chunk cannot both be right: the chunk would land in either file.
      return std::unexpected(std::string("field `file_name` is repeated"));
    }  // other repeats keep their first value
  }
  const auto name = first.find("file_name");
  if (name == first.end()) return std::unexpected(std::string("missing field `file_name`"));
  form.file_name = name->second;
  // Pairs each name with the field it fills, so all six are read the same way; the first field
  // that is missing or unreadable fails the form, and the partly filled local form is dropped.
  const std::pair<const char*, std::int64_t*> numbers[] = {
      {"start", &form.start}, {"end", &form.end},       {"size", &form.size},
      {"chunk", &form.chunk}, {"chunks", &form.chunks}, {"chunk_size", &form.chunk_size},
  };
  for (const auto& [key, slot] : numbers) {
    const auto it = first.find(key);
    if (it == first.end()) return std::unexpected("missing field `" + std::string(key) + "`");
    const auto& text = it->second;
    const char* begin = text.data();
    // One optional sign: "+5" reads as 5, "+-5" is no number.
    if (text.size() > 1 && text.front() == '+' && text[1] != '-') ++begin;
    // from_chars takes a leading '-' but not '+', which is why the '+' was skipped above.
    const auto [ptr, ec] = std::from_chars(begin, text.data() + text.size(), *slot);
    // Besides range and digit errors, trailing text fails: "12ab" stops at 'a', so ptr is not at
    // the end. Empty text and a lone "+" have no digits and fail too.
    if (ec != std::errc{} || ptr != text.data() + text.size() || begin == text.data() + text.size()) {
      return std::unexpected("invalid number in field `" + std::string(key) + "`");
    }
  }
  return form;
}

namespace {

// Builds the client-facing text with the chunk's number and count; for example, chunk 3 of 2 reads
// "upload chunk 3 of 2 is not a chunk number…".
std::unexpected<ChunkError> refused_chunk(const ApplicationUpdateUpload& form, const std::string& why) {
  return std::unexpected(ChunkError{ChunkRefused{"upload chunk " + std::to_string(form.chunk) + " of " +
                                                 std::to_string(form.chunks) + " " + why}});
}

// Failures of the hub's own files go in the error::Error alternative, which keeps them apart from
// a client's refused chunk.
std::unexpected<ChunkError> chunk_io_failure(int err) { return std::unexpected(ChunkError{upload_io_error(err)}); }

// Every part of the chunk at `offset` and on, with nothing after them: bytes a failed earlier
// try left past `offset` are cut off first.
std::expected<void, int> write_from(int fd, off_t offset, const std::vector<std::string>& parts) {
  // Sets the length to exactly `offset` before writing, so bytes that a failed earlier try left
  // past it are gone; an EINTR interruption is retried.
  while (::ftruncate(fd, offset) != 0) {
    if (errno != EINTR) return std::unexpected(errno);
  }
  for (const auto& part : parts) {
    std::size_t done = 0;
    while (done < part.size()) {
      // pwrite writes at an explicit offset, independent of the file position; a short write loops
      // until the part is done.
      const auto put = ::pwrite(fd, part.data() + done, part.size() - done, offset);
      if (put < 0) {
        if (errno == EINTR) continue;
        return std::unexpected(errno);
      }
      done += static_cast<std::size_t>(put);
      // The offset moves with every byte written, so each part follows the one before it directly.
      offset += put;
    }
  }
  return {};
}

}  // namespace

std::expected<ChunkOutcome, ChunkError> write_upload_chunk(UploadState& state, const std::filesystem::path& target,
                                                           const ApplicationUpdateUpload& form,
                                                           const std::function<error::Result<void>()>& start_upload) {
  // This check uses no state and runs before the lock is taken, so a malformed number never
  // disturbs the upload under way.
  if (form.chunks < 1 || form.chunk < 1 || form.chunk > form.chunks) {
    return refused_chunk(form, "is not a chunk number: chunks are counted from 1 up to their count");
  }
  // All the checks and the write happen under this one mutex, so chunks arriving by different
  // routes are serialized and `taken` and `bytes` always match the file.
  std::lock_guard lock(state.mutex);
  if (form.chunk == 1) {
    // Whatever was under way ends here, also when the new start fails.
    state.target.reset();
    if (auto started = start_upload(); !started) return std::unexpected(ChunkError{started.error()});
    state.target = target;
    state.file_name = form.file_name;
    state.chunks = form.chunks;
    state.taken = 0;
    // A new upload writes from byte 0; sending chunk 1 again restarts the upload instead of
    // continuing it.
    state.bytes = 0;
  } else if (!state.target || *state.target != target || state.file_name != form.file_name ||
             state.chunks != form.chunks) {
    return refused_chunk(form, "is out of order: no upload of this file in " + std::to_string(form.chunks) +
                                   " chunks is under way, and an upload begins with chunk 1");
  } else if (form.chunk != state.taken + 1) {
    // For example, with taken = 2, a chunk 4 is refused with "takes chunk 3 next", and a second
    // chunk 2 is refused as well.
    return refused_chunk(form, "is out of order: the upload under way takes chunk " +
                                   std::to_string(state.taken + 1) + " next");
  }

  // O_NOFOLLOW makes open fail when the last path component is a symlink. There is no O_TRUNC or
  // O_APPEND, because write_from sets the length itself; the mode 0640 applies only to a file
  // created here.
  kx_util::fd::UniqueFd fd(::open(target.c_str(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0640));
  if (!fd.valid()) return chunk_io_failure(errno);
  // The offset is the length after the last chunk taken; for example, after chunks of 5 and 3
  // bytes, the next one goes at byte 8.
  if (auto written = write_from(fd.get(), static_cast<off_t>(state.bytes), form.file); !written) {
    return chunk_io_failure(written.error());
  }
  // A failed close can be the first report of a failed write; the descriptor is gone either way.
  if (::close(fd.release()) != 0) return chunk_io_failure(errno);

  // `bytes` and `taken` move only after the write and the close succeed, so a retried chunk is
  // written at the same offset.
  for (const auto& part : form.file) state.bytes += static_cast<std::int64_t>(part.size());
  state.taken = form.chunk;
  ChunkOutcome outcome;
  outcome.complete = form.chunk == form.chunks;
  // For example, chunk 3 of 4 gives 0.75.
  outcome.progress = static_cast<float>(form.chunk) / static_cast<float>(form.chunks);
  // Clearing the target after the last chunk means any further chunk other than 1 is refused;
  // file_name and chunks are kept, but they count only while a target is set.
  if (outcome.complete) state.target.reset();
  return outcome;
}

}  // namespace common::system::update
