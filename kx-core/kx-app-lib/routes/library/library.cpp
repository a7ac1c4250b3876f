/*
 * Serves the local library folder over HTTP. Each handler first takes a pooled connection and
 * checks for a login, or for an administrator holding ModifyLibraries, before reading the folder
 * path from the application settings. Paths from requests go through confined_entry, which
 * canonicalises the folder and the entry's parent and accepts the entry only when it lies strictly
 * below the folder. Uploads also pass is_relative_name and make_folders before that. Upload
 * streams multipart parts straight into files, and deletion answers with the tree as it stands
 * afterwards.
 */
#include "kx-core/kx-app-lib/routes/library/library.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <system_error>

#include <fmt/format.h>

#include "kx-core/common/fs/file_info.h"
#include "kx-core/common/fs/files.h"
#include "kx-core/kx-app-lib/routes/auth/body.h"
#include "kx-core/kx-app-lib/routes/models/access.h"
#include "kx-core/kx-app-lib/web/guard/guard.h"
#include "kx-core/kx-app-lib/web/request/capabilities.h"
#include "kx-core/kx-app-lib/web/request/multipart.h"
#include "kx-core/kx-app-lib/web/request/query.h"
#include "kx-core/kx-app-lib/web/response/json_response.h"
#include "kx-core/kx-app-lib/web/users/models/models_json.h"
#include "kx-core/kx-util/fd/file_write.h"
#include "kx-core/kx-util/fd/unique_fd.h"
#include "kx-core/kx-util/time/time.h"

