/*
 * Checks the network helpers: parsers that turn iw scan, iwgetid, ifconfig and wpa_passphrase
 * output into names, adapter records and config blocks; validators for network names, pass phrases
 * and interface names; and the rpi functions that run those tools. The rpi tests give a
 * RecordingRunner answers queued in call order, then compare the list of Commands it recorded.
 * That checks both what is run and in what order, without touching the host. A fixture gives each
 * rpi test its own temporary folder and config path.
 */
#include "kx-core/kx-util/host/recording_runner.h"
#include "kx-core/kx-util/network/rpi.h"
#include "kx-core/kx-util/network/tool_output.h"
#include "kx-core/kx-util/network/validation.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>
#include <sstream>

namespace kx_util::network::util_network {
namespace {

namespace fs = std::filesystem;
using host::Command;
using host::RecordingRunner;

TEST(UtilNetworkParse, ScanOutput) {
  struct Case {
    std::string output;
    std::vector<std::string> names;
  };
  // Only lines whose text starts with the "SSID:" field yield a name, so the capabilities line
  // that merely contains "SSID List" yields nothing. An empty SSID is skipped, a trailing carriage
  // return is cut, duplicates are kept, and a name that is not valid UTF-8 is dropped.
  const std::vector<Case> cases = {
      {"\tSSID: lab-net\n\tSSID:\n\t\t * Extended capabilities: SSID List\n", {"lab-net"}},
      {"BSS 00:11\n\tsignal: -40 dBm\n\tSSID: a\r\n\tSSID: a\n\tSSID: \"quoted\"\n", {"a", "a", "\"quoted"}},  // quotes go only at the very ends
      {"\tSSID: caf\xC3\xA9\n\tSSID: bad\xFF\n", {"caf\xC3\xA9"}},
      {"", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_scan_output(c.output), c.names) << c.output;
}

TEST(UtilNetworkParse, IwgetidOutput) {
  struct Case {
    std::string output;
    std::optional<std::string> essid;
  };
  // An empty quoted ESSID is a present but empty name, unlike no output at all. Two ESSID fields
  // make the answer ambiguous, so none is given, and neither is a name that is not valid UTF-8.
  const std::vector<Case> cases = {
      {"wlan1     ESSID:\"lab-net\"\n", "lab-net"},
      {"wlan1     ESSID:\"\"\n", ""},
      {"", std::nullopt},
      {"wlan1 ESSID:\"a\" ESSID:\"b\"\n", std::nullopt},
      {"wlan1 ESSID:\"\xFF\"\n", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_iwgetid_output(c.output), c.essid) << c.output;
}

TEST(UtilNetworkParse, IfconfigOutput) {
  const std::string output =
      "eth0: flags=4163<UP,BROADCAST,RUNNING,MULTICAST>  mtu 1500\n"
      "        inet 192.168.1.20  netmask 255.255.255.0  broadcast 192.168.1.255\n"
      "        inet6 fe80::1  prefixlen 64  scopeid 0x20<link>\n"
      "        ether b8:27:eb:00:00:01  txqueuelen 1000  (Ethernet)\n"
      "\n"
      "lo: flags=73<UP,LOOPBACK,RUNNING>  mtu 65536\n"
      "        inet 127.0.0.1  netmask 255.0.0.0\r\n"
      "wlan1: flags=4099<UP,BROADCAST,MULTICAST>  mtu 1500\n"
      "        ether: dc:a6:32:00:00:02\n";
  // Each unindented "name:" line starts a new adapter. Only the first IPv4 "inet" address is
  // taken, while inet6 is ignored. "ether" is read with or without a colon, and a trailing
  // carriage return is tolerated. ifconfig never supplies an ESSID.
  const AdapterMap expected = {
      {"eth0", {"b8:27:eb:00:00:01", "192.168.1.20", std::nullopt}},
      {"lo", {std::nullopt, "127.0.0.1", std::nullopt}},
      {"wlan1", {"dc:a6:32:00:00:02", std::nullopt, std::nullopt}},
  };
  EXPECT_EQ(parse_ifconfig_output(output), expected);
  // An indented field with no adapter header before it belongs to no adapter and is discarded.
  EXPECT_TRUE(parse_ifconfig_output("  inet 1.2.3.4\n").empty());
}

TEST(UtilNetworkParse, WpaPassphraseOutput) {
  const std::string psk(64, 'a');
  struct Case {
    std::string output;
    std::optional<std::string> block;
  };
  // The block runs from "network={" to its closing brace, without the newline after it. The
  // commented clear-text "#psk" line is removed. A block without a psk, without a closing brace,
  // or with a quoted psk instead of a 64-character derived key gives nothing.
  const std::vector<Case> cases = {
      {"# reading passphrase from stdin\nnetwork={\n\tssid=\"lab\"\n\t#psk=\"secret123\"\n\tpsk=" + psk +
           "\n}\n",
       "network={\n\tssid=\"lab\"\n\tpsk=" + psk + "\n}"},
      {"Passphrase must be 8..63 characters\n", std::nullopt},
      {"network={\n\tssid=\"lab\"\n}\n", std::nullopt},                     // no psk
      {"network={\n\tssid=\"lab\"\n\tpsk=" + psk + "\n", std::nullopt},     // not closed
      {"network={\n\tssid=\"lab\"\n\tpsk=\"clear\"\n}\n", std::nullopt},  // not a derived key
  };
  for (const auto& c : cases) EXPECT_EQ(parse_wpa_passphrase_output(c.output), c.block) << c.output;
}

TEST(UtilNetworkValidation, NamesAndPassPhrases) {
  EXPECT_TRUE(is_valid_network_name("lab-net"));
  EXPECT_TRUE(is_valid_network_name("it's \"quoted\""));
  EXPECT_TRUE(is_valid_network_name(std::string(32, 'n')));
  // Names take 1 to 32 bytes. Quotes and apostrophes are allowed, but control characters such as
  // newline and 0x7f are not.
  for (const auto& bad : {std::string(), std::string(33, 'n'), std::string("a\nb"), std::string("a\x7f")}) {
    EXPECT_FALSE(is_valid_network_name(bad)) << bad;
  }
  EXPECT_TRUE(is_valid_pass_phrase("12345678"));
  EXPECT_TRUE(is_valid_pass_phrase(std::string(63, '\'')));
  // Pass phrases take 8 to 63 characters of printable ASCII, so a newline or the two-byte é fails.
  for (const auto& bad : {std::string("1234567"), std::string(64, 'p'), std::string("pass\nword"),
                          std::string("p\xC3\xA9ssword")}) {
    EXPECT_FALSE(is_valid_pass_phrase(bad)) << bad;
  }
  EXPECT_TRUE(is_valid_interface_name("wlan1"));
  EXPECT_TRUE(is_valid_interface_name("br-lan.10"));
  // "sixteen-chars-xx" has 16 characters, one past the limit. A leading dash, a semicolon or a
  // space is also refused, since these names end up in tool arguments.
  for (const auto& bad : {"", "-i", "wlan1;reboot", "a b", "sixteen-chars-xx", "../x"}) {
    EXPECT_FALSE(is_valid_interface_name(bad)) << bad;
  }
}

class UtilNetworkRpi : public ::testing::Test {
 protected:
  void SetUp() override {
    // The pid and the test name make the folder unique per process and per test. Removing it first
    // clears leftovers from an earlier crashed run.
    dir_ = fs::temp_directory_path() /
           ("util_network_" + std::to_string(::getpid()) + "_" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    config_ = dir_ / "wpa.conf";
  }
  void TearDown() override { fs::remove_all(dir_); }

  std::string read_config() const {
    std::ifstream in(config_);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }

  fs::path dir_;
  fs::path config_;
};

TEST_F(UtilNetworkRpi, ScanRunsIwWithoutShell) {
  RecordingRunner runner;
  runner.push_output("\tSSID: lab-net\n\tSSID: other\n");
  EXPECT_EQ(rpi::find_available_networks(runner, "wlan1"), (std::vector<std::string>{"lab-net", "other"}));
  // An invalid interface is refused before any command runs: three calls are made but only two
  // scans are recorded.
  EXPECT_TRUE(rpi::find_available_networks(runner, "wlan1;reboot").empty());
  runner.push_result(std::unexpected(std::make_error_code(std::errc::no_such_file_or_directory)));
  // A runner error gives an empty list rather than an error.
  EXPECT_TRUE(rpi::find_available_networks(runner, "wlan1").empty());
  const Command scan{"/usr/bin/sudo", {"/sbin/iw", "dev", "wlan1", "scan"}, std::nullopt, rpi::kScanTimeout};
  EXPECT_EQ(runner.commands(), (std::vector<Command>{scan, scan}));
}

TEST_F(UtilNetworkRpi, JoinWritesHeaderAndBlockWithPrivateMode) {
  const std::string psk(64, 'b');
  RecordingRunner runner;
  runner.push_output("# reading passphrase from stdin\nnetwork={\n\tssid=\"lab net\"\n\t#psk=\"pa'ss word\"\n\tpsk=" +
                     psk + "\n}\n");
  runner.push_output("OK\n");
  // The pass phrase goes to wpa_passphrase on standard input with a newline appended, never in its
  // arguments.
  ASSERT_TRUE(rpi::connect_to_network(runner, "lab net", "pa'ss word", config_).has_value());

  // The file is the fixed header, a blank line, then the parsed block with the clear-text psk
  // comment gone.
  EXPECT_EQ(read_config(),
            "ctrl_interface=DIR=/var/run/wpa_supplicant GROUP=netdev\nupdate_config=1\ncountry=US\n\n"
            "network={\n\tssid=\"lab net\"\n\tpsk=" + psk + "\n}");
  struct stat st {};
  ASSERT_EQ(::stat(config_.c_str(), &st), 0);
  // Only the owner may read or write the file, because it holds the derived key.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  const std::vector<Command> expected = {
      {"/usr/bin/sudo", {"wpa_passphrase", "lab net"}, std::string("pa'ss word\n"), rpi::kToolTimeout},
      {"/usr/bin/sudo", {"/sbin/wpa_cli", "-i", "wlan1", "reconfigure"}, std::nullopt, rpi::kToolTimeout},
  };
  EXPECT_EQ(runner.commands(), expected);
}

TEST_F(UtilNetworkRpi, FailedJoinKeepsTheOldFile) {
  const std::string psk(64, 'c');
  const std::string block = "network={\n\tpsk=" + psk + "\n}\n";
  struct Case {
    std::string name;
    std::string pass;
    std::vector<RecordingRunner::Result> script;
    ErrorKind kind;
    std::size_t commands_run;
  };
  // Validation failures run no command. A refused pass phrase (exit status 1, or output with no
  // block) or a tool that cannot start stops after the one wpa_passphrase call. In every case the
  // old file must be left as it was.
  const std::vector<Case> cases = {
      {"", "password1", {}, ErrorKind::InvalidNetworkName, 0},
      {"net\nwork", "password1", {}, ErrorKind::InvalidNetworkName, 0},
      {"net", "short", {}, ErrorKind::InvalidPassPhrase, 0},
      {"net", "pass\x01word", {}, ErrorKind::InvalidPassPhrase, 0},
      {"net", "password1",
       {host::CommandOutput{"Passphrase must be 8..63 characters\n", "", {true, 1}}},
       ErrorKind::PassPhraseRefused, 1},
      {"net", "password1", {host::CommandOutput{"nothing useful\n", "", {true, 0}}}, ErrorKind::PassPhraseRefused, 1},
      {"net", "password1", {std::unexpected(std::make_error_code(std::errc::no_such_file_or_directory))},
       ErrorKind::CommandNotStarted, 1},
  };
  for (const auto& c : cases) {
    { std::ofstream(config_) << "old working configuration"; }
    RecordingRunner runner;
    for (const auto& r : c.script) runner.push_result(r);
    const auto result = rpi::connect_to_network(runner, c.name, c.pass, config_);
    ASSERT_FALSE(result.has_value()) << c.name << "/" << c.pass;
    EXPECT_EQ(result.error().kind, c.kind) << c.name << "/" << c.pass;
    EXPECT_EQ(read_config(), "old working configuration");
    EXPECT_EQ(runner.commands().size(), c.commands_run);
  }

  // An unwritable folder: the creation failure is reported with its text.
  RecordingRunner runner;
  runner.push_output(block);
  // The "no" folder does not exist, so creating the file fails after the pass phrase was accepted.
  const auto missing = rpi::connect_to_network(runner, "net", "password1", dir_ / "no" / "wpa.conf");
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(to_string(missing.error()), "Failed to create file");

  // A reload that fails is reported, not taken for success.
  RecordingRunner reload;
  reload.push_output(block);
  // wpa_cli answers "FAIL" with status 255. The file has been written by then, but the result is
  // still an error.
  reload.push_output("FAIL\n", 255);
  const auto reloaded = rpi::connect_to_network(reload, "net", "password1", config_);
  ASSERT_FALSE(reloaded.has_value());
  EXPECT_EQ(reloaded.error().kind, ErrorKind::ReconfigureFailed);
}

// ifconfig runs once; then iwgetid runs only for names that pass the interface check.
TEST_F(UtilNetworkRpi, AdapterInfoAsksEssidOfEveryValidInterface) {
  RecordingRunner runner;
  runner.push_output(
      "eth0: flags=4163<UP>  mtu 1500\n        inet 10.0.0.2  netmask 255.0.0.0\n"
      "wlan1: flags=4163<UP>  mtu 1500\n        ether dc:a6:32:00:00:02\n"
      "bad;name: flags=1<UP>  mtu 1\n");
  runner.push_output("");                            // eth0: not wireless
  runner.push_output("wlan1   ESSID:\"lab-net\"\n");  // wlan1
  const auto info = rpi::adapter_info(runner);
  ASSERT_TRUE(info.has_value());
  // "bad;name" is listed with an empty record yet never passed to iwgetid. Empty iwgetid output
  // for eth0 leaves its ESSID empty.
  const AdapterMap expected = {
      {"bad;name", {}},
      {"eth0", {std::nullopt, "10.0.0.2", std::nullopt}},
      {"wlan1", {"dc:a6:32:00:00:02", std::nullopt, "lab-net"}},
  };
  EXPECT_EQ(*info, expected);
  const std::vector<Command> commands = {
      {"/sbin/ifconfig", {}, std::nullopt, rpi::kToolTimeout},
      {"/sbin/iwgetid", {"eth0"}, std::nullopt, rpi::kToolTimeout},
      {"/sbin/iwgetid", {"wlan1"}, std::nullopt, rpi::kToolTimeout},
  };
  EXPECT_EQ(runner.commands(), commands);

  RecordingRunner failing;
  failing.push_result(std::unexpected(std::make_error_code(std::errc::no_such_file_or_directory)));
  const auto failed = rpi::adapter_info(failing);
  ASSERT_FALSE(failed.has_value());
  // When ifconfig itself cannot start, the whole call fails rather than returning an empty map.
  EXPECT_EQ(failed.error().kind, ErrorKind::CommandNotStarted);
}

TEST_F(UtilNetworkRpi, ToolOutputThatIsNotUtf8) {
  RecordingRunner runner;
  runner.push_output("wlan1: flags=4163<UP>  mtu 1500\n        inet 10.0.0.\xff\n");
  runner.push_output("wlan1   ESSID:\"lab-\xC3\"\n");  // a cut character: no name is made up
  const auto info = rpi::adapter_info(runner);
  ASSERT_TRUE(info.has_value());
  // The stray byte in the address is replaced by a substitute sequence, so the address stays valid
  // UTF-8. The cut ESSID gives no name at all.
  const AdapterMap expected = {{"wlan1", {std::nullopt, "10.0.0.\xEF\xBF\xBD", std::nullopt}}};
  EXPECT_EQ(*info, expected);
}

}  // namespace
}  // namespace kx_util::network::util_network

#include "kx-core/kx-util/network/adapter_info_json.h"

#include <nlohmann/json.hpp>

namespace kx_util::network::util_network {
namespace {

TEST(UtilNetworkJson, AdapterInfo) {
  const AdapterMap adapters = {{"eth0", {"b8:27:eb:00:00:01", "192.168.1.20", std::nullopt}}, {"wlan1", {}}};
  // Keys come out in map order. Each record has mac, ip and essid in that order, and an empty
  // field becomes null.
  EXPECT_EQ(to_json_value(adapters).dump(),
            R"({"eth0":{"mac":"b8:27:eb:00:00:01","ip":"192.168.1.20","essid":null},)"
            R"("wlan1":{"mac":null,"ip":null,"essid":null}})");
}

}  // namespace
}  // namespace kx_util::network::util_network
