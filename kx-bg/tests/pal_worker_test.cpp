/*
 * Exercises the simulated peripheral worker against an application state, the bus it listens on
 * and a runtime queue it sends to. PalFixture builds these from given settings, start spawns the
 * worker on a strand and then pumps the context, and status_lists drains the queue, counting
 * status messages. The tests cover ending at once without devices, status timing on the manual
 * clock, lab devices across a reset, and a driver that cannot be made. They also cover rewrites of
 * a settings file kept in a SettingsDir folder. The fixture's destructor sends Shutdown to a
 * worker still running.
 */
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/strand.hpp>
#include <gtest/gtest.h>

#include "kx-bg/src/log/capture.h"
#include "kx-bg/src/pal/pal_worker.h"
#include "kx-bg/tests/can_support.h"
#include "kx-core/common/system/pal_conversion.h"
#include "kx-core/kx-app-lib/state/lab_devices.h"

namespace pal_worker_test {
namespace {

using namespace std::chrono_literals;
namespace asio = boost::asio;
namespace pal = kx_bg::pal;
namespace sys = common::system;
using common::interface::InterfaceMessage;
using common::types::user::UserId;
using kx_bg::log::Capture;
using kx_bg::testing::pump;
using kx_events::events::GlobalEvent;
using Result = std::expected<void, pal::PalError>;

// Builds default settings with a Pal section holding the given devices by port. An empty status_ms
// leaves the worker on its default status interval, which StatusListsFollowTheStatusInterval shows
// to be 50 ms.
sys::SystemSettings with_devices(std::map<sys::pal::PalPort, sys::pal::PalDevice> devices,
                                 std::optional<std::uint64_t> status_ms = std::nullopt) {
  auto settings = sys::SystemSettings::defaults();
  settings.pal = sys::pal::Pal{std::nullopt, status_ms, std::move(devices)};
  return settings;
}

sys::pal::PalDevice pump_device(std::string name) { return sys::pal::PalDevice{std::move(name), std::nullopt, {}, {}}; }

struct PalFixture {
  asio::io_context io;
  std::shared_ptr<kx_bg::runtime::ManualClock> clock = std::make_shared<kx_bg::runtime::ManualClock>();
  // These are optional so that the state can be built in the constructor body from the moved
  // settings, with the bus taken from it afterwards.
  std::optional<kx_app_lib::state::AppState> state;
  std::optional<kx_events::events::GlobalChannels> bus;
  pal::EventSender runtime_tx;
  kx_bg::runtime::queue::Receiver<GlobalEvent> runtime_rx;
  // Set by start. It stays empty for a test that runs the worker another way, and the destructor
  // then does nothing.
  std::shared_ptr<kx_bg::testing::Outcome<Result>> outcome;

  explicit PalFixture(sys::SystemSettings settings) {
    state = kx_app_lib::state::AppState::with_settings(std::move(settings), 1024);
    bus = state->channels();
    // Opens one bounded queue of 1024 events. The worker gets the sending end, and status_lists
    // reads the receiving end.
    std::tie(runtime_tx, runtime_rx) = *kx_bg::runtime::queue::open<GlobalEvent>(io.get_executor(), 1024);
  }
  ~PalFixture() {
    // Ends a worker that a test left running, so its coroutine finishes on this context before the
    // context and the state members are destroyed.
    if (outcome && !outcome->done) {
      (void)bus->send(GlobalEvent::Shutdown{});
      pump(io);
    }
  }

  void start(pal::SettingsFile file = {}) {
    // The layer gets a manual clock of its own that is never advanced here; the status ticks
    // follow the runtime clock instead.
    pal::PalPlatform platform{clock, std::make_shared<rpi_hal::ManualClock>(), rpi_hal::uart_drivers(), std::move(file)};
    // Spawned on a strand and wrapped by start, so the test can see through outcome whether the
    // coroutine has returned and with what result.
    outcome = kx_bg::testing::start(
        io, asio::co_spawn(asio::make_strand(io), pal::run(*state, *bus, runtime_tx, std::move(platform)),
                           asio::use_awaitable));
    pump(io);
  }

