/*
 * Gives each test its own empty folder under the system temp folder, named from the process id and
 * the test's name, plus default settings whose root points at it. The folder is removed before and
 * after every test. put and get write and read whole files as raw bytes, and put creates any
 * missing parent folders.
 */
#pragma once

// A throw-away application directory per test, with settings pointing at it.

#include "kx-core/common/system/system_settings.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace services_test {

class TestRoot : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = std::filesystem::temp_directory_path() /
            ("services_root_" + std::to_string(::getpid()) + "_" +
             ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // Removes anything that an earlier run with the same pid and test name left behind.
    std::filesystem::remove_all(root_);
    std::filesystem::create_directories(root_);
    settings_ = common::system::SystemSettings::defaults();
    settings_.root = root_.string();
  }
  void TearDown() override { std::filesystem::remove_all(root_); }

  static void put(const std::filesystem::path& path, const std::string& text) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
  }
  static std::string get(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }

  std::filesystem::path root_;
  common::system::SystemSettings settings_;
};

}  // namespace services_test
