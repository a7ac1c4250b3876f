/*
 * Tests container creation, container lists, base record reading, registry reading of tagged
 * containers, and in-place updates. Most checks compare exact written JSON text, so key order and
 * number formatting are part of what is tested. The update fixture seeds a list with a beaker at
 * id 0, a filter at 1 and a tee at 2. The refusal test compares their written form before and
 * after a batch of rejected records.
 */
#include "kx-core/kx-containers/containers.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "kx-core/kx-containers/kinds.h"
#include "kx-core/kx-json/json.h"

namespace containers_test {
namespace {

using namespace kx_containers;
using kx_types::container::ContainerBase;
using nlohmann::json;

// Creates a container the test expects to exist, printing the kind text if creation fails.
ContainerObj make(std::string_view kind) {
  auto obj = create_container(kind);
  EXPECT_TRUE(obj.has_value()) << kind;
  return std::move(*obj);
}

TEST(CreateContainer, KindTextsMatchExactly) {
  struct Case {
    std::string_view text;
    std::optional<std::string_view> registry_name;
    std::uint8_t ports;
  };
  // A null registry name means no container should be made. The cases cover a different letter
  // case, a trailing space, the empty text, and the kind name "Glassware", which is not itself a
  // kind text.
  const Case cases[] = {
      {"4 mL vial", "Glassware", 0},   {"50 mL beaker", "Glassware", 0}, {"10 L Jacketed Vessel", "Glassware", 0},
      {"TFF filter", "Filter", 4},     {"T junction", "Union", 3},       {"50 mL Beaker", std::nullopt, 0},
      {"50 mL beaker ", std::nullopt, 0}, {"", std::nullopt, 0},          {"Glassware", std::nullopt, 0},
  };
  for (const auto& c : cases) {
    auto obj = create_container(c.text);
    ASSERT_EQ(obj.has_value(), c.registry_name.has_value()) << c.text;
    if (!obj) continue;
    EXPECT_EQ(obj->container->registry_name(), *c.registry_name);
    // Name and type are the kind text and the id is 0; ports are 0 for glassware, 4 for the filter
    // and 3 for the union.
    EXPECT_EQ(obj->container->base(), (ContainerBase{std::string(c.text), std::string(c.text), 0, c.ports}));
  }
}

TEST(CreateContainer, NewVesselIsWrittenWithItsDrawingData) {
  auto obj = make("10 L Jacketed Vessel");
  // Lengths are written with ".0", material is "glass", and fml is an empty array.
  EXPECT_EQ(kx_json::compact_text(obj.container->to_tagged_json()),
            R"({"type":"Glassware","base":{"name":"10 L Jacketed Vessel","type":"10 L Jacketed Vessel",)"
            R"("container_id":0,"number_ports":0},"stat":{"h_mm":180.0,"od_mm":150.0,"id_mm":146.0,)"
            R"("open_mm":146.0,"material":"glass","flr_mm":2.5,"fml":[]}})");
}

// Without an explicit id, the list takes the lowest free one; after deleting 1, the next add gets
// 1 again.
TEST(ContainerList, IdsStartAtZeroAndReuseTheLowestFreeOne) {
  ContainerList list;
  EXPECT_EQ(list.add_container(std::nullopt, std::nullopt, make("4 mL vial")), 0u);
  EXPECT_EQ(list.add_container(std::nullopt, std::nullopt, make("4 mL vial")), 1u);
  EXPECT_EQ(list.add_container(std::nullopt, std::nullopt, make("4 mL vial")), 2u);
  list.delete_container(1);
  list.delete_container(77);  // absent: no error, nothing changes
  EXPECT_EQ(list.size(), 2u);
  EXPECT_EQ(list.add_container(std::nullopt, std::string("mine"), make("T junction")), 1u);

  // With no name given, the default is the kind text, a space and the id.
  EXPECT_EQ((*list.get(0))->container->base().name, "4 mL vial 0");
  EXPECT_EQ((*list.get(1))->container->base().name, "mine");

  // An explicit id that is taken replaces the container; the list does not grow.
  EXPECT_EQ(list.add_container(2, std::nullopt, make("TFF filter")), 2u);
  EXPECT_EQ(list.size(), 3u);
  EXPECT_EQ((*list.get(2))->container->registry_name(), "Filter");

  // A clone is another handle to the same map.
  auto other = list.clone();
  // Clearing the clone empties the original, because both share one map.
  other.clear();
  EXPECT_EQ(list.size(), 0u);
}

// An empty list writes {}. Entries are keyed by the decimal id as a string, and each one wraps the
// tagged container under "container".
TEST(ContainerList, IsWrittenAsObjectKeyedByDecimalId) {
  ContainerList list;
  EXPECT_EQ(kx_json::compact_text(list.to_json()), "{}");
  list.add_container(5, std::string("f"), make("TFF filter"));
  EXPECT_EQ(kx_json::compact_text(kx_types::container::UpdatedContainersPayload{list}.to_json()),
            R"({"containers":{"5":{"container":{"type":"Filter","base":{"name":"f","type":"TFF filter",)"
            R"("container_id":5,"number_ports":4}}}}})");
}

TEST(ContainerBaseRecord, ReadRules) {
  struct Case {
    std::string_view text;
    std::optional<std::string_view> error;
  };
  // An unknown extra key is accepted and the array form is read in field order. A missing field, a
  // duplicate key or a wrong type fails, with the error naming the line and column.
  const Case cases[] = {
      {R"({"name":"a","type":"b","container_id":1,"number_ports":2,"extra":true})", std::nullopt},
      {R"(["a","b",1,2])", std::nullopt},
      {R"({"name":"a","type":"b","container_id":1})", "missing field `number_ports` at line 1 column 40"},
      {R"({"name":"a","name":"a","type":"b","container_id":1,"number_ports":2})", "duplicate field `name` at line 1 column 18"},
      {R"("x")", "invalid type: string \"x\", expected struct ContainerBase at line 1 column 3"},
  };
  for (const auto& c : cases) {
    auto base = kx_json::from_text<ContainerBase>(c.text);
    if (!c.error) {
      EXPECT_TRUE(base.has_value()) << c.text << ": " << base.error().text();
    } else {
      ASSERT_FALSE(base.has_value()) << c.text;
      EXPECT_EQ(base.error().text(), *c.error) << c.text;
    }
  }
}

// Reading a tagged container had no definition before; it goes through the registry of kinds.
TEST(ReadContainer, ByTheKindNameUnderType) {
  ContainerRegistry registry("Container");
  ASSERT_TRUE(register_container_kinds(registry).has_value());
  // Registering a second time fails, because each kind name takes only one reader.
  EXPECT_FALSE(register_container_kinds(registry).has_value());  // one reader per kind name
  struct Case {
    std::string text;
    std::string kind_or_error;  // the registry name when read, else the error text
    bool read;
  };
  // These texts are written by the code itself, so reading them and writing them again must give
  // back the same text, as checked below.
  const std::string filter = kx_json::compact_text(make("TFF filter").container->to_tagged_json());
  const std::string vessel = kx_json::compact_text(make("10 L Jacketed Vessel").container->to_tagged_json());
  // The kind text "T junction" under "type" is refused: the registry matches kind names only,
  // unlike json_to_update_data.
  const std::vector<Case> cases = {
      {filter, "Filter", true},
      {vessel, "Glassware", true},
      {R"({"type":"Union","base":{"name":"t","type":"T junction","container_id":2,"number_ports":3}})", "Union", true},
      {R"({"type":"T junction","base":{"name":"t","type":"T junction","container_id":2,"number_ports":3}})",
       "unknown variant `T junction`, expected one of `Glassware`, `Filter`, `Union`", false},
      {R"({"base":{"name":"t","type":"T junction","container_id":2,"number_ports":3}})", "missing field `type`", false},
      {R"({"type":"Glassware","base":{"name":"t","type":"x","container_id":2,"number_ports":3}})", "missing field `stat`",
       false},
      {"[]", "invalid type: sequence, expected internally tagged enum Container", false},
  };
  for (const auto& c : cases) {
    auto read = read_container(registry, json::parse(c.text));
    ASSERT_EQ(read.has_value(), c.read) << c.text;
    if (c.read) {
      EXPECT_EQ(read->container->registry_name(), c.kind_or_error) << c.text;
      EXPECT_EQ(kx_json::compact_text(read->container->to_tagged_json()), c.text);
    } else {
      EXPECT_EQ(read.error().text(), c.kind_or_error) << c.text;
    }
  }
}

class ContainerUpdate : public ::testing::Test {
 protected:
  void SetUp() override {
    list.add_container(0, std::string("beaker"), make("50 mL beaker"));
    list.add_container(1, std::string("filter"), make("TFF filter"));
    list.add_container(2, std::string("tee"), make("T junction"));
  }
  // Compact JSON of the whole list entry, which wraps the container under "container".
  std::string written(std::uint64_t id) const { return kx_json::compact_text((*list.get(id))->to_json()); }