  // Drains everything queued so far and counts only the HandleInterfaceData events, which are the
  // status lists. Other events are dropped, so each call counts just what arrived since the
  // previous call.
  std::size_t status_lists() {
    std::size_t count = 0;
    while (auto r = runtime_rx.try_receive()) {
      if (r->is<GlobalEvent::HandleInterfaceData>()) ++count;
    }
    return count;
  }
};

TEST(PalWorker, WithoutDevicesItEndsAtOnceAndSendsNothing) {
  Capture capture;
  PalFixture f(sys::SystemSettings::defaults());
  f.start();
  // done means the coroutine returned and value holds its Result. The inner check asks that this
  // Result is a success rather than a PalError.
  ASSERT_TRUE(f.outcome->done);
  ASSERT_TRUE(f.outcome->value.has_value());
  EXPECT_TRUE(f.outcome->value->has_value());
  const auto texts = capture.texts("kx_bg::pal");
  ASSERT_FALSE(texts.empty());
  EXPECT_EQ(texts.front(), "PalWorker worker starting in simulated mode...");
  EXPECT_EQ(texts.back(), "No Pal devices created...shutting down.");
  EXPECT_EQ(f.status_lists(), 0U);
}

TEST(PalWorker, StatusListsFollowTheStatusInterval) {
  struct Case {
    std::optional<std::uint64_t> status_ms;
    std::chrono::milliseconds period;
  };
  // Without a configured interval the period is 50 ms; a configured 20 gives a 20 ms period.
  for (const Case& c : {Case{std::nullopt, 50ms}, Case{20, 20ms}}) {
    PalFixture f(with_devices({{sys::pal::PalPort::Mio0, pump_device("pump")}}, c.status_ms));
    f.start();
    ASSERT_FALSE(f.outcome->done);
    EXPECT_EQ(f.status_lists(), 1U);  // the first tick comes at once
    // One millisecond short of the period (for example 49 ms with the default), no further tick
    // has come. The last millisecond brings exactly one.
    f.clock->advance(c.period - 1ms);
    pump(f.io);
    EXPECT_EQ(f.status_lists(), 0U);
    f.clock->advance(1ms);
    pump(f.io);
    EXPECT_EQ(f.status_lists(), 1U);
  }
}

TEST(PalWorker, TheDevicesBecomeLabDevicesAndAResetDoublesNothing) {
  PalFixture f(with_devices({{sys::pal::PalPort::Mio0, pump_device("pump a")}, {sys::pal::PalPort::Mio1, pump_device("pump b")}}));
  f.start();
  ASSERT_FALSE(f.outcome->done);
  auto lab = f.state->get_device_list(UserId::lab());
  EXPECT_EQ(lab.size(), 2U);
  for (std::uint8_t id : lab.ids()) {
    EXPECT_EQ((*lab.get(id))->device->base().interface, common::interface::Interface::Pal);
  }
  ASSERT_TRUE(f.bus->send(GlobalEvent::ResetLabDevices{}));
  pump(f.io);
  EXPECT_FALSE(f.outcome->done);
  EXPECT_EQ(lab.size(), 2U);
  // Commands of other interfaces and e-stops of any user leave the worker running.
  for (UserId user : {UserId::lab(), UserId::user(3)}) ASSERT_TRUE(f.bus->send(GlobalEvent::Estop{{user, std::nullopt}}));
  ASSERT_TRUE(f.bus->send(GlobalEvent::SendInterfaceData{InterfaceMessage{InterfaceMessage::Can{
      common::interface::Message{UserId::lab(), lab.ids().front(), *kx_protocol::data::Data::from_slice(std::vector<std::uint8_t>{1, 0}), {}}}}}));
  pump(f.io);
  EXPECT_FALSE(f.outcome->done);
  ASSERT_TRUE(f.bus->send(GlobalEvent::Shutdown{}));
  pump(f.io);
  EXPECT_TRUE(f.outcome->done);
}

TEST(PalWorker, ADeviceThatCannotBeCreatedEndsTheWorkerAndKeepsThoseBefore) {
  Capture capture;
  PalFixture f(with_devices({{sys::pal::PalPort::Uart2, sys::pal::PalDevice{"scale", "ohaus", {}, {}}},
                             {sys::pal::PalPort::Uart3, sys::pal::PalDevice{"balance", "wk6", {}, {}}}}));
  // The second instrument's driver cannot be made.
  rpi_hal::DriverFactory drivers = [](std::string_view type)
      -> std::expected<std::unique_ptr<hal_drivers::interface::device::ErasedUartDevice>, rpi_hal::error::Error> {
    // Only the wk6 type fails. Every other type comes from the stock UART drivers, so the ohaus
    // scale can still be made.
    if (type == "wk6") return std::unexpected(rpi_hal::error::custom("no driver"));
    return rpi_hal::uart_drivers()(type);
  };
  pal::PalPlatform platform{f.clock, std::make_shared<rpi_hal::ManualClock>(), drivers, {}};
  // Runs the worker body directly with no bus, so nothing in this test can send it a Shutdown; the
  // driver error alone must end it.
  auto done = kx_bg::testing::start(f.io, pal::run_pal_worker(*f.state, f.runtime_tx, std::move(platform)));
  pump(f.io);
  ASSERT_TRUE(done->done);
  const auto texts = capture.texts("kx_bg");
  ASSERT_EQ(texts.size(), 1U);
  // rfind from position 0 can match only at the start. This checks that the message begins with
  // the prefix, whatever error text follows.
  EXPECT_EQ(texts[0].rfind("Error launching PalWorker: ", 0), 0U) << texts[0];
  bool scale_added = false;
  auto lab = f.state->get_device_list(UserId::lab());
  for (std::uint8_t id : lab.ids()) {
    auto device = lab.get(id);
    if ((*device)->device && (*device)->device->base().interface == common::interface::Interface::Pal) scale_added = true;
  }
  EXPECT_TRUE(scale_added) << texts[0];
}

// A settings file in a folder of its own.
struct SettingsDir {
  // The process id and a per-process counter give each folder a distinct name, both across test
  // processes running at once and across tests within one process.
  std::filesystem::path dir = std::filesystem::temp_directory_path() /
                              ("kx-pal-" + std::to_string(::getpid()) + "-" + std::to_string(counter()++));
  std::filesystem::path file = dir / "settings.toml";
  SettingsDir() { std::filesystem::create_directories(dir); }
  ~SettingsDir() { std::filesystem::remove_all(dir); }
  // A function-local static, increased once for each SettingsDir made in this process.
  static int& counter() {
    static int n = 0;
    return n;
  }
  pal::SettingsFile settings_file() const {
    pal::SettingsFile f;
    // The lambdas capture copies of the paths, so the SettingsFile stays usable apart from this
    // object. A read error is turned into its text.
    f.read = [dir = dir]() -> std::expected<sys::SystemSettings, std::string> {
      auto read = sys::read_settings_file(dir, dir);
      if (!read) return std::unexpected(sys::to_string(read.error()));
      return std::move(*read);
    };
    f.write = [file = file](const sys::SystemSettings& s) { return s.write_to(file); };
    return f;
  }
  // Returns the whole file as text, for failure messages and for checking that a file was left
  // untouched.
  std::string text() const {
    std::ifstream in(file);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
};

TEST(PalWorkerSettings, ARewriteReplacesOneEntryAndKeepsTheRest) {
  SettingsDir dir;
  auto settings = with_devices({{sys::pal::PalPort::Mio0, pump_device("old name")}, {sys::pal::PalPort::Mio1, pump_device("other")}});
  settings.deployment.secret_key = "configured-session-key-0123456789";
  ASSERT_TRUE(settings.write_to(dir.file).has_value());

  // Yields one pair per configured device. The first carries the Mio0 device's create message,
  // which is then renamed as if the device had reported it.
  auto pairs = kx_app_lib::state::AppState::with_settings(settings, 16).create_pal_device_messages();
  ASSERT_TRUE(pairs.has_value());
  ASSERT_EQ(pairs->size(), 2U);
  auto reported = pairs->front().create;
  reported.name = "new name";
  // As the checks below show, write_settings reads the file, replaces only the entry for the
  // reported device's port and writes the file back.
  ASSERT_TRUE(pal::write_settings(dir.settings_file(), reported).has_value());

  auto reread = sys::read_settings_file(dir.dir, dir.dir);
  ASSERT_TRUE(reread.has_value());
  EXPECT_EQ(reread->pal->devices->at(sys::pal::PalPort::Mio0).name, "new name");
  EXPECT_EQ(reread->pal->devices->at(sys::pal::PalPort::Mio1).name, "other");
  // Settings outside the Pal section survive the rewrite unchanged.
  EXPECT_EQ(reread->deployment.secret_key, settings.deployment.secret_key);
  struct stat info {};
  ASSERT_EQ(::stat(dir.file.c_str(), &info), 0);
  // Masking with 0777 drops the file-type bits. The rewritten file must be readable and writable
  // by its owner only.
  EXPECT_EQ(info.st_mode & 0777, 0600U);
}

TEST(PalWorkerSettings, AFileWithoutAPalSectionGetsOneWithTheReportedDevice) {
  SettingsDir dir;
  auto settings = sys::SystemSettings::defaults();
  settings.deployment.secret_key = "configured-session-key-0123456789";
  ASSERT_FALSE(settings.pal.has_value());
  ASSERT_TRUE(settings.write_to(dir.file).has_value());

  auto pairs = kx_app_lib::state::AppState::with_settings(with_devices({{sys::pal::PalPort::Mio2, pump_device("p")}}), 16)
                   .create_pal_device_messages();
  ASSERT_TRUE(pairs.has_value());
  // The file has no Pal section, so the write must create one holding just this device.
  ASSERT_TRUE(pal::write_settings(dir.settings_file(), pairs->front().create).has_value());

  auto reread = sys::read_settings_file(dir.dir, dir.dir);
  ASSERT_TRUE(reread.has_value());
  ASSERT_TRUE(reread->pal.has_value()) << dir.text();
  ASSERT_TRUE(reread->pal->devices.has_value()) << dir.text();
  EXPECT_EQ(reread->pal->devices->at(sys::pal::PalPort::Mio2).name, "p");
  // Only the device is added: the section's interval field stays unset rather than taking a
  // default.
  EXPECT_FALSE(reread->pal->event_interval_ms.has_value());
  EXPECT_EQ(reread->deployment.secret_key, settings.deployment.secret_key);
}

TEST(PalWorkerSettings, AnUnreadableFileIsNotOverwritten) {
  SettingsDir dir;
  {
    std::ofstream out(dir.file);
    out << "this is [not toml";
  }
  auto pairs = kx_app_lib::state::AppState::with_settings(with_devices({{sys::pal::PalPort::Mio0, pump_device("p")}}), 16)
                   .create_pal_device_messages();
  ASSERT_TRUE(pairs.has_value());
  auto saved = pal::write_settings(dir.settings_file(), pairs->front().create);
  // Reading the file fails, so write_settings returns an error and the file's text stays byte for
  // byte the same.
  EXPECT_FALSE(saved.has_value());
  EXPECT_EQ(dir.text(), "this is [not toml");
}

}  // namespace
}  // namespace pal_worker_test
