#include "kx-core/common/system/update_upload.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <charconv>
#include <cerrno>
#include <map>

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
    } else {
      first.emplace(field.name, field.value);  // later repeats are dropped
    }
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

error::Result<ChunkOutcome> write_upload_chunk(UploadState& state, const std::filesystem::path& target,
                                               const ApplicationUpdateUpload& form,
                                               const std::function<error::Result<void>()>& start_upload) {
  if (form.chunks < 1 || form.chunk < 1 || form.chunk > form.chunks || form.start < 0) {
    return refused("Invalid upload chunk: chunk " + std::to_string(form.chunk) + " of " +
                   std::to_string(form.chunks) + " at byte " + std::to_string(form.start));
  }
  std::lock_guard lock(state.mutex);
  if (form.chunk == 1) {
    if (auto started = start_upload(); !started) return std::unexpected(started.error());
    state.file_name = form.file_name;
    state.chunks = form.chunks;
  } else if (state.file_name != form.file_name || state.chunks != form.chunks) {
    return refused("Upload chunk does not belong to the upload in progress");
  }

  kx_util::fd::UniqueFd fd(::open(target.c_str(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0666));
  if (!fd.valid()) return io_failure(errno);
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return io_failure(errno);
  if (form.start > st.st_size) {
    return refused("Upload chunk starts at byte " + std::to_string(form.start) + " but only " +
                   std::to_string(st.st_size) + " bytes have arrived");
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
  outcome.complete = form.chunk == form.chunks;
  outcome.progress = static_cast<float>(form.chunk) / static_cast<float>(form.chunks);
  if (outcome.complete) {
    state.file_name.reset();
    state.chunks = 0;
  }
  return outcome;
}

}  // namespace common::system::update
