/*
 * Reads ".env" files. parse splits the text into lines and keeps each valid KEY=VALUE pair in file
 * order. find walks from a folder up through its parents to the nearest ".env". load ties the two
 * together and passes each pair to setenv without overwrite.
 */
#include "kx-app/app/dotenv.h"

#include <cstdlib>
#include <fstream>
#include <iterator>

namespace app::dotenv {

namespace {

std::string_view trim(std::string_view text) {
  const auto first = text.find_first_not_of(" \t\r");
  if (first == std::string_view::npos) return {};
  const auto last = text.find_last_not_of(" \t\r");
  return text.substr(first, last - first + 1);
}

// Keys use ASCII letters, digits, '_' and '.', and may not start with a digit: "A.B_1" passes,
// while "1A" and "A-B" do not.
bool valid_key(std::string_view key) {
  if (key.empty()) return false;
  for (char c : key) {
    const bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '.';
    if (!ok) return false;
  }
  return !(key.front() >= '0' && key.front() <= '9');
}

// Returning nullopt drops the line, while an empty value is kept as an empty string. An unclosed
// quote of either kind gives nullopt.
std::optional<std::string> value_of(std::string_view raw) {
  raw = trim(raw);
  if (raw.empty()) return std::string();
  if (raw.front() == '\'') {
    const auto end = raw.find('\'', 1);
    if (end == std::string_view::npos) return std::nullopt;
    return std::string(raw.substr(1, end - 1));
  }
  if (raw.front() == '"') {
    std::string out;
    for (std::size_t i = 1; i < raw.size(); ++i) {
      const char c = raw[i];
      if (c == '"') return out;
      // A backslash keeps the character after it and turns only 'n' into a newline; any text after
      // the closing quote is ignored.
      if (c == '\\' && i + 1 < raw.size()) {
        const char next = raw[++i];
        out += next == 'n' ? '\n' : next;
        continue;
      }
      out += c;
    }
    return std::nullopt;
  }
  // Only a '#' after a space starts a comment: "x # note" gives "x", while "x#y" is kept whole.
  const auto comment = raw.find(" #");
  return std::string(trim(raw.substr(0, comment)));
}

}  // namespace

std::vector<std::pair<std::string, std::string>> parse(std::string_view text) {
  std::vector<std::pair<std::string, std::string>> out;
  while (!text.empty()) {
    const auto end = text.find('\n');
    // Trimming removes a trailing '\r', so a file with CRLF line ends reads the same as one with
    // LF.
    std::string_view line = trim(text.substr(0, end));
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    if (line.empty() || line.front() == '#') continue;
    if (line.starts_with("export ")) line = trim(line.substr(7));
    const auto equals = line.find('=');
    if (equals == std::string_view::npos) continue;
    const std::string_view key = trim(line.substr(0, equals));
    if (!valid_key(key)) continue;
    auto value = value_of(line.substr(equals + 1));
    if (!value) continue;
    out.emplace_back(std::string(key), std::move(*value));
  }
  return out;
}

std::optional<std::filesystem::path> find(const std::filesystem::path& start) {
  std::error_code error;
  // At the root, parent_path returns the same path, and the check below ends the walk. An error
  // from is_regular_file counts as not found.
  for (std::filesystem::path dir = start; !dir.empty(); dir = dir.parent_path()) {
    const auto candidate = dir / ".env";
    if (std::filesystem::is_regular_file(candidate, error)) return candidate;
    if (dir == dir.parent_path()) break;
  }
  return std::nullopt;
}

void load(const std::filesystem::path& start) {
  auto file = find(start);
  if (!file) return;
  std::ifstream in(*file, std::ios::binary);
  if (!in) return;
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // With overwrite set to 0, a variable already in the environment keeps its value, and so does
  // one set by an earlier line of this file: of duplicate keys, the first one wins.
  for (const auto& [key, value] : parse(text)) ::setenv(key.c_str(), value.c_str(), /*overwrite=*/0);
}

}  // namespace app::dotenv
