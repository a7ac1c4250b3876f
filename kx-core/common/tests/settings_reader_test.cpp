// Reading the settings document: accepted forms, what makes a file invalid and what is reported.
#include <gtest/gtest.h>

#include "kx-core/common/system/settings_file.h"

namespace settings_reader_test {
namespace {

using common::system::SystemSettings;

// This is the smallest document shown to parse: every required section and key, with each server
// in table form. The cases derive their text from it, so each one differs from a valid file by a
// single edit.
constexpr std::string_view kBase = R"(
[servers]
http = { ip = "127.0.0.1", port = 5000 }
ws = { ip = "127.0.0.1", port = 8080 }
tcp = { ip = "127.0.0.1", port = 59000 }

[settings]
can = { interface = "can0" }
db = { recordable_limit = 1000000 }
devices = { timeout_ms = 2000 }
recipe = {}
serial = {}
ws = { live_interval_ms = 100, recordable_interval_ms = 100 }

[deployment]
rpi = false
)";

// The base document with one line replaced (an empty replacement drops the line).
std::string with(std::string_view line, std::string_view replacement) {
  std::string text(kBase);
  // Only the first occurrence is replaced. For example, "port = 5000" matches the http entry and
  // not the ws or tcp ones.
  const auto at = text.find(line);
  // A mistyped anchor is reported as a test failure, with the anchor text as the message.
  EXPECT_NE(at, std::string::npos) << line;
  text.replace(at, line.size(), replacement);
  return text;
}

// The text is appended after [deployment], so bare keys in `more` land in that table and headers
// open new tables. For example, plus("rpi = true\n") defines rpi a second time.
std::string plus(std::string_view more) { return std::string(kBase) + std::string(more); }

// The base document with `section` (text that must be present) removed and `top` put first, where
// a key belongs to the document itself.
std::string moved(std::string_view section, std::string_view top) {
  // TOML needs top-level keys before the first header, so `top` goes first. The section is removed
  // from the base so that its key is not defined twice.
  return std::string(top) + "\n" + with(section, "");
}

// The section texts match kBase exactly, so that with() and kBase.find() can locate them.
constexpr std::string_view kServers = R"([servers]
http = { ip = "127.0.0.1", port = 5000 }
ws = { ip = "127.0.0.1", port = 8080 }
tcp = { ip = "127.0.0.1", port = 59000 })";

constexpr std::string_view kSettings = R"([settings]
can = { interface = "can0" }
db = { recordable_limit = 1000000 }
devices = { timeout_ms = 2000 }
recipe = {}
serial = {}
ws = { live_interval_ms = 100, recordable_interval_ms = 100 })";

constexpr std::string_view kDeployment = "[deployment]\nrpi = false";

struct Case {
  const char* name;
  std::string text;
  std::string error;  // empty: the document is valid; otherwise a part of the message
};

// A valid case must parse. An invalid case must fail with kind Other and a message containing the
// expected fragment, so a fragment such as "expected u16" is enough to match it.
void run(const std::vector<Case>& cases) {
  for (const Case& c : cases) {
    auto settings = common::system::toml::parse(c.text);
    if (c.error.empty()) {
      // gtest evaluates the streamed message only when the expectation fails, so error() is read
      // only when there is an error.
      EXPECT_TRUE(settings.has_value()) << c.name << ": " << settings.error().message;
    } else if (settings.has_value()) {
      ADD_FAILURE() << c.name << ": accepted";
    } else {
      // Every rejected document shown here, whatever the cause, is expected to carry
      // IoErrorKind::Other.
      EXPECT_EQ(settings.error().kind, common::system::IoErrorKind::Other) << c.name;
      EXPECT_NE(settings.error().message.find(c.error), std::string::npos)
          << c.name << ": " << settings.error().message;
    }
  }
}