  ContainerList list;
};

TEST_F(ContainerUpdate, ReplacesNameTypeAndDrawingDataButNotIdOrPorts) {
  // The record asks for 9 ports and names the beaker's id, 0. The expected text keeps 0 ports,
  // because an update copies only name, type and drawing data.
  auto record = json::parse(R"({"type":"Glassware","base":{"name":"renamed","type":"100 mL bottle",
      "container_id":0,"number_ports":9},"stat":{"h_mm":1,"od_mm":2,"id_mm":3,"open_mm":4,
      "material":"pyrex","flr_mm":5,"fml":[7,8]}})");
  ASSERT_TRUE(json_to_update_data(record, list).has_value());
  EXPECT_EQ(written(0),
            R"({"container":{"type":"Glassware","base":{"name":"renamed","type":"100 mL bottle","container_id":0,)"
            R"("number_ports":0},"stat":{"h_mm":1.0,"od_mm":2.0,"id_mm":3.0,"open_mm":4.0,"material":"pyrex",)"
            R"("flr_mm":5.0,"fml":[7,8]}}})");
}

TEST_F(ContainerUpdate, DispatchesByTheTypeInsideBase) {
  // There is no top-level "type", so the "T junction" inside base selects the union kind.
  auto record = json::parse(R"({"base":{"name":"joined","type":"T junction","container_id":2,"number_ports":3}})");
  ASSERT_TRUE(json_to_update_data(record, list).has_value());
  EXPECT_EQ((*list.get(2))->container->base().name, "joined");
}

