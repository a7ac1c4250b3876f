#include "kx-core/kx-app-lib/web/request/multipart.h"

#include <algorithm>
#include <cctype>

namespace kx_app_lib::web::request::multipart {

namespace {

std::string lower(std::string_view text) {
  std::string out(text);
  std::ranges::transform(out, out.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

std::string_view trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

// The value of `key` among "; key=value" parameters (quoted values unquoted).
std::optional<std::string> parameter(std::string_view header, std::string_view key) {
  constexpr auto npos = std::string_view::npos;
  std::size_t i = header.find(';');
  while (i != npos) {
    ++i;
    const auto equals = header.find('=', i);
    if (equals == npos) return std::nullopt;
    const std::string name = lower(trim(header.substr(i, equals - i)));
    i = equals + 1;
    while (i < header.size() && header[i] == ' ') ++i;
    std::string value;
    if (i < header.size() && header[i] == '"') {
      for (++i; i < header.size() && header[i] != '"'; ++i) {
        if (header[i] == '\\' && i + 1 < header.size()) ++i;
        value += header[i];
      }
      if (i >= header.size()) return std::nullopt;  // unterminated quote
      ++i;
    } else {
      const auto end = header.find(';', i);
      value = std::string(trim(header.substr(i, end == npos ? npos : end - i)));
      i = end == npos ? header.size() : end;
    }
    if (name == key) return value;
    i = header.find(';', i);
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::string> boundary_of(std::string_view content_type) {
  const auto semicolon = content_type.find(';');
  if (lower(trim(content_type.substr(0, semicolon))) != "multipart/form-data") return std::nullopt;
  auto boundary = parameter(content_type, "boundary");
  if (!boundary || boundary->empty() || boundary->size() > 200) return std::nullopt;
  return boundary;
}

std::expected<std::vector<Part>, std::string> parse_parts(std::string_view body, std::string_view boundary) {
  const std::string delimiter = "--" + std::string(boundary);
  if (!body.starts_with(delimiter)) return std::unexpected(std::string("missing the first boundary"));
  std::vector<Part> parts;
  std::size_t at = delimiter.size();
  const std::string separator = "\r\n" + delimiter;
  while (true) {
    if (body.substr(at, 2) == "--") return parts;  // the closing boundary
    if (body.substr(at, 2) != "\r\n") return std::unexpected(std::string("malformed boundary line"));
    at += 2;
    const auto headers_end = body.find("\r\n\r\n", at);
    if (headers_end == std::string_view::npos) return std::unexpected(std::string("unterminated part headers"));
    Part part;
    bool has_disposition = false;
    std::string_view headers = body.substr(at, headers_end - at);
    while (!headers.empty()) {
      const auto line_end = headers.find("\r\n");
      const std::string_view line = headers.substr(0, line_end);
      headers = line_end == std::string_view::npos ? std::string_view() : headers.substr(line_end + 2);
      const auto colon = line.find(':');
      if (colon == std::string_view::npos) return std::unexpected(std::string("malformed part header"));
      const std::string name = lower(trim(line.substr(0, colon)));
      const std::string_view value = trim(line.substr(colon + 1));
      if (name == "content-disposition") {
        if (lower(trim(value.substr(0, value.find(';')))) != "form-data") {
          return std::unexpected(std::string("a part is not form data"));
        }
        auto field = parameter(value, "name");
        if (!field) return std::unexpected(std::string("a part has no name"));
        part.name = std::move(*field);
        part.filename = parameter(value, "filename");
        has_disposition = true;
      } else if (name == "content-type") {
        part.content_type = std::string(value);
      }
    }
    if (!has_disposition) return std::unexpected(std::string("a part has no Content-Disposition"));
    const std::size_t data_start = headers_end + 4;
    const auto data_end = body.find(separator, data_start);
    if (data_end == std::string_view::npos) return std::unexpected(std::string("unterminated part"));
    part.data = std::string(body.substr(data_start, data_end - data_start));
    parts.push_back(std::move(part));
    at = data_end + separator.size();
  }
}

std::expected<common::system::update::ApplicationUpdateUpload, json_body::Refusal> read_upload_form(
    std::optional<std::string_view> content_type, std::string_view body, const FormLimits& limits) {
  auto refuse = [](std::string text) {
    return std::unexpected(json_body::Refusal{400, "Multipart error: " + std::move(text)});
  };
  if (!content_type) return refuse("no Content-Type");
  auto boundary = boundary_of(*content_type);
  if (!boundary) return refuse("not a multipart/form-data body");
  auto parts = parse_parts(body, *boundary);
  if (!parts) return refuse(parts.error());

  std::size_t total = 0;
  bool has_file_name = false;
  std::vector<common::system::update::FormField> fields;
  for (Part& part : *parts) {
    if (part.name == "file" && part.data.size() > limits.file_part) return refuse("a file part is over its limit");
    total += part.data.size();
    if (total > limits.total) return refuse("the form is over its total limit");
    if (total > limits.memory) return refuse("the form is over its memory limit");
    if (part.name == "file_name") {
      // Two names for one chunk cannot both be right: refuse rather than pick one.
      if (has_file_name) return refuse("field `file_name` is repeated");
      has_file_name = true;
    }
    fields.push_back(common::system::update::FormField{std::move(part.name), std::move(part.data)});
  }
  auto form = common::system::update::read_application_update_upload(fields);
  if (!form) return refuse(form.error());
  return std::move(*form);
}

}  // namespace kx_app_lib::web::request::multipart
