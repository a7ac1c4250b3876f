// The reader and writers of an in-memory recordable entry, compiled once for every caller.

#include "kx-core/kx-entity/recordable_json.h"

#include "kx-core/kx-json/json.h"

using Entry = kx_entity::recordable::ModelSmallNamed;
using kx_entity::recordable::detail::write_entry;

// Both readers go through read_record with the keys of Record, so any key, "dk" included, may be
// missing from the input.
kx_json::Status kx_json::CompiledOnce<Entry>::read(kx_json::TextSource& source, Entry& out) {
  return kx_json::read_record(source, out);
}
kx_json::Status kx_json::CompiledOnce<Entry>::read(kx_json::ValueSource& source, Entry& out) {
  return kx_json::read_record(source, out);
}
// All three writers call write_entry instead of using the Record keys, so a user value is written
// without "dk". There is one overload per sink: text, an ordered_json value and a json value.
void kx_json::CompiledOnce<Entry>::write(kx_json::TextSink& sink, const Entry& value) { write_entry(sink, value); }
void kx_json::CompiledOnce<Entry>::write(kx_json::BasicValueSink<nlohmann::ordered_json>& sink, const Entry& value) {
  write_entry(sink, value);
}
void kx_json::CompiledOnce<Entry>::write(kx_json::BasicValueSink<nlohmann::json>& sink, const Entry& value) {
  write_entry(sink, value);
}
