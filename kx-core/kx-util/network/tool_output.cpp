/*
 * Parses the text printed by iw scan, iwgetid, ifconfig and wpa_passphrase into network names, an
 * adapter map or a network block. The parsers share line and word splitting into string_views over
 * the caller's text, so nothing is copied until a result is built. UTF-8 validity is checked on
 * each scan line and on the whole iwgetid output before any name is taken from them.
 */
#include "kx-core/kx-util/network/tool_output.h"

#include <algorithm>

namespace kx_util::network {
namespace {

// Only the six ASCII white-space bytes match, so no byte of a multi-byte UTF-8 sequence is ever
// treated as a space.
bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

std::string_view trim(std::string_view s) {
  while (!s.empty() && is_space(s.front())) s.remove_prefix(1);
  while (!s.empty() && is_space(s.back())) s.remove_suffix(1);
  return s;
}

// Walks the text sequence by sequence: the lead byte gives a length of 1 to 4, each following byte
// must have the form 10xxxxxx, and the decoded value must not be overlong, above U+10FFFF, or a
// surrogate.
bool is_valid_utf8(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size()) {
    const auto b0 = static_cast<unsigned char>(s[i]);
    std::size_t len = b0 < 0x80 ? 1 : (b0 & 0xE0) == 0xC0 ? 2 : (b0 & 0xF0) == 0xE0 ? 3
                                                            : (b0 & 0xF8) == 0xF0 ? 4 : 0;
    if (len == 0 || i + len > s.size()) return false;
    char32_t cp = len == 1 ? b0 : len == 2 ? (b0 & 0x1F) : len == 3 ? (b0 & 0x0F) : (b0 & 0x07);
    for (std::size_t k = 1; k < len; ++k) {
      const auto b = static_cast<unsigned char>(s[i + k]);
      if ((b & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (b & 0x3F);
    }
    // The smallest code point that each length may carry; for example, C0 80 decodes to 0, which
    // is below 0x80, and is rejected as overlong.
    static constexpr char32_t kMin[] = {0, 0, 0x80, 0x800, 0x10000};
    if (cp < kMin[len] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
    i += len;
  }
  return true;
}

// Lines ended by a line feed, a carriage return before it removed; a last line without a line
// feed counts too.
std::vector<std::string_view> lines_of(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    const auto at = text.find('\n');
    auto line = text.substr(0, at);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    // Example: "a\r\nb" gives "a" and "b", while "a\n" gives only "a", because the loop ends once
    // the text is empty.
    if (at == std::string_view::npos) break;
    text.remove_prefix(at + 1);
  }
  return lines;
}

// Runs of white space separate words, and leading or trailing runs yield no empty words.
std::vector<std::string_view> words_of(std::string_view line) {
  std::vector<std::string_view> words;
  std::size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && is_space(line[i])) ++i;
    const auto start = i;
    while (i < line.size() && !is_space(line[i])) ++i;
    if (i > start) words.push_back(line.substr(start, i - start));
  }
  return words;
}

}  // namespace

std::vector<std::string> parse_scan_output(std::string_view output) {
  std::vector<std::string> names;
  // A line with invalid UTF-8 is dropped whole, so no name is ever built from broken bytes.
  for (auto line : lines_of(output)) {
    // Only the lines that mention SSID carry names.
    if (line.find("SSID") == std::string_view::npos || !is_valid_utf8(line)) continue;
    while (line.starts_with("\tSSID:")) line.remove_prefix(6);
    while (!line.empty() && line.front() == '"') line.remove_prefix(1);
    while (!line.empty() && line.back() == '"') line.remove_suffix(1);
    // Example: "\tSSID: home" loses its prefix to become " home" and is then trimmed to "home";
    // quotes are stripped only where they are the first or last byte before trimming.
    line = trim(line);
    // Lines left empty and the "SSID List" lines are skipped; duplicate names are kept, one entry
    // for each line.
    if (line.empty() || line.find("SSID List") != std::string_view::npos) continue;
    names.emplace_back(line);
  }
  return names;
}

std::optional<std::string> parse_iwgetid_output(std::string_view output) {
  if (!is_valid_utf8(output)) return std::nullopt;
  constexpr std::string_view kMarker = "ESSID:\"";
  const auto first = output.find(kMarker);
  if (first == std::string_view::npos) return std::nullopt;
  const auto rest = output.substr(first + kMarker.size());
  // Output that holds the marker twice gives none, so no name is guessed from it.
  if (rest.find(kMarker) != std::string_view::npos) return std::nullopt;
  // Example: wlan1 ESSID:"home" gives "home"; when there is no closing quote, everything after the
  // marker is taken.
  return std::string(rest.substr(0, rest.find('"')));
}

AdapterMap parse_ifconfig_output(std::string_view output) {
  AdapterMap adapters;
  AdapterInfo* current = nullptr;
  for (const auto line : lines_of(output)) {
    const auto colon = line.find(':');
    // A header line has a colon and "flags="; the trimmed text before its first colon is the
    // interface name, as in "eth0: flags=...".
    if (colon != std::string_view::npos && line.find("flags=") != std::string_view::npos) {
      auto& entry = adapters[std::string(trim(line.substr(0, colon)))];
      // A name seen a second time starts over, so only the later block's fields remain.
      entry = AdapterInfo{};
      current = &entry;
      continue;
    }
    // Lines before the first header belong to no interface and are ignored.
    if (current == nullptr) continue;
    const auto words = words_of(line);
    if (words.size() < 2) continue;
    auto key = words[0];
    while (!key.empty() && key.back() == ':') key.remove_suffix(1);
    // Only the inet and ether keys are read; inet6 does not match, and a later inet line in the
    // same block overwrites the earlier address.
    if (key == "inet") current->ip = std::string(words[1]);
    else if (key == "ether") current->mac = std::string(words[1]);
  }
  return adapters;
}

std::optional<std::string> parse_wpa_passphrase_output(std::string_view output) {
  std::string block;
  bool inside = false;
  bool has_psk = false;
  // Copies the first network={ ... } block, with each inner line trimmed and re-indented with one
  // tab; lines before it are skipped and lines after its closing brace are never read.
  for (const auto raw : lines_of(output)) {
    const auto line = trim(raw);
    if (!inside) {
      if (line == "network={") {
        inside = true;
        block.append("network={\n");
      }
      continue;
    }
    if (line == "}") {
      block.append("}");
      // A block that closes without a psk line is refused.
      if (!has_psk) return std::nullopt;
      return block;
    }
    // The tool repeats the pass phrase in clear text as a comment; it is not kept.
    if (line.starts_with("#psk=")) continue;
    if (line.starts_with("psk=")) {
      const auto hex = line.substr(4);
      // The derived key must be exactly 64 hex digits, in either case; any other value refuses the
      // whole block.
      has_psk = hex.size() == 64 && std::all_of(hex.begin(), hex.end(), [](char c) {
                  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
                });
      if (!has_psk) return std::nullopt;
    }
    block.append("\t");
    block.append(line);
    block.append("\n");
  }
  // Reached when there is no network={ line at all or the block never closes.
  return std::nullopt;
}

}  // namespace kx_util::network
