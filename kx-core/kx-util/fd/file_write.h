#pragma once

#include <sys/types.h>

#include <expected>
#include <filesystem>
#include <string_view>
#include <system_error>

namespace kx_util::fd {

// Writes every byte, resuming after interruptions and short writes.
std::expected<void, std::error_code> write_all(int fd, std::string_view bytes);

enum class AtomicWriteStage {
  CreateTemporary,  // the target's place could not be found or the temporary file beside it made
  Write,            // writing, flushing or placing it failed; the target is as it was
  SyncFolder,       // the new file is in place, but its folder could not be flushed to disk
};

struct AtomicWriteError {
  AtomicWriteStage stage = AtomicWriteStage::Write;
  std::error_code code;
};

enum class Placement {
  Replace,       // the new file takes the target's place
  OnlyIfAbsent,  // an existing target is kept and the write fails with EEXIST
};

// Writes `content` into a new file beside `target` with `mode`, flushes it and only then puts
// it in place, so readers never meet a partial file and a failed write leaves the old one. The
// folder is flushed after the rename as well: the board loses power by its plug being pulled,
// and a rename that only reached the cache would bring the old file back, or none.
//
// A `target` that is a symbolic link (or a chain of them) stays one: the write goes to the file
// the chain ends at, created if the last link dangles; a link loop is refused (ELOOP).
std::expected<void, AtomicWriteError> write_file_atomically(const std::filesystem::path& target,
                                                            std::string_view content, mode_t mode,
                                                            Placement placement = Placement::Replace);

}  // namespace kx_util::fd
