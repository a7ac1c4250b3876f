/*
 * Tests the serial manager, which scans ports and starts one worker per suitable port. The fixture
 * gives the manager a platform with three parts. Its port list is a vector the test edits. Its
 * opener always fails with a settable errno and counts its calls. Its clock is a manual clock the
 * test advances 1 ms at a time, settling the io_context after each step. Scan tests check which
 * ports get workers and which ids they take. Run tests drive the manager's loop: a worker that
 * fails is stopped and its port retried on a later scan, and a Shutdown on the bus ends the loop.
 */
#include <cerrno>
#include <chrono>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <gtest/gtest.h>

#include "kx-bg/src/comm/serial/mod.h"
#include "kx-bg/src/log/capture.h"
#include "kx-bg/tests/support.h"

namespace serial_manager_test {
namespace {

using namespace std::chrono_literals;
namespace serial = kx_bg::comm::serial;
namespace port = kx_bg::comm::serial::port;
using kx_bg::runtime::ManualClock;
using kx_bg::testing::settle;
using kx_bg::testing::start;
using kx_events::events::GlobalEvent;

// The vendor id defaults to 0x16C0 with product 0x0483. Passing another vid makes the port
// unsuitable, as in the 0x0403 case below.
port::PortInfo usb(std::string name, std::uint16_t vid = 0x16C0) {
  return port::PortInfo{std::move(name), port::UsbPort{vid, 0x0483, "123", "maker", "board"}};
}

TEST(SerialManagerPorts, MightBeDevice) {
  struct Case {
    port::PortInfo port;
    bool expected;
  };
  const Case cases[] = {
      {usb("/dev/ttyACM0"), true},
      {usb("/dev/cu.usbmodem1101"), true},
      {usb("/dev/tty.usbmodem1101"), false},
      {usb("/dev/ttyACM1", 0x0403), false},
      {port::PortInfo{"/dev/ttyS0", port::PciPort{}}, false},
      {port::PortInfo{"/dev/rfcomm0", port::BluetoothPort{}}, false},
      {port::PortInfo{"/dev/ttyAMA0", port::UnknownPort{}}, false},
  };
  // Only ttyACM and cu.usbmodem names on a 0x16C0 USB port qualify. The tty.usbmodem name, another
  // vendor id, and PCI, Bluetooth or unknown port kinds are all refused.
  for (const Case& c : cases) EXPECT_EQ(serial::might_be_device(c.port), c.expected) << port::debug_string(c.port);
}

// A manager on a manual clock whose ports are a list the test edits and whose opener fails as
// the test says (no worker gets a real port here).
struct ManagerFixture {
  boost::asio::io_context context;
  // Held through shared_ptr so that the platform lambdas, copied into the manager, see the test's
  // later edits, and so the open count stays readable after the manager is moved into run.
  std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
  std::shared_ptr<std::vector<port::PortInfo>> ports = std::make_shared<std::vector<port::PortInfo>>();
  std::shared_ptr<int> open_error = std::make_shared<int>(ENOENT);
  std::shared_ptr<int> opened = std::make_shared<int>(0);
  common::system::SystemSettings settings = common::system::SystemSettings::defaults();
  std::optional<kx_app_lib::state::AppState> app_state;
  serial::EventSender runtime_tx;
  serial::EventReceiver runtime_rx;

  ManagerFixture() {
    // `open` returns an expected; it is dereferenced, so a failure to open the queue is not
    // handled here.
    auto [tx, rx] = *kx_bg::runtime::queue::open<GlobalEvent>(context.get_executor(), 1024);
    runtime_tx = std::move(tx);
    runtime_rx = std::move(rx);
  }