TEST_F(ContainerUpdate, RefusalsLeaveEveryContainerUnchanged) {
  const std::string before = written(0) + written(1) + written(2);
  struct Case {
    std::string_view record;
    ContainerError error;
  };
  // The uncommented cases are a record with no type anywhere and the unknown text "Beaker"; both
  // fail with ContainerAdditionError, before any reading as a kind.
  const Case cases[] = {
      // The glassware record names the filter's id.
      {R"({"type":"Glassware","base":{"name":"x","type":"x","container_id":1,"number_ports":0},
          "stat":{"h_mm":1,"od_mm":2,"id_mm":3,"open_mm":4,"material":"m","flr_mm":5,"fml":[]}})",
       ContainerError::InvalidContainerUpdateData},
      // A numeric top-level type wins over a valid one inside base.
      {R"({"type":5,"base":{"name":"x","type":"TFF filter","container_id":1,"number_ports":4}})",
       ContainerError::ContainerAdditionError},
      {R"({"base":{"name":"x","container_id":1,"number_ports":4}})", ContainerError::ContainerAdditionError},
      {R"({"type":"Beaker","base":{"name":"x","type":"x","container_id":0,"number_ports":0}})",
       ContainerError::ContainerAdditionError},
      // Unreadable as its kind ("fml" missing) or naming an unknown id: refused, not silently dropped.
      {R"({"type":"Glassware","base":{"name":"x","type":"x","container_id":0,"number_ports":0},
          "stat":{"h_mm":1,"od_mm":2,"id_mm":3,"open_mm":4,"material":"m","flr_mm":5}})",
       ContainerError::InvalidContainerUpdateData},
      {R"({"type":"Filter","base":{"name":"x","type":"TFF filter","container_id":42,"number_ports":4}})",
       ContainerError::InvalidContainerUpdateData},
  };
  for (const auto& c : cases) {
    auto result = json_to_update_data(json::parse(c.record), list);
    ASSERT_FALSE(result.has_value()) << c.record;
    EXPECT_EQ(result.error(), c.error) << c.record;
  }
  // Nothing changed, because update_kind finishes every check before it assigns any field.
  EXPECT_EQ(written(0) + written(1) + written(2), before);
  // The error's display text spells out its words with spaces.
  EXPECT_EQ(kx_types::container::error::display(ContainerError::InvalidContainerUpdateData),
            "Invalid Container Update Data");
}

}  // namespace
}  // namespace containers_test
