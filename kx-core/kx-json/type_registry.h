#pragma once
// Polymorphic records (devices, containers, connections) carry their kind in a "type" key next to
// their own keys. A TypeRegistry maps each kind name to the reader of that kind; it is filled by
// explicit registration calls at start-up (self-registering static objects would be dropped by the
// linker from static libraries) and then only read.
//
//   kx_json::TypeRegistry<Device> devices("Device");
//   devices.add("balance", kx_json::reader_of<Balance, Device>());
//   auto device = devices.read(value);                         // Result<std::unique_ptr<Device>>
//   nlohmann::ordered_json v = kx_json::to_tagged_value("balance", balance);  // "type" written first

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "kx-core/kx-json/codec.h"
#include "kx-core/kx-json/record.h"
#include "kx-core/kx-json/sink.h"
#include "kx-core/kx-json/text_source.h"
#include "kx-core/kx-json/value_source.h"

namespace kx_json {

template <class Base>
class TypeRegistry {
 public:
  // Reads the whole object (its "type" key is just another key to the kind's reader).
  using Reader = std::function<Result<std::unique_ptr<Base>>(const nlohmann::json&)>;

  explicit TypeRegistry(std::string name, std::string tag = "type") : name_(std::move(name)), tag_(std::move(tag)) {}

  // Refuses a name that is already registered, so two kinds can never claim one tag.
  Status add(std::string_view kind, Reader reader) {
    for (const auto& entry : entries_) {
      if (entry.name == kind) return std::unexpected(custom_error("kind `" + std::string(kind) + "` registered twice"));
    }
    entries_.push_back({std::string(kind), std::move(reader)});
    return {};
  }

  bool contains(std::string_view kind) const { return find(kind) != nullptr; }
  // The registered names in registration order (views into the registry).
  std::vector<std::string_view> names() const {
    std::vector<std::string_view> result;
    for (const auto& entry : entries_) result.push_back(entry.name);
    return result;
  }

  Result<std::unique_ptr<Base>> read(const nlohmann::json& value) const {
    if (!value.is_object()) {
      ValueSource source(value);
      return std::unexpected(source.invalid_type_here("internally tagged enum " + name_));
    }
    auto tag = value.find(tag_);
    if (tag == value.end()) return std::unexpected(missing_field(tag_));
    if (!tag->is_string()) {
      ValueSource source(*tag);
      return std::unexpected(source.invalid_type_here("variant identifier"));
    }
    const std::string& kind = tag->template get_ref<const std::string&>();
    const Entry* entry = find(kind);
    if (entry == nullptr) return std::unexpected(unknown_variant(kind, names()));
    return entry->reader(value);
  }

  // From text: the object is taken whole first (a key it repeats keeps its last value), then read
  // as above; an error is given the position where the object ended.
  Result<std::unique_ptr<Base>> read_text(std::string_view text) const {
    TextSource source(text);
    auto value = source.template any<nlohmann::json>();
    if (!value) return std::unexpected(value.error());
    auto result = read(*value);
    if (!result) return std::unexpected(source.positioned(result.error()));
    if (auto ok = source.finish(); !ok) return std::unexpected(ok.error());
    return result;
  }

 private:
  struct Entry {
    std::string name;
    Reader reader;
  };
  const Entry* find(std::string_view kind) const {
    for (const auto& entry : entries_) {
      if (entry.name == kind) return &entry;
    }
    return nullptr;
  }

  std::string name_;
  std::string tag_;
  std::vector<Entry> entries_;
};

// The reader of a kind K (a declared record or any type with a Codec) held as a Base.
template <class K, class Base>
typename TypeRegistry<Base>::Reader reader_of() {
  return [](const nlohmann::json& value) -> Result<std::unique_ptr<Base>> {
    ValueSource source(value);
    auto kind = std::make_unique<K>();
    if (auto ok = Codec<K>::read(source, *kind); !ok) return std::unexpected(ok.error());
    return std::unique_ptr<Base>(std::move(kind));
  };
}

// Writes {"type": kind, <the record's own keys in declared order>}.
template <class T, class W>
void write_tagged(W& sink, std::string_view kind, const T& record, std::string_view tag = "type") {
  sink.begin_object();
  sink.key(tag);
  sink.string(kind);
  write_record_fields(sink, record);
  sink.end_object();
}

template <class T>
nlohmann::ordered_json to_tagged_value(std::string_view kind, const T& record, std::string_view tag = "type") {
  ValueSink sink;
  write_tagged(sink, kind, record, tag);
  return sink.take();
}

template <class T>
std::string to_tagged_text(std::string_view kind, const T& record, std::string_view tag = "type") {
  TextSink sink;
  write_tagged(sink, kind, record, tag);
  return sink.take();
}

}  // namespace kx_json
