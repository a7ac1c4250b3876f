// The optical-density board's calibration: points sent in a set-config, stored points taken from
// the board's answer, the fits, and readings converted with them; end to end through a device list.

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "kx-core/common/types/debug_text.h"
#include "kx-core/kx-devices/src/lib/factory.h"
#include "kx-core/kx-devices/src/lib/hooks.h"
#include "kx-core/kx-devices/src/lib/routing.h"
#include "kx-core/kx-devices/src/optical_density/device.h"
#include "kx-core/kx-devices/src/optical_density/types/kestrix/calibration.h"
#include "kx-core/kx-devices/tests/devices_board_support.h"
#include "kx-core/kx-devices/tests/devices_test_support.h"
#include "kx-core/kx-protocol/command/types/optical_density/kestrix.h"

namespace devices_optical_density_test {
namespace {

using common::interface::Interface;
using devices_test::error_text;
using devices_test::frame_from_board;
using kx_devices::optical_density::OpticalDensityProbe;
using kx_devices::optical_density::types::kestrix::config::KestrixConfig;
using kx_devices::optical_density::types::kestrix::config::PolyFit;
using nlohmann::json;
namespace protocol = kx_protocol::command::types::optical_density::kestrix;

// Reaches into the probe's configuration variant: alternative 1 of the outer variant, then element
// 0 of that, then its per-channel data vector. std::get throws std::bad_variant_access if the
// probe holds another alternative, so every probe here is made with Interface::Can, which these
// tests rely on to hold this alternative.
std::vector<KestrixConfig>& calibration(OpticalDensityProbe& probe) {
  return std::get<0>(std::get<1>(probe.inner.config)).data;
}

// Copies the given points into the leading slots of points and leaves the later slots at their
// defaults. The list must not be longer than the points array, because the index is not checked.
KestrixConfig channel_with(std::vector<protocol::CalibrationPoint> points) {
  KestrixConfig channel;
  for (std::size_t i = 0; i < points.size(); ++i) channel.points[i] = points[i];
  return channel;
}

// Each case presets both fits to `old` before fitting, so a fit that equals `old` afterwards shows
// that the fitter kept the previous fit. Points are (tx, od, mcfarland). In "exact square", od =
// tx² gives PolyFit{0, 0, 1} and mcfarland = tx + 1 gives {1, 1, 0}. Two usable points are not
// more than the degree 2, so both fits log too_few. A single point logs nothing. Equal tx values
// log singular. Once the subnormal, infinite and NaN tx values are dropped, only two points are
// left, so that case also logs too_few.
TEST(OpticalDensityCalibration, FitsUseTheUsablePointsOfEachCurve) {
  struct Case {
    const char* name;
    std::vector<protocol::CalibrationPoint> points;
    PolyFit od;
    PolyFit mcfarland;
    std::vector<std::string> logged;
  };
  // 9 is a coefficient that no case's points produce, so equality with it can only mean that the
  // fit was kept.
  const PolyFit old{9.0f, 9.0f, 9.0f};
  // The logged texts that the cases expect: one entry per curve whose fit fails (od and
  // McFarland), which is why the failing cases list each text twice.
  const char* too_few = "[kx_devices::optical_density::types::kestrix::config] The number of data points must be greater than the degree of the polynomial.";
  const char* singular = "[kx_devices::optical_density::types::kestrix::config] No unique solution found.";
  const std::vector<Case> cases{
      {"exact square", {{1, 1, 2}, {2, 4, 3}, {3, 9, 4}, {4, 16, 5}}, {0, 0, 1}, {1, 1, 0}, {}},
      {"empty slots never count", {{1, 1, 1}, {2, 4, 4}, {3, 9, 9}}, {0, 0, 1}, {0, 0, 1}, {}},
      {"zero od leaves the point out of that fit only", {{1, 0, 1}, {2, 4, 4}, {3, 9, 9}, {4, 16, 16}},
       {0, 0, 1}, {0, 0, 1}, {}},
      {"two usable points keep the old fit and say why", {{1, 1, 1}, {2, 4, 4}}, old, old, {too_few, too_few}},
      {"one point keeps it silently", {{5, 1, 1}}, old, old, {}},
      {"equal tx has no unique solution", {{3, 1, 1}, {3, 2, 2}, {3, 3, 3}}, old, old, {singular, singular}},
      {"subnormal, infinite and NaN tx never count",
       {{1e-40f, 1, 1}, {INFINITY, 1, 1}, {NAN, 1, 1}, {1, 1, 1}, {2, 4, 4}}, old, old, {too_few, too_few}},
  };
  // Each case starts from a fresh channel and a fresh log capture, so errors and fits from one
  // case cannot leak into the next.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Collects the errors logged while this iteration's scope is alive. log.errors() returns them
    // in order.
    devices_test::LogCapture log;
    KestrixConfig channel = channel_with(c.points);
    channel.od_tx_fit = old;
    channel.mcfarland_tx_fit = old;
    kx_devices::optical_density::types::kestrix::config::fit_polynomials(channel);
    // In the "zero od" case the point {1, 0, 1} is left out of the od fit only. The od fit still
    // comes out at {0, 0, 1} from the other three points, and the McFarland fit uses all four.
    EXPECT_EQ(channel.od_tx_fit, c.od);
    EXPECT_EQ(channel.mcfarland_tx_fit, c.mcfarland);
    EXPECT_EQ(log.errors(), c.logged);
  }
}

// The od values are exactly tx/10000, so an exact fit would be (0, 0.0001, 0). The expected values
// pin the single-precision result down, so a change in how the sums are accumulated shows up here.
TEST(OpticalDensityCalibration, SinglePrecisionFitAndConversion) {
  KestrixConfig channel = channel_with({{1000, 0.1f, 0.5f}, {2000, 0.2f, 1.0f}, {3000, 0.3f, 1.5f}});
  kx_devices::optical_density::types::kestrix::config::fit_polynomials(channel);
  // Near, not exactly, (0, 0.0001, 0): the sums of tx^4 lose digits in single precision.
  EXPECT_FLOAT_EQ(channel.od_tx_fit.p0, 3.6428571e-06f);
  EXPECT_FLOAT_EQ(channel.od_tx_fit.p1, 9.9995748e-05f);
  EXPECT_FLOAT_EQ(channel.od_tx_fit.p2, 1.0430396e-12f);
  // 3.6428571e-06 + 9.9995748e-05·1500 + 1.0430396e-12·1500² ≈ 0.0000036 + 0.1499936 + 0.0000023 =
  // 0.1499996, which shows that evaluate computes p0 + p1·tx + p2·tx².
  EXPECT_FLOAT_EQ(kx_devices::optical_density::types::kestrix::config::evaluate(channel.od_tx_fit, 1500.0f), 0.1499996f);
}

// Builds a stored answer for three channels. Channel c gets k = scale·(c+1) and the points (1, k,
// 1), (2, 4k, 3), (3, 9k, 5). That makes od = k·tx² and mcfarland = 2·tx − 1 on every channel. The
// remaining slots stay value-initialised.
protocol::StoredConfig stored_with(float scale) {
  protocol::StoredConfig stored{};
  for (std::size_t c = 0; c < 3; ++c) {
    const float k = scale * static_cast<float>(c + 1);
    stored[c][0] = {1, k * 1, 1};
    stored[c][1] = {2, k * 4, 3};
    stored[c][2] = {3, k * 9, 5};
  }
  return stored;
}

// The answer carries stored points for three channels. A probe with two channels takes only the
// first two. A probe with four channels takes three, and its fourth channel keeps its own points
// but is still refitted.
TEST(OpticalDensityCalibration, SetConfigAnswersStorePointsOfTheFirstThreeChannels) {
  for (std::size_t channels : {2u, 3u, 4u}) {
    SCOPED_TRACE(channels);
    auto probe = OpticalDensityProbe::make(channels, Interface::Can, false);
    const auto kept = channel_with({{10, 1, 1}, {20, 4, 4}, {30, 9, 9}});
    // back() is the last channel. With two or three channels, the answer overwrites it. With four
    // channels it is channel 3, which the answer does not reach, so `kept` must survive there.
    calibration(probe).back() = kept;
    protocol::set_config::Commands answer;
    answer.name = kx_protocol::encoding::Text32::from("od-board").value();
    answer.stored = stored_with(1.0f);
    // Command 1 is the set-config answer, as outcome->command confirms. Taking the answer changes
    // the configuration, so changed is true.
    auto outcome = probe.update(frame_from_board(1, answer));
    ASSERT_TRUE(outcome.has_value()) << error_text(outcome);
    EXPECT_EQ(outcome->command, 1);
    EXPECT_TRUE(outcome->changed);
    EXPECT_EQ(probe.base().name, "od-board");
    const auto& configs = calibration(probe);
    for (std::size_t i = 0; i < std::min<std::size_t>(channels, 3); ++i) {
      EXPECT_EQ(configs[i].points, answer.stored->at(i)) << i;
      // With scale 1, channel i has od = (i+1)·tx², which gives p2 = i+1.
      EXPECT_EQ(configs[i].od_tx_fit, (PolyFit{0, 0, static_cast<float>(i + 1)})) << i;
      // McFarland points (1,1), (2,3), (3,5) lie on −1 + 2·tx for every channel, because
      // stored_with does not scale them.
      EXPECT_EQ(configs[i].mcfarland_tx_fit, (PolyFit{-1, 2, 0})) << i;
    }
    if (channels == 4) {
      EXPECT_EQ(configs[3].points, kept.points) << "a fourth channel keeps its points";
      // The kept points have od = tx²/100, so p2 is 0.01. The check is approximate because the
      // single-precision fit over tx values up to 30 is not exact.
      EXPECT_NEAR(configs[3].od_tx_fit.p2, 0.01f, 1e-6f) << "and is refitted from them";
      EXPECT_NEAR(configs[3].od_tx_fit.p1, 0.0f, 1e-4f);
    }
  }
}

// A default Commands carries no stored points, yet the probe still refits channel 0 from the
// points it already holds and reports changed.
TEST(OpticalDensityCalibration, AnswersWithoutPointsStillRefit) {
  auto probe = OpticalDensityProbe::make(1, Interface::Can, false);
  calibration(probe)[0] = channel_with({{1, 1, 1}, {2, 4, 4}, {3, 9, 9}});
  auto outcome = probe.update(frame_from_board(1, protocol::set_config::Commands{}));
  ASSERT_TRUE(outcome.has_value());
  EXPECT_TRUE(outcome->changed);
  EXPECT_EQ(calibration(probe)[0].od_tx_fit, (PolyFit{0, 0, 1}));
}

// A NaN od in point 4 of channel 2 refuses the whole answer. The name and channel 0's valid points
// are not taken either, so applying the answer is all or nothing.
TEST(OpticalDensityCalibration, PointsJsonCannotCarryAreRefused) {
  auto probe = OpticalDensityProbe::make(1, Interface::Can, false);
  protocol::set_config::Commands answer;
  answer.name = kx_protocol::encoding::Text32::from("x").value();
  answer.stored = stored_with(1.0f);
  (*answer.stored)[2][4].od = NAN;
  auto outcome = probe.update(frame_from_board(1, answer));
  EXPECT_FALSE(outcome.has_value());
  EXPECT_EQ(probe.base().name, "") << "nothing of the answer is taken";
  EXPECT_EQ(calibration(probe)[0].points[0].tx, 0.0f);
}

// Status frames (command 6) set t and n from each entry, and od and m from the channel's fits
// applied to t. Live values start at 7, so a 7 in the expected JSON marks a value that was left
// untouched. For "fitted", od = 0.1 + 0.002·100 = 0.3. The McFarland fit is left at its default
// and reads 0. An entry with no t keeps od and m. With four entries on three channels, the first
// three are applied before the fourth fails, and nothing is rolled back.
TEST(OpticalDensityCalibration, StatusFramesConvertTransmittedCounts) {
  struct Case {
    const char* name;
    PolyFit od_fit;
    std::vector<protocol::status::Command> entries;
    std::string error;
    std::string live;
  };
  const std::vector<Case> cases{
      {"fitted", {0.1f, 0.002f, 0.0f}, {{std::nullopt, 100.0f, 50.0f}}, "",
       R"([{"od":0.3,"t":100.0,"n":50.0,"m":0.0},{"od":7.0,"t":7.0,"n":7.0,"m":7.0},{"od":7.0,"t":7.0,"n":7.0,"m":7.0}])"},
      {"uncalibrated reads zero", {0, 0, 0}, {{1.0f, 2000.0f, std::nullopt}, {std::nullopt, 3.0f, 4.0f}}, "",
       R"([{"od":0.0,"t":2000.0,"n":null,"m":0.0},{"od":0.0,"t":3.0,"n":4.0,"m":0.0},{"od":7.0,"t":7.0,"n":7.0,"m":7.0}])"},
      {"no transmitted count keeps OD and McFarland", {0, 0, 0}, {{std::nullopt, std::nullopt, 4.0f}}, "",
       R"([{"od":7.0,"t":null,"n":4.0,"m":7.0},{"od":7.0,"t":7.0,"n":7.0,"m":7.0},{"od":7.0,"t":7.0,"n":7.0,"m":7.0}])"},
      {"four entries on three channels", {0, 0, 0},
       {{std::nullopt, 1.0f, 1.0f}, {std::nullopt, 2.0f, 2.0f}, {std::nullopt, 3.0f, 3.0f}, {std::nullopt, 4.0f, 4.0f}},
       "Invalid Index: 3",
       R"([{"od":0.0,"t":1.0,"n":1.0,"m":0.0},{"od":0.0,"t":2.0,"n":2.0,"m":0.0},{"od":0.0,"t":3.0,"n":3.0,"m":0.0}])"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto probe = OpticalDensityProbe::make(3, Interface::Can, false);
    // Every field of every channel starts at 7, so any field that the frame does not write is
    // visible in the expected JSON.
    for (auto& live : probe.inner.live) live = {7.0f, 7.0f, 7.0f, 7.0f};
    // Only channel 0 gets a fit. The other channels keep their default fits, which read 0 in the
    // cases that reach them.
    calibration(probe)[0].od_tx_fit = c.od_fit;
    auto outcome = probe.update(frame_from_board(6, c.entries));
    EXPECT_EQ(error_text(outcome), c.error);
    if (outcome) {
      EXPECT_EQ(outcome->command, 6);
      // A status frame changes only live values, never the configuration, so changed stays false.
      EXPECT_FALSE(outcome->changed);
    }
    // Comparing through JSON checks the field names od, t, n and m, and it shows an absent value
    // as null.
    EXPECT_EQ(json(kx_json::to_value(probe.inner.live)), json::parse(c.live));
  }
}

// Each element of "config" is one channel's table. A key such as "tx[0]" sets that field of point
// 0, and a non-number value leaves the point present but the field unset. An element that is not
// an object gives its channel no update. Here, the third element still gets a row in the update
// although the probe has two channels. The frame goes to node 7, the device id passed as the
// second argument, and it carries no stored points.
TEST(OpticalDensityCalibration, SetConfigSendsThePointUpdate) {
  auto probe = OpticalDensityProbe::make(2, Interface::Can, false);
  auto reply = probe.handle_action(json::parse(R"({"device_id":7,"action":0,"command":{"base":{"name":"od"},"stat":null,
      "config":[{"tx[0]":1200.5,"od[0]":0.25,"tx[7]":1},"not an object",{"mcfarland[4]":"n/a","od[1]":2}]}})"),
                                   7);
  ASSERT_TRUE(reply.has_value()) << error_text(reply);
  auto sent = devices_test::sent_frame<protocol::set_config::Commands>(*reply);
  EXPECT_EQ(sent.node, 7);
  EXPECT_EQ(sent.command, 1);
  ASSERT_TRUE(sent.payload.name.has_value());
  EXPECT_EQ(sent.payload.name->view(), "od");
  EXPECT_FALSE(sent.payload.stored.has_value());
  ASSERT_TRUE(sent.payload.update.has_value());
  const auto& update = *sent.payload.update;
  ASSERT_TRUE(update[0][0].has_value());
  EXPECT_EQ(update[0][0]->tx, 1200.5f);
  EXPECT_EQ(update[0][0]->od, 0.25f);
  EXPECT_FALSE(update[0][0]->mcfarland.has_value()) << "left as the board has it";
  EXPECT_FALSE(update[1][0].has_value());
  ASSERT_TRUE(update[2][1].has_value());
  EXPECT_EQ(update[2][1]->od, 2.0f);
  ASSERT_TRUE(update[2][4].has_value());
  EXPECT_FALSE(update[2][4]->mcfarland.has_value());
  // A set-config is only sent, so the probe's points stay at their defaults until a board answer
  // (command 1) is applied.
  EXPECT_EQ(calibration(probe)[0].points[0].tx, 0.0f) << "nothing changes until the board answers";
}

