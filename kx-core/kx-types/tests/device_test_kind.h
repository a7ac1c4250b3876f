/*
 * Defines Probe, a Device whose whole state is one ProbeRecord. It also gives helpers that build a
 * Probe sized to a channel count, and that register it by name so a json record can be read back
 * into a device. with_channels sets the size through the record's sim config handler rather than
 * by resizing the vectors directly. update, estop and the eresume calls give fixed answers that
 * tests can check. fail_updates and sim_params_taken let a test force an update error and count
 * sim parameters.
 */
#pragma once
// A small channelled device kind for the tests: one float reading per channel, recorded as a
// balance stream, counting the frames it takes in.

#include <atomic>
#include <memory>

#include "kx-core/kx-types/device/device.h"
#include "kx-core/kx-types/device/device_t.h"
#include "kx-core/kx-types/recordable/recordable.h"

namespace test_kind {

using namespace kx_types::device;
using kx_types::recordable::Recordable;

using ProbeRecord = DeviceT<float, std::uint8_t, Recordable<float>, float, ConfigT<std::vector<std::uint8_t>>,
                            std::vector<float>>;

class Probe final : public Device {
 public:
  static constexpr std::string_view registered_name = "probe";

  ProbeRecord state;
  // When set, update returns the "broken" error before any reading is changed.
  bool fail_updates = false;
  // Running total of the parameters passed to set_sim_params across calls; nothing in Probe resets
  // it.
  std::size_t sim_params_taken = 0;

  static std::unique_ptr<Probe> with_channels(std::size_t channels) {
    auto probe = std::make_unique<Probe>();
    probe->state.base.type.assign("probe");
    common::action::DeviceBaseData resize;
    resize.size = channels;
    probe->state.handle_sim_set_config_action(resize);
    return probe;
  }

  nlohmann::ordered_json into_live() const override { return kx_json::to_value(state.live); }
  const DeviceBase& base() const override { return state.base; }
  DeviceBase& base_mut() override { return state.base; }
  void clear_cache() override { state.cached.reset(); }
  // Written as an unsigned 16-bit device type, -2 becomes 65534, the value the accessor tests
  // expect in written records.
  std::int16_t kind() const override { return -2; }
  std::size_t size() const override { return state.live.size(); }
  std::string_view registry_name() const override { return registered_name; }
  void write_fields(kx_json::TextSink& sink) const override { kx_json::write_record_fields(sink, state); }
  void write_fields(kx_json::ValueSink& sink) const override { kx_json::write_record_fields(sink, state); }

  Result<UpdateResponse> update(const InterfaceMessage&) override {
    if (fail_updates) return std::unexpected(common::error::Error{common::error::Custom{"broken"}});
    for (auto& value : state.live) value += 1.0f;
    return UpdateResponse{std::nullopt, 7, true};
  }
  kx_types::recordable::RecordableStream to_recordable_stream(std::int64_t now) override {
    kx_types::recordable::types::balance::Stream stream;
    // Stops at the shorter of the live and recorded vectors, so neither is indexed past its end.
    for (std::size_t i = 0; i < std::min(state.live.size(), state.recorded.size()); ++i) {
      stream.push_back({kx_types::recordable::record_value(state.recorded[i], state.live[i], now)});
    }
    return {stream};
  }
  bool update_recordable(bool record) override {
    for (auto& recordable : state.recorded) recordable.record = record;
    return record;
  }
  std::optional<nlohmann::json> get_sim_params() const override { return nlohmann::json::array(); }
  std::optional<nlohmann::json> set_sim_params(std::vector<SimParam> params) override {
    sim_params_taken += params.size();
    return std::nullopt;
  }
  void estop() override {
    // Only the first estop takes a snapshot; later ones leave it as it is until clear_cache resets
    // it.
    if (!state.cached) state.set_cache();
  }
  std::optional<RecipeStatusPayloadMessage> get_eresume_actions() override {
    if (!state.cached) return std::nullopt;
    return RecipeStatusPayloadMessage{state.base.device_id, state.base.name.str(), {"resume"}, {0}};
  }
  std::vector<nlohmann::json> do_eresume_actions(const std::vector<std::uint8_t>* selection) override {
    // Without a cached snapshot or a selection there is nothing to resume; the selection's
    // contents are never looked at.
    if (!state.cached || selection == nullptr) return {};
    return {nlohmann::json{{"device_id", state.base.device_id}, {"action", 3}}};
  }
};

inline kx_json::Status register_probe(DeviceRegistry& registry) {
  // The factory reads a whole ProbeRecord from the json and passes any parse error back unchanged.
  return registry.add(Probe::registered_name, [](const nlohmann::json& value) -> kx_json::Result<std::unique_ptr<Device>> {
    auto record = kx_json::from_value<ProbeRecord>(value);
    if (!record) return std::unexpected(record.error());
    auto probe = std::make_unique<Probe>();
    probe->state = std::move(*record);
    return std::unique_ptr<Device>(std::move(probe));
  });
}

inline DeviceObj probe_obj(std::size_t channels) { return DeviceObj{Probe::with_channels(channels)}; }

}  // namespace test_kind