// Where two things are missing, these cases fix which one is reported: servers before settings,
// and http before tcp. In "no settings, no deployment" the deployment section comes after
// settings, so removing it first leaves the kBase offset of kSettings valid. The same holds for
// the rpi line in "a bad value…", where 11 is the length of "port = 5000".
TEST(SettingsReader, TopLevelAndServers) {
  // A port accepts 0 to 65535. The positional servers form needs exactly three entries, and the
  // third entry ["a", 1, "extra"] with its extra element is accepted. Unknown keys at any level
  // are ignored. A mistyped value is reported even when a required key is also missing. A repeated
  // key fails with "redefine".
  run({
      {"the base document", std::string(kBase), ""},
      {"port 0", with("port = 5000", "port = 0"), ""},
      {"port 65535", with("port = 5000", "port = 65535"), ""},
      {"port 65536", with("port = 5000", "port = 65536"), "invalid value: integer `65536`, expected u16"},
      {"negative port", with("port = 5000", "port = -1"), "expected u16"},
      {"port as text", with("port = 5000", "port = \"5000\""), "invalid type: string \"5000\", expected u16"},
      {"ip not text", with("ip = \"127.0.0.1\", port = 5000", "ip = 1, port = 5000"), "expected a string"},
      {"no port", with(", port = 5000", ""), "missing field `port`"},
      {"no ip, no port: ip first", with("http = { ip = \"127.0.0.1\", port = 5000 }", "http = {}"),
       "missing field `ip`"},
      {"no servers", with("[servers]", "[other]"), "missing field `servers`"},
      {"nothing at all reports servers first", "[other]\n", "missing field `servers`"},
      {"an empty file", "", "missing field `servers`"},
      {"no settings, no deployment: settings first", with(kDeployment, "").replace(kBase.find(kSettings), kSettings.size(), ""),
       "missing field `settings`"},
      {"no http, no tcp: http first",
       with(kServers, "[servers]\nws = { ip = \"127.0.0.1\", port = 8080 }"),
       "missing field `http`"},
      {"servers as three arrays",
       moved(kServers, "servers = [[\"127.0.0.1\", 5000], [\"127.0.0.1\", 8080], [\"a\", 1, \"extra\"]]"), ""},
      {"servers as two arrays", moved(kServers, "servers = [[\"127.0.0.1\", 5000], [\"127.0.0.1\", 8080]]"),
       "invalid length 2, expected struct Servers with 3 elements"},
      {"a short server entry", with("http = { ip = \"127.0.0.1\", port = 5000 }", "http = [\"127.0.0.1\"]"),
       "invalid length 1, expected struct ServerSettings with 2 elements"},
      {"servers as text", moved(kServers, "servers = \"x\""), "expected struct Servers"},
      {"unknown keys everywhere",
       "extra = 1\n" + with("recipe = {}", "recipe = { unknown = [1, 2] }") + "zzz = \"y\"\n[more.table]\nx = 1\n", ""},
      {"a bad value is reported before a missing key",
       with("rpi = false", "").replace(kBase.find("port = 5000"), 11, "port = \"x\""), "expected u16"},
      {"duplicate keys", plus("rpi = true\n"), "redefine"},
      {"root as text", "root = \"/srv/hub\"\n" + std::string(kBase), ""},
      {"root not text", "root = 1\n" + std::string(kBase), "expected a string"},
  });
}

// In [deployment], rpi is the required key. serial_number is u32, so 4294967295 passes and
// 4294967296 fails. The positional form needs four elements and ignores any beyond them.
// update_signer, registration_code and reserved_users_password must be non-empty when present. An
// empty hub_names list is accepted, but an empty name inside it is not.
TEST(SettingsReader, Deployment) {
  // Each case replaces the rpi line, which is the last line of kBase, so the key under test lands
  // in [deployment].
  run({
      {"all keys",
       with("rpi = false", "rpi = true\nserial_number = 4294967295\nsecret_key = \"k\"\nsystemctl_unit_name = \"hub\""),
       ""},
      {"rpi as text", with("rpi = false", "rpi = \"true\""), "invalid type: string \"true\", expected a boolean"},
      {"no rpi", with("rpi = false", "serial_number = 1"), "missing field `rpi`"},
      {"negative serial number", with("rpi = false", "rpi = false\nserial_number = -1"), "expected u32"},
      {"serial number too large", with("rpi = false", "rpi = false\nserial_number = 4294967296"), "expected u32"},
      {"secret key not text", with("rpi = false", "rpi = false\nsecret_key = 5"), "expected a string"},
      {"positional form", moved(kDeployment, "deployment = [true, 7, \"key\", \"unit\"]"), ""},
      {"short positional form", moved(kDeployment, "deployment = [true, 7]"),
       "invalid length 2, expected struct Deployment with 4 elements"},
      {"positional values past the four are ignored", moved(kDeployment, "deployment = [true, 7, \"k\", \"u\", 5]"), ""},
      {"update signer", with("rpi = false", "rpi = false\nupdate_signer = \"lab-signer-0123456789x\""), ""},
      {"empty update signer", with("rpi = false", "rpi = false\nupdate_signer = \"\""), "non-empty signer"},
      {"update signer not text", with("rpi = false", "rpi = false\nupdate_signer = 3"), "expected a string"},
      {"registration code", with("rpi = false", "rpi = false\nregistration_code = \"k7-Lab!code\""), ""},
      {"empty registration code", with("rpi = false", "rpi = false\nregistration_code = \"\""),
       "non-empty registration code"},
      {"registration code not text", with("rpi = false", "rpi = false\nregistration_code = 3"), "expected a string"},
      {"reserved users password", with("rpi = false", "rpi = false\nreserved_users_password = \"Lab-7!pass\""), ""},
      {"empty reserved users password", with("rpi = false", "rpi = false\nreserved_users_password = \"\""),
       "non-empty password"},
      {"reserved users password not text", with("rpi = false", "rpi = false\nreserved_users_password = 3"),
       "expected a string"},
      {"hub names", with("rpi = false", "rpi = false\nhub_names = [\"lab.example\", \"https://hub.example\"]"), ""},
      {"no hub names", with("rpi = false", "rpi = false\nhub_names = []"), ""},
      {"hub names not a list", with("rpi = false", "rpi = false\nhub_names = \"lab.example\""),
       "expected a sequence of names"},
      {"empty hub name", with("rpi = false", "rpi = false\nhub_names = [\"lab.example\", \"\"]"), "non-empty name"},
      {"hub name not text", with("rpi = false", "rpi = false\nhub_names = [3]"), "expected a string"},
  });
}

