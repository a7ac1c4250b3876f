// Every row of the route table is served: a handler name that no route group binds would leave
// its path answering 404 without any error at start-up.

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "kx-app/api/routes.h"
#include "kx-core/kx-app-lib/server/router/route_table.h"

namespace route_binding_test {
namespace {

TEST(RouteBinding, EveryRowOfTheTableHasItsHandler) {
  std::vector<std::string> unbound;
  for (const auto& row : kx_app_lib::server::router::api_routes()) {
    if (!app::api::handler_for(row.handler)) {
      unbound.push_back(std::string(row.method) + " " + std::string(row.scope) + std::string(row.pattern) + " (" +
                        std::string(row.handler) + ")");
    }
  }
  EXPECT_TRUE(unbound.empty()) << ::testing::PrintToString(unbound);
}

}  // namespace
}  // namespace route_binding_test
