/*
 * Maps column kinds to SQL declared types, builds typed NULL Values and converts times and JSON to
 * and from their stored text. Times are written as the JSON date-time text with its final
 * character replaced by "+00:00". They are read back as any text the JSON date-time parser
 * accepts, or, failing that, as an offset-less text of at least 19 characters taken as UTC.
 */
#include "kx-core/kx-entity/value.h"

#include "kx-core/kx-json/date_time.h"
#include "kx-core/kx-json/json.h"

namespace kx_entity {

// Integer, byte, long and flag kinds declare "integer"; text, time and JSON kinds declare "text".
// The return after the switch covers a value outside the enumerators.
std::string_view declared_type(ColumnKind kind) {
  switch (kind) {
    case ColumnKind::Integer:
    case ColumnKind::Byte:
    case ColumnKind::Long:
    case ColumnKind::Flag: return "integer";
    case ColumnKind::Text:
    case ColumnKind::Time:
    case ColumnKind::Json: return "text";
  }
  return "text";
}

std::string_view action_text(ForeignKeyAction) { return "NO ACTION"; }

Value Value::json(const nlohmann::json& value) { return of(value); }

Value Value::null(ColumnKind kind) {
  Value out;
  switch (kind) {
    // Each index matches the kind's place in Value::Data, and each emplace leaves an empty
    // optional, so the Value is NULL but still reports this kind.
    case ColumnKind::Integer: out.data_.emplace<0>(); break;
    case ColumnKind::Byte: out.data_.emplace<1>(); break;
    case ColumnKind::Long: out.data_.emplace<2>(); break;
    case ColumnKind::Text: out.data_.emplace<3>(); break;
    case ColumnKind::Flag: out.data_.emplace<4>(); break;
    case ColumnKind::Time: out.data_.emplace<5>(); break;
    case ColumnKind::Json: out.data_.emplace<6>(); break;
  }
  return out;
}

bool Value::is_null() const {
  return std::visit([](const auto& held) { return !held.has_value(); }, data_);
}

std::string stored_time_text(Time time) {
  std::string text = kx_json::format_date_time(time);
  // The JSON form ends in "Z"; the stored form names the offset.
  text.pop_back();
  text += "+00:00";
  return text;
}

std::expected<Time, std::string> parse_stored_time(std::string_view text) {
  auto parsed = kx_json::parse_date_time(text);
  if (parsed) return *parsed;
  // SQLite's date functions write "YYYY-MM-DD HH:MM:SS[.SSS]" without an offset; that is UTC.
  const bool has_offset = !text.empty() && (text.back() == 'Z' || text.back() == 'z' ||
                                            (text.size() > 6 && (text[text.size() - 6] == '+' || text[text.size() - 6] == '-') &&
                                             text[text.size() - 3] == ':'));
  if (!has_offset && text.size() >= 19) {
    auto as_utc = kx_json::parse_date_time(std::string(text) + "Z");
    if (as_utc) return *as_utc;
  }
  // Both attempts failed, so this reports the first parse's message and not the retry's.
  return std::unexpected(parsed.error().message);
}

std::string stored_json_text(const nlohmann::json& value) { return kx_json::compact_text(value); }

}  // namespace kx_entity
