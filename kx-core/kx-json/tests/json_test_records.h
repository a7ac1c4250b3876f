/*
 * Declares test records and enumerations, plus the kx_json::Enum and kx_json::Record
 * specializations that tell the layer how to read and write them. Each Record gives a name used in
 * error messages and a tuple of fields in order; that order is also the element order of the array
 * form. Each Enum lists value-and-name pairs and says whether values are written as numbers or
 * names. Defaulted operator== on every record lets tests compare round trips.
 */
#pragma once
// Records shaped like the system's own, declared for the tests of the layer.

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "kx-core/kx-json/json.h"

namespace kx_json_test {

// The values 0 to 5 are what the "expected one of: 0, 1, 2, 3, 4, 5" refusal lists.
enum class Interface : std::uint8_t { Sim = 0, Can = 1, Ethernet = 2, Serial = 3, Virtual = 4, Pal = 5 };
enum class Switch : std::uint8_t { Off = 0, On = 1 };
// Implicitly 0 and 1, but the name form below makes Rule read and write by name.
enum class Rule : std::uint8_t { Everytime, OnChange };

// name and type hold at most 32 bytes. Being optional, virtual_device_id may be left out of the
// object form.
struct Base {
  kx_json::BoundedText<32> name;
  kx_json::BoundedText<32> type;
  std::uint8_t device_id = 0;
  Interface interface = Interface::Sim;
  std::optional<std::uint8_t> virtual_device_id;
  bool operator==(const Base&) const = default;
};

struct AddDevice {
  std::string type;
  bool operator==(const AddDevice&) const = default;
};

struct Action {
  std::uint8_t device_id = 0;
  std::uint64_t action = 0;
  std::optional<bool> record;
  // Holds any JSON as a nlohmann::json value, null included; its key is still required.
  nlohmann::json command;
  bool operator==(const Action&) const = default;
};

struct Save {
  std::string name;
  bool force = false;
  std::int32_t after = 0;
  std::optional<bool> overwrite;
  bool operator==(const Save&) const = default;
};

struct Channel {
  float rate = 0;
  std::optional<float> amount;
  Switch state = Switch::Off;
  Rule rule = Rule::Everytime;
  bool operator==(const Channel&) const = default;
};

struct Pump {
  Base base;
  std::vector<Channel> channels;
  std::map<std::uint8_t, Channel> by_id;
  // Value-initialized to zeros; the array form must have exactly two elements.
  std::array<std::uint16_t, 2> range{};
  bool operator==(const Pump&) const = default;
};

}  // namespace kx_json_test

template <>
struct kx_json::Enum<kx_json_test::Interface> {
  using I = kx_json_test::Interface;
  static constexpr std::string_view name = "Interface";
  // Number form: the value is first read as a u8, then checked against the entries, so 256 fails
  // as a u8 and 6 fails as a missing entry.
  static constexpr EnumForm form = EnumForm::number;
  static constexpr std::array<EnumEntry<I>, 6> entries{{{I::Sim, "Sim"},
                                                        {I::Can, "Can"},
                                                        {I::Ethernet, "Ethernet"},
                                                        {I::Serial, "Serial"},
                                                        {I::Virtual, "Virtual"},
                                                        {I::Pal, "Pal"}}};
};

template <>
struct kx_json::Enum<kx_json_test::Switch> {
  using S = kx_json_test::Switch;
  static constexpr std::string_view name = "Switch";
  static constexpr EnumForm form = EnumForm::number;
  static constexpr std::array<EnumEntry<S>, 2> entries{{{S::Off, "Off"}, {S::On, "On"}}};
};

template <>
struct kx_json::Enum<kx_json_test::Rule> {
  using R = kx_json_test::Rule;
  static constexpr std::string_view name = "Rule";
  // Name form: reads "OnChange" or {"OnChange":null} and writes the quoted name.
  static constexpr EnumForm form = EnumForm::name;
  static constexpr std::array<EnumEntry<R>, 2> entries{{{R::Everytime, "Everytime"}, {R::OnChange, "OnChange"}}};
};

template <>
struct kx_json::Record<kx_json_test::Base> {
  using B = kx_json_test::Base;
  static constexpr std::string_view name = "DeviceBase";
  static constexpr auto fields = std::tuple{
      field("name", &B::name),           field("type", &B::type),
      field("device_id", &B::device_id), field("interface", &B::interface),
      field("virtual_device_id", &B::virtual_device_id),
  };
};

template <>
struct kx_json::Record<kx_json_test::AddDevice> {
  static constexpr std::string_view name = "AddDeviceRequestPayload";
  static constexpr auto fields = std::tuple{field("type", &kx_json_test::AddDevice::type)};
};

template <>
struct kx_json::Record<kx_json_test::Action> {
  using A = kx_json_test::Action;
  static constexpr std::string_view name = "Action";
  static constexpr auto fields = std::tuple{
      field("device_id", &A::device_id),
      field("action", &A::action),
      field("record", &A::record),
      field("command", &A::command),
  };
};

template <>
struct kx_json::Record<kx_json_test::Save> {
  using S = kx_json_test::Save;
  static constexpr std::string_view name = "Save";
  // force goes through BoolFromInt and is required: true, false, 0 or 1. after may be left out.
  // overwrite goes through OptionalBoolFromInt, which turns an unreadable value into absent
  // instead of refusing, so the array form may stop after its third element.
  static constexpr auto fields = std::tuple{
      field("name", &S::name),
      field_with<BoolFromInt>("force", &S::force),
      field_or_default("after", &S::after),
      field_with<OptionalBoolFromInt>("overwrite", &S::overwrite),
  };
};

template <>
struct kx_json::Record<kx_json_test::Channel> {
  using C = kx_json_test::Channel;
  static constexpr std::string_view name = "Channel";
  static constexpr auto fields = std::tuple{
      field("rate", &C::rate),
      field("amount", &C::amount),
      field("state", &C::state),
      field("rule", &C::rule),
  };
};

// by_id keys are u8 values written as decimal text keys in the object form.
template <>
struct kx_json::Record<kx_json_test::Pump> {
  using P = kx_json_test::Pump;
  static constexpr std::string_view name = "Pump";
  static constexpr auto fields = std::tuple{
      field("base", &P::base),
      field("channels", &P::channels),
      field("by_id", &P::by_id),
      field("range", &P::range),
  };
};
