#pragma once

#include <nlohmann/json.hpp>

#include "kx-core/common/system/system_settings.h"

namespace common::system {

// The settings as the system page shows them: every key in declaration order, absent values as
// null, and the session key and the registration code always masked as "XXXXXXXX".
nlohmann::ordered_json to_json(const SystemSettings& settings);
nlohmann::ordered_json to_json(const servers::Servers& servers);
nlohmann::ordered_json to_json(const servers::ServerSettings& server);
nlohmann::ordered_json to_json(const deployment::Deployment& deployment);
nlohmann::ordered_json to_json(const settings::Settings& settings);
nlohmann::ordered_json to_json(const settings::serial::SerialSettings& serial);
nlohmann::ordered_json to_json(const settings::serial::SerialInterfaceSettings& serial);
nlohmann::ordered_json to_json(const pal::Pal& pal);
nlohmann::ordered_json to_json(const pal::PalDevice& device);

inline constexpr const char* kMaskedSecretKey = "XXXXXXXX";

}  // namespace common::system
