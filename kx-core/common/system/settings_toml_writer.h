#pragma once

#include <expected>
#include <string>

#include "kx-core/common/system/system_settings.h"

namespace common::system {

// The settings as a TOML document: tables in field order, keys in declaration order, absent
// values left out. Fails (with the reason) on a value TOML cannot hold, such as a JSON null in a
// peripheral entry.
std::expected<std::string, std::string> render_toml(const SystemSettings& settings);

}  // namespace common::system
