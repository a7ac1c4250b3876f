#pragma once
// Table-driven checks shared by the tests: each case is an input and the exact refusal text
// ("" when the input reads).

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kx-core/kx-json/json.h"

namespace kx_json_test {

struct TextCase {
  std::string input;
  std::string error;
};

template <class T>
void expect_text_cases(const std::vector<TextCase>& cases) {
  for (const auto& c : cases) {
    auto result = kx_json::from_text<T>(c.input);
    if (c.error.empty()) {
      EXPECT_TRUE(result.has_value()) << c.input << " -> " << result.error().text();
    } else {
      ASSERT_FALSE(result.has_value()) << c.input;
      EXPECT_EQ(result.error().text(), c.error) << c.input;
    }
  }
}

template <class T>
void expect_value_cases(const std::vector<TextCase>& cases) {
  for (const auto& c : cases) {
    auto parsed = nlohmann::json::parse(c.input);
    auto result = kx_json::from_value<T>(parsed);
    if (c.error.empty()) {
      EXPECT_TRUE(result.has_value()) << c.input << " -> " << result.error().text();
    } else {
      ASSERT_FALSE(result.has_value()) << c.input;
      EXPECT_EQ(result.error().text(), c.error) << c.input;
    }
  }
}

}  // namespace kx_json_test
