/*
 * Tests kx_json::TypeRegistry, which reads an object into one of several types derived from one
 * base, choosing the type by the object's "type" key. make_registry adds a reader per tag. read
 * takes a parsed value, read_text takes text, and the result dereferences to a handle whose
 * virtual kind() tells which type was built. to_tagged_text and to_tagged_value write the tag
 * ahead of the record's own fields.
 */
#include <gtest/gtest.h>

#include "kx-core/kx-json/tests/json_test_cases.h"

namespace json_registry_test {

// Abstract base the registry builds; kind() is how the tests tell which derived type came back.
struct Device {
  virtual ~Device() = default;
  virtual std::string kind() const = 0;
};

struct Balance : Device {
  std::uint8_t id = 0;
  std::string kind() const override { return "balance"; }
};

struct Valve : Device {
  std::vector<float> positions;
  std::string kind() const override { return "pinch_valve"; }
};

}  // namespace json_registry_test

// These field lists cover what follows the tag; the "type" key itself is not a field of either
// record.
template <>
struct kx_json::Record<json_registry_test::Balance> {
  static constexpr std::string_view name = "Balance";
  static constexpr auto fields = std::tuple{field("id", &json_registry_test::Balance::id)};
};

template <>
struct kx_json::Record<json_registry_test::Valve> {
  static constexpr std::string_view name = "Valve";
  static constexpr auto fields = std::tuple{field("positions", &json_registry_test::Valve::positions)};
};

namespace json_registry_test {
namespace {

// add returns true for a tag not yet registered. The name given to the constructor appears in
// errors as "internally tagged enum Device".
kx_json::TypeRegistry<Device> make_registry() {
  kx_json::TypeRegistry<Device> registry("Device");
  EXPECT_TRUE(registry.add("balance", kx_json::reader_of<Balance, Device>()));
  EXPECT_TRUE(registry.add("pinch_valve", kx_json::reader_of<Valve, Device>()));
  return registry;
}

// The tag may sit anywhere among the keys, and unknown keys are skipped. An unknown tag lists the
// registered tags in the order they were added. Errors from the chosen type's own fields pass
// through unchanged, and a non-object is refused before any tag is looked for.
TEST(JsonRegistry, ReadsByTypeTag) {
  const auto registry = make_registry();
  struct Case {
    const char* input;
    const char* kind;   // "" when refused
    const char* error;
  };
  for (const auto& c : std::vector<Case>{
           {R"({"type":"balance","id":3})", "balance", ""},
           {R"({"id":3,"type":"balance","extra":{}})", "balance", ""},
           {R"({"positions":[1,2],"type":"pinch_valve"})", "pinch_valve", ""},
           {R"({"id":3})", "", "missing field `type`"},
           {R"({"type":"pump","id":3})", "", "unknown variant `pump`, expected `balance` or `pinch_valve`"},
           {R"({"type":5})", "", "invalid type: integer `5`, expected variant identifier"},
           {R"({"type":"balance","id":300})", "", "invalid value: integer `300`, expected u8"},
           {R"({"type":"balance"})", "", "missing field `id`"},
           {"[1]", "", "invalid type: sequence, expected internally tagged enum Device"},
       }) {
    auto device = registry.read(nlohmann::json::parse(c.input));
    if (*c.kind) {
      ASSERT_TRUE(device) << c.input << " -> " << device.error().text();
      EXPECT_EQ((*device)->kind(), c.kind);
    } else {
      ASSERT_FALSE(device) << c.input;
      EXPECT_EQ(device.error().text(), c.error);
    }
  }
  // read_text adds a position: column 27 is the closing brace, so the u8 error is reported where
  // the whole object ended.
  auto from_text = registry.read_text(R"({"type":"balance","id":300})");
  ASSERT_FALSE(from_text);
  EXPECT_EQ(from_text.error().text(), "invalid value: integer `300`, expected u8 at line 1 column 27");
}

TEST(JsonRegistry, KindRegisteredOnceAndWrittenTypeFirst) {
  auto registry = make_registry();
  // A second add under an existing tag returns false and leaves the count at two.
  EXPECT_FALSE(registry.add("balance", kx_json::reader_of<Balance, Device>()));
  EXPECT_EQ(registry.names().size(), 2u);
  Valve valve;
  valve.positions = {0.5f};
  EXPECT_EQ(kx_json::to_tagged_text("pinch_valve", valve), R"({"type":"pinch_valve","positions":[0.5]})");
  auto back = registry.read(kx_json::to_tagged_value("pinch_valve", valve));
  ASSERT_TRUE(back);
  EXPECT_EQ((*back)->kind(), "pinch_valve");
}

}  // namespace
}  // namespace json_registry_test
