#pragma once
// The owners of one polymorphic object (a container, a connection) write it in its tagged form
// {"type": <kind>, <the kind's keys>}, or null when they own none.

#include <memory>

namespace kx_types::json {

// Written only: reading a tagged object needs the registry of its kinds.
struct TaggedObject {
  template <class W, class Kind>
  static void write(W& sink, const std::unique_ptr<Kind>& object) {
    if (object) sink.any(object->to_tagged_json());
    else sink.null();
  }
};

}  // namespace kx_types::json
