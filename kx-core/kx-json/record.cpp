/*
 * Compiles once, for both text and parsed-value input, the record readers that record.h declares
 * extern, plus their cold error texts, so files that declare records link to these copies.
 */
#include "kx-core/kx-json/record.h"

#include <fmt/format.h>

#include "kx-core/kx-json/text_source.h"
#include "kx-core/kx-json/value_source.h"

namespace kx_json::detail {

// The array ended at field index, so index values were read: two of six in tuple record CommandT
// gives "invalid length 2, expected tuple struct CommandT with 6 elements".
Error record_too_short(std::string_view name, std::size_t index, std::size_t count, bool tuple) {
  const std::string expected = struct_with_elements(name, count);
  return invalid_length(index, tuple ? "tuple " + expected : expected);
}

std::string record_expecting(std::string_view name, bool tuple) {
  return fmt::format("{}struct {}", tuple ? "tuple " : "", name);
}

template Status read_record_value<TextSource>(TextSource&, const RecordReader<TextSource>&, void* const*);
template Status read_record_value<ValueSource>(ValueSource&, const RecordReader<ValueSource>&, void* const*);

template std::size_t find_field<TextSource>(const RecordReader<TextSource>&, std::string_view);
template std::size_t find_field<ValueSource>(const RecordReader<ValueSource>&, std::string_view);

KX_JSON_PLAIN_MEMBER_READERS(, TextSource);
KX_JSON_PLAIN_MEMBER_READERS(, ValueSource);

}  // namespace kx_json::detail
