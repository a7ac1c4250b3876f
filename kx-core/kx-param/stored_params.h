#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "kx-core/kx-param/locked.h"

namespace kx_param {

// One value per time (UTC milliseconds), in ascending time order.
using TimeSeries = std::map<std::int64_t, nlohmann::json>;

// Name (a user parameter, or a device value key such as "g0") -> its values over time.
using StoredParams = std::map<std::string, TimeSeries, std::less<>>;

// Device id -> that device's stored values.
using StoredDeviceParams = std::map<std::uint8_t, StoredParams>;

// Objects keyed by name, then by the time as decimal text in ascending time order (a plain JSON
// object would sort "1000" after "-5" and "999" after "1000", hence the ordered form).
nlohmann::ordered_json to_json_value(const TimeSeries& series);
nlohmann::ordered_json to_json_value(const StoredParams& params);
// Keyed by the device id as decimal text.
nlohmann::ordered_json to_json_value(const StoredDeviceParams& params);

// The stored values of the user parameters.
class StoredParamsList {
 public:
  void clear() const { shared_.write()->clear(); }
  // Removes the name and all its values; an unknown name changes nothing.
  void clear_by_key(std::string_view name) const;

  WriteGuard<StoredParams> write() const { return shared_.write(); }
  ReadGuard<StoredParams> read() const { return shared_.read(); }

  friend bool operator==(const StoredParamsList&, const StoredParamsList&) = default;

 private:
  SharedLocked<StoredParams> shared_;
};

// The stored recorded values of the devices.
class StoredDeviceParamsList {
 public:
  void clear() const { shared_.write()->clear(); }

  WriteGuard<StoredDeviceParams> write() const { return shared_.write(); }
  ReadGuard<StoredDeviceParams> read() const { return shared_.read(); }

  friend bool operator==(const StoredDeviceParamsList&, const StoredDeviceParamsList&) = default;

 private:
  SharedLocked<StoredDeviceParams> shared_;
};

// Written under the read lock.
std::string to_json_text(const StoredParamsList& list);
std::string to_json_text(const StoredDeviceParamsList& list);
void to_json(nlohmann::ordered_json& out, const StoredParamsList& list);
void to_json(nlohmann::ordered_json& out, const StoredDeviceParamsList& list);

}  // namespace kx_param
