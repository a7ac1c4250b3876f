/*
 * Maps each container error variant to a readable text for users and to its exact enumerator name
 * for logs.
 */
#include "kx-core/kx-types/container/error.h"

namespace kx_types::container::error {

std::string_view display(Error error) {
  switch (error) {
    case Error::ContainerAdditionError: return "Container Addition Error";
    case Error::InvalidContainerType: return "Invalid Container Type";
    case Error::InvalidContainerUpdateData: return "Invalid Container Update Data";
  }
  // The switch has no default, so a value outside the three enumerators falls through to this
  // generic text.
  return "Container Error";
}

std::string_view debug_name(Error error) {
  switch (error) {
    case Error::ContainerAdditionError: return "ContainerAdditionError";
    case Error::InvalidContainerType: return "InvalidContainerType";
    case Error::InvalidContainerUpdateData: return "InvalidContainerUpdateData";
  }
  return "Error";
}

}  // namespace kx_types::container::error
