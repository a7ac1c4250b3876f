#pragma once
// What every input of the record readers offers. Two inputs exist: TextSource reads JSON text as
// it goes (so it can refuse a repeated key and tell where reading stopped), ValueSource walks an
// already parsed nlohmann value (keys once each, in ascending byte order, no positions). Value
// readers (Codec<T>::read) are written once against these operations:
//
//   peek()           kind of the next value, without taking it
//   scalar()         takes the next null, boolean, number or string
//   invalid_type_here(expected)  refuses the next value as of the wrong type (takes a scalar,
//                    leaves an array or object), positioned
//   positioned(e)    gives e the current position if it has none yet (text input only)
//   begin_object() / next_key() / end_object() / close_object(e)
//   begin_array() / next_element() / end_array() / close_array(e)
//   skip()           takes and ignores the next value (which must still be well-formed)
//   any<J>()         takes the next value as a JSON value tree (nlohmann::json or ordered_json)
//   finish()         only white space may follow the top-level value
//
// close_object/close_array are called when reading failed inside the container: they take the
// closing bracket if it comes next and give the error its position.

#include <cstdint>

#include "kx-core/kx-json/error.h"

namespace kx_json {

enum class Peek : std::uint8_t { null, boolean, number, string, array, object };

// A taken scalar; `string` stays valid until the next operation on the source.
using Scalar = Unexpected;

// Nesting deeper than this is refused, so no input can exhaust the stack.
inline constexpr int max_depth = 128;

}  // namespace kx_json
