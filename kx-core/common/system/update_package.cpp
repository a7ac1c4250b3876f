/*
 * Reads ZIP update packages with libzip, both the archive comment used for the signer check and
 * the full unpack. plan_entries inspects every entry first and refuses the archive before any byte
 * is written. unpack_archive then creates folders without following links, writes each file
 * through copy_entry with its size checked, and sets folder modes last. Zstandard entries are
 * taken from libzip still compressed and are decoded here with a running CRC-32. Failures come
 * back as ArchiveProblem text.
 */
#include "kx-core/common/system/update_package.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>
#include <zlib.h>
#include <zstd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "kx-core/kx-json/json.h"
#include "kx-core/kx-util/fd/file_write.h"
#include "kx-core/kx-util/fd/unique_fd.h"

namespace common::system::update {
namespace {

// What the packager writes into the archive comment.
struct UpdateComment {
  // Both keys are read from the comment's JSON, and check_update_comment compares them as exact
  // strings.
  std::string signer;
  std::string triple;
};

}  // namespace
}  // namespace common::system::update

// An explicit specialization of kx_json::Record has to be declared in the scope of kx_json, which
// is why the surrounding namespaces are closed around it.
template <>
struct kx_json::Record<common::system::update::UpdateComment> {
  using T = common::system::update::UpdateComment;
  static constexpr std::string_view name = "UpdateComment";
  static constexpr auto fields = std::tuple{
      kx_json::field("signer", &T::signer),
      kx_json::field("triple", &T::triple),
  };
};

