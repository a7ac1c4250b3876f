// Journey 3: the live side of a setup. A socket opened with the user's session cookie and joined to
// that user receives the setup's live state and its recordables at the configured periods; a
// device action sent over it reaches the device and its answer comes back; a socket that joins
// another user, or comes without a session, is closed and gets nothing of it; a socket that
// starts an upgrade and then goes silent is closed while the others are served.

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/write.hpp>

#include "blackbox/http_client.h"
#include "blackbox/hub.h"
#include "blackbox/user.h"
#include "blackbox/ws_client.h"

namespace blackbox::live_test {
namespace {

// Short periods, so one journey sees many of them: the live state every 50 ms, the recordables
// gathered over 250 ms, and the simulation moving the devices on every 25 ms, so that one batch
// of recordables spans several simulation steps.
const SettingsEdits kShortPeriods{
    {"live_interval_ms = 100", "live_interval_ms = 50"},
    {"recordable_interval_ms = 100", "recordable_interval_ms = 250"},
    {"[settings.app]\n", "[settings.app]\nsim_tick_ms = 25\n"},
};

// The WebSocket close code of a refused join: policy violation.
constexpr std::uint16_t kPolicyViolation = 1008;

// How many live pushes a journey waits through for a change it caused, at most.
constexpr int kLivePushesToWait = 200;

// The first channel of a device in a live push ({"s": status, "mm": mL/min, "md": mL done, ...}),
// or null when the push does not hold the device.
nlohmann::json first_channel(const Push& live, const std::string& device_id) {
  const auto& data = live.data;
  if (!data.is_object() || !data.contains("devices") || !data["devices"].is_object()) return nullptr;
  const auto& devices = data["devices"];
  if (!devices.contains(device_id) || !devices[device_id].is_array() || devices[device_id].empty()) return nullptr;
  return devices[device_id][0];
}

bool holds_device(const Push& live, const std::string& device_id) { return !first_channel(live, device_id).is_null(); }

// The live value `key` of the device's first channel, as a number; -1 when it is missing.
double live_value(const Push& live, const std::string& device_id, const char* key) {
  const auto channel = first_channel(live, device_id);
  return channel.is_object() && channel.contains(key) && channel[key].is_number() ? channel[key].get<double>() : -1.0;
}

// The next live push in which `holds` is true, reading at most kLivePushesToWait of them.
template <class Holds>
std::optional<Push> live_push_where(WsClient& socket, Holds holds) {
  for (int i = 0; i < kLivePushesToWait; ++i) {
    auto live = socket.next("setup_refreshed");
    if (!live) return std::nullopt;
    if (holds(*live)) return live;
  }
  return std::nullopt;
}

// The pump's volume in a device map of a recordables batch ({"<id>": {"md0": [time, mL]}}); -1 when
// the map holds none.
double recorded_volume(const nlohmann::json& map, const std::string& pump_id) {
  if (!map.is_object() || !map.contains(pump_id) || !map[pump_id].is_object()) return -1.0;
  const auto& stream = map[pump_id];
  if (!stream.contains("md0") || !stream["md0"].is_array() || stream["md0"].size() != 2) return -1.0;
  return stream["md0"][1].is_number() ? stream["md0"][1].get<double>() : -1.0;
}

nlohmann::json start_continuous(int device_id, double ml_min) {
  // Channel 0: continuous (mode 0), forward (direction 1), in mL/min (rate units 3).
  return {{"device_id", device_id},
          {"action", 3},
          {"command", {{"commands", {{0, 1, 3, ml_min, nullptr, nullptr}}}}}};
}

nlohmann::json switch_recording(int device_id, bool record) {
  return {{"device_id", device_id}, {"action", 2}, {"record", record}};
}

TEST(Live, AJoinedSocketReceivesItsUsersPushesAndNoOneElsesSocketDoes) {
  Hub hub(kShortPeriods);
  ASSERT_TRUE(hub.ready()) << hub.log();
  HttpClient browser(hub.ports().http);
  const auto me = sign_up(browser, "watcher");
  ASSERT_FALSE(me.id.empty()) << me.failure;
  const auto pump = browser.post("/api/app/device/add/" + me.id, {{"type", "peristaltic_pump"}});
  ASSERT_EQ(pump.status, 200U) << pump.body;
  const std::string pump_id = pump.json()["data"].begin().key();
  const int pump_number = std::stoi(pump_id);

  WsClient socket(hub.ports().ws, hub.ports().http, browser.cookie());
  ASSERT_TRUE(socket.join(me.id, me.id)) << hub.log();
  // The live state comes every period whether or not it changed: two in a row, the pump idle.
  // An idle pump records nothing: its values were recorded once, when it first took a step.
  for (int i = 0; i < 2; ++i) {
    const auto live = socket.next("setup_refreshed");
    ASSERT_TRUE(live) << hub.log();
    ASSERT_TRUE(holds_device(*live, pump_id)) << live->data.dump();
    EXPECT_EQ(live_value(*live, pump_id, "s"), 0.0) << live->data.dump();
  }

  // The user starts the pump from the page: the action goes over the socket, reaches the pump, and
  // the live pushes that follow show it running and pumping.
  socket.request("device_action", start_continuous(pump_number, 30.0));
  const auto running = live_push_where(socket, [&](const Push& live) { return live_value(live, pump_id, "s") == 1.0; });
  ASSERT_TRUE(running) << hub.log();
  EXPECT_EQ(live_value(*running, pump_id, "mm"), 30.0) << running->data.dump();
  const double volume = live_value(*running, pump_id, "md");
  EXPECT_TRUE(live_push_where(socket, [&](const Push& live) { return live_value(live, pump_id, "md") > volume; }))
      << hub.log();

  // A running pump records its growing volume on every simulation step; the steps of one period
  // come as one batch, and the live state keeps coming in between.
  std::size_t batches = 0;
  std::size_t most_maps = 0;
  std::size_t live_between = 0;
  std::size_t most_live_between = 0;
  double last_volume = -1.0;
  while (batches < 5) {
    auto push = socket.next_push();
    ASSERT_TRUE(push) << hub.log();
    if (push->event == "setup_refreshed") ++live_between;
    if (push->event != "recordables_updated") continue;
    // The first gap runs from the join, not from a batch.
    if (batches++ > 0) most_live_between = std::max(most_live_between, live_between);
    live_between = 0;
    ASSERT_TRUE(push->data.is_object() && push->data["d"].is_array()) << push->data.dump();
    EXPECT_TRUE(push->data["u"].is_array() && push->data["u"].empty()) << push->data.dump();
    most_maps = std::max(most_maps, push->data["d"].size());
    for (const auto& map : push->data["d"]) {
      // The step that set the pump going records its status and rate alone.
      const double recorded = recorded_volume(map, pump_id);
      if (recorded < 0.0) continue;
      EXPECT_GE(recorded, last_volume) << map.dump();
      last_volume = std::max(last_volume, recorded);
    }
  }
  EXPECT_GT(last_volume, 0.0);
  EXPECT_GT(most_maps, 1U) << "every batch held a single simulation step";
  EXPECT_GT(most_live_between, 1U) << "the live state came no more often than the recordables";

  // Another user signs up. Their browser's sockets that ask for the watcher's room, claim to be the
  // watcher, or ask for the lab without being an admin are closed.
  HttpClient neighbour(hub.ports().http);
  const auto other = sign_up(neighbour, "neighbour");
  ASSERT_FALSE(other.id.empty()) << other.failure;
  struct Refused {
    const char* what;
    nlohmann::json room;
    nlohmann::json app_user;
  };
  const std::vector<Refused> refused{
      {"the watcher's room", std::stoll(me.id), std::stoll(other.id)},
      {"the watcher's room as the watcher", std::stoll(me.id), std::stoll(me.id)},
      {"their own room as the watcher", std::stoll(other.id), std::stoll(me.id)},
      {"the lab", "L", std::stoll(other.id)},
  };
  for (const auto& join : refused) {
    WsClient snooper(hub.ports().ws, hub.ports().http, neighbour.cookie());
    snooper.request("join", {{"user_id", join.room}, {"app_user_id", join.app_user}});
    EXPECT_TRUE(snooper.closed_within(std::chrono::seconds(10))) << join.what << "\n" << hub.log();
    EXPECT_EQ(snooper.close_code(), kPolicyViolation) << join.what;
  }

  // The neighbour sets up a valve. Their own room serves them their own live state: their valve,
  // no pump (ids count per user, so the valve may share the pump's id), and none of the watcher's
  // recorded volumes, which keep coming meanwhile.
  const auto valve = neighbour.post("/api/app/device/add/" + other.id, {{"type", "solenoid_valve"}});
  ASSERT_EQ(valve.status, 200U) << valve.body;
  const std::string valve_id = valve.json()["data"].begin().key();
  WsClient own(hub.ports().ws, hub.ports().http, neighbour.cookie());
  ASSERT_TRUE(own.join(other.id, other.id)) << hub.log();
  for (int i = 0; i < 20; ++i) {
    auto push = own.next_push();
    ASSERT_TRUE(push) << hub.log();
    if (push->event == "recordables_updated") {
      // The valve's own first values may come, if it took its first step after the join.
      for (const auto& map : push->data["d"]) EXPECT_LT(recorded_volume(map, valve_id), 0.0) << map.dump();
    }
    if (push->event != "setup_refreshed") continue;
    ASSERT_TRUE(holds_device(*push, valve_id)) << push->data.dump();
    EXPECT_EQ(push->data["devices"].size(), 1U) << push->data.dump();
    EXPECT_FALSE(first_channel(*push, valve_id).contains("md")) << push->data.dump();
  }

  // The watcher's room still serves the watcher's socket, live state and recordables alike.
  EXPECT_TRUE(socket.next("setup_refreshed")) << hub.log();
  EXPECT_TRUE(socket.next("recordables_updated")) << hub.log();

  // Switching the pump's recording off changes its record: the answer comes back as the device.
  socket.request("device_action", switch_recording(pump_number, false));
  auto answer = socket.next("get_device");
  ASSERT_TRUE(answer) << hub.log();
  auto& device = answer->data["device"];
  ASSERT_TRUE(device.is_object()) << answer->data.dump();
  EXPECT_EQ(device["base"]["device_id"], pump_number) << answer->data.dump();
  for (const char* value : {"md", "mm", "s", "m"}) {
    EXPECT_EQ(device["recorded"][0][value]["r"], false) << value << " " << answer->data.dump();
  }

  const auto status = hub.stop(SIGTERM);
  ASSERT_TRUE(status) << "still running after SIGTERM\n" << hub.log();
  EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << hub.log();
}

TEST(Live, ASocketWithoutASessionCannotJoinAUser) {
  Hub hub;
  ASSERT_TRUE(hub.ready()) << hub.log();
  HttpClient browser(hub.ports().http);
  const auto me = sign_up(browser, "watcher");
  ASSERT_FALSE(me.id.empty()) << me.failure;

  // Refused at the upgrade or closed at the join: either keeps the room shut to it.
  try {
    WsClient anonymous(hub.ports().ws, hub.ports().http, std::nullopt);
    EXPECT_FALSE(anonymous.join(me.id, me.id));
    EXPECT_TRUE(anonymous.closed_within(std::chrono::seconds(10))) << hub.log();
    EXPECT_EQ(anonymous.close_code(), kPolicyViolation);
  } catch (const std::exception&) {
  }

  const auto status = hub.stop(SIGTERM);
  ASSERT_TRUE(status) << "still running after SIGTERM\n" << hub.log();
  EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << hub.log();
}

// Whether the hub ends the connection within `limit` (reading and dropping whatever it sends).
bool ended_within(boost::asio::ip::tcp::socket& socket, std::chrono::seconds limit) {
  const auto until = std::chrono::steady_clock::now() + limit;
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
    pollfd readable{socket.native_handle(), POLLIN, 0};
    if (left.count() <= 0 || ::poll(&readable, 1, static_cast<int>(left.count())) <= 0) return false;
    char chunk[512];
    boost::system::error_code ec;
    socket.read_some(boost::asio::buffer(chunk), ec);
    if (ec) return true;
  }
}

TEST(Live, ASocketThatGoesSilentInItsUpgradeIsClosedWhileAJoinedOneIsServed) {
  Hub hub(kShortPeriods);
  ASSERT_TRUE(hub.ready()) << hub.log();
  HttpClient browser(hub.ports().http);
  const auto me = sign_up(browser, "watcher");
  ASSERT_FALSE(me.id.empty()) << me.failure;
  const auto valve = browser.post("/api/app/device/add/" + me.id, {{"type", "solenoid_valve"}});
  ASSERT_EQ(valve.status, 200U) << valve.body;

  // Half an upgrade request, then nothing: a client that holds a socket as long as it is let.
  boost::asio::io_context io;
  boost::asio::ip::tcp::socket silent(io);
  silent.connect({boost::asio::ip::make_address("127.0.0.1"), hub.ports().ws});
  boost::asio::write(silent, boost::asio::buffer(std::string("GET /ws/ HTTP/1.1\r\nHost: 127.0.0.1\r\n")));

  WsClient socket(hub.ports().ws, hub.ports().http, browser.cookie());
  ASSERT_TRUE(socket.join(me.id, me.id)) << hub.log();
  EXPECT_TRUE(socket.next("setup_refreshed")) << hub.log();

  // The upgrade's deadline is seconds; well within twice that the silent socket is gone, and the
  // joined one is still served.
  EXPECT_TRUE(ended_within(silent, std::chrono::seconds(20))) << hub.log();
  EXPECT_TRUE(socket.next("setup_refreshed")) << hub.log();

  const auto status = hub.stop(SIGTERM);
  ASSERT_TRUE(status) << "still running after SIGTERM\n" << hub.log();
  EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << hub.log();
}

}  // namespace
}  // namespace blackbox::live_test
