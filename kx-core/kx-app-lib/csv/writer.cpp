/*
 * append_record writes each field through append_field, with commas between fields and a line feed
 * after the last one. A field a"b comes out as "a""b", while abc is copied unchanged.
 */
#include "kx-core/kx-app-lib/csv/writer.h"

namespace kx_app_lib::csv {

void append_field(std::string& out, std::string_view field) {
  if (field.find_first_of(",\"\r\n") == std::string_view::npos) {
    out += field;
    return;
  }
  out += '"';
  for (char c : field) {
    if (c == '"') out += '"';
    out += c;
  }
  out += '"';
}

// The first field gets no leading comma. An empty list still writes the line feed.
void append_record(std::string& out, std::initializer_list<std::string_view> fields) {
  bool first = true;
  for (std::string_view field : fields) {
    if (!first) out += ',';
    first = false;
    append_field(out, field);
  }
  out += '\n';
}

}  // namespace kx_app_lib::csv
