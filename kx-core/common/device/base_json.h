/*
 * Teaches the kx_json library to read and write a DeviceBase, recording its name as "DeviceBase"
 * and pairing six JSON keys with its members.
 */
#pragma once

#include <tuple>

#include "kx-core/common/device/base.h"
#include "kx-core/common/interface/interface_json.h"
#include "kx-core/common/types/fixed_text_json.h"
#include "kx-core/common/types/user_json.h"
#include "kx-core/kx-json/json.h"

template <>
struct kx_json::Record<common::device::DeviceBase> {
  using T = common::device::DeviceBase;
  static constexpr std::string_view name = "DeviceBase";
  /* Each entry pairs a JSON key with a member pointer, and every key here is spelled the same as
     its member. */
  static constexpr auto fields = std::tuple{
      kx_json::field("name", &T::name),
      kx_json::field("type", &T::type),
      kx_json::field("device_id", &T::device_id),
      kx_json::field("user_id", &T::user_id),
      kx_json::field("interface", &T::interface),
      kx_json::field("virtual_device_id", &T::virtual_device_id),
  };
};
KX_JSON_COMPILED_ONCE(common::device::DeviceBase);
