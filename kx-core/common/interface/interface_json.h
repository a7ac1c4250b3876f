/*
 * Registers the interface and protocol enums with the JSON layer in number form, so JSON holds a
 * number rather than a name. Each entry pairs an enumerator with a display name.
 */
#pragma once

#include <array>

#include "kx-core/common/interface/interface.h"
#include "kx-core/kx-json/json.h"

// By number: "interface": 3. A number from 6 to 255 is refused with
// "invalid value: 6, expected one of: 0, 1, 2, 3, 4, 5".
template <>
struct kx_json::Enum<common::interface::Interface> {
  static constexpr std::string_view name = "Interface";
  static constexpr kx_json::EnumForm form = kx_json::EnumForm::number;
  // One entry per interface enumerator, with the array size fixed at six to match the brace list.
  static constexpr std::array<kx_json::EnumEntry<common::interface::Interface>, 6> entries{{
      {common::interface::Interface::Sim, "Sim"},
      {common::interface::Interface::Can, "Can"},
      {common::interface::Interface::Ethernet, "Ethernet"},
      {common::interface::Interface::Serial, "Serial"},
      {common::interface::Interface::Virtual, "Virtual"},
      {common::interface::Interface::Pal, "Pal"},
  }};
};

// Only 0: "invalid value: 1, expected 0".
template <>
struct kx_json::Enum<common::interface::KestrixProtocol> {
  static constexpr std::string_view name = "KestrixProtocol";
  static constexpr kx_json::EnumForm form = kx_json::EnumForm::number;
  // A single entry, so V1 is the only protocol value the JSON form accepts.
  static constexpr std::array<kx_json::EnumEntry<common::interface::KestrixProtocol>, 1> entries{{
      {common::interface::KestrixProtocol::V1, "V1"},
  }};
};
