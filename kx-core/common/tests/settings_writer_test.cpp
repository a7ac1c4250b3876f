// Writing the settings file: layout, round trips, refused values and the file's replacement.
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>

#include <gtest/gtest.h>

#include "kx-core/common/system/settings_file.h"
#include "kx-core/common/system/settings_toml_writer.h"

namespace settings_writer_test {
namespace {

using common::system::SystemSettings;
using common::system::pal::PalDevice;
using common::system::pal::PalPort;
namespace fs = std::filesystem;

// The result is the defaults plus a pal with two devices. uart3 has every field set, with a config
// holding a key with a space and a large negative float. mio0 has only a name and settings. The
// round-trip, layout and refusal tests build on it.
SystemSettings with_pal() {
  SystemSettings s = SystemSettings::defaults();
  s.pal = common::system::pal::Pal{};
  s.pal->event_interval_ms = 2;
  // devices is optional, so the map has to exist before entries are put into it.
  s.pal->devices.emplace();
  (*s.pal->devices)[PalPort::Uart3] = PalDevice{"scale", "ohaus", nlohmann::json::parse(R"({"baud": 9600, "parity": "None"})"),
                                                nlohmann::json::parse(R"({"unit": "g", "x y": [1, 2.5, -3.0e20]})")};
  (*s.pal->devices)[PalPort::Mio0] = PalDevice{"pump", std::nullopt, nlohmann::json::parse(R"({"event_interval_ms": 50})"),
                                               std::nullopt};
  return s;
}

// Each case changes the defaults, renders TOML, parses the text back and requires equality. So
// whatever the writer emits must read back without loss: quotes, backslashes and control bytes in
// text, a long key, the u32 maximum, the largest signed 64-bit value, empty versus absent optional
// tables, and repeated port entries.
TEST(SettingsWriter, WhatIsWrittenReadsBackTheSame) {
  struct Case {
    const char* name;
    std::function<void(SystemSettings&)> change;
  };
  const std::vector<Case> cases = {
      {"the defaults", [](SystemSettings&) {}},
      {"a root and every deployment key",
       [](SystemSettings& s) {
         s.root = "/srv/hub \"quoted\"\\";
         s.deployment = {true, 4294967295u, std::string(70, 'k') + "\t\x01", "hub.service", "lab-signer-0123456789x",
                         "code \"with\" quotes", std::nullopt, {}};
       }},
      {"no app section", [](SystemSettings& s) { s.settings.app.reset(); }},
      {"every app key",
       [](SystemSettings& s) {
         s.settings.app = common::system::settings::app::AppSettings{1, 2, 3, 4, 5, 9223372036854775807u};
       }},
      {"an empty serial section", [](SystemSettings& s) { s.settings.serial = {}; }},
      {"an empty ports list", [](SystemSettings& s) { s.settings.serial.ports.emplace(); }},
      {"an empty ports list without common",
       [](SystemSettings& s) {
         s.settings.serial.common.reset();
         s.settings.serial.ports.emplace();
       }},
      {"ports",
       [](SystemSettings& s) {
         common::system::settings::serial::SerialInterfaceSettings a;
         a.port = "/dev/ttyUSB0";
         a.block = true;
         common::system::settings::serial::SerialInterfaceSettings b;  // all absent
         // Port a appears twice, so the writer must keep duplicates and their order, because the
         // reader uses the first matching entry.
         s.settings.serial.ports = {a, b, a};
       }},
      {"a pal section with values only", [](SystemSettings& s) { s.pal = common::system::pal::Pal{7, 8, std::nullopt}; }},
      {"an empty pal section", [](SystemSettings& s) { s.pal = common::system::pal::Pal{}; }},
      {"an empty devices table",
       [](SystemSettings& s) {
         s.pal = common::system::pal::Pal{};
         s.pal->devices.emplace();
       }},
      {"pal devices", [](SystemSettings& s) { s = with_pal(); }},
      {"non-ASCII text", [](SystemSettings& s) { s.settings.can.interface = "k\xC3\xA4n\x7F"; }},
  };
  for (const Case& c : cases) {
    SystemSettings s = SystemSettings::defaults();
    c.change(s);
    auto text = common::system::render_toml(s);
    // render_toml reports a failure as text, streamed here with the case name.
    ASSERT_TRUE(text.has_value()) << c.name << ": " << text.error();
    auto back = common::system::toml::parse(*text);
    ASSERT_TRUE(back.has_value()) << c.name << ": " << back.error().message << "\n" << *text;
    // The rendered document is printed with any mismatch, so the faulty line can be found.
    EXPECT_EQ(*back, s) << c.name << "\n" << *text;
  }
}

// This test checks the layout. The root line comes first, and an absent app section writes no
// header. Servers and settings never appear as bare [servers] or [settings] headers. Each pal
// device gets its own header, with name, type and then settings as an inline table.
TEST(SettingsWriter, LayoutOfOptionalSections) {
  SystemSettings s = with_pal();
  s.root = "/srv/hub";
  s.settings.app.reset();
  auto text = common::system::render_toml(s);
  ASSERT_TRUE(text.has_value());
  // rfind at position 0 tests that the text starts with the root line, which TOML requires for a
  // top-level key.
  EXPECT_EQ(text->rfind("root = \"/srv/hub\"\n", 0), 0u) << *text;
  EXPECT_EQ(text->find("[settings.app]"), std::string::npos);
  EXPECT_EQ(text->find("[servers]"), std::string::npos);
  EXPECT_EQ(text->find("[settings]"), std::string::npos);
  EXPECT_NE(text->find("[pal]\nevent_interval_ms = 2\n"), std::string::npos) << *text;
  EXPECT_NE(text->find("[pal.devices.uart3]\nname = \"scale\"\ntype = \"ohaus\"\n"
                       "settings = { baud = 9600, parity = \"None\" }\n"),
            std::string::npos)
      << *text;
  // mio0 has no type, so nothing is written between name and settings.
  EXPECT_NE(text->find("[pal.devices.mio0]\nname = \"pump\"\nsettings = { event_interval_ms = 50 }\n"),
            std::string::npos)
      << *text;
}

// Values TOML has no form for are refused: JSON null at any depth, an unsigned value above the
// signed 64-bit range, and invalid UTF-8. recordable_limit at 9223372036854775808, one past the
// largest value that round-trips above, is refused as well.
TEST(SettingsWriter, ValuesTomlCannotHoldAreRefused) {
  struct Case {
    const char* name;
    nlohmann::json config;
  };
  for (const Case& c : {Case{"null", nullptr}, Case{"null inside", nlohmann::json::parse(R"({"a": [1, null]})")},
                        Case{"u64 beyond TOML", nlohmann::json(18446744073709551615u)},
                        Case{"invalid UTF-8", nlohmann::json("\xff")}}) {
    SystemSettings s = with_pal();
    (*s.pal->devices)[PalPort::Uart2] = PalDevice{"x", "wk6", std::nullopt, c.config};
    auto text = common::system::render_toml(s);
    EXPECT_FALSE(text.has_value()) << c.name;
  }
  SystemSettings big = SystemSettings::defaults();
  big.settings.db.recordable_limit = 9223372036854775808u;
  EXPECT_FALSE(common::system::render_toml(big).has_value());
}

class SettingsWriterFile : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id plus a random number keeps concurrent runs from sharing a folder. TearDown
    // removes it with everything inside.
    dir_ = fs::temp_directory_path() / ("kx_settings_w_" + std::to_string(::getpid()) + "_" +
                                        std::to_string(std::random_device{}()));
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  std::string slurp(const fs::path& p) {
    // Binary mode lets the comparison see the file's bytes exactly.
    std::ifstream in(p, std::ios::binary);
    std::stringstream b;
    b << in.rdbuf();
    return b.str();
  }

