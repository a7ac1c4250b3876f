/*
 * Turns the queue's send, try-send and receive errors into short text for logs and messages, one
 * switch per error type with a generic fallback text after it.
 */
#include "kx-bg/src/runtime/queue.h"

namespace kx_bg::runtime::queue {

const char* to_text(SendError error) {
  switch (error) {
    case SendError::Closed:
      return "channel closed";
    case SendError::Cancelled:
      return "send cancelled";
  }
  // Reached only for a value outside the enumerators, such as one cast from an integer.
  return "send failed";
}

const char* to_text(TrySendError error) {
  switch (error) {
    case TrySendError::Full:
      return "channel full";
    case TrySendError::Closed:
      return "channel closed";
  }
  return "send failed";
}

const char* to_text(ReceiveError error) {
  switch (error) {
    case ReceiveError::Empty:
      return "channel empty";
    case ReceiveError::Closed:
      return "channel closed";
  }
  return "receive failed";
}

}  // namespace kx_bg::runtime::queue