// Within a table, the first missing key in declared order is the one reported: can before db,
// serial before ws, live_interval_ms before recordable_interval_ms. Push and tick periods of 0 ms
// are refused, while timeout_ms and recordable_limit accept 0, and recordable_limit takes TOML's
// largest integer.
TEST(SettingsReader, OperatingSettings) {
  // In the zero-limit case, devices is replaced after db in the text, so the kBase offset of
  // recordable_limit still points at it. 26 is the length of "recordable_limit = 1000000". The
  // positional settings form needs all seven elements.
  run({
      {"no ws", with("ws = { live_interval_ms = 100, recordable_interval_ms = 100 }", ""), "missing field `ws`"},
      {"no serial, no ws: serial first",
       with("serial = {}\nws = { live_interval_ms = 100, recordable_interval_ms = 100 }", ""),
       "missing field `serial`"},
      {"no can, no db: can first",
       with("can = { interface = \"can0\" }\ndb = { recordable_limit = 1000000 }", ""), "missing field `can`"},
      {"no interface", with("can = { interface = \"can0\" }", "can = {}"), "missing field `interface`"},
      {"no recordable_limit", with("db = { recordable_limit = 1000000 }", "db = {}"),
       "missing field `recordable_limit`"},
      {"no timeout_ms", with("devices = { timeout_ms = 2000 }", "devices = {}"), "missing field `timeout_ms`"},
      {"no live interval: live first", with("ws = { live_interval_ms = 100, recordable_interval_ms = 100 }", "ws = {}"),
       "missing field `live_interval_ms`"},
      {"round_trip_attempts 255", with("devices = { timeout_ms = 2000 }", "devices = { timeout_ms = 2000, round_trip_attempts = 255 }"), ""},
      {"round_trip_attempts 256", with("devices = { timeout_ms = 2000 }", "devices = { timeout_ms = 2000, round_trip_attempts = 256 }"),
       "expected u8"},
      {"round_trip_attempts -1", with("devices = { timeout_ms = 2000 }", "devices = { timeout_ms = 2000, round_trip_attempts = -1 }"),
       "expected u8"},
      {"timeout and recordable limit 0",
       with("devices = { timeout_ms = 2000 }", "devices = { timeout_ms = 0 }\n").replace(
           kBase.find("recordable_limit = 1000000"), 26, "recordable_limit = 0"),
       ""},
      {"default_record as text", with("devices = { timeout_ms = 2000 }", "devices = { timeout_ms = 2000, default_record = \"yes\" }"),
       "expected a boolean"},
      {"python_path not text", with("recipe = {}", "recipe = { python_path = 3 }"), "expected a string"},
      {"largest TOML integer as u64", with("db = { recordable_limit = 1000000 }", "db = { recordable_limit = 9223372036854775807 }"), ""},
      {"an app section", plus("[settings.app]\nlab_recordable_limit = 5\nsim_tick_ms = 1\ntime_sync_retry_min = 0\n"), ""},
      {"a zero simulation tick", plus("[settings.app]\nsim_tick_ms = 0\n"), "expected a period of at least 1 ms"},
      {"a zero PID tick", plus("[settings.app]\npid_tick_ms = 0\n"), "expected a period of at least 1 ms"},
      {"a zero live push period", with("live_interval_ms = 100", "live_interval_ms = 0"),
       "expected a period of at least 1 ms"},
      {"a zero recordable push period", with("recordable_interval_ms = 100", "recordable_interval_ms = 0"),
       "expected a period of at least 1 ms"},
      {"settings positional",
       moved(kSettings,
             "settings = [[1, 2, 3, 4, 5, 6], [\"can1\"], [7], [true, 3, false, 9], [false, false, \"py\"], "
             "[{}, []], [10, 20]]"),
       ""},
      {"settings positional, short", moved(kSettings, "settings = [{}, [\"can1\"]]"),
       "invalid length 2, expected struct Settings with 7 elements"},
  });
}

