/*
 * Reads multipart/form-data bodies as they arrive. A BodySource gives pieces, PartReader appends
 * them to buffer_ with at_ marking what is consumed, and a state machine over Start, Boundary,
 * Data and Done walks the framing. Callers alternate next_part and next_data, and next_part drains
 * any data left unread. read_parts and read_upload_form collect parts on top of the reader under
 * their limits. parse_parts and the string overload of read_upload_form feed an in-memory body
 * through whole_body, and read_upload_form turns every Failure into a 400 plain-text refusal.
 */
#include "kx-core/kx-app-lib/web/request/multipart.h"

#include <algorithm>
#include <cctype>
#include <limits>
#include <utility>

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
  // The search starts after the first ';', so the media type is never taken for a parameter. Names
  // are lowered but key is compared as given, so callers pass lowercase keys. The first match
  // wins, and a ';' with no '=' after it ends the search with nothing.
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
        // A backslash escapes the byte after it: that byte is kept and the backslash dropped, so
        // an escaped quote does not end the value.
        if (header[i] == '\\' && i + 1 < header.size()) ++i;
        value += header[i];
      }
      if (i >= header.size()) return std::nullopt;  // unterminated quote
      ++i;
    } else {
      const auto end = header.find(';', i);
      value = std::string(trim(header.substr(i, end == npos ? npos : end - i)));
      // An unquoted value runs to the next ';' or the header's end, trimmed.
      i = end == npos ? header.size() : end;
    }
    if (name == key) return value;
    i = header.find(';', i);
  }
  return std::nullopt;
}

// Longer header blocks are no browser's and would let a client grow the buffer without end.
constexpr std::size_t kMaxHeadBytes = 16 * 1024;
// Bytes already handed out are dropped from the buffer once they are this many.
constexpr std::size_t kCompactAfter = 64 * 1024;

std::unexpected<Failure> malformed(std::string text) {
  return std::unexpected(Failure{Failure::Kind::Malformed, std::move(text)});
}

std::unexpected<Failure> truncated(std::string text) {
  return std::unexpected(Failure{Failure::Kind::Truncated, std::move(text)});
}

std::expected<PartHead, Failure> parse_head(std::string_view headers) {
  PartHead head;
  bool has_disposition = false;
  while (!headers.empty()) {
    // Lines are split on CRLF, and the last line needs none. A line with no colon is refused, and
    // headers other than these two are ignored. A repeated Content-Disposition overwrites the
    // earlier name and filename.
    const auto line_end = headers.find("\r\n");
    const std::string_view line = headers.substr(0, line_end);
    headers = line_end == std::string_view::npos ? std::string_view() : headers.substr(line_end + 2);
    const auto colon = line.find(':');
    if (colon == std::string_view::npos) return malformed("malformed part header");
    const std::string name = lower(trim(line.substr(0, colon)));
    const std::string_view value = trim(line.substr(colon + 1));
    if (name == "content-disposition") {
      // The disposition type is compared without its parameters and without case: "Form-Data;
      // name=x" passes.
      if (lower(trim(value.substr(0, value.find(';')))) != "form-data") return malformed("a part is not form data");
      auto field = parameter(value, "name");
      if (!field) return malformed("a part has no name");
      head.name = std::move(*field);
      head.filename = parameter(value, "filename");
      has_disposition = true;
    } else if (name == "content-type") {
      head.content_type = std::string(value);
    }
  }
  if (!has_disposition) return malformed("a part has no Content-Disposition");
  return head;
}

}  // namespace

BodySource whole_body(std::string_view body) {
  return [body, given = false]() mutable -> std::expected<std::optional<std::string>, std::string> {
    // An empty body is given as nothing at once, keeping the source's rule that pieces are never
    // empty.
    if (given || body.empty()) return std::nullopt;
    given = true;
    return std::string(body);
  };
}

std::optional<std::string> boundary_of(std::string_view content_type) {
  const auto semicolon = content_type.find(';');
  if (lower(trim(content_type.substr(0, semicolon))) != "multipart/form-data") return std::nullopt;
  auto boundary = parameter(content_type, "boundary");
  // Gives nothing for any other media type, for a missing or unterminated boundary parameter, and
  // for a boundary that is empty or over 200 bytes.
  if (!boundary || boundary->empty() || boundary->size() > 200) return std::nullopt;
  return boundary;
}

// Every delimiter but the first begins with the CRLF that ends the data before it. Start matches
// the first boundary without those two bytes.
PartReader::PartReader(std::string_view boundary, BodySource source)
    : delimiter_("\r\n--" + std::string(boundary)), source_(std::move(source)) {}

