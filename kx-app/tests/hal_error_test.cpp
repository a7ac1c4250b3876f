#include <cerrno>
#include <system_error>

#include <gtest/gtest.h>

#include "kx-app/app/hal_body.h"
#include "kx-bg/src/tcp/server.h"

namespace hal_error_test {
namespace {

// "Error spawning HAL thread: " is followed by these renderings of the device runtime's failure.
TEST(HalThreadError, TheFailureIsLoggedInItsDebugRendering) {
  EXPECT_EQ(app::debug_string(std::error_code(EADDRINUSE, std::system_category())),
            "Os { code: 98, message: \"Address already in use\" }");
  EXPECT_EQ(app::debug_string(std::error_code(kx_bg::tcp::server::Error::NoAddress)),
            "Custom { kind: InvalidInput, error: \"could not resolve to any address\" }");
}

}  // namespace
}  // namespace hal_error_test
