#pragma once
// nlohmann-json is header-only, so every unit that builds, reads or writes a json value compiled the
// same basic_json members, parser and serializer again: a fifth of the unoptimised test build's
// code. Declared here, after the library's own header, and precompiled into every target
// (cmake/KxTargets.cmake), they are compiled once, in nlohmann_compiled.cpp, and linked from the
// kx_json library. Member templates (get<T>, value, the converting constructors) and the hidden
// friend operators are still instantiated where they are used.

#include <string>

#include <nlohmann/json.hpp>

// The parsers cover the two inputs the code parses from: a character range and a std::string.
#define KX_NLOHMANN_INSTANCES(prefix, J)                                                                          \
  prefix template class nlohmann::detail::serializer<J>;                                                          \
  prefix template class nlohmann::detail::json_sax_dom_parser<J>;                                                 \
  prefix template class nlohmann::detail::json_sax_dom_callback_parser<J>;                                        \
  prefix template class nlohmann::detail::lexer<J, nlohmann::detail::iterator_input_adapter<const char*>>;        \
  prefix template class nlohmann::detail::parser<J, nlohmann::detail::iterator_input_adapter<const char*>>;       \
  prefix template class nlohmann::detail::lexer<J, nlohmann::detail::iterator_input_adapter<std::string::const_iterator>>; \
  prefix template class nlohmann::detail::parser<J, nlohmann::detail::iterator_input_adapter<std::string::const_iterator>>

// Optimised builds (NDEBUG) compile them in place as before: how much a unit instantiates moves
// GCC's inlining budget for the whole unit, and without them the record readers got slower.
#ifndef NDEBUG
extern template class nlohmann::basic_json<>;
extern template class nlohmann::basic_json<nlohmann::ordered_map>;
KX_NLOHMANN_INSTANCES(extern, nlohmann::json);
KX_NLOHMANN_INSTANCES(extern, nlohmann::ordered_json);
#endif