TEST(SettingsReader, SerialSettings) {
  // The serial = {} line is cut from kBase because the [settings.serial…] headers appended later
  // would otherwise define serial twice. Appending does not shift the offset, and 11 is the length
  // of "serial = {}".
  run({
      {"common and ports", plus("[settings.serial.common]\nbaud_rate = 9600\n[[settings.serial.ports]]\nport = "
                                "\"/dev/ttyUSB0\"\nblock = true\n[[settings.serial.ports]]\nshared_bus = false\n")
                               .replace(kBase.find("serial = {}"), 11, ""),
       ""},
      {"ports as inline tables", with("serial = {}", "serial = { ports = [{ port = \"a\" }, { baud_rate = 1 }] }"), ""},
      {"baud rate too large", with("serial = {}", "serial = { common = { baud_rate = 4294967296 } }"), "expected u32"},
      {"negative baud rate", with("serial = {}", "serial = { common = { baud_rate = -1 } }"), "expected u32"},
      {"ports not a list", with("serial = {}", "serial = { ports = 1 }"), "expected a sequence"},
      {"shared_bus as number", with("serial = {}", "serial = { common = { shared_bus = 1 } }"), "expected a boolean"},
  });
}

// Device keys such as uart2, uart3, uart5 and mio0 to mio2 pass. uart1, mio3, UART2 and uart02
// fail with "InvalidPeriph:" followed by the key. A bad key is reported before its value is looked
// at, and the first error in file order is the one reported. devices must be a table, and any
// other TOML type gives "expected a map".
TEST(SettingsReader, PeripheralTable) {
  // The entry body is valid, so a failure in the cases that use it can only come from the key.
  const std::string entry = "name = \"pump\"\ntype = \"ohaus\"\n";
  // A device may also be written positionally, as ["b", "t", 1, {}] shows, and pal itself
  // positionally, with devices as its third element.
  run({
      {"no pal", std::string(kBase), ""},
      {"pal without devices", plus("[pal]\nstatus_interval_ms = 10\n"), ""},
      {"devices under headers", plus("[pal.devices.uart2]\n" + entry + "[pal.devices.mio0]\nname = \"m\"\n"), ""},
      {"devices inline", plus("[pal]\ndevices = { uart3 = { name = \"a\" }, mio2 = [\"b\", \"t\", 1, {}] }\n"), ""},
      {"an empty devices table", plus("[pal.devices]\n"), ""},
      {"uart1", plus("[pal.devices.uart1]\n" + entry), "InvalidPeriph: uart1"},
      {"mio3", plus("[pal.devices.mio3]\n" + entry), "InvalidPeriph: mio3"},
      {"UART2", plus("[pal.devices.UART2]\n" + entry), "InvalidPeriph: UART2"},
      {"uart02", plus("[pal.devices.uart02]\n" + entry), "InvalidPeriph: uart02"},
      {"a bad key is reported before its value", plus("[pal.devices]\nuart9 = 5\n"), "InvalidPeriph: uart9"},
      {"the first bad entry in the file is reported",
       plus("[pal.devices.uart3]\nname = 1\n[pal.devices.uart2]\ntype = \"x\"\n"), "invalid type: integer `1`"},
      {"the first bad key in the file is reported", plus("[pal.devices.zz]\nname = \"a\"\n[pal.devices.aa]\nname = \"b\"\n"),
       "InvalidPeriph: zz"},
      {"an entry without name", plus("[pal.devices.uart2]\ntype = \"wk6\"\n"), "missing field `name`"},
      {"type not text", plus("[pal.devices.uart2]\nname = \"a\"\ntype = 3\n"), "expected a string"},
      {"devices as an array", plus("[pal]\ndevices = [{ name = \"a\" }]\n"), "expected a map"},
      {"devices as an empty array", plus("[pal]\ndevices = []\n"), "expected a map"},
      {"devices as an array of tables", plus("[[pal.devices]]\nname = \"a\"\n"), "expected a map"},
      {"devices as text", plus("[pal]\ndevices = \"uart2\"\n"), "expected a map"},
      {"devices as a number", plus("[pal]\ndevices = 2\n"), "expected a map"},
      {"devices as a boolean", plus("[pal]\ndevices = true\n"), "expected a map"},
      {"devices as a date-time", plus("[pal]\ndevices = 1979-05-27T07:32:00Z\n"), "expected a map"},
      {"a negative period", plus("[pal]\nevent_interval_ms = -1\n"), "expected u64"},
      {"a fractional period", plus("[pal]\nevent_interval_ms = 1.5\n"), "expected u64"},
      {"a zero event period", plus("[pal]\nevent_interval_ms = 0\n"), "expected a period of at least 1 ms"},
      {"a zero status period", plus("[pal]\nstatus_interval_ms = 0\n"), "expected a period of at least 1 ms"},
      {"pal positional", "pal = [1, 2, { uart5 = { name = \"x\" } }]\n" + std::string(kBase), ""},
  });
}

