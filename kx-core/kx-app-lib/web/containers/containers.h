#pragma once
// The container records of the setup editor's routes.

#include <cstdint>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "kx-core/kx-json/json.h"
#include "kx-core/kx-types/container/container.h"

namespace kx_app_lib::web::containers {

struct AddContainerRequestPayload {
  std::string type;  // the container kind text, "50 mL beaker" say
  friend bool operator==(const AddContainerRequestPayload&, const AddContainerRequestPayload&) = default;
};

// Container id (decimal text) to the container object, borrowed from the container list while
// the answer is written (the caller holds the entries' read guards); a null pointer is written null.
struct AddContainerResponsePayload {
  std::vector<std::pair<std::uint64_t, const kx_types::container::ContainerObj*>> containers;
};

}  // namespace kx_app_lib::web::containers

template <>
struct kx_json::Record<kx_app_lib::web::containers::AddContainerRequestPayload> {
  using T = kx_app_lib::web::containers::AddContainerRequestPayload;
  static constexpr std::string_view name = "AddContainerRequestPayload";
  static constexpr auto fields = std::tuple{kx_json::field("type", &T::type)};
};
KX_JSON_COMPILED_ONCE(kx_app_lib::web::containers::AddContainerRequestPayload);

template <>
struct kx_json::Codec<kx_app_lib::web::containers::AddContainerResponsePayload> {
  template <class W>
  static void write(W& sink, const kx_app_lib::web::containers::AddContainerResponsePayload& value) {
    sink.begin_object();
    for (const auto& [id, container] : value.containers) {
      sink.key(std::to_string(id));
      if (container) kx_json::Codec<kx_types::container::ContainerObj>::write(sink, *container);
      else sink.null();
    }
    sink.end_object();
  }
};
