/*
 * Serves files from the front-end folder, which static_dir resolves once to a canonical path.
 * serve_static strips the query from a GET or HEAD path, percent-decodes it, splits and checks its
 * segments, and resolves the result with links followed. The resolved file must lie under the
 * folder; a folder falls back to its index.html, and the file is read whole.
 */
#include "kx-core/kx-app-lib/server/utils/static_files.h"

#include <fstream>
#include <iterator>
#include <string>
#include <string_view>

#include <boost/beast/http/field.hpp>
#include <spdlog/spdlog.h>

namespace kx_app_lib::server::utils {

namespace fs = std::filesystem;

namespace {

// Extensions are compared exactly, so a file ending in '.HTML', or with no extension, is sent as
// application/octet-stream.
std::string_view content_type_for(const fs::path& file) {
  const std::string ext = file.extension().string();
  if (ext == ".html" || ext == ".htm") return "text/html; charset=utf-8";
  if (ext == ".js" || ext == ".mjs") return "text/javascript; charset=utf-8";
  if (ext == ".css") return "text/css; charset=utf-8";
  if (ext == ".json" || ext == ".map") return "application/json";
  if (ext == ".svg") return "image/svg+xml";
  if (ext == ".png") return "image/png";
  if (ext == ".jpg" || ext == ".jpeg") return "image/jpeg";
  if (ext == ".gif") return "image/gif";
  if (ext == ".ico") return "image/x-icon";
  if (ext == ".webp") return "image/webp";
  if (ext == ".woff") return "font/woff";
  if (ext == ".woff2") return "font/woff2";
  if (ext == ".ttf") return "font/ttf";
  if (ext == ".txt") return "text/plain; charset=utf-8";
  if (ext == ".wasm") return "application/wasm";
  return "application/octet-stream";
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The URL path percent-decoded; nothing when an escape is broken or decodes to NUL.
std::optional<std::string> decode_path(std::string_view path) {
  std::string out;
  out.reserve(path.size());
  for (std::size_t i = 0; i < path.size(); ++i) {
    if (path[i] != '%') {
      out += path[i];
      continue;
    }
    // An escape needs two characters after '%'. So '%4' at the end fails, while '%41' at the end
    // (i = size-3) passes.
    if (i + 2 >= path.size()) return std::nullopt;
    const int high = hex_value(path[i + 1]);
    const int low = hex_value(path[i + 2]);
    if (high < 0 || low < 0) return std::nullopt;
    out += static_cast<char>(high * 16 + low);
    i += 2;
  }
  // This check runs after decoding, so an escaped '%00' is caught too.
  if (out.find('\0') != std::string::npos) return std::nullopt;
  return out;
}

// Compares whole path components, not characters: root /srv/spa is no prefix of /srv/spa2/x,
// because 'spa' and 'spa2' differ.
bool inside(const fs::path& root, const fs::path& candidate) {
  auto r = root.begin();
  auto c = candidate.begin();
  for (; r != root.end(); ++r, ++c) {
    if (c == candidate.end() || *r != *c) return false;
  }
  return true;
}

}  // namespace

std::optional<fs::path> static_dir(const common::system::SystemSettings& settings) {
  // Under path concatenation an absolute static root replaces the leading '/', while a relative
  // one is appended, so 'www' gives /www/spa.
  const fs::path dir = fs::path("/") / settings.static_root() / "spa";
  std::error_code error;
  fs::path resolved = fs::canonical(dir, error);
  if (!error && !fs::is_directory(resolved, error) && !error) error = std::make_error_code(std::errc::not_a_directory);
  if (error) {
    spdlog::default_logger()->clone("kx_app_lib::server::utils")
        ->error("Error serving static files: {}, \"{}\"", error.message(), dir.string());
    return std::nullopt;
  }
  return resolved;
}

std::optional<fs::path> static_handler() { return static_dir(common::system::SystemSettings::read()); }

std::optional<http::Response> serve_static(const fs::path& root, const http::Request& request) {
  namespace beast_http = boost::beast::http;
  if (request.method() != beast_http::verb::get && request.method() != beast_http::verb::head) return std::nullopt;
  const std::string_view target(request.target().data(), request.target().size());
  // Decoding comes before the split, so '%2e%2e' becomes '..' and '%2F' becomes a separator, and
  // both are checked below.
  auto decoded = decode_path(target.substr(0, target.find('?')));
  if (!decoded || decoded->empty() || decoded->front() != '/') return std::nullopt;
  fs::path relative;
  std::string_view rest(*decoded);
  while (!rest.empty()) {
    const auto slash = rest.find('/');
    const std::string_view segment = rest.substr(0, slash);
    rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash + 1);
    // Empty and '.' segments are dropped, so '//a/./b' names a/b. A path of '/' leaves relative
    // empty, which names the folder itself and so its index.html.
    if (segment.empty() || segment == ".") continue;
    if (segment == ".." || segment.find('\\') != std::string_view::npos) return std::nullopt;
    relative /= std::string(segment);
  }
  std::error_code error;
  fs::path file = fs::canonical(root / relative, error);
  // Links are followed, and the resolved file must still lie below root, so a link leading out of
  // the folder is refused.
  if (error || !inside(root, file)) return std::nullopt;
  if (fs::is_directory(file, error)) {
    file = fs::canonical(file / "index.html", error);
    if (error || !inside(root, file)) return std::nullopt;
  }
  if (!fs::is_regular_file(file, error)) return std::nullopt;
  std::ifstream in(file, std::ios::binary);
  if (!in) return std::nullopt;
  std::string body((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  http::Response response =
      http::make_response(request, 200, std::move(body), std::string(content_type_for(file)));
  // For HEAD the response keeps the file's Content-Length but sends no body.
  if (request.method() == beast_http::verb::head) {
    const auto length = response.body().size();
    response.body().clear();
    response.content_length(length);
  }
  return response;
}

}  // namespace kx_app_lib::server::utils