// Each malformed key refuses the whole action with its reason quoted: a bare "tx" fails the key
// format, "tx[a]" fails the index format, and an unknown name fails even in the second table,
// after an empty first one.
TEST(OpticalDensityCalibration, MalformedPointKeysRefuseTheActionAndSendNothing) {
  const struct {
    const char* config;
    const char* text;
  } cases[] = {
      {R"([{"tx":1}])", "Invalid key format"},
      {R"([{"tx[a]":1}])", "Invalid index format"},
      {R"([{}, {"temp[0]":1}])", "Unexpected key"},
  };
  for (const auto& c : cases) {
    auto probe = OpticalDensityProbe::make(1, Interface::Can, false);
    auto reply = probe.handle_action(
        json::parse(std::string(R"({"device_id":7,"action":0,"command":{"base":{},"config":)") + c.config + "}}"), 7);
    EXPECT_EQ(error_text(reply), "Invalid Action: " + common::types::quoted(c.text)) << c.config;
  }
  // A "config" that is no table at all still sends the name.
  for (const char* config : {R"({"tx[0]":1})", "null", "3"}) {
    auto probe = OpticalDensityProbe::make(1, Interface::Can, false);
    auto reply = probe.handle_action(
        json::parse(std::string(R"({"device_id":7,"action":0,"command":{"base":{"name":"n"},"config":)") + config + "}}"), 7);
    ASSERT_TRUE(reply.has_value()) << config;
    auto sent = devices_test::sent_frame<protocol::set_config::Commands>(*reply);
    EXPECT_FALSE(sent.payload.update.has_value()) << config;
    EXPECT_TRUE(sent.payload.name.has_value()) << config;
  }
}

