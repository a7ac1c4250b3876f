#pragma once

namespace common::types {

// Builds one visitor for std::visit from several lambdas.
template <class... F>
struct Overloaded : F... {
  using F::operator()...;
};

}  // namespace common::types
