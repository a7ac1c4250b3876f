/*
 * Checks that SetupSmall::from gives a view that shares its Setup's lists rather than a snapshot,
 * and checks the display texts of the core error types.
 */
#include "kx-core/kx-types/setup/setup.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "kx-core/kx-containers/containers.h"
#include "kx-core/kx-json/json.h"
#include "kx-core/kx-types/error/error.h"

namespace setup_test {
namespace {

using namespace kx_types;

TEST(SetupSmall, NewSetupIsWrittenAsThreeEmptyLists) {
  setup::Setup bench;
  EXPECT_EQ(kx_json::compact_text(setup::SetupSmall::from(bench).to_json()),
            R"({"connections":{},"containers":{},"devices":{}})");
}

// The copied Setup and the ContainerList taken from it still refer to the same containers. A
// container added through the list appears in the view under key 0, and clearing the original's
// list empties the view.
TEST(SetupSmall, SharesTheSetupsListsInsteadOfCopying) {
  setup::Setup bench;
  auto view = setup::SetupSmall::from(bench);
  setup::Setup same = bench;  // another holder of the same parts
  container::ContainerList list = same.containers;
  list.add_container(std::nullopt, std::string("tee"), std::move(*kx_containers::create_container("T junction")));
  EXPECT_EQ(view.to_json()["containers"]["0"]["container"]["base"]["name"], "tee");
  bench.containers.clear();
  EXPECT_TRUE(view.to_json()["containers"].empty());
}

// Generic errors show a fixed text and hide their detail, while a JSON error shows its own
// message.
TEST(CoreTypesError, DisplayTexts) {
  kx_json::Error json_error;
  json_error.message = "missing field `t`";
  const std::pair<error::Error, std::string> cases[] = {
      {connection::error::Error::ConnectionAdditionError, "Connection Addition Error"},
      {container::error::Error::InvalidContainerType, "Invalid Container Type"},
      {recordable::error::Error{recordable::error::Generic{"secret detail"}}, "Generic Recordable Error"},
      {recordable::error::Error{json_error}, "missing field `t`"},
      {error::SetupError{error::SetupError::Generic{"secret detail"}}, "Generic Setup Error"},
      {error::SetupError{error::SetupError::Activation{}}, "Setup Activation Error"},
      {common::types::user::error::Error::InvalidUserId,
       std::string(common::types::user::error::to_string(common::types::user::error::Error::InvalidUserId))},
  };
  for (const auto& [e, text] : cases) EXPECT_EQ(error::display(e), text);
}

}  // namespace
}  // namespace setup_test
