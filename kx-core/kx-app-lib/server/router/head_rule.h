#pragma once
// What a route asks of a request before any of its body is read: the least its guard lets through
// and the largest body it takes. The server checks both from the head, so that a request the
// route would refuse anyway holds no body memory and no streamed thread. The route's own guard
// still runs in full afterwards: this is only the part of it that the head alone decides.

#include <cstddef>
#include <cstdint>
#include <optional>

namespace kx_app_lib::web::guard {
enum class Permission : std::uint8_t;
}

namespace kx_app_lib::server::router {

enum class Access : std::uint8_t {
  Open,      // no session needed (or the handler decides alone)
  Login,     // any logged-in user
  PathUser,  // the user the path names ("{user_id}"), or an administrator
  Admin,     // an administrator, with `flag` when the whole route needs it
};

// Bodies of the routes that take one without a session (login, registration, password resets):
// their largest legitimate body is a user name, two passwords of at most 32 characters and a
// token, well under a kilobyte even with every character escaped; 16 KiB leaves ample room.
inline constexpr std::size_t kSmallBodyLimit = 16 * 1024;
// Every other JSON body (and small multipart form) as the framework has always taken it.
inline constexpr std::size_t kJsonBodyLimit = 8'000'000;

struct HeadRule {
  Access access = Access::Open;
  std::optional<web::guard::Permission> flag;
  std::size_t body_limit = kJsonBodyLimit;
};

}  // namespace kx_app_lib::server::router
