/*
 * Maps each Dtype to its front-end text; a value outside the four enumerators also yields
 * "string".
 */
#include "kx-core/kx-param/dtype.h"

namespace kx_param {

std::string_view to_text(Dtype dtype) {
  switch (dtype) {
    case Dtype::Bool:
      return "bool";
    case Dtype::Float:
      return "float";
    case Dtype::Int:
      return "int";
    case Dtype::String:
      return "string";
  }
  return "string";
}

}  // namespace kx_param