// Action 1 is refused. The error quotes the entire action as its dump() text.
TEST(OpticalDensityCalibration, SimulationParametersActionIsRefusedByTheBoard) {
  auto probe = OpticalDensityProbe::make(1, Interface::Can, false);
  const char* action = R"({"device_id":7,"action":1,"command":[[1,null,null]]})";
  EXPECT_EQ(error_text(probe.handle_action(json::parse(action), 7)),
            "Invalid Action: " + common::types::quoted(json::parse(action).dump()));
}

// Collects every recorded update. The publisher captures `this`, so the Captured object must
// outlive every call made through the publisher it hands out.
struct Captured {
  std::vector<kx_types::recordable::DeviceRecordableUpdate> updates;
  kx_types::recordable::RecordablePublisher publisher() {
    // Always reports success, so recording never fails the update that calls it.
    return [this](kx_types::recordable::DeviceRecordableUpdate update) -> std::expected<void, std::string> {
      updates.push_back(std::move(update));
      return {};
    };
  }
};

// Runs the path the application takes: creating the device, adding it to a device list under id
// 12, routing a JSON action to it, applying a board answer and a status frame with recording, then
// reading the live table and the accessors.
TEST(OpticalDensityCalibration, EndToEnd) {
  auto message = devices_test::add_message(common::device::kinds::Type::OpticalDensity, 3, 0, Interface::Can, true);
  message.device_id = 12;
  auto made = kx_devices::create_device(message);
  ASSERT_TRUE(made.has_value());
  kx_types::device::DeviceList devices;
  auto id = devices.add_device(kx_types::device::DeviceAddition{message.user_id, message.device_id, message.name,
                                                                message.virtual_device_id},
                               std::move(*made));
  ASSERT_TRUE(id.has_value());
  ASSERT_EQ(*id, 12);
  // Runs the post-add hook built from the same message after the device is in the list, with the
  // id the list returned.
  devices.after_add_device(*id, kx_devices::after_add_hook(message));

  // A calibration goes out as a set-config frame to the board.
  auto routed = kx_devices::json_to_interface_message(
      json::parse(R"({"device_id":12,"action":0,"command":{"base":{},"config":[{"tx[0]":1000,"od[0]":0.1,"mcfarland[0]":0.5}]}})"),
      devices);
  ASSERT_TRUE(routed.has_value()) << error_text(routed);
  ASSERT_TRUE(routed->has_value());
  // Routing only produces the outgoing frame, so the routed result reports nothing changed.
  EXPECT_FALSE((*routed)->changed);
  auto sent = devices_test::sent_frame<protocol::set_config::Commands>({(*routed)->messages, false});
  EXPECT_EQ(sent.node, 12);
  ASSERT_TRUE(sent.payload.update && (*sent.payload.update)[0][0]);
  EXPECT_EQ((*sent.payload.update)[0][0]->tx, 1000.0f);
  // The routed message is addressed to device 12, the same id that the action named in
  // "device_id".
  EXPECT_EQ(common::interface::device_id_of((*routed)->messages->front()), 12);

  // The board answers with its stored points, then reports.
  protocol::set_config::Commands answer;
  // Scale 0.001 gives channel k (counting from 1) od = 0.001·k·tx² and McFarland −1 + 2·tx.
  answer.stored = stored_with(0.001f);
  Captured captured;
  // Timestamps are in milliseconds. The status frame is applied 100 ms later, and that time
  // appears in the recorded update.
  const std::int64_t now = 1'700'000'000'000;
  {
    auto probe = devices.get_mut(12);
    ASSERT_TRUE(probe.has_value());
    auto outcome = (*probe)->device->update_and_record(frame_from_board(1, answer), now, captured.publisher());
    ASSERT_TRUE(outcome.has_value()) << error_text(outcome);
    EXPECT_TRUE(outcome->changed);
    // t = 2 on channel 0 gives od = 0.001·1·4 = 0.004 and m = −1 + 4 = 3. t = 3 on channel 1 gives
    // od = 0.001·2·9 = 0.018 and m = 5.
    auto status = (*probe)->device->update_and_record(
        frame_from_board(6, protocol::status::Commands{{std::nullopt, 2.0f, 10.0f}, {std::nullopt, 3.0f, 20.0f}}),
        now + 100, captured.publisher());
    ASSERT_TRUE(status.has_value()) << error_text(status);
    EXPECT_EQ(status->command, 6);
  }
  // od = 0.001·k·t², McFarland = -1 + 2t on channel k.
  const json live = devices.to_live().at("12");
  EXPECT_FLOAT_EQ(live[0].at("od").get<float>(), 0.004f);
  EXPECT_FLOAT_EQ(live[0].at("m").get<float>(), 3.0f);
  EXPECT_FLOAT_EQ(live[1].at("od").get<float>(), 0.018f);
  EXPECT_FLOAT_EQ(live[1].at("m").get<float>(), 5.0f);
  // Channel 2 got no status entry, so its od is still unset and shows as null.
  EXPECT_EQ(live[2].at("od"), nullptr);
  {
    auto probe = devices.get(12);
    // The accessor {10, 0} on channel 1 returns the same 0.018 as that channel's live od. {10, 3}
    // on channel 0 returns its McFarland value of 3.
    EXPECT_FLOAT_EQ(static_cast<float>(*(*probe)->device->get_live({10, 0}, 1)), 0.018f);
    EXPECT_EQ((*probe)->device->get_live({10, 3}, 0), 3.0);
  }
  ASSERT_EQ(captured.updates.size(), 1u) << "the answer records nothing, the status every new reading";
  // Key "t0" holds [timestamp, t] for channel 0, that is, now + 100 and the transmitted count 2.
  EXPECT_EQ(captured.updates[0].data.at(12).at("t0"), json::parse("[1700000000100,2.0]"));
}

}  // namespace
}  // namespace devices_optical_density_test
