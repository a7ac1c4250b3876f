#pragma once

#include <cerrno>

namespace can_isotp_socket {

// The error the failed system call left in errno, or `fallback` where it left none: some calls
// (if_nametoindex) may fail without setting it, so callers clear errno before them.
inline int last_errno_or(int fallback) { return errno != 0 ? errno : fallback; }

}  // namespace can_isotp_socket
