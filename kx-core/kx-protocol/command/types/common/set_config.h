#pragma once
// The set-config record shared by the pinch valve, pH probe, pressure transducer and balance.

#include <optional>
#include <string_view>
#include <tuple>

#include "kx-core/kx-protocol/encoding/record.h"
#include "kx-core/kx-protocol/encoding/text.h"

namespace kx_protocol::command::types::common::set_config {

struct Commands {
  std::optional<encoding::Text32> name;

  static constexpr std::string_view debug_name = "Commands";
  static constexpr auto fields() { return std::tuple{encoding::field("name", &Commands::name)}; }
  friend bool operator==(const Commands&, const Commands&) = default;
};

}  // namespace kx_protocol::command::types::common::set_config

KX_PROTOCOL_COMPILED_ONCE(kx_protocol::command::types::common::set_config::Commands);