void PartReader::compact() {
  // Drops the consumed prefix only once it is at least 64 KiB and at least half the buffer: at_
  // 70,000 with 100,000 held erases, while with 200,000 held it waits.
  if (at_ >= kCompactAfter && at_ * 2 >= buffer_.size()) {
    buffer_.erase(0, at_);
    at_ = 0;
  }
}

std::expected<bool, Failure> PartReader::fill() {
  auto piece = source_();
  if (!piece) return std::unexpected(Failure{Failure::Kind::Source, std::move(piece.error())});
  if (!*piece) return false;
  compact();
  buffer_ += **piece;
  return true;
}

std::expected<PartHead, Failure> PartReader::read_head() {
  while (true) {
    const std::string_view rest = std::string_view(buffer_).substr(at_);
    // A part without headers starts its data at once; it has no name, so it is refused below.
    if (rest.starts_with("\r\n")) {
      at_ += 2;
      return parse_head({});
    }
    const auto end = rest.find("\r\n\r\n");
    if (end != std::string_view::npos) {
      auto head = parse_head(rest.substr(0, end));
      at_ += end + 4;
      return head;
    }
    // The length check runs before each fill, so buffered headers can pass 16 KiB by at most one
    // source piece before they are refused.
    if (rest.size() > kMaxHeadBytes) return malformed("part headers are too long");
    auto more = fill();
    if (!more) return std::unexpected(std::move(more.error()));
    if (!*more) return truncated("the body ends inside part headers");
  }
}

std::expected<std::optional<PartHead>, Failure> PartReader::next_part() {
  while (true) {
    switch (state_) {
      case State::Start: {
        const std::string_view first = std::string_view(delimiter_).substr(2);
        // No preamble is allowed: the body must begin with "--" and the boundary, and bytes are
        // read until there are enough to compare.
        while (buffer_.size() - at_ < first.size()) {
          auto more = fill();
          if (!more) return std::unexpected(std::move(more.error()));
          if (!*more) return truncated("the body ends before its first boundary");
        }
        if (!std::string_view(buffer_).substr(at_).starts_with(first)) return malformed("missing the first boundary");
        at_ += first.size();
        state_ = State::Boundary;
        break;
      }
      case State::Data: {
        std::expected<std::optional<std::string>, Failure> piece;
        // Data the caller left unread is pulled and dropped until next_data reaches the delimiter
        // and switches to Boundary.
        do {
          piece = next_data();
          if (!piece) return std::unexpected(std::move(piece.error()));
        } while (*piece);
        break;
      }
      case State::Boundary: {
        // After a boundary: "--" closes the body, CRLF opens the next part; transport padding
        // (spaces and tabs) may come first.
        while (true) {
          while (at_ < buffer_.size() && (buffer_[at_] == ' ' || buffer_[at_] == '\t')) ++at_;
          // Two bytes are needed to tell "--" from CRLF, and padding is skipped again after each
          // fill.
          if (buffer_.size() - at_ >= 2) break;
          auto more = fill();
          if (!more) return std::unexpected(std::move(more.error()));
          if (!*more) return truncated("the body ends after a boundary");
        }
        const std::string_view next = std::string_view(buffer_).substr(at_, 2);
        if (next == "--") {
          state_ = State::Done;
          break;
        }
        if (next != "\r\n") return malformed("malformed boundary line");
        at_ += 2;
        auto head = read_head();
        if (!head) return std::unexpected(std::move(head.error()));
        state_ = State::Data;
        // A refused head, such as one with no name, returns above with state_ still Boundary.
        return std::move(*head);
      }
      case State::Done: {
        // The epilogue: read so the connection is left at the next request, and dropped.
        buffer_.clear();
        at_ = 0;
        while (true) {
          auto more = fill();
          if (!more) return std::unexpected(std::move(more.error()));
          // Only the source's end or failure leaves this loop. A later call, still in Done, reads
          // from the source again.
          if (!*more) return std::nullopt;
          buffer_.clear();
        }
      }
    }
  }
}

std::expected<std::optional<std::string>, Failure> PartReader::next_data() {
  // Before the first part, or once a part's delimiter is passed, this gives nothing without
  // reading.
  if (state_ != State::Data) return std::nullopt;
  while (true) {
    const std::string_view rest = std::string_view(buffer_).substr(at_);
    const auto end = rest.find(delimiter_);
    // A delimiter at the cursor ends the part. One found further on first yields the data before
    // it, so pieces are never empty.
    if (end == 0) {
      at_ += delimiter_.size();
      state_ = State::Boundary;
      return std::nullopt;
    }
    if (end != std::string_view::npos) {
      at_ += end;
      return std::string(rest.substr(0, end));
    }
    // The last bytes may be the start of a delimiter split across pieces: they wait for more.
    const std::size_t keep = delimiter_.size() - 1;
    if (rest.size() > keep) {
      const std::size_t give = rest.size() - keep;
      at_ += give;
      return std::string(rest.substr(0, give));
    }
    auto more = fill();
    if (!more) return std::unexpected(std::move(more.error()));
    if (!*more) return truncated("the body ends inside a part");
  }
}