  fs::path dir_;
};

// write() replaces settings.toml under root, even old content with unknown keys. The file reads
// back equal, its mode changes from 0644 to 0600, and the folder ends with one entry, so nothing
// else is left in it.
TEST_F(SettingsWriterFile, ReplacesTheFileInTheApplicationFolderWithMode0600) {
  SystemSettings s = SystemSettings::defaults();
  s.root = dir_.string();
  s.deployment.secret_key = std::string(64, 's');
  s.deployment.reserved_users_password = "Lab-pass \"7\"";
  s.deployment.hub_names = {"lab.example", "https://hub.example:8443"};
  std::ofstream(dir_ / "settings.toml") << "old content with unknown = 1\n";
  ::chmod((dir_ / "settings.toml").c_str(), 0644);

  auto written = s.write();
  ASSERT_TRUE(written.has_value()) << common::error::to_string(written.error());
  auto back = common::system::toml::read_file(dir_ / "settings.toml");
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(*back, s);
  EXPECT_EQ(back->secret_key(), std::string(64, 's'));
  struct stat info {};
  ASSERT_EQ(::stat((dir_ / "settings.toml").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0600u);
  EXPECT_EQ(std::distance(fs::directory_iterator(dir_), fs::directory_iterator()), 1);
}

// An installation that keeps settings.toml elsewhere and links it into the application folder
// keeps its link: the rewrite lands in the linked file.
TEST_F(SettingsWriterFile, ALinkedSettingsFileStaysLinked) {
  SystemSettings s = SystemSettings::defaults();
  s.root = (dir_ / "app").string();
  s.deployment.secret_key = std::string(64, 'k');
  fs::create_directories(dir_ / "app");
  fs::create_directories(dir_ / "etc");
  std::ofstream(dir_ / "etc" / "hub.toml") << "old\n";
  // The relative link target resolves against the app folder, so the link points to etc/hub.toml.
  fs::create_symlink("../etc/hub.toml", dir_ / "app" / "settings.toml");

  auto written = s.write();
  ASSERT_TRUE(written.has_value()) << common::error::to_string(written.error());
  // The name is still a link after the write, the linked file holds the new content with mode
  // 0600, and nothing else is left beside it.
  EXPECT_TRUE(fs::is_symlink(dir_ / "app" / "settings.toml"));
  auto back = common::system::toml::read_file(dir_ / "etc" / "hub.toml");
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(*back, s);
  struct stat info {};
  ASSERT_EQ(::stat((dir_ / "etc" / "hub.toml").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0600u);
  EXPECT_EQ(std::distance(fs::directory_iterator(dir_ / "etc"), fs::directory_iterator()), 1);
}

// Rendering fails on the null settings value, so the error is TomlSer, the old text stays byte for
// byte and no other file appears.
TEST_F(SettingsWriterFile, ARefusedValueLeavesTheFileUntouched) {
  SystemSettings s = with_pal();
  s.root = dir_.string();
  (*s.pal->devices)[PalPort::Uart2] = PalDevice{"x", "wk6", nlohmann::json(nullptr), std::nullopt};
  std::ofstream(dir_ / "settings.toml") << "keep me\n";
  auto written = s.write();
  ASSERT_FALSE(written.has_value());
  EXPECT_TRUE(std::holds_alternative<common::error::TomlSer>(written.error().value));
  EXPECT_EQ(slurp(dir_ / "settings.toml"), "keep me\n");
  EXPECT_EQ(std::distance(fs::directory_iterator(dir_), fs::directory_iterator()), 1);
}

TEST_F(SettingsWriterFile, AnUnwritableFolderIsAnIoError) {
  SystemSettings s = SystemSettings::defaults();
  s.root = (dir_ / "missing").string();
  // A missing root folder is not created: write fails with StdIo and the path stays absent.
  auto written = s.write();
  ASSERT_FALSE(written.has_value());
  EXPECT_TRUE(std::holds_alternative<common::error::StdIo>(written.error().value));
  EXPECT_FALSE(fs::exists(dir_ / "missing"));
}

}  // namespace
}  // namespace settings_writer_test
