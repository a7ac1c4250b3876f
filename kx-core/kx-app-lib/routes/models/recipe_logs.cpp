/*
 * Serves one user's recipe log files from a folder under the local logs path. user_log_folder
 * names the folder, list_page sorts and pages the folder's files into a JSON answer, and the
 * delete and read functions act on paths taken from a request. Each of those request paths goes
 * through confined_file first, which resolves the folder and the path's parent canonically and
 * accepts only a regular, non-link file directly in that folder. Failures from std::filesystem
 * reach callers as error::Error through io_error.
 */
#include "kx-core/kx-app-lib/routes/models/recipe_logs.h"

#include <algorithm>
#include <system_error>

#include "kx-core/common/fs/file_info.h"
#include "kx-core/common/fs/files.h"
#include "kx-core/common/fs/text.h"
#include "kx-core/kx-app-lib/db/paging/paging.h"
#include "kx-core/kx-app-lib/web/pagination/pagination_json.h"
#include "kx-core/kx-json/json.h"

namespace kx_app_lib::routes::models::recipe_logs {

namespace fs = std::filesystem;

namespace {

// Wraps a std::error_code as a StdIo common error, the error type the std::filesystem calls here
// report.
error::Error io_error(std::error_code code) { return common::error::Error{common::error::StdIo{code}}; }

// Component-wise strict prefix test: folder /a/b holds /a/b/c, but not /a/b itself (p reaches the
// end) or /a/bc/x ("b" differs from "bc").
bool inside(const fs::path& folder, const fs::path& path) {
  auto f = folder.begin();
  auto p = path.begin();
  for (; f != folder.end(); ++f, ++p) {
    if (p == path.end() || *f != *p) return false;
  }
  return p != path.end();
}

}  // namespace

// The folder is the settings' local logs path joined with the user id text, whether or not it
// exists yet.
fs::path user_log_folder(const common::system::SystemSettings& settings, UserId user) {
  return settings.local_logs_path() / common::types::user::to_string(user);
}

std::optional<fs::path> confined_file(const fs::path& folder, std::string_view text) {
  // Empty text or an embedded NUL is refused before any file system call sees it.
  if (text.empty() || text.find('\0') != std::string_view::npos) return std::nullopt;
  const fs::path given(text);
  // Any ".." component refuses the path, even one that would resolve back into the folder.
  for (const auto& part : given) {
    if (part == "..") return std::nullopt;
  }
  // A path ending in a separator, such as "dir/", names no file and is refused.
  if (!given.has_filename()) return std::nullopt;
  std::error_code ec;
  // canonical fails when the folder does not exist, so nothing can be confined to a missing
  // folder.
  const fs::path root = fs::canonical(folder, ec);
  if (ec) return std::nullopt;
  // An absolute path is kept as given and must itself resolve into the folder; a relative one is
  // taken against the folder.
  const fs::path whole = given.is_absolute() ? given : folder / given;
  // The parent is resolved, the file itself is not: a link named by the request is refused,
  // never followed.
  const fs::path parent = fs::canonical(whole.parent_path(), ec);
  if (ec) return std::nullopt;
  const fs::path file = parent / whole.filename();
  // The resolved file must sit directly in the canonical folder, so "sub/x.log" is refused even
  // though it is inside it.
  if (!inside(root, file) || file.parent_path() != root) return std::nullopt;
  // symlink_status looks at the entry itself, so a link to a regular file fails is_regular_file
  // here.
  const auto status = fs::symlink_status(file, ec);
  if (ec || !fs::is_regular_file(status)) return std::nullopt;
  return file;
}

std::string_view extract_recipe_logs_sort_key(const std::optional<std::string>& key) {
  return key && *key == "name" ? "name" : "timestamp";
}

error::Result<nlohmann::ordered_json> list_page(const fs::path& folder, UserId user,
                                                const std::optional<web::pagination::PaginationRequestQuery>& query) {
  enum class By : std::uint8_t { Name, Timestamp };
  // The sort key maps to Name only for exactly "name"; anything else, or no query, sorts by
  // timestamp.
  const auto params = web::pagination::make_pagination_params<By>(
      query, [](const std::optional<std::string>& key) {
        return extract_recipe_logs_sort_key(key) == "name" ? By::Name : By::Timestamp;
      });
  std::vector<common::fs::FileInfo> files;
  std::error_code ec;
  // No recipe has written a log yet: nothing to list, not a failure.
  if (fs::exists(folder, ec)) {
    // The listing gets the user's id text along with the folder.
    auto found = common::fs::find_files_in_directory(folder, common::types::user::to_string(user));
    if (!found) return std::unexpected(io_error(found.error()));
    files = std::move(*found);
  }
  const bool descending = params.sort_order == web::pagination::SortOrder::Descending;
  // A stable sort keeps equal names or timestamps in the order the directory listing gave them, so
  // pages do not shift between requests.
  std::stable_sort(files.begin(), files.end(), [&](const auto& a, const auto& b) {
    if (params.sort_key == By::Name) return descending ? b.name < a.name : a.name < b.name;
    return descending ? b.timestamp < a.timestamp : a.timestamp < b.timestamp;
  });
  // The total is capped at INT32_MAX to fit the pagination block's type.
  const auto total = static_cast<std::int32_t>(std::min<std::size_t>(files.size(), INT32_MAX));
  const std::uint64_t skip = static_cast<std::uint64_t>(db::paging::offset(params.page, params.per_page));
  std::vector<common::fs::FileInfo> page;
  // If the offset is 20 and per_page is 10, files 20 to 29 are copied; an offset past the end
  // gives an empty page with the true total.
  for (std::uint64_t i = skip; i < files.size() && page.size() < params.per_page; ++i) page.push_back(files[i]);
  auto rows = common::fs::to_json_value(page);
  if (!rows) return std::unexpected(kx_json::custom_error(std::string(common::fs::to_string(rows.error()))));
  nlohmann::ordered_json data = nlohmann::ordered_json::object();
  data["recipe_logs"] = std::move(*rows);
  const auto block = web::pagination::PaginationResponsePayload::from_params(
      params, query ? query->sort_key : std::nullopt, total);
  const auto written = kx_json::to_value(block);
  // The pagination block's keys are copied to the top level beside "recipe_logs" instead of being
  // nested.
  for (const auto& [key, value] : written.items()) data[key] = value;
  return data;
}

error::Result<std::vector<std::string>> delete_user_recipe_logs(const fs::path& folder,
                                                                const std::vector<std::string>& paths) {
  std::vector<std::string> deleted;
  for (const std::string& text : paths) {
    const auto file = confined_file(folder, text);
    if (!file) continue;
    std::error_code ec;
    // remove returns false without an error when the file is already gone; that path is skipped,
    // while a real error ends the loop.
    if (!fs::remove(*file, ec) || ec) {
      if (ec) return std::unexpected(io_error(ec));
      continue;
    }
    // The answer lists the request's own text, not the resolved path.
    deleted.push_back(common::fs::to_utf8_lossy(text));
  }
  return deleted;
}

error::Result<std::vector<std::pair<std::string, std::string>>> get_recipe_logs_by_paths(
    const fs::path& folder, const std::vector<std::string>& paths) {
  std::vector<std::pair<std::string, std::string>> out;
  for (const std::string& text : paths) {
    const auto file = confined_file(folder, text);
    // One unconfined path fails the whole call, and no content read so far is returned.
    if (!file) return std::unexpected(error::ResponseCode::InvalidRequestContent);
    auto read = common::fs::read_file_content_and_filename(*file);
    if (!read) return std::unexpected(io_error(read.error()));
    out.push_back(std::move(*read));
  }
  return out;
}

}  // namespace kx_app_lib::routes::models::recipe_logs