  serial::SerialPlatform platform() {
    serial::SerialPlatform p;
    // The lambda shares the vector and returns its contents at call time, so edits before a scan
    // take effect.
    p.list_ports = [ports = ports]() -> std::expected<std::vector<port::PortInfo>, port::ListError> { return *ports; };
    p.open_port = [error = open_error, opened = opened](const std::string&, std::uint32_t)
        -> std::expected<kx_util::fd::UniqueFd, port::OpenError> {
      // Every open attempt is counted before it fails, using whatever errno the test has set by
      // then.
      ++*opened;
      return std::unexpected(port::OpenError{std::error_code(*error, std::generic_category())});
    };
    p.clock = clock;
    return p;
  }

  serial::DeviceCommManager manager() {
    // The app state is rebuilt from `settings` on each call, so tests must edit settings before
    // calling manager().
    app_state = kx_app_lib::state::AppState::with_settings(settings, 64);
    return serial::DeviceCommManager::create(*app_state, context.get_executor(), platform());
  }

  // Runs a scan to its end, stepping the clock over its pauses.
  void scan(serial::DeviceCommManager& m) {
    auto done = start(context, m.scan(runtime_tx));
    // Up to 100 rounds of settling and then advancing 1 ms, so a scan that pauses for the clock
    // gets about 100 ms to finish before the assertion fails.
    for (int i = 0; i < 100 && !done->done; ++i) {
      settle(context);
      clock->advance(1ms);
    }
    settle(context);
    ASSERT_TRUE(done->done);
  }

