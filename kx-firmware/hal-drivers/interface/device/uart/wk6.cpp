/*
 * Translates hub pump commands into stepper-controller commands, and keeps per-channel pump state
 * from the controller's replies. Start, stop and speed change decode the hub payload and convert
 * rates and amounts with each channel's rev_per_ml. They then hand a MotorMessage to the tmcm6214
 * model, and each resulting command becomes one message awaiting a reply. Boot sends a fixed
 * parameter list to every axis, and a low-priority poll reads one motor's actual position at a
 * time. update() folds those position replies back into both the model and the hub-facing status.
 */
#include "kx-firmware/hal-drivers/interface/device/uart/wk6.h"

#include <cmath>
#include <limits>

#include <fmt/format.h>
#include <nlohmann/json.hpp>
#include <spdlog/spdlog.h>

#include "kx-core/kx-protocol/command/ids.h"
#include "kx-core/kx-protocol/command/pump/change_speed.h"
#include "kx-core/kx-protocol/command/pump/start.h"
#include "kx-core/kx-protocol/command/pump/stop.h"
#include "kx-core/kx-protocol/command/types/pump/peristaltic/kestrix.h"
#include "kx-firmware/hal-drivers/interface/device/uart/frame_payload.h"
#include "kx-firmware/hal-drivers/pump/peristaltic/wkx/config_json.h"

