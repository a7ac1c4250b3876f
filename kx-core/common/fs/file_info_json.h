#pragma once

// How folder listings are read and written by the JSON record layer. A path is written as its
// bytes, and a writer cannot refuse: bytes that are not UTF-8 would come out as U+FFFD. The
// to_json_value functions of file_info.h check every path first and refuse such a listing.

#include <filesystem>
#include <string>
#include <tuple>

#include "kx-core/common/fs/file_info.h"
#include "kx-core/kx-json/json.h"

namespace common::fs {

struct PathText {
  template <class S>
  static kx_json::Status read(S& source, std::filesystem::path& out) {
    auto text = kx_json::read_string(source);
    if (!text) return std::unexpected(text.error());
    out = std::filesystem::path(std::string(*text));
    return {};
  }
  template <class W>
  static void write(W& sink, const std::filesystem::path& path) {
    sink.string(path.native());
  }
};

// The keys a file and a folder node share, in this order.
template <class T>
constexpr auto listing_fields() {
  return std::tuple{
      kx_json::field("name", &T::name),
      kx_json::field("timestamp", &T::timestamp),
      kx_json::field_with<PathText>("path", &T::path),
      kx_json::field("user_id", &T::user_id),
  };
}

}  // namespace common::fs

template <>
struct kx_json::Record<common::fs::FileInfo> {
  static constexpr std::string_view name = "FileInfo";
  static constexpr auto fields = common::fs::listing_fields<common::fs::FileInfo>();
};
KX_JSON_COMPILED_ONCE(common::fs::FileInfo);

template <>
struct kx_json::Record<common::fs::DirectoryInfo> {
  using T = common::fs::DirectoryInfo;
  static constexpr std::string_view name = "DirectoryInfo";
  static constexpr auto fields =
      std::tuple_cat(common::fs::listing_fields<T>(), std::tuple{kx_json::field("children", &T::children)});
};
KX_JSON_COMPILED_ONCE(common::fs::DirectoryInfo);