  void step(std::chrono::milliseconds by) {
    // Advances the clock 1 ms at a time and settles after each step, so timers due within `by`
    // fire in order.
    for (auto t = 0ms; t < by; t += 1ms) {
      clock->advance(1ms);
      settle(context);
    }
  }
};

std::vector<std::string> names_of(const serial::DeviceCommManager& m) {
  std::vector<std::string> out;
  // Renders each worker as "<id> <port name>"; the expected lists assume workers are visited in id
  // order.
  for (const auto& [id, handle] : m.workers) out.push_back(std::to_string(id) + " " + handle.port.port_name);
  return out;
}

TEST(SerialManagerScan, StartsOneWorkerPerSuitablePortAndSkipsTheRest) {
  ManagerFixture f;
  common::system::settings::serial::SerialInterfaceSettings blocked;
  blocked.port = "/dev/ttyACM9";
  blocked.block = true;
  // The blocked entry keeps /dev/ttyACM9 out, even though it passes might_be_device.
  f.settings.settings.serial.ports = std::vector{blocked};
  *f.ports = {usb("/dev/ttyACM0"),
              usb("/dev/tty.usbmodem1101"),
              usb("/dev/cu.usbmodem1101"),
              usb("/dev/ttyUSB0", 0x0403),
              port::PortInfo{"/dev/ttyS0", port::PciPort{}},
              port::PortInfo{"/dev/rfcomm0", port::BluetoothPort{}},
              usb("/dev/ttyACM9")};
  auto m = f.manager();
  f.scan(m);
  // Of the seven ports, two get workers, with ids 0 and 1 given in list order.
  EXPECT_EQ(names_of(m), (std::vector<std::string>{"0 /dev/ttyACM0", "1 /dev/cu.usbmodem1101"}));
  // The workers failed to open, but until their report is handled the ports stay active.
  f.scan(m);
  EXPECT_EQ(names_of(m).size(), 2u);
}

TEST(SerialManagerScan, LowestFreeWorkerIdIsReused) {
  ManagerFixture f;
  auto m = f.manager();
  EXPECT_EQ(m.get_next_available_worker_id(), 0u);
  m.workers.emplace(0, serial::WorkerHandle{usb("/dev/ttyACM0"), {}});
  m.workers.emplace(2, serial::WorkerHandle{usb("/dev/ttyACM2"), {}});
  // With ids 0 and 2 taken, the lowest free id is 1, not 3.
  EXPECT_EQ(m.get_next_available_worker_id(), 1u);
  *f.ports = {usb("/dev/ttyACM0"), usb("/dev/ttyACM2"), usb("/dev/ttyACM5")};
  f.scan(m);
  // ACM0 and ACM2 already have workers, so only ACM5 is new, and it takes the free id 1.
  EXPECT_EQ(m.workers.at(1).port.port_name, "/dev/ttyACM5");
}

TEST(SerialManagerScan, PrimaryUartOnlyOnTheHubsBoard) {
  for (bool rpi : {false, true}) {
    ManagerFixture f;
    f.settings.deployment.rpi = rpi;
    auto m = f.manager();
    f.scan(m);
    // With the rpi flag set, the scan adds /dev/serial0 even though the port list is empty.
    EXPECT_EQ(names_of(m), rpi ? std::vector<std::string>{"0 /dev/serial0"} : std::vector<std::string>{});
  }
}

TEST(SerialManagerRun, BusyPortIsReportedAndTriedAgainOnALaterScan) {
  ManagerFixture f;
  *f.open_error = EBUSY;
  *f.ports = {usb("/dev/ttyACM0")};
  kx_bg::log::Capture capture;
  auto m = f.manager();
  // The bus is taken before the manager is moved into run, since the test sends events on it
  // later.
  auto bus = f.app_state->channels();
  auto done = start(f.context, serial::run(std::move(m), f.runtime_tx));
  settle(f.context);
  // The first settle runs one scan, which starts one worker that tries the port once.
  EXPECT_EQ(*f.opened, 1);
  f.step(10ms);
  // The vid and pid appear in decimal: 0x16C0 is 5824 and 0x0483 is 1155.
  EXPECT_TRUE(capture.contains({spdlog::level::debug, "kx_bg::comm::serial::worker",
                                "DeviceCommWorker[0] error opening port: Device or resource busy (os error 16), "
                                "SerialPortInfo { port_name: \"/dev/ttyACM0\", port_type: UsbPort(UsbPortInfo { vid: "
                                "5824, pid: 1155, serial_number: Some(\"123\"), manufacturer: Some(\"maker\"), "
                                "product: Some(\"board\") }) }"}));
  // Once the worker reports its failure, the manager removes worker 0, which frees the port for a
  // later scan.
  EXPECT_TRUE(capture.contains({spdlog::level::debug, "kx_bg::comm::serial", "DeviceManager stopping worker: 0"}));
  f.step(1000ms);
  EXPECT_EQ(*f.opened, 2) << "the next scan starts a new worker for the port";

  // A Shutdown sent on the bus ends run within the next few clock steps.
  ASSERT_TRUE(bus.send(GlobalEvent::Shutdown{}));
  f.step(5ms);
  EXPECT_TRUE(done->done);
  EXPECT_TRUE(capture.contains({spdlog::level::info, "kx_bg::comm::serial", "DeviceCommManager worker shutting down..."}));
}

TEST(SerialManagerRun, StopAllWorkersEmptiesTheMapAndScanningGoesOn) {
  ManagerFixture f;
  f.settings.deployment.rpi = true;  // a worker without a real port that stays in the map
  *f.open_error = ENOENT;
  kx_bg::log::Capture capture;
  auto m = f.manager();
  auto bus = f.app_state->channels();
  auto done = start(f.context, serial::run(std::move(m), f.runtime_tx));
  settle(f.context);
  // Stopping all workers empties the map; the run loop keeps going.
  ASSERT_TRUE(bus.send(GlobalEvent::StopAllWorkers{}));
  f.step(2ms);
  f.step(1000ms);
  // At least two opens: the first worker's, then at least one more after the map was emptied, when
  // a later scan starts a new worker for /dev/serial0.
  EXPECT_GE(*f.opened, 2);
  ASSERT_TRUE(bus.send(GlobalEvent::Shutdown{}));
  f.step(2ms);
  EXPECT_TRUE(done->done);
}

}  // namespace
}  // namespace serial_manager_test
