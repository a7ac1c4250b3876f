#pragma once
// The two outputs of the record writers: TextSink writes compact JSON text straight away (keys in
// the order they are given); ValueSink builds an nlohmann::ordered_json tree. Value writers
// (Codec<T>::write) are written once against both.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace kx_json {

class TextSink {
 public:
  void null();
  void boolean(bool value);
  void unsigned_integer(std::uint64_t value);
  void signed_integer(std::int64_t value);
  void f32(float value);
  void f64(double value);
  void string(std::string_view value);
  void begin_array();
  void end_array();
  void begin_object();
  void key(std::string_view name);
  void end_object();
  void any(const nlohmann::json& value);
  void any(const nlohmann::ordered_json& value);

  std::string take() { return std::move(out_); }

 private:
  void separate();
  template <class J>
  void any_value(const J& value);

  std::string out_;
  bool need_comma_ = false;
};

class ValueSink {
 public:
  void null() { put(nullptr); }
  void boolean(bool value) { put(value); }
  void unsigned_integer(std::uint64_t value) { put(value); }
  void signed_integer(std::int64_t value) { put(value); }
  void f32(float value);
  void f64(double value) { put(value); }
  void string(std::string_view value) { put(std::string(value)); }
  void begin_array();
  void end_array() { stack_.pop_back(); }
  void begin_object();
  void key(std::string_view name) { key_.assign(name); }
  void end_object() { stack_.pop_back(); }
  void any(const nlohmann::json& value) { put(nlohmann::ordered_json(value)); }
  void any(const nlohmann::ordered_json& value) { put(value); }

  nlohmann::ordered_json take() { return std::move(root_); }

 private:
  nlohmann::ordered_json* put(nlohmann::ordered_json value);

  nlohmann::ordered_json root_;
  std::vector<nlohmann::ordered_json*> stack_;
  std::string key_;
};

// Appends a JSON string with the standard escapes; bytes that are not UTF-8 become U+FFFD.
void append_json_string(std::string& out, std::string_view text);

}  // namespace kx_json