std::expected<std::vector<Part>, Failure> read_parts(std::string_view boundary, BodySource source, std::size_t limit) {
  PartReader reader(boundary, std::move(source));
  std::vector<Part> parts;
  // held counts part data only, summed across all parts; headers and boundaries are not counted.
  std::size_t held = 0;
  while (true) {
    auto head = reader.next_part();
    if (!head) return std::unexpected(std::move(head.error()));
    if (!*head) return parts;
    Part part{std::move((*head)->name), std::move((*head)->filename), std::move((*head)->content_type), {}};
    while (true) {
      auto piece = reader.next_data();
      if (!piece) return std::unexpected(std::move(piece.error()));
      if (!*piece) break;
      held += (*piece)->size();
      // Refused before the piece is appended, so at most limit bytes are held.
      if (held > limit) {
        return std::unexpected(Failure{Failure::Kind::OverLimit, "the form is over " + std::to_string(limit) + " bytes"});
      }
      part.data += **piece;
    }
    parts.push_back(std::move(part));
  }
}

std::expected<std::vector<Part>, std::string> parse_parts(std::string_view body, std::string_view boundary) {
  // whole_body never fails and this limit cannot be passed, so only malformed or truncated framing
  // can refuse, and only its text is returned.
  auto parts = read_parts(boundary, whole_body(body), std::numeric_limits<std::size_t>::max());
  if (!parts) return std::unexpected(std::move(parts.error().text));
  return std::move(*parts);
}

std::expected<common::system::update::ApplicationUpdateUpload, json_body::Refusal> read_upload_form(
    std::optional<std::string_view> content_type, BodySource source, const FormLimits& limits) {
  auto refuse = [](std::string text) {
    return std::unexpected(json_body::Refusal{400, "Multipart error: " + std::move(text)});
  };
  if (!content_type) return refuse("no Content-Type");
  auto boundary = boundary_of(*content_type);
  if (!boundary) return refuse("not a multipart/form-data body");

  // The whole form counts as sent, headers and boundaries too; reading stops at the limit.
  std::size_t received = 0;
  // Captures received, limits and source by reference, and reader, which uses it, lives only
  // within this call. Passing the total is reported as a source error, which the reader turns into
  // a Source failure and this function into 400. Epilogue bytes drained in Done count as well.
  BodySource counted = [&]() -> std::expected<std::optional<std::string>, std::string> {
    auto piece = source();
    if (piece && *piece) {
      received += (*piece)->size();
      if (received > limits.total) return std::unexpected(std::string("the form is over its total limit"));
    }
    return piece;
  };
  PartReader reader(*boundary, std::move(counted));
  std::size_t held = 0;
  bool has_file_name = false;
  std::vector<common::system::update::FormField> fields;
  while (true) {
    auto head = reader.next_part();
    if (!head) return refuse(std::move(head.error().text));
    if (!*head) break;
    if ((*head)->name == "file_name") {
      // Two names for one chunk cannot both be right: refuse rather than pick one.
      if (has_file_name) return refuse("field `file_name` is repeated");
      has_file_name = true;
    }
    common::system::update::FormField field{std::move((*head)->name), {}};
    const bool is_file = field.name == "file";
    while (true) {
      auto piece = reader.next_data();
      if (!piece) return refuse(std::move(piece.error().text));
      if (!*piece) break;
      // The file limit is per part and checked before the memory limit, so a file part over both
      // reports the file limit.
      if (is_file && field.value.size() + (*piece)->size() > limits.file_part) {
        return refuse("a file part is over its limit");
      }
      held += (*piece)->size();
      // held sums every field's value, file parts included, across the whole form.
      if (held > limits.memory) return refuse("the form is over its memory limit");
      field.value += **piece;
    }
    fields.push_back(std::move(field));
  }
  // Field checks beyond the repeated file_name are left to read_application_update_upload, whose
  // error text is passed on with the prefix.
  auto form = common::system::update::read_application_update_upload(fields);
  if (!form) return refuse(form.error());
  return std::move(*form);
}

std::expected<common::system::update::ApplicationUpdateUpload, json_body::Refusal> read_upload_form(
    std::optional<std::string_view> content_type, std::string_view body, const FormLimits& limits) {
  // The reader is finished before this returns, so body outlives the source as whole_body
  // requires.
  return read_upload_form(content_type, whole_body(body), limits);
}

}  // namespace kx_app_lib::web::request::multipart