TEST(SettingsReader, ValuesAreKeptAsRead) {
  // The root line must come before every header. serial_number and secret_key follow the rpi line,
  // which ends the text returned by with(), so they belong to [deployment]. The uart3 entry's
  // settings and config hold arbitrary TOML values.
  const std::string text = "root = \"/srv/hub\"\n" +
                           with("devices = { timeout_ms = 2000 }", "devices = { timeout_ms = 3, round_trip = true }") +
                           "serial_number = 12\nsecret_key = \"s3cr3t\"\n"
                           "[pal]\nevent_interval_ms = 2\n"
                           "[pal.devices.uart3]\nname = \"scale\"\ntype = \"ohaus\"\n"
                           "settings = { baud = 9600, parity = \"None\" }\nconfig = [1, 2.5, true, \"x\"]\n"
                           "[pal.devices.mio1]\nname = \"pump\"\n";
  auto s = common::system::toml::parse(text);
  ASSERT_TRUE(s.has_value()) << s.error().message;
  EXPECT_EQ(s->root, "/srv/hub");
  EXPECT_EQ(s->settings.devices.timeout_ms, 3u);
  EXPECT_EQ(s->settings.devices.round_trip, true);
  // Optional keys that are not written stay nullopt instead of taking a default.
  EXPECT_EQ(s->settings.devices.default_record, std::nullopt);
  EXPECT_EQ(s->settings.app, std::nullopt);
  EXPECT_EQ(s->deployment.serial_number, 12u);
  EXPECT_EQ(s->secret_key(), "s3cr3t");
  ASSERT_TRUE(s->pal.has_value());
  EXPECT_EQ(s->pal->event_interval_ms, 2u);
  EXPECT_EQ(s->pal->status_interval_ms, std::nullopt);
  ASSERT_TRUE(s->pal->devices.has_value());
  // Exactly two devices are expected, keyed by PalPort, so mio1's header after uart3's nested
  // values still starts a separate entry.
  ASSERT_EQ(s->pal->devices->size(), 2u);
  const auto& scale = s->pal->devices->at(common::system::pal::PalPort::Uart3);
  EXPECT_EQ(scale.name, "scale");
  EXPECT_EQ(scale.type, "ohaus");
  // Inline tables and mixed arrays are compared as JSON values after reading.
  EXPECT_EQ(scale.settings, nlohmann::json::parse(R"({"baud": 9600, "parity": "None"})"));
  EXPECT_EQ(scale.config, nlohmann::json::parse(R"([1, 2.5, true, "x"])"));
  const auto& pump = s->pal->devices->at(common::system::pal::PalPort::Mio1);
  // An entry with only a name leaves type and settings empty.
  EXPECT_EQ(pump.type, std::nullopt);
  EXPECT_EQ(pump.settings, std::nullopt);
}

TEST(SettingsReader, ErrorsNameTheirPlace) {
  auto s = common::system::toml::parse(with("port = 8080", "port = 70000"));
  ASSERT_FALSE(s.has_value());
  EXPECT_NE(s.error().message.find("line 4"), std::string::npos) << s.error().message;
}

}  // namespace
}  // namespace settings_reader_test
