#include "kx-core/kx-app-lib/setup/sorted_json_text.h"

#include <algorithm>
#include <numeric>
#include <vector>

#include "kx-core/kx-json/codec.h"
#include "kx-core/kx-json/text_source.h"

namespace kx_app_lib::setup {

namespace {

// A member "key":value already written to the output, at [begin, end).
struct WrittenMember {
  std::string_view key_text;  // between the quotes, as written
  std::string key;            // the key itself, when the text holds escapes
  bool escaped = false;
  std::size_t begin = 0;
  std::size_t end = 0;

  std::string_view compared() const { return escaped ? std::string_view(key) : key_text; }
};

// The text of a JSON string (without its quotes) with its escapes undone, by the JSON layer's own
// reader; the text is this hub's own output, so it always reads.
std::string unescaped(std::string_view text) {
  std::string quoted;
  quoted.reserve(text.size() + 2);
  quoted.append(1, '"').append(text).append(1, '"');
  kx_json::TextSource source(quoted);
  auto read = kx_json::read_string(source);
  return read ? std::string(*read) : std::string(text);
}

class Sorter {
 public:
  Sorter(std::string_view in, std::string& out) : in_(in), out_(out) {}

  void value() {
    if (at_end()) return;
    switch (in_[pos_]) {
      case '{': object(); return;
      case '[': array(); return;
      case '"': {
        const std::size_t end = string_end(pos_);
        out_.append(in_.substr(pos_, end - pos_));
        pos_ = end;
        return;
      }
      default: {
        const std::size_t start = pos_;
        while (!at_end() && in_[pos_] != ',' && in_[pos_] != '}' && in_[pos_] != ']') ++pos_;
        out_.append(in_.substr(start, pos_ - start));
      }
    }
  }

 private:
  bool at_end() const { return pos_ >= in_.size(); }

  // One past the closing quote of the string starting at `start`.
  std::size_t string_end(std::size_t start) const {
    std::size_t i = start + 1;
    while (i < in_.size() && in_[i] != '"') i += in_[i] == '\\' ? 2 : 1;
    return std::min(i + 1, in_.size());
  }

  void array() {
    out_ += '[';
    ++pos_;
    if (!at_end() && in_[pos_] == ']') {
      out_ += ']';
      ++pos_;
      return;
    }
    while (!at_end()) {
      value();
      if (at_end()) return;
      const char c = in_[pos_++];
      out_ += c;
      if (c != ',') return;
    }
  }

  void object() {
    out_ += '{';
    ++pos_;
    const std::size_t base = members_.size();
    while (!at_end() && in_[pos_] == '"') {
      const std::size_t key_end = string_end(pos_);
      WrittenMember member;
      member.key_text = in_.substr(pos_ + 1, key_end - pos_ - 2);
      member.escaped = member.key_text.find('\\') != std::string_view::npos;
      if (member.escaped) member.key = unescaped(member.key_text);
      member.begin = out_.size();
      out_.append(in_.substr(pos_, key_end - pos_));
      pos_ = key_end;
      if (at_end()) break;
      out_ += in_[pos_++];  // ':'
      value();
      member.end = out_.size();
      members_.push_back(std::move(member));
      if (at_end() || in_[pos_] != ',') break;
      out_ += ',';
      ++pos_;
    }
    reorder(base);
    members_.resize(base);
    if (!at_end()) out_ += in_[pos_++];  // '}'
  }

  // Rewrites the members from `base` on in key order, each key once (its last member).
  void reorder(std::size_t base) {
    const std::size_t count = members_.size() - base;
    bool sorted = true;
    for (std::size_t i = base + 1; i < members_.size() && sorted; ++i) {
      sorted = members_[i - 1].compared() < members_[i].compared();
    }
    if (sorted) return;
    std::vector<std::size_t> order(count);
    std::iota(order.begin(), order.end(), base);
    std::stable_sort(order.begin(), order.end(),
                     [&](std::size_t a, std::size_t b) { return members_[a].compared() < members_[b].compared(); });
    const std::size_t region = members_[base].begin;
    scratch_.assign(out_, region, std::string::npos);
    out_.resize(region);
    bool first = true;
    for (std::size_t i = 0; i < count; ++i) {
      // Of the members with one key, stable sorting leaves the last written last.
      if (i + 1 < count && members_[order[i]].compared() == members_[order[i + 1]].compared()) continue;
      const auto& member = members_[order[i]];
      if (!first) out_ += ',';
      first = false;
      out_.append(scratch_, member.begin - region, member.end - member.begin);
    }
  }

  std::string_view in_;
  std::size_t pos_ = 0;
  std::string& out_;
  std::vector<WrittenMember> members_;
  std::string scratch_;
};

}  // namespace

std::string with_sorted_keys(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  Sorter(text, out).value();
  return out;
}

}  // namespace kx_app_lib::setup