namespace hal_drivers::interface::device::uart::wk6 {

namespace id = kx_protocol::command::id;
namespace kestrix = kx_protocol::command::types::pump::peristaltic::kestrix;
namespace tmc = motor_control::tmc;
using tmc::tmcm6214::MotorMessage;
using tmc::tmcm6214::Tmcm6214Command;

namespace {

constexpr float kStepsPerRevolution = static_cast<float>(tmc::kFullStepsPerRevolution);
constexpr std::uint8_t kFiniteMode = 1;
constexpr std::uint8_t kContinuousMode = 0;

// Wraps a controller-model error as this driver's device error.
Error wk6_error(tmc::Error e) { return Error::uart_device(UartDeviceError::wk6(e)); }

// Boot configuration of every axis: (parameter, value), in the order the controller takes them.
constexpr std::array<std::pair<std::uint8_t, std::int32_t>, 5> kBootParameters{{
    {5, 500000}, {17, 500000}, {15, 100}, {16, 0}, {6, 60}}};

// A decoding failure is logged and returned as an empty optional, so a malformed pump command
// becomes a no-op rather than an error for the layer.
template <typename Record>
std::optional<Record> decode_or_log(const Data& frame, const ParsedFrame& parsed) {
  auto record = decode_frame_payload<Record>(frame, parsed);
  if (!record) {
    spdlog::error("{}", to_debug_string(record.error()));
    return std::nullopt;
  }
  return std::move(*record);
}

}  // namespace

std::optional<float> rate_to_rpm(std::uint8_t rate_units, float rate, float rev_per_ml) {
  switch (rate_units) {
    // Unit 0 is already rpm. Volume rates become mL per minute and are multiplied by turns per mL:
    // 500 µL/min at rev_per_ml 2 gives 500 × 2 / 1000 = 1 rpm, and 120 mL/h at 2 gives 120 × 2 /
    // 60 = 4 rpm.
    case 0: return rate;
    case 1: return rate * rev_per_ml / 1000.0F;
    case 2: return rate * rev_per_ml / 60000.0F;
    case 3: return rate * rev_per_ml;
    case 4: return rate * rev_per_ml / 60.0F;
    default: return std::nullopt;
  }
}

std::optional<std::int32_t> amount_to_microsteps(std::uint8_t finite_units, float amount, float rpm,
                                                 float rev_per_ml) {
  const double a = amount;
  const double steps_per_rev = kStepsPerRevolution;
  double full_steps = 0;
  switch (finite_units) {
    case 0: full_steps = a; break;
    // Time amounts count the steps made at the given speed. Seconds scale rpm by 1/60 and minutes
    // use it directly, so 30 s at 10 rpm is 10 × 200 / 60 × 30 = 1000 full steps.
    case 1: full_steps = static_cast<double>(rpm) * steps_per_rev / 60.0 * a; break;
    case 2: full_steps = static_cast<double>(rpm) * steps_per_rev * a; break;
    // Degrees at 200 full steps per 360-degree turn: 90 degrees gives 50 full steps after
    // truncation.
    case 3: full_steps = a * 0.5555556; break;
    // Volumes use the channel's turns per mL, with µL divided by 1000, so 500 µL at rev_per_ml 2
    // is one turn, or 200 full steps.
    case 4: full_steps = static_cast<double>(rev_per_ml) * steps_per_rev * a; break;
    case 5: full_steps = static_cast<double>(rev_per_ml) * steps_per_rev * a / 1000.0; break;
    case 6: full_steps = a * steps_per_rev; break;
    default: return std::nullopt;
  }
  // A NaN, zero or negative step count yields a target of 0, not none.
  if (std::isnan(full_steps) || full_steps <= 0) return 0;
  // Fractional full steps are dropped before scaling, so the target is always a whole number of
  // full steps in microsteps.
  const double microsteps = std::trunc(full_steps) * tmc::kMicrostepsPerFullStep;
  constexpr auto kMax = std::numeric_limits<std::int32_t>::max();
  // Saturates at the largest int32 instead of overflowing the cast; an infinite amount lands here
  // too.
  if (microsteps >= static_cast<double>(kMax)) return kMax;
  return static_cast<std::int32_t>(microsteps);
}

UartTransmitMessage controller_message(const Tmcm6214Command& command) {
  const auto bytes = tmc::tmcm6214::to_bytes(command);
  UartTransmitMessage message;
  message.transmitted = TransmitMessageType::vec({bytes.begin(), bytes.end()});
  // Every controller command expects one reply of kFrameSize bytes within kReplyTimeoutMs.
  message.response_expected = true;
  message.response_size = tmc::tmcm6214::kFrameSize;
  message.response_timeout_ms = kReplyTimeoutMs;
  return message;
}

std::string Device::debug_text() const {
  std::string channels;
  for (const auto& channel : wkx) {
    if (!channels.empty()) channels += ", ";
    channels += fmt::format(
        "Wkx {{ status: WkxStatus {{ rpm: {}, position: {}, status: {} }}, config: {} }}", channel.status.rpm,
        channel.status.position, channel.status.status,
        kx_json::to_text(channel.config));
  }
  return fmt::format("Device {{ tmcm6214: {}, wkx: [{}], ping_pointer: ({}, {}) }}",
                     tmc::tmcm6214::debug_text(tmcm6214), channels, ping_pointer.motor, ping_pointer.last_ms);
}

std::expected<MessageGroup, Error> Device::run(const MotorMessage& message) {
  // A model error aborts the whole message, and no controller command is queued.
  auto commands = tmcm6214.handle_message(message);
  if (!commands) return std::unexpected(wk6_error(commands.error()));
  MessageGroup group;
  for (const auto& command : *commands) group.push_back(controller_message(command));
  return group;
}

std::expected<MessageGroup, Error> Device::handle_command(UartDeviceObj& object, const Data& frame,
                                                          ParsedFrame& parsed) {
  if (parsed.kind == id::SET_CONFIG) {
    // Set-config is checked before the kind test because its kind lies below kDeviceSpecificKind.
    // Its reply frame goes onto the object, not into the returned group.
    auto applied = apply_set_config(object, frame, parsed);
    if (!applied) return std::unexpected(applied.error());
    return MessageGroup{};
  }
  // Other standard kinds need nothing from this board; device-specific commands are told apart by
  // their raw command number.
  if (parsed.kind != kDeviceSpecificKind) return MessageGroup{};
  switch (parsed.command) {
    case id::pump::START: return start(frame, parsed);
    case id::pump::STOP: return stop(frame, parsed);
    case id::pump::CHANGE_SPEED: return change_speed(frame, parsed);
    default: return MessageGroup{};
  }
}

std::expected<void, Error> Device::apply_set_config(UartDeviceObj& object, const Data& frame, ParsedFrame& parsed) {
  auto record = decode_frame_payload<kestrix::set_config::Commands>(frame, parsed);
  if (!record) return std::unexpected(record.error());
  // Only fields present in the record overwrite stored settings; a missing entry or field leaves
  // that channel's value as it was.
  if (record->name) object.name = *record->name;
  // Entries beyond the board's six channels have no pump head and are ignored.
  for (std::size_t k = 0; k < kChannels && k < record->stat.entries.size(); ++k) {
    const auto& entry = record->stat.entries[k];
    if (!entry) continue;
    if (entry->tubing_length_mm) wkx[k].config.tubing_length_mm = *entry->tubing_length_mm;
    if (entry->tubing_id_mm) wkx[k].config.tubing_id_mm = *entry->tubing_id_mm;
  }
  for (std::size_t k = 0; k < kChannels && k < record->scaling.entries.size(); ++k) {
    const auto& entry = record->scaling.entries[k];
    if (!entry) continue;
    if (entry->rev_per_ml) wkx[k].config.rev_per_ml = *entry->rev_per_ml;
    if (entry->frequency_scaling) wkx[k].config.frequency_scaling = *entry->frequency_scaling;
  }
  // Marked as changed even when the record carried no fields, so the layer persists after every
  // set-config that decodes.
  parsed.config_changed = true;
  auto answer = to_set_config_data(object);
  if (!answer) return std::unexpected(answer.error());
  // The resulting settings go back to the hub as a set-config frame queued on the object.
  object.frames.push_back(*answer);
  return {};
}

std::expected<MessageGroup, Error> Device::start(const Data& frame, const ParsedFrame& parsed) {
  auto list = decode_or_log<kx_protocol::command::pump::start::Commands>(frame, parsed);
  if (!list) return MessageGroup{};
  MotorMessage::Start message;
  for (std::size_t k = 0; k < list->entries.size(); ++k) {
    const auto& entry = list->entries[k];
    if (!entry) continue;
    if (k >= kChannels) {
      spdlog::warn("start for channel {} ignored: the board has {} channels", k, kChannels);
      continue;
    }
    // A channel with an unknown mode or rate unit is skipped silently, while the other channels
    // still start.
    if (entry->mode != kContinuousMode && entry->mode != kFiniteMode) continue;
    const float rev_per_ml = wkx[k].config.rev_per_ml;
    const auto rpm = rate_to_rpm(entry->rate_units, entry->rate_value, rev_per_ml);
    if (!rpm) continue;
    tmc::tmcm6214::StartParams params;
    params.speed = tmc::tmcm6214::Rpm{*rpm};
    params.reset_position = true;
    // Direction codes other than 1 and 2 become 0.
    params.direction = entry->direction == 1 || entry->direction == 2 ? entry->direction : 0;
    params.finite = entry->mode == kFiniteMode;
    if (params.finite) {
      // A finite run that lacks an amount or a unit, or has an unknown unit, is skipped, not
      // started as continuous.
      if (!entry->finite_value || !entry->finite_units) continue;
      const auto target = amount_to_microsteps(*entry->finite_units, *entry->finite_value, *rpm, rev_per_ml);
      if (!target) continue;
      params.target = *target;
    }
    message.params[k] = params;
  }
  // Status changes only after the model accepted the message, so a failed run leaves every
  // channel's status as it was.
  auto group = run(MotorMessage{message});
  if (!group) return group;
  for (std::size_t k = 0; k < kChannels; ++k) {
    if (!message.params[k]) continue;
    auto& status = wkx[k].status;
    status.mode = message.params[k]->finite ? kFiniteMode : kContinuousMode;
    status.in_position = false;
    // The target is read back from the model in microsteps and stored in full steps, the unit
    // update() uses for status.position. This keeps the in-position check comparing like with
    // like.
    status.target_position = message.params[k]->finite ? tmcm6214.motors[k].target_position / tmc::kMicrostepsPerFullStep : 0;
  }
  return group;
}

std::expected<MessageGroup, Error> Device::stop(const Data& frame, const ParsedFrame& parsed) {
  auto list = decode_or_log<kx_protocol::command::pump::stop::Commands>(frame, parsed);
  if (!list) return MessageGroup{};
  MotorMessage::Stop message{};
  for (std::size_t k = 0; k < list->entries.size(); ++k) {
    // Only an entry equal to 1 stops its channel; empty entries and other values leave it as it
    // is.
    if (list->entries[k] != std::optional<std::uint8_t>{1}) continue;
    if (k >= kChannels) {
      spdlog::warn("stop for channel {} ignored: the board has {} channels", k, kChannels);
      continue;
    }
    message.motors[k] = true;
  }
  return run(MotorMessage{message});
}

std::expected<MessageGroup, Error> Device::change_speed(const Data& frame, const ParsedFrame& parsed) {
  auto list = decode_or_log<kx_protocol::command::pump::change_speed::Commands>(frame, parsed);
  if (!list) return MessageGroup{};
  MotorMessage::ChangeSpeed message;
  for (std::size_t k = 0; k < list->entries.size(); ++k) {
    const auto& entry = list->entries[k];
    if (!entry) continue;
    if (k >= kChannels) {
      spdlog::warn("speed change for channel {} ignored: the board has {} channels", k, kChannels);
      continue;
    }
    const auto rpm = rate_to_rpm(entry->rate_units, entry->rate_value, wkx[k].config.rev_per_ml);
    // A channel with an unknown rate unit is left out of the message.
    if (rpm) message.speeds[k] = tmc::tmcm6214::Speed{tmc::tmcm6214::Rpm{*rpm}};
  }
  return run(MotorMessage{message});
}

std::expected<std::optional<MessageGroup>, Error> Device::boot(std::uint64_t) {
  MessageGroup group;
  // Motor-major order: all five parameters go to motor 0 before motor 1, giving kChannels × 5
  // messages in one group.
  for (std::uint8_t motor = 0; motor < kChannels; ++motor) {
    for (const auto& [parameter, value] : kBootParameters) {
      group.push_back(controller_message({tmc::tmcm6214::kModuleAddress, tmc::tmcm6214::instruction::SAP, parameter, motor, value}));
    }
  }
  return group;
}

std::expected<std::optional<std::vector<UartTransmitMessage>>, Error> Device::generate_low_priority_messages(
    std::uint64_t now_ms) {
  // A pointer out of range restarts the cycle at motor 0.
  const std::uint8_t motor = ping_pointer.motor < kChannels ? ping_pointer.motor : 0;
  // The pause depends on the motor about to be polled. With last_ms 1000, motor 0 is due once now
  // exceeds 1200, say at 1201; motor 1 is then due from 1212.
  const std::uint64_t pause = motor == 0 ? kCyclePauseMs : kMotorPauseMs;
  // Written as a difference: a last poll near the top of the clock range cannot overflow.
  const bool due = now_ms > ping_pointer.last_ms && now_ms - ping_pointer.last_ms > pause;
  // A clock reading at or before the last poll also counts as not due, so polling waits until it
  // passes last_ms again.
  if (!due) return std::nullopt;
  ping_pointer.motor = static_cast<std::uint8_t>((motor + 1) % kChannels);
  ping_pointer.last_ms = now_ms;
  return std::vector<UartTransmitMessage>{controller_message(
      {tmc::tmcm6214::kModuleAddress, tmc::tmcm6214::instruction::GAP, tmc::tmcm6214::axis::ActualPosition, motor, 0})};
}

std::expected<void, Error> Device::update(std::deque<UartTransmitMessage>& completed) {
  // Records are consumed in order. A reply or sent command that fails to parse returns at once,
  // and the later records stay in the deque.
  while (!completed.empty()) {
    UartTransmitMessage record = std::move(completed.front());
    completed.pop_front();
    // A message whose reply never arrived has nothing to apply.
    if (!record.received) continue;
    auto reply = tmc::tmcm6214::response_from_bytes(record.received_view());
    if (!reply) return std::unexpected(wk6_error(reply.error()));
    auto sent = tmc::tmcm6214::command_from_bytes(record.transmitted.view());
    if (!sent) return std::unexpected(wk6_error(sent.error()));
    // Only actual-position reads for a valid motor change state; replies to other commands are
    // consumed and dropped.
    if (sent->command != tmc::tmcm6214::instruction::GAP || sent->type != tmc::tmcm6214::axis::ActualPosition ||
        sent->motor >= kChannels) {
      continue;
    }
    const std::int32_t v = reply->value;
    tmc::Motor& motor = tmcm6214.motors[sent->motor];
    // A motor counts as stopped unless a command has marked it dirty since the last poll. That
    // applies when its position is unchanged since that poll, or, while motor.mode is set, when it
    // sits at its target.
    const bool unmoved = v == motor.position || (motor.mode && v == motor.target_position);
    if (unmoved && !motor.dirty) {
      motor.direction = 0;
      motor.pps = 0;
    }
    motor.position = v;
    motor.last_position = v;
    motor.last_position_ms = record.received_ticks.value_or(0);
    motor.dirty = false;

    auto& status = wkx[sent->motor].status;
    status.rpm = tmc::pps_to_rpm(motor.pps);
    // Status holds full steps. With 0 pps and the full-step position equal to the target, the
    // channel reads as in position with status 0.
    status.position = v / tmc::kMicrostepsPerFullStep;
    status.status = motor.direction;
    if (motor.pps == 0 && status.position == status.target_position) {
      status.status = 0;
      status.in_position = true;
    }
  }
  return {};
}

std::expected<std::optional<MessageGroup>, Error> Device::handle_estop() {
  // Every channel is stopped, whatever the hub last asked for.
  MotorMessage::Stop all{};
  all.motors.fill(true);
  auto group = run(MotorMessage{all});
  if (!group) return std::unexpected(group.error());
  return std::optional<MessageGroup>{std::move(*group)};
}

// now_ms is unused: status always holds one entry per channel from the last polled state, with no
// freshness check.
std::expected<Data, Error> Device::to_status_data(std::uint8_t node_id, std::uint64_t) const {
  kestrix::status::Commands entries;
  for (const auto& channel : wkx) {
    entries.push_back({channel.status.rpm, channel.status.position, channel.status.status});
  }
  return encode_device_frame(entries, node_id, id::STATUS);
}

std::expected<Data, Error> Device::to_set_config_data(const UartDeviceObj& object) const {
  kestrix::set_config::Commands record;
  record.name = object.name;
  for (const auto& channel : wkx) {
    kx_protocol::command::pump::peristaltic::stat::Command tubing;
    tubing.tubing_length_mm = channel.config.tubing_length_mm;
    tubing.tubing_id_mm = channel.config.tubing_id_mm;
    record.stat.entries.emplace_back(tubing);
    kestrix::scaling::Command scaling;
    scaling.rev_per_ml = channel.config.rev_per_ml;
    // Steps per revolution is the fixed full-step count, not a stored setting.
    scaling.steps_per_rev = kStepsPerRevolution;
    scaling.frequency_scaling = channel.config.frequency_scaling;
    record.scaling.entries.emplace_back(scaling);
  }
  return encode_device_frame(record, object.device_id, id::SET_CONFIG);
}

std::expected<void, Error> Device::update_from_config_json(std::optional<nlohmann::ordered_json> config) {
  // No stored JSON leaves the current settings in place.
  if (!config) return {};
  // Every element must read; only the first six have a channel.
  auto channels = kx_json::from_value<std::vector<pump::peristaltic::wkx::config::WkxConfig>>(*config);
  if (!channels) {
    return std::unexpected(
        Error::uart_device(UartDeviceError::invalid_config("bad WK6 config: " + channels.error().text())));
  }
  // The whole list is read before anything is assigned, so a bad element leaves every channel
  // unchanged. A shorter list updates only its leading channels.
  for (std::size_t k = 0; k < kChannels && k < channels->size(); ++k) wkx[k].config = std::move((*channels)[k]);
  return {};
}

std::optional<nlohmann::ordered_json> Device::to_config_json() const {
  std::vector<pump::peristaltic::wkx::config::WkxConfig> channels;
  // Always one entry per channel, in channel order, which update_from_config_json reads back the
  // same way.
  for (const auto& channel : wkx) channels.push_back(channel.config);
  return kx_json::to_value(channels);
}

}  // namespace hal_drivers::interface::device::uart::wk6
