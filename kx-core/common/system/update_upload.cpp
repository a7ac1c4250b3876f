#include "kx-core/common/system/update_upload.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <map>
#include <string_view>

#include "kx-core/kx-util/fd/unique_fd.h"

namespace common::system::update {
namespace {

std::unexpected<error::Error> io_failure(int err) {
  return std::unexpected(error::Error{error::StdIo{std::error_code(err, std::system_category())}});
}

std::unexpected<error::Error> refused(std::string text) {
  return std::unexpected(error::Error{error::Custom{std::move(text)}});
}

}  // namespace

std::expected<ApplicationUpdateUpload, std::string> read_application_update_upload(const std::vector<FormField>& fields) {
  ApplicationUpdateUpload form;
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
    const auto [ptr, ec] = std::from_chars(begin, text.data() + text.size(), *slot);
    if (ec != std::errc{} || ptr != text.data() + text.size() || begin == text.data() + text.size()) {
      return std::unexpected("invalid number in field `" + std::string(key) + "`");
    }
  }
  return form;
}

namespace {

// Whether the file holds `bytes` at `offset` (the caller knows the file is long enough).
error::Result<bool> file_holds(int fd, off_t offset, std::string_view bytes) {
  char buffer[8192];
  while (!bytes.empty()) {
    const auto got = ::pread(fd, buffer, std::min(bytes.size(), sizeof buffer), offset);
    if (got < 0) {
      if (errno == EINTR) continue;
      return io_failure(errno);
    }
    if (got == 0) return false;
    if (bytes.substr(0, static_cast<std::size_t>(got)) != std::string_view(buffer, static_cast<std::size_t>(got))) return false;
    bytes.remove_prefix(static_cast<std::size_t>(got));
    offset += got;
  }
  return true;
}

// Whether the chunk's first `length` bytes (across its parts) are what the file holds at `start`.
error::Result<bool> overlap_matches(int fd, const ApplicationUpdateUpload& form, std::int64_t length) {
  auto offset = static_cast<off_t>(form.start);
  for (const auto& part : form.file) {
    if (length <= 0) break;
    const auto take = static_cast<std::size_t>(std::min<std::int64_t>(length, static_cast<std::int64_t>(part.size())));
    auto same = file_holds(fd, offset, std::string_view(part).substr(0, take));
    if (!same || !*same) return same;
    offset += static_cast<off_t>(take);
    length -= static_cast<std::int64_t>(take);
  }
  return true;
}

std::string describe_chunk(const ApplicationUpdateUpload& form, std::int64_t length) {
  return "chunk " + std::to_string(form.chunk) + " of " + std::to_string(form.chunks) + ", bytes " +
         std::to_string(form.start) + " to " + std::to_string(form.end) + " of " + std::to_string(form.size) +
         ", carrying " + std::to_string(length) + " bytes";
}

}  // namespace

error::Result<ChunkOutcome> write_upload_chunk(UploadState& state, const std::filesystem::path& target,
                                               const ApplicationUpdateUpload& form,
                                               const std::function<error::Result<void>()>& start_upload) {
  std::int64_t length = 0;
  for (const auto& part : form.file) length += static_cast<std::int64_t>(part.size());
  // The chunk must say truly where its bytes go: [start, end) inside the declared size.
  if (form.chunks < 1 || form.chunk < 1 || form.chunk > form.chunks || form.start < 0 || form.end < form.start ||
      form.end - form.start != length || form.size < 0 || form.end > form.size) {
    return refused("Invalid upload chunk: " + describe_chunk(form, length));
  }
  // A first chunk is held to the same rules before it clears what an earlier upload left: the
  // file is empty then, so it must start at byte 0 and, as the only chunk, fill the whole size.
  if (form.chunk == 1 && (form.start != 0 || (form.chunks == 1 && form.end != form.size))) {
    return refused("Invalid first upload chunk: " + describe_chunk(form, length));
  }
  std::lock_guard lock(state.mutex);
  if (form.chunk == 1) {
    if (auto started = start_upload(); !started) return std::unexpected(started.error());
    state.file_name = form.file_name;
    state.chunks = form.chunks;
    state.size = form.size;
  } else if (state.file_name != form.file_name || state.chunks != form.chunks || state.size != form.size) {
    return refused("Upload chunk does not belong to the upload in progress");
  }

  kx_util::fd::UniqueFd fd(::open(target.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0666));
  if (!fd.valid()) return io_failure(errno);
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return io_failure(errno);
  const std::int64_t arrived = st.st_size;
  if (form.start > arrived) {
    return refused("Upload chunk starts at byte " + std::to_string(form.start) + " but only " +
                   std::to_string(arrived) + " bytes have arrived");
  }
  const std::int64_t after = std::max(arrived, form.end);
  if (form.chunk == form.chunks && after != form.size) {
    return refused("Upload chunk " + std::to_string(form.chunk) + " of " + std::to_string(form.chunks) +
                   " would end the upload with " + std::to_string(after) + " of " + std::to_string(form.size) +
                   " bytes");
  }
  // A chunk sent again must bring the bytes already written where it overlaps them; other bytes
  // would leave a file that is neither the old upload nor the new one.
  if (const std::int64_t overlap = std::min(arrived, form.end) - form.start; overlap > 0) {
    auto same = overlap_matches(fd.get(), form, overlap);
    if (!same) return std::unexpected(same.error());
    if (!*same) {
      return refused("Upload chunk overlaps the bytes already written with other bytes: " + describe_chunk(form, length));
    }
  }
  auto offset = static_cast<off_t>(form.start);
  for (const auto& part : form.file) {
    std::size_t done = 0;
    while (done < part.size()) {
      const auto put = ::pwrite(fd.get(), part.data() + done, part.size() - done, offset);
      if (put < 0) {
        if (errno == EINTR) continue;
        return io_failure(errno);
      }
      done += static_cast<std::size_t>(put);
      offset += put;
    }
  }
  // A failed close can be the first report of a failed write; the descriptor is gone either way.
  if (::close(fd.release()) != 0) return io_failure(errno);

  ChunkOutcome outcome;
  outcome.complete = form.chunk == form.chunks;  // and, checked above, the whole declared size is there
  outcome.progress = static_cast<float>(form.chunk) / static_cast<float>(form.chunks);
  if (outcome.complete) {
    state.file_name.reset();
    state.chunks = 0;
    state.size = 0;
  }
  return outcome;
}

}  // namespace common::system::update