namespace kx_app_lib::routes::library {

namespace fs = std::filesystem;

namespace {

namespace render = web::request::render;

// Wraps a system error code in the common StdIo error so handlers can return it as their error
// result.
error::Error io_error(std::error_code code) { return common::error::Error{common::error::StdIo{code}}; }

// Compares the paths component by component: every component of folder must match the start of
// path, and path must have at least one more. For folder /a/b, path /a/b/c passes, while /a/b
// itself and /a/bc fail, the latter because "bc" is not "b".
bool strictly_inside(const fs::path& folder, const fs::path& path) {
  auto f = folder.begin();
  auto p = path.begin();
  for (; f != folder.end(); ++f, ++p) {
    if (p == path.end() || *f != *p) return false;
  }
  return p != path.end();
}

error::Result<fs::path> library_folder(const server::http::Exchange& exchange) {
  auto state = web::request::app_state(exchange);
  if (!state) return std::unexpected(state.error());
  return state->settings()->local_lib_path();
}

// A missing folder gives an empty directory record named after the folder; any other failure of
// symlink_status falls through to get_directory_hierarchy, which reports it.
error::Result<nlohmann::ordered_json> tree(const fs::path& folder) {
  std::error_code missing;
  // Nothing has made the library yet (a fresh installation: the first upload or queued recipe
  // makes it). That is an empty library, not a failure the front-end's library page should show.
  auto read = fs::symlink_status(folder, missing).type() == fs::file_type::not_found
                  ? common::fs::IoResult<common::fs::DirectoryInfo>(common::fs::DirectoryInfo{
                        folder.filename().string(), kx_util::time::now(), folder, std::nullopt,
                        std::vector<common::fs::DirectoryInfo>{}})
                  : common::fs::get_directory_hierarchy(folder);
  if (!read) return std::unexpected(io_error(read.error()));
  // Drops files with the pyc extension and __pycache__ folders from the tree before it is
  // converted to JSON.
  auto filtered = common::fs::filter_directory_info(std::move(*read), {"pyc"}, {"__pycache__"});
  auto json = common::fs::to_json_value(filtered);
  // A conversion failure becomes a custom JSON error carrying the conversion's own message text.
  if (!json) return std::unexpected(kx_json::custom_error(std::string(common::fs::to_string(json.error()))));
  return std::move(*json);
}

// Folders on the way to an upload, made 0750 one by one; none may be a link.
std::error_code make_folders(const fs::path& root, const fs::path& relative_parent) {
  // Walks the parent's components from root, so "pkg/sub/mod.py" with parent "pkg/sub" makes
  // root/pkg and then root/pkg/sub. An empty parent makes nothing.
  fs::path at = root;
  for (const auto& part : relative_parent) {
    at /= part;
    std::error_code ec;
    const auto status = fs::symlink_status(at, ec);
    // symlink_status reports a link as a link, not as a directory, so a link on the way fails the
    // next test and stops the upload.
    if (!ec && fs::is_directory(status)) continue;
    if (!ec && fs::exists(status)) return std::make_error_code(std::errc::not_a_directory);
    // A status error, such as a missing entry, reaches mkdir; mode 0750 is further narrowed by the
    // process umask.
    if (::mkdir(at.c_str(), 0750) != 0) return {errno, std::generic_category()};
  }
  return {};
}

// A relative name of plain components: no "..", ".", root or NUL.
bool is_relative_name(std::string_view text) {
  if (text.empty() || text.find('\0') != std::string_view::npos) return false;
  const fs::path given(text);
  if (given.is_absolute() || given.has_root_name()) return false;
  for (const auto& part : given) {
    // An empty part comes from a trailing slash, so "a/" is refused, as are "a/../b" and "./a",
    // while "a/b.py" passes.
    if (part == ".." || part == "." || part.empty()) return false;
  }
  return true;
}

std::string debug_list(const std::vector<std::string>& paths) {
  std::string out = "[";
  for (std::size_t i = 0; i < paths.size(); ++i) {
    if (i) out += ", ";
    out += '"';
    for (const char c : paths[i]) {
      if (c == '"' || c == '\\') {
        out += '\\';
        out += c;
      } else if (static_cast<unsigned char>(c) < 0x20) {
        out += fmt::format("\\u{{{:x}}}", static_cast<unsigned char>(c));
      } else {
        out += c;
      }
    }
    out += '"';
  }
  return out + "]";
}

}  // namespace

std::optional<fs::path> confined_entry(const fs::path& folder, std::string_view text) {
  if (text.empty() || text.find('\0') != std::string_view::npos) return std::nullopt;
  const fs::path given(text);
  for (const auto& part : given) {
    // ".." is refused before normalisation, which would otherwise fold "x/../../etc" into a path
    // whose parent is then canonicalised outside the folder.
    if (part == "..") return std::nullopt;
  }
  std::error_code ec;
  // The folder must exist. Canonicalising it resolves links in its own path, so the comparison
  // below is made between real paths.
  const fs::path root = fs::canonical(folder, ec);
  if (ec) return std::nullopt;
  // Absolute text is taken as given; relative text is joined onto the folder as configured, not
  // onto its canonical form.
  fs::path whole = (given.is_absolute() ? given : folder / given).lexically_normal();
  // "sub/" normalises to a path with an empty last component; dropping it makes the entry "sub"
  // itself.
  if (!whole.has_filename()) whole = whole.parent_path();
  // Only the parent is resolved, so a link as the last component stays the link and is not
  // replaced by its target. Example: text "x/y.py" under real folder /srv/lib gives
  // /srv/lib/x/y.py, while "/etc/passwd" gives parent /etc and is refused.
  const fs::path parent = fs::canonical(whole.parent_path(), ec);
  if (ec) return std::nullopt;
  const fs::path entry = parent / whole.filename();
  if (!strictly_inside(root, entry)) return std::nullopt;
  return entry;
}

bool is_library_part(const std::optional<std::string>& content_type, const std::optional<std::string>& file_name) {
  if (!content_type || !file_name || !file_name->ends_with(".py")) return false;
  // Only the media type before any parameters is compared, with spaces removed and letters
  // lowered, so "Text/X-Python; charset=utf-8" becomes "text/x-python". The ".py" test above is
  // case-sensitive.
  std::string essence = content_type->substr(0, content_type->find(';'));
  std::erase_if(essence, [](unsigned char c) { return std::isspace(c); });
  std::transform(essence.begin(), essence.end(), essence.begin(), [](unsigned char c) { return std::tolower(c); });
  return essence == "application/octet-stream" || essence == "text/plain" || essence == "text/x-python-script" ||
         essence == "text/x-python";
}

error::Result<error::HttpResponse> get_local_lib_hierarchy(server::http::Exchange& exchange) {
  auto connection = models::connect(exchange);
  if (!connection) return std::unexpected(connection.error());
  if (auto caller = web::guard::require_login(exchange, **connection); !caller) {
    return std::unexpected(caller.error());
  }
  auto folder = library_folder(exchange);
  if (!folder) return std::unexpected(folder.error());
  auto data = tree(*folder);
  if (!data) return std::unexpected(data.error());
  return render::json(200, web::response::success(std::move(*data), std::string("successfully fetched library")));
}

error::Result<error::HttpResponse> get_local_lib_file(server::http::Exchange& exchange) {
  std::optional<std::string> named;
  // Counts every "path" key, so an absent key and a repeated one both get a plain 400 before any
  // database or login work. A query that fails to parse counts as missing.
  int seen = 0;
  if (auto pairs = web::request::query::pairs(models::query_text(exchange.request))) {
    for (const auto& pair : *pairs) {
      if (pair.key != "path") continue;
      named = pair.value;
      ++seen;
    }
  }
  if (seen != 1) {
    return error::HttpResponse{400, "text/plain; charset=utf-8",
                               seen == 0 ? "Query deserialize error: missing field `path`"
                                         : "Query deserialize error: duplicate field `path`"};
  }
  auto connection = models::connect(exchange);
  if (!connection) return std::unexpected(connection.error());
  if (auto caller = web::guard::require_login(exchange, **connection); !caller) {
    return std::unexpected(caller.error());
  }
  auto folder = library_folder(exchange);
  if (!folder) return std::unexpected(folder.error());
  const auto entry = confined_entry(*folder, *named);
  std::error_code ec;
  // symlink_status refuses a link even when it points at a regular file, and a missing entry is
  // refused the same way.
  if (!entry || !fs::is_regular_file(fs::symlink_status(*entry, ec))) {
    return std::unexpected(error::ResponseCode::InvalidRequestContent);
  }
  auto read = common::fs::read_file_content_and_filename(*entry);
  if (!read) return std::unexpected(io_error(read.error()));
  nlohmann::ordered_json data = nlohmann::ordered_json::object();
  data["content"] = std::move(read->first);
  data["filename"] = std::move(read->second);
  return render::json(200, web::response::success(std::move(data), std::string("successfully fetched library file")));
}

error::Result<error::HttpResponse> update_local_lib(server::http::Exchange& exchange) {
  auto connection = models::connect(exchange);
  if (!connection) return std::unexpected(connection.error());
  if (auto caller = web::guard::require_admin(exchange, **connection, web::guard::Permission::ModifyLibraries);
      !caller) {
    return std::unexpected(caller.error());
  }
  auto folder = library_folder(exchange);
  if (!folder) return std::unexpected(folder.error());
  // A request whose content type has no multipart boundary is refused before the folder is made or
  // any part is read.
  const auto type = content_type(exchange.request);
  const auto boundary = type ? web::request::multipart::boundary_of(*type) : std::nullopt;
  if (!boundary) return std::unexpected(error::Multipart{"the request is not a multipart form"});
  std::error_code ec;
  // On a fresh installation the library folder may not exist yet, and the first upload creates it.
  fs::create_directories(*folder, ec);
  if (ec) return std::unexpected(io_error(ec));
  // Parts are written as they arrive, piece by piece: an upload is never held in memory, and a
  // body that breaks off leaves the files written before it (and the part written so far).
  web::request::multipart::PartReader reader(*boundary, server::http::body_source(exchange));
  std::size_t count = 0;
  while (true) {
    auto head = reader.next_part();
    if (!head) return std::unexpected(error::Multipart{std::move(head.error().text)});
    // An empty result from next_part marks the end of the form.
    if (!*head) break;
    const auto& part = **head;
    // A name that would reach outside the library is passed over like any other unfit part.
    if (!is_library_part(part.content_type, part.filename) || !is_relative_name(*part.filename)) continue;
    const fs::path name(*part.filename);
    // The folders must exist before confined_entry runs, because it canonicalises the entry's
    // parent and fails when that parent is missing.
    if (auto made = make_folders(*folder, name.parent_path()); made) return std::unexpected(io_error(made));
    const auto target = confined_entry(*folder, *part.filename);
    if (!target) continue;
    const auto status = fs::symlink_status(*target, ec);
    // Any existing entry that is not a regular file, such as a directory or a link, stops the
    // whole upload with is_a_directory.
    if (!ec && fs::exists(status) && !fs::is_regular_file(status)) {
      return std::unexpected(io_error(std::make_error_code(std::errc::is_a_directory)));
    }
    // O_NOFOLLOW makes the open fail if a link appears at the last component after the check
    // above. O_TRUNC replaces an existing file's content, and new files get 0640.
    kx_util::fd::UniqueFd file(::open(target->c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0640));
    if (!file.valid()) return std::unexpected(io_error({errno, std::generic_category()}));
    while (true) {
      auto piece = reader.next_data();
      if (!piece) return std::unexpected(error::Multipart{std::move(piece.error().text)});
      if (!*piece) break;
      if (auto written = kx_util::fd::write_all(file.get(), **piece); !written) {
        return std::unexpected(io_error(written.error()));
      }
    }
    // Only parts whose data was written in full are counted; earlier files stay when a later part
    // fails.
    ++count;
  }
  return render::json(200, web::response::success_message(
                               fmt::format("successfully uploaded library: wrote {} files", count)));
}

error::Result<error::HttpResponse> delete_from_local_lib(server::http::Exchange& exchange) {
  // The body is read before connecting, so a malformed body is answered without any database or
  // permission work.
  auto body = read_body<web::users::models::BatchModifyUsersModelsRequestPayload>(exchange);
  if (!body) return std::move(body.error());
  auto connection = models::connect(exchange);
  if (!connection) return std::unexpected(connection.error());
  if (auto caller = web::guard::require_admin(exchange, **connection, web::guard::Permission::ModifyLibraries);
      !caller) {
    return std::unexpected(caller.error());
  }
  auto folder = library_folder(exchange);
  if (!folder) return std::unexpected(folder.error());
  std::string message;
  std::error_code ec;
  // "all" takes precedence over "paths" and empties the folder while keeping the folder itself.
  if (body->all.value_or(false)) {
    for (const auto& entry : fs::directory_iterator(*folder, ec)) {
      // remove_all removes a link itself and never descends through one.
      fs::remove_all(entry.path(), ec);
      if (ec) return std::unexpected(io_error(ec));
    }
    // Catches a failure to open the folder, for example when it is missing, after which the loop
    // above runs zero times.
    if (ec) return std::unexpected(io_error(ec));
    message = "successfully cleared libraries";
  } else if (!body->paths) {
    message = "no files specified";
  } else {
    std::vector<std::string> deleted;
    for (const std::string& text : *body->paths) {
      const auto entry = confined_entry(*folder, text);
      // Paths that lead outside, and paths that do not exist, are skipped without an error and
      // left out of the message.
      if (!entry) continue;
      const auto status = fs::symlink_status(*entry, ec);
      if (ec || !fs::exists(status)) continue;
      // Only a real directory is removed recursively, since symlink_status reports a link as a
      // link, so a link to a directory is removed with remove.
      if (fs::is_directory(status)) {
        fs::remove_all(*entry, ec);
      } else {
        fs::remove(*entry, ec);
      }
      if (ec) return std::unexpected(io_error(ec));
      // The message lists each path as the request spelled it, not the resolved entry.
      deleted.push_back(text);
    }
    message = "successfully deleted: " + debug_list(deleted);
  }
  auto data = tree(*folder);
  if (!data) return std::unexpected(data.error());
  return render::json(200, web::response::success(std::move(*data), std::move(message)));
}

}  // namespace kx_app_lib::routes::library