namespace common::system::update {
namespace stdfs = std::filesystem;
namespace {

// The ZIP method id the header gives for Zstandard. For entries with this method, libzip is asked
// only for the raw compressed bytes.
constexpr zip_int32_t kMethodZstd = 93;

// zip_discard closes the archive without writing anything back, which suits an archive opened
// read-only.
struct ZipCloser {
  void operator()(zip_t* za) const { zip_discard(za); }
};
using Archive = std::unique_ptr<zip_t, ZipCloser>;

struct ZipFileCloser {
  void operator()(zip_file_t* f) const { zip_fclose(f); }
};
using ArchiveFile = std::unique_ptr<zip_file_t, ZipFileCloser>;

using kx_util::fd::UniqueFd;

std::unexpected<ArchiveProblem> problem(std::string text) { return std::unexpected(ArchiveProblem{std::move(text)}); }

std::expected<Archive, ArchiveProblem> open_archive(const stdfs::path& path) {
  int error = 0;
  // ZIP_CHECKCONS asks libzip for extra consistency checks on the archive structure, so a damaged
  // file fails here.
  zip_t* za = zip_open(path.c_str(), ZIP_RDONLY | ZIP_CHECKCONS, &error);
  if (za == nullptr) {
    // libzip reports an open failure only as a code, and a temporary zip_error_t turns it into
    // text before being released.
    zip_error_t ze;
    zip_error_init_with_code(&ze, error);
    std::string text = zip_error_strerror(&ze);
    zip_error_fini(&ze);
    return problem("cannot open archive: " + text);
  }
  return Archive(za);
}

enum class EntryKind { File, Folder };

// One entry as checked by plan_entries. unpack_archive writes from these values only and does not
// look at the entry's header again.
struct PlannedEntry {
  zip_uint64_t index;
  std::string relative;  // without a trailing '/'
  EntryKind kind;
  // The cleaned permission bits to apply once writing is done; it holds no file-type bits.
  mode_t mode;
  // The recorded uncompressed size, which the bytes written by copy_entry must equal exactly.
  zip_uint64_t size;
  zip_uint32_t crc;
  zip_uint16_t method;
};

// A safe relative name: components separated by '/', none empty, "." or "..".
std::optional<std::string> safe_relative_name(std::string_view name, bool& is_folder) {
  // A trailing '/' marks a folder and is dropped, so "bin/" becomes "bin" with is_folder set.
  is_folder = !name.empty() && name.back() == '/';
  if (is_folder) name.remove_suffix(1);
  // Empty and absolute names are refused. A lone "/" is empty once its suffix is removed.
  if (name.empty() || name.front() == '/') return std::nullopt;
  std::size_t start = 0;
  // The loop checks one more part than there are slashes. For "a/b" it checks "a" (end 1) and "b"
  // (end 3), then start becomes 4 and the loop ends. "a//b" fails on the empty middle part and
  // "a/../b" fails on "..".
  while (start <= name.size()) {
    const auto end = std::min(name.find('/', start), name.size());
    const auto part = name.substr(start, end - start);
    if (part.empty() || part == "." || part == "..") return std::nullopt;
    start = end + 1;
  }
  return std::string(name);
}

std::expected<std::vector<PlannedEntry>, ArchiveProblem> plan_entries(zip_t* za, const ExtractLimits& limits) {
  const zip_int64_t count = zip_get_num_entries(za, 0);
  if (count < 0) return problem("cannot count entries");
  if (static_cast<std::uint64_t>(count) > limits.max_entries) return problem("too many entries");
  std::vector<PlannedEntry> plan;
  std::set<std::string> names;
  std::uint64_t total = 0;
  for (zip_uint64_t i = 0; i < static_cast<zip_uint64_t>(count); ++i) {
    zip_stat_t st;
    zip_stat_init(&st);
    // ZIP_FL_ENC_RAW keeps the stored name bytes unconverted, so the checks see exactly the text
    // later joined to the destination.
    if (zip_stat_index(za, i, ZIP_FL_ENC_RAW, &st) != 0) return problem("cannot read an entry");
    const zip_uint64_t needed = ZIP_STAT_NAME | ZIP_STAT_SIZE | ZIP_STAT_CRC | ZIP_STAT_COMP_METHOD;
    // An entry lacking a name, size, CRC or method is refused, since each of them is used later.
    if ((st.valid & needed) != needed) return problem("incomplete entry record");
    const std::string raw_name = st.name;
    bool is_folder = false;
    const auto relative = safe_relative_name(raw_name, is_folder);
    if (!relative) return problem("unsafe entry name: " + raw_name);
    // Refused only when libzip reports an encryption method other than none.
    if ((st.valid & ZIP_STAT_ENCRYPTION_METHOD) && st.encryption_method != ZIP_EM_NONE) {
      return problem("encrypted entry: " + raw_name);
    }
    zip_uint8_t opsys = 0;
    zip_uint32_t attributes = 0;
    if (zip_file_get_external_attributes(za, i, 0, &opsys, &attributes) != 0) {
      return problem("cannot read entry attributes: " + raw_name);
    }
    // These defaults apply when the entry carries no Unix mode.
    mode_t mode = is_folder ? 0755 : 0644;
    // For entries made on Unix, the mode sits in the high 16 bits of the external attributes, and
    // zero there means none was stored. For example, 0104777 (a setuid regular file with all bits
    // set) ends up as 0755.
    if (opsys == ZIP_OPSYS_UNIX && (attributes >> 16) != 0) {
      const auto unix_mode = static_cast<mode_t>(attributes >> 16);
      const auto type = unix_mode & S_IFMT;
      if (type == S_IFLNK) return problem("symbolic link entry: " + raw_name);
      // A folder type marks a folder even without a trailing '/'. A type of 0 counts as a regular
      // file.
      if (type == S_IFDIR) is_folder = true;
      else if (type != 0 && type != S_IFREG) return problem("special file entry: " + raw_name);
      // No setuid/setgid/sticky bits and no group or world write.
      mode = unix_mode & 0755;
    }
    // For example, 0555 becomes 0755 here, and the final chmod pass in unpack_archive applies it.
    if (is_folder) mode |= 0700;  // the folder must stay writable for its own content
    const auto method = static_cast<zip_int32_t>(st.comp_method);
    // Folders carry no data, so their method is not checked. A file must be stored, deflate or
    // bzip2 (decoded by libzip), or Zstandard (decoded here).
    if (!is_folder && method != ZIP_CM_STORE && method != ZIP_CM_DEFLATE && method != ZIP_CM_BZIP2 &&
        method != kMethodZstd) {
      return problem("unsupported compression method " + std::to_string(method) + ": " + raw_name);
    }
    // The set holds cleaned names, so "bin" and "bin/" count as the same entry and the second is
    // refused.
    if (!names.insert(*relative).second) return problem("repeated entry: " + raw_name);
    total += st.size;
    // With the 1 GiB default, entries of 600 MiB and 500 MiB fail on the second one. The test of
    // st.size alone catches a single size so large that adding it wrapped total around.
    if (total > limits.max_total_bytes || st.size > limits.max_total_bytes) return problem("package too large");
    plan.push_back({i, *relative, is_folder ? EntryKind::Folder : EntryKind::File, mode, st.size, st.crc,
                    st.comp_method});
  }
  return plan;
}

// Creates each missing folder of `relative` under `root` without following links.
std::expected<void, ArchiveProblem> make_folders(const stdfs::path& root, const std::string& relative) {
  // Walks `relative` one component at a time, so "a/b" checks root/a and then root/a/b.
  stdfs::path current = root;
  std::size_t start = 0;
  while (start < relative.size()) {
    const auto end = std::min(relative.find('/', start), relative.size());
    current /= relative.substr(start, end - start);
    struct stat st {};
    // An existing component must be a real folder. lstat sees a link or file there and stops, so
    // nothing is written through a link.
    if (::lstat(current.c_str(), &st) == 0) {
      if (!S_ISDIR(st.st_mode)) return problem("path conflict at " + relative);
    } else if (::mkdir(current.c_str(), 0700) != 0) {
      return problem("cannot create folder " + relative + ": " + std::strerror(errno));
    }
    start = end + 1;
  }
  return {};
}

std::expected<void, ArchiveProblem> write_all(int fd, const char* data, std::size_t size) {
  if (auto written = kx_util::fd::write_all(fd, {data, size}); !written) {
    return problem("cannot write: " + written.error().message());
  }
  return {};
}

// Writes one entry's content to `fd`, verifying its size (and for Zstandard its CRC-32, which
// libzip checks itself for the methods it decodes).
std::expected<void, ArchiveProblem> copy_entry(zip_t* za, const PlannedEntry& entry, int fd) {
  const bool zstd = entry.method == kMethodZstd;
  // ZIP_FL_COMPRESSED makes libzip hand over the raw Zstandard frame. Entries with other methods
  // come back already decoded and checked by libzip.
  ArchiveFile file(zip_fopen_index(za, entry.index, zstd ? ZIP_FL_COMPRESSED : 0));
  if (!file) return problem("cannot read entry " + entry.relative + ": " + zip_strerror(za));
  std::vector<char> in(65536);
  // The output buffer is needed only for Zstandard, sized as the library recommends for one
  // decoding step.
  std::vector<char> out(zstd ? ZSTD_DStreamOutSize() : 0);
  std::unique_ptr<ZSTD_DCtx, decltype(&ZSTD_freeDCtx)> dctx(zstd ? ZSTD_createDCtx() : nullptr, &ZSTD_freeDCtx);
  if (zstd && !dctx) return problem("out of memory");
  // crc32(0, Z_NULL, 0) gives zlib's starting value, and each emitted chunk is folded into it.
  uLong crc = crc32(0L, Z_NULL, 0);
  zip_uint64_t written = 0;
  std::size_t last_result = 0;
  // Every decoded byte passes through emit. The running count is tested against the recorded size
  // before writing, so an entry that grows past it stops without writing the excess chunk.
  auto emit = [&](const char* data, std::size_t size) -> std::expected<void, ArchiveProblem> {
    written += size;
    if (written > entry.size) return problem("entry larger than recorded: " + entry.relative);
    crc = crc32(crc, reinterpret_cast<const Bytef*>(data), static_cast<uInt>(size));
    return write_all(fd, data, size);
  };
  while (true) {
    const zip_int64_t got = zip_fread(file.get(), in.data(), in.size());
    if (got < 0) return problem("cannot read entry " + entry.relative + ": " + zip_file_strerror(file.get()));
    // zip_fread returns 0 at the end of the entry's data.
    if (got == 0) break;
    if (!zstd) {
      if (auto r = emit(in.data(), static_cast<std::size_t>(got)); !r) return r;
      continue;
    }
    ZSTD_inBuffer input{in.data(), static_cast<std::size_t>(got), 0};
    // One input chunk may need several decoding calls, and each call drains as much output as fits
    // in `out`.
    while (input.pos < input.size) {
      ZSTD_outBuffer output{out.data(), out.size(), 0};
      // A result that is neither zero nor an error means the decoder is still inside a frame.
      last_result = ZSTD_decompressStream(dctx.get(), &output, &input);
      if (ZSTD_isError(last_result)) {
        return problem("bad Zstandard data in " + entry.relative + ": " + ZSTD_getErrorName(last_result));
      }
      if (auto r = emit(out.data(), output.pos); !r) return r;
    }
  }
  if (zstd) {
    // Flush what the decoder still holds.
    while (last_result != 0) {
      ZSTD_inBuffer input{nullptr, 0, 0};
      ZSTD_outBuffer output{out.data(), out.size(), 0};
      last_result = ZSTD_decompressStream(dctx.get(), &output, &input);
      if (ZSTD_isError(last_result)) return problem("bad Zstandard data in " + entry.relative);
      // Empty input and no output while the decoder still expects data means the frame was cut
      // off. Without this test the loop would never end.
      if (output.pos == 0 && last_result != 0) return problem("truncated Zstandard data in " + entry.relative);
      if (auto r = emit(out.data(), output.pos); !r) return r;
    }
  }
  // Checked for every method, so a short entry fails even when its data decoded without error.
  if (written != entry.size) return problem("entry shorter than recorded: " + entry.relative);
  if (zstd && crc != entry.crc) return problem("CRC mismatch in " + entry.relative);
  return {};
}

}  // namespace

// Chosen at compile time from the compiler's architecture macros. Any other architecture gets the
// unknown fallback.
std::string_view build_target_triple() {
#if defined(__aarch64__)
  return "aarch64-unknown-linux-gnu";
#elif defined(__x86_64__)
  return "x86_64-unknown-linux-gnu";
#elif defined(__arm__)
  return "armv7-unknown-linux-gnueabihf";
#elif defined(__riscv) && __riscv_xlen == 64
  return "riscv64gc-unknown-linux-gnu";
#else
  return "unknown-unknown-linux-gnu";
#endif
}

std::expected<void, AppUpdateError> check_update_comment(std::optional<std::string_view> comment,
                                                         std::string_view signer, std::string_view triple) {
  // A missing comment and one that does not parse both give InvalidSignature.
  if (!comment) return std::unexpected(AppUpdateError::InvalidSignature);
  // A comment that repeats a key is refused: which of two signers was meant cannot be told.
  const auto record = kx_json::from_text<UpdateComment>(*comment);
  if (!record) return std::unexpected(AppUpdateError::InvalidSignature);
  // The signer is compared first, so a package from another signer that was also built for another
  // architecture reports InvalidSignature.
  if (record->signer != signer) return std::unexpected(AppUpdateError::InvalidSignature);
  if (record->triple != triple) return std::unexpected(AppUpdateError::InvalidArchitecture);
  return {};
}

std::expected<std::optional<std::string>, ArchiveProblem> read_archive_comment(const stdfs::path& zip_path) {
  auto archive = open_archive(zip_path);
  if (!archive) return std::unexpected(archive.error());
  int length = 0;
  // ZIP_FL_ENC_RAW returns the stored bytes, and `length` is used instead of looking for a
  // terminating zero.
  const char* comment = zip_get_archive_comment(archive->get(), &length, ZIP_FL_ENC_RAW);
  // A null pointer means no comment is stored. It is returned as an empty optional, not as an
  // error.
  if (comment == nullptr) return std::optional<std::string>{};
  return std::optional<std::string>(std::string(comment, static_cast<std::size_t>(length)));
}

std::expected<void, ArchiveProblem> unpack_archive(const stdfs::path& zip_path, const stdfs::path& destination,
                                                   const ExtractLimits& limits) {
  auto archive = open_archive(zip_path);
  if (!archive) return std::unexpected(archive.error());
  // The plan is complete before anything is created on disk, so a refused archive leaves no
  // destination folder.
  auto plan = plan_entries(archive->get(), limits);
  if (!plan) return std::unexpected(plan.error());

  // mkdir fails if `destination` already exists, which is why extract_application_update deletes
  // it first.
  if (::mkdir(destination.c_str(), 0755) != 0) {
    return problem("cannot create " + destination.string() + ": " + std::strerror(errno));
  }
  for (const auto& entry : *plan) {
    if (entry.kind == EntryKind::Folder) {
      if (auto r = make_folders(destination, entry.relative); !r) return r;
      continue;
    }
    // A file's parent folders are created even when the archive lists no folder entry for them.
    const auto slash = entry.relative.rfind('/');
    if (slash != std::string::npos) {
      if (auto r = make_folders(destination, entry.relative.substr(0, slash)); !r) return r;
    }
    const auto target = destination / entry.relative;
    // O_EXCL together with O_NOFOLLOW fails if anything, including a link, already has that name.
    // 0600 gives only the owner access until the final mode is set.
    UniqueFd fd(::open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (fd.get() < 0) return problem("cannot create " + entry.relative + ": " + std::strerror(errno));
    // A failure here returns with the destination partly written, and the caller's refusal removes
    // it.
    if (auto r = copy_entry(archive->get(), entry, fd.get()); !r) return r;
    // The planned mode is set on the open file after its content is written, so a read-only mode
    // cannot block the writing.
    if (::fchmod(fd.get(), entry.mode) != 0) return problem("cannot set mode of " + entry.relative);
  }
  // Folder modes last, so a read-only folder does not stop its own content from being written.
  for (const auto& entry : *plan) {
    if (entry.kind != EntryKind::Folder) continue;
    const auto target = destination / entry.relative;
    if (::chmod(target.c_str(), entry.mode) != 0) return problem("cannot set mode of " + entry.relative);
  }
  return {};
}

}  // namespace common::system::update
