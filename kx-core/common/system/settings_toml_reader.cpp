// Reads the settings document into SystemSettings. toml++ keeps tables sorted by key, so fields
// are visited in the order the file gives them (by source position): of several bad values the
// first in the file is reported, and required keys are checked only once every present value of
// a record has been read.
#include <algorithm>
#include <cstdint>
#include <initializer_list>
#include <limits>
#include <sstream>
#include <vector>

#include <fmt/format.h>
#include <toml++/toml.h>

#include "kx-core/common/system/settings_file.h"

namespace common::system::toml {

namespace {

// A reason with the node's start position. A line of 0 means no position is known, and to_io_error
// then leaves the location out.
struct Failure {
  std::string reason;
  ::toml::source_position at{};
};

template <class T>
using Read = std::expected<T, Failure>;

Failure fail_at(const ::toml::node& node, std::string reason) {
  return Failure{std::move(reason), node.source().begin};
}

// Compares by line, then column. Equal positions compare false, so the stable sorts keep their
// earlier order.
bool before(const ::toml::source_position& a, const ::toml::source_position& b) {
  return a.line != b.line ? a.line < b.line : a.column < b.column;
}

// Words a node for invalid-type messages: integer 5 gives "integer `5`". Any kind not tested above
// falls through to "datetime".
std::string describe(const ::toml::node& node) {
  if (auto s = node.as_string()) return fmt::format("string \"{}\"", s->get());
  if (auto i = node.as_integer()) return fmt::format("integer `{}`", i->get());
  if (auto f = node.as_floating_point()) return fmt::format("floating point `{}`", f->get());
  if (auto b = node.as_boolean()) return fmt::format("boolean `{}`", b->get());
  if (node.is_table()) return "map";
  if (node.is_array()) return "sequence";
  return "datetime";
}

// For example, port = "80" where a u16 is expected gives "invalid type: string \"80\", expected
// u16".
Failure invalid_type(const ::toml::node& node, std::string_view expected) {
  return fail_at(node, fmt::format("invalid type: {}, expected {}", describe(node), expected));
}

Read<std::string> read_string(const ::toml::node& node) {
  if (auto s = node.as_string()) return s->get();
  return std::unexpected(invalid_type(node, "a string"));
}

Read<bool> read_bool(const ::toml::node& node) {
  if (auto b = node.as_boolean()) return b->get();
  return std::unexpected(invalid_type(node, "a boolean"));
}

// TOML integers are 64-bit signed. A non-integer is an invalid type, while a negative or too large
// integer is an invalid value. For T = std::uint16_t, 70000 gives "invalid value: integer `70000`,
// expected u16". The unsigned cast runs only after value < 0 has been excluded.
template <class T>
Read<T> read_unsigned(const ::toml::node& node, std::string_view expected) {
  auto i = node.as_integer();
  if (!i) return std::unexpected(invalid_type(node, expected));
  const std::int64_t value = i->get();
  if (value < 0 || static_cast<std::uint64_t>(value) > std::numeric_limits<T>::max()) {
    return std::unexpected(fail_at(node, fmt::format("invalid value: integer `{}`, expected {}", value, expected)));
  }
  return static_cast<T>(value);
}

// Periodic timers refuse a zero period, so a zero period makes the file invalid.
Read<std::uint64_t> read_period(const ::toml::node& node) {
  // A non-integer or negative value keeps its own failure, and only a valid 0 gets the period
  // message.
  auto value = read_unsigned<std::uint64_t>(node, "u64");
  if (value && *value == 0) {
    return std::unexpected(fail_at(node, "invalid value: integer `0`, expected a period of at least 1 ms"));
  }
  return value;
}

// Tables keep the order of their keys in the file.
nlohmann::ordered_json to_json(const ::toml::node& node) {
  // toml++ iterates a table by key, so members are sorted again by the position of each value.
  // Writing b = 1 and then a = 2 yields {"b":1,"a":2}.
  if (auto t = node.as_table()) {
    std::vector<std::pair<std::string_view, const ::toml::node*>> members;
    for (const auto& [key, value] : *t) members.emplace_back(key.str(), &value);
    std::stable_sort(members.begin(), members.end(), [](const auto& a, const auto& b) {
      return before(a.second->source().begin, b.second->source().begin);
    });
    nlohmann::ordered_json object = nlohmann::ordered_json::object();
    for (const auto& [key, value] : members) object[std::string(key)] = to_json(*value);
    return object;
  }
  if (auto a = node.as_array()) {
    nlohmann::ordered_json array = nlohmann::ordered_json::array();
    // Array elements keep their order, and nested tables are ordered recursively.
    for (const auto& value : *a) array.push_back(to_json(value));
    return array;
  }
  if (auto s = node.as_string()) return s->get();
  if (auto i = node.as_integer()) return i->get();
  if (auto f = node.as_floating_point()) return f->get();
  if (auto b = node.as_boolean()) return b->get();
  // Dates and times have no JSON kind: they are kept as their TOML text.
  std::ostringstream text;
  // Dates and times take their text from toml++'s stream operators.
  if (auto d = node.as_date()) text << *d;
  else if (auto tm = node.as_time()) text << *tm;
  else if (auto dt = node.as_date_time()) text << *dt;
  return text.str();
}

// The fields of one record, given as a table (keys) or as an array (values in field order).
class Fields {
 public:
  // An array gives the first `positional` fields in order (all of them when 0) and may hold more
  // values, which are ignored; the fields after them can only be given by key.
  static Read<Fields> open(const ::toml::node& node, std::string_view record,
                           std::initializer_list<std::string_view> names, std::size_t positional = 0) {
    // Every slot in nodes_ starts null, and order_ receives the index of each field that is
    // present.
    Fields fields(node, names);
    // Only the listed names are looked up, so unknown keys in a table are ignored without error.
    if (auto table = node.as_table()) {
      for (std::size_t i = 0; i < fields.names_.size(); ++i) {
        fields.nodes_[i] = table->get(fields.names_[i]);
        if (fields.nodes_[i]) fields.order_.push_back(i);
      }
      // Sorting by source position makes each() visit fields in file order, so the first failure
      // reported is the first in the file and not the first in the name list.
      std::stable_sort(fields.order_.begin(), fields.order_.end(), [&](std::size_t a, std::size_t b) {
        return before(fields.nodes_[a]->source().begin, fields.nodes_[b]->source().begin);
      });
      return fields;
    }
    if (auto array = node.as_array()) {
      // With positional 4 for Deployment, a 3-element array fails with "invalid length 3, expected
      // struct Deployment with 4 elements". A 6-element array fills only the first four fields and
      // leaves update_signer and the later fields unset.
      const std::size_t count = positional == 0 ? fields.names_.size() : positional;
      if (array->size() < count) {
        return std::unexpected(fail_at(
            node, fmt::format("invalid length {}, expected struct {} with {} elements", array->size(), record, count)));
      }
      for (std::size_t i = 0; i < count; ++i) {
        // Array positions equal name indices, so order_ is already in file order and needs no
        // sort.
        fields.nodes_[i] = array->get(i);
        fields.order_.push_back(i);
      }
      return fields;
    }
    // A scalar where a record belongs gives, for example, "invalid type: integer `1`, expected
    // struct Servers".
    return std::unexpected(invalid_type(node, fmt::format("struct {}", record)));
  }

  // Calls read(i, node) for every present field in file order; the first failure ends it.
  template <class F>
  Read<void> each(F&& read) const {
    // Absent fields are skipped, and the callback only ever receives a non-null node.
    for (std::size_t i : order_) {
      Read<void> r = read(i, *nodes_[i]);
      if (!r) return r;
    }
    return {};
  }

  // A missing field has no node of its own, so the failure points at the record that lacks it.
  Failure missing(std::size_t i) const { return fail_at(*owner_, fmt::format("missing field `{}`", names_[i])); }

 private:
  Fields(const ::toml::node& owner, std::initializer_list<std::string_view> names)
      : owner_(&owner), names_(names), nodes_(names.size(), nullptr) {}

  // Points into the toml document, so a Fields must not outlive the table it was opened on.
  const ::toml::node* owner_;
  std::vector<std::string_view> names_;
  std::vector<const ::toml::node*> nodes_;
  // Indices into names_ and nodes_, covering the present fields only, in visiting order.
  std::vector<std::size_t> order_;
};

// Stores a read value into `target`, or passes the failure on.
template <class T, class U>
Read<void> store(Read<U> value, T& target) {
  // On failure the target keeps its previous value, which is usually still unset.
  if (!value) return std::unexpected(std::move(value.error()));
  target = std::move(*value);
  return {};
}

// Returns from the enclosing reader. It is used only after each(), so a bad value present in the
// file is reported before a missing field. A servers table with http.port = -1 and no tcp reports
// the -1.
#define KX_REQUIRE(fields, index, value) \
  if (!(value)) return std::unexpected((fields).missing(index))

// Both keys are required. The ip is taken as any string, and the port must lie in 0..65535.
Read<servers::ServerSettings> read_server(const ::toml::node& node) {
  auto fields = Fields::open(node, "ServerSettings", {"ip", "port"});
  if (!fields) return std::unexpected(fields.error());
  std::optional<std::string> ip;
  std::optional<std::uint16_t> port;
  auto r = fields->each([&](std::size_t i, const ::toml::node& n) -> Read<void> {
    // Index 0 is ip and any other index is port, since only two names are opened.
    if (i == 0) return store(read_string(n), ip);
    return store(read_unsigned<std::uint16_t>(n, "u16"), port);
  });
  if (!r) return std::unexpected(r.error());
  KX_REQUIRE(*fields, 0, ip);
  KX_REQUIRE(*fields, 1, port);
  return servers::ServerSettings{std::move(*ip), *port};
}

Read<servers::Servers> read_servers(const ::toml::node& node) {
  auto fields = Fields::open(node, "Servers", {"http", "ws", "tcp"});
  if (!fields) return std::unexpected(fields.error());
  std::optional<servers::ServerSettings> entries[3];
  auto r = fields->each([&](std::size_t i, const ::toml::node& n) { return store(read_server(n), entries[i]); });
  if (!r) return std::unexpected(r.error());
  // Missing entries are reported in the order http, ws, tcp, so only the first absent one is
  // named.
  for (std::size_t i = 0; i < 3; ++i) KX_REQUIRE(*fields, i, entries[i]);
  return servers::Servers{std::move(*entries[0]), std::move(*entries[1]), std::move(*entries[2])};
}

// An empty signer would accept every package whose comment names no signer at all.
Read<std::string> read_signer(const ::toml::node& node) {
  auto text = read_string(node);
  if (text && text->empty()) {
    return std::unexpected(fail_at(node, "invalid value: string \"\", expected a non-empty signer text"));
  }
  return text;
}

// An empty code would let anyone register without knowing one.
Read<std::string> read_registration_code(const ::toml::node& node) {
  auto text = read_string(node);
  if (text && text->empty()) {
    return std::unexpected(fail_at(node, "invalid value: string \"\", expected a non-empty registration code"));
  }
  return text;
}

// An empty password would let anyone log in to the reserved accounts.
Read<std::string> read_reserved_users_password(const ::toml::node& node) {
  auto text = read_string(node);
  if (text && text->empty()) {
    return std::unexpected(fail_at(node, "invalid value: string \"\", expected a non-empty password"));
  }
  return text;
}

// An empty name would stand for no host at all.
Read<std::vector<std::string>> read_hub_names(const ::toml::node& node) {
  // An empty array gives an empty list. The first element that is not a string, or is empty, fails
  // at that element's own position.
  const auto* array = node.as_array();
  if (!array) return std::unexpected(invalid_type(node, "a sequence of names"));
  std::vector<std::string> names;
  for (const auto& element : *array) {
    auto text = read_string(element);
    if (!text) return std::unexpected(text.error());
    if (text->empty()) {
      return std::unexpected(fail_at(element, "invalid value: string \"\", expected a non-empty name"));
    }
    names.push_back(std::move(*text));
  }
  return names;
}

Read<deployment::Deployment> read_deployment(const ::toml::node& node) {
  // In array form the four positional values are rpi, serial_number, secret_key and
  // systemctl_unit_name. The other four fields can only be given by key.
  auto fields = Fields::open(
      node, "Deployment",
      {"rpi", "serial_number", "secret_key", "systemctl_unit_name", "update_signer", "registration_code",
       "reserved_users_password", "hub_names"},
      4);
  if (!fields) return std::unexpected(fields.error());
  std::optional<bool> rpi;
  deployment::Deployment d;
  auto r = fields->each([&](std::size_t i, const ::toml::node& n) -> Read<void> {
    switch (i) {
      case 0: return store(read_bool(n), rpi);
      case 1: return store(read_unsigned<std::uint32_t>(n, "u32"), d.serial_number);
      case 2: return store(read_string(n), d.secret_key);
      case 3: return store(read_string(n), d.systemctl_unit_name);
      case 4: return store(read_signer(n), d.update_signer);
      case 5: return store(read_registration_code(n), d.registration_code);
      case 6: return store(read_reserved_users_password(n), d.reserved_users_password);
      // Index 7 is hub_names, the last of the eight names.
      default: return store(read_hub_names(n), d.hub_names);
    }
  });
  if (!r) return std::unexpected(r.error());
  // Only rpi is required, and every other field keeps Deployment's default when absent.
  KX_REQUIRE(*fields, 0, rpi);
  d.rpi = *rpi;
  return d;
}

// Every field is optional. Only the two tick fields are read as periods and must be at least 1.
Read<settings::app::AppSettings> read_app(const ::toml::node& node) {
  auto fields = Fields::open(node, "AppSettings",
                             {"lab_recordable_limit", "sim_recordable_limit", "sim_tick_ms", "pid_tick_ms",
                              "time_sync_interval_min", "time_sync_retry_min"});
  if (!fields) return std::unexpected(fields.error());
  settings::app::AppSettings a;
  auto r = fields->each([&](std::size_t i, const ::toml::node& n) -> Read<void> {
    switch (i) {
      case 0: return store(read_unsigned<std::uint64_t>(n, "u64"), a.lab_recordable_limit);
      case 1: return store(read_unsigned<std::uint64_t>(n, "u64"), a.sim_recordable_limit);
      case 2: return store(read_period(n), a.sim_tick_ms);
      case 3: return store(read_period(n), a.pid_tick_ms);
      case 4: return store(read_unsigned<std::uint64_t>(n, "u64"), a.time_sync_interval_min);
      default: return store(read_unsigned<std::uint64_t>(n, "u64"), a.time_sync_retry_min);
    }
  });
  if (!r) return std::unexpected(r.error());
  return a;
}

Read<settings::can::CanSettings> read_can(const ::toml::node& node) {
  auto fields = Fields::open(node, "CanSettings", {"interface"});
  if (!fields) return std::unexpected(fields.error());
  std::optional<std::string> interface;
  auto r = fields->each([&](std::size_t, const ::toml::node& n) { return store(read_string(n), interface); });
  if (!r) return std::unexpected(r.error());
  KX_REQUIRE(*fields, 0, interface);
  return settings::can::CanSettings{std::move(*interface)};
}

Read<settings::db::DatabaseSettings> read_db(const ::toml::node& node) {
  auto fields = Fields::open(node, "DatabaseSettings", {"recordable_limit"});
  if (!fields) return std::unexpected(fields.error());
  std::optional<std::uint64_t> limit;
  auto r = fields->each(
      [&](std::size_t, const ::toml::node& n) { return store(read_unsigned<std::uint64_t>(n, "u64"), limit); });
  if (!r) return std::unexpected(r.error());
  KX_REQUIRE(*fields, 0, limit);
  return settings::db::DatabaseSettings{*limit};
}

Read<settings::device::DeviceSettings> read_devices(const ::toml::node& node) {
  auto fields =
      Fields::open(node, "DeviceSettings", {"default_record", "round_trip_attempts", "round_trip", "timeout_ms"});
  if (!fields) return std::unexpected(fields.error());
  settings::device::DeviceSettings d;
  std::optional<std::uint64_t> timeout;
  auto r = fields->each([&](std::size_t i, const ::toml::node& n) -> Read<void> {
    switch (i) {
      case 0: return store(read_bool(n), d.default_record);
      // round_trip_attempts must fit 0..255, so 256 is an invalid value.
      case 1: return store(read_unsigned<std::uint8_t>(n, "u8"), d.round_trip_attempts);
      case 2: return store(read_bool(n), d.round_trip);
      default: return store(read_unsigned<std::uint64_t>(n, "u64"), timeout);
    }
  });
  if (!r) return std::unexpected(r.error());
  // Of the four fields only timeout_ms is required, and its value is unbounded apart from the u64
  // range.
  KX_REQUIRE(*fields, 3, timeout);
  d.timeout_ms = *timeout;
  return d;
}

Read<settings::recipe::RecipeSettings> read_recipe(const ::toml::node& node) {
  auto fields = Fields::open(node, "RecipeSettings", {"force_kill_on_queue", "pause_on_queue", "python_path"});
  if (!fields) return std::unexpected(fields.error());
  settings::recipe::RecipeSettings s;
  auto r = fields->each([&](std::size_t i, const ::toml::node& n) -> Read<void> {
    switch (i) {
      case 0: return store(read_bool(n), s.force_kill_on_queue);
      case 1: return store(read_bool(n), s.pause_on_queue);
      default: return store(read_string(n), s.python_path);
    }
  });
  if (!r) return std::unexpected(r.error());
  return s;
}

Read<settings::serial::SerialInterfaceSettings> read_serial_interface(const ::toml::node& node) {
  auto fields = Fields::open(node, "SerialInterfaceSettings",
                             {"baud_rate", "discovery_delay_ms", "port", "rediscovery_duration_ms",
                              "rediscovery_interval_ms", "shared_bus", "transmit_interval_ms", "block"});
  if (!fields) return std::unexpected(fields.error());
  settings::serial::SerialInterfaceSettings s;
  auto r = fields->each([&](std::size_t i, const ::toml::node& n) -> Read<void> {
    switch (i) {
      case 0: return store(read_unsigned<std::uint32_t>(n, "u32"), s.baud_rate);
      case 1: return store(read_unsigned<std::uint64_t>(n, "u64"), s.discovery_delay_ms);
      case 2: return store(read_string(n), s.port);
      case 3: return store(read_unsigned<std::uint64_t>(n, "u64"), s.rediscovery_duration_ms);
      case 4: return store(read_unsigned<std::uint64_t>(n, "u64"), s.rediscovery_interval_ms);
      case 5: return store(read_bool(n), s.shared_bus);
      case 6: return store(read_unsigned<std::uint64_t>(n, "u64"), s.transmit_interval_ms);
      default: return store(read_bool(n), s.block);
    }
  });
  if (!r) return std::unexpected(r.error());
  return s;
}

// Each entry may be a table or an array of all eight values in field order. The first failing
// entry ends the read, and its failure carries the position inside that entry.
Read<std::vector<settings::serial::SerialInterfaceSettings>> read_serial_ports(const ::toml::node& node) {
  auto array = node.as_array();
  if (!array) return std::unexpected(invalid_type(node, "a sequence"));
  std::vector<settings::serial::SerialInterfaceSettings> ports;
  for (const auto& entry : *array) {
    auto port = read_serial_interface(entry);
    if (!port) return std::unexpected(port.error());
    ports.push_back(std::move(*port));
  }
  return ports;
}

// Both parts are optional, so an empty [settings.serial] table gives a SerialSettings with neither
// part.
Read<settings::serial::SerialSettings> read_serial(const ::toml::node& node) {
  auto fields = Fields::open(node, "SerialSettings", {"common", "ports"});
  if (!fields) return std::unexpected(fields.error());
  settings::serial::SerialSettings s;
  auto r = fields->each([&](std::size_t i, const ::toml::node& n) -> Read<void> {
    if (i == 0) return store(read_serial_interface(n), s.common);
    return store(read_serial_ports(n), s.ports);
  });
  if (!r) return std::unexpected(r.error());
  return s;
}

Read<settings::ws::WebSocketSettings> read_ws(const ::toml::node& node) {
  auto fields = Fields::open(node, "WebSocketSettings", {"live_interval_ms", "recordable_interval_ms"});
  if (!fields) return std::unexpected(fields.error());
  std::optional<std::uint64_t> periods[2];
  // Both periods are required and must be at least 1 ms, and a present zero is reported before a
  // missing partner.
  auto r = fields->each([&](std::size_t i, const ::toml::node& n) { return store(read_period(n), periods[i]); });
  if (!r) return std::unexpected(r.error());
  KX_REQUIRE(*fields, 0, periods[0]);
  KX_REQUIRE(*fields, 1, periods[1]);
  return settings::ws::WebSocketSettings{*periods[0], *periods[1]};
}

// app is the only optional section. Missing sections are reported in the order can, db, devices,
// recipe, serial, ws, after every present section has been read.
Read<settings::Settings> read_settings(const ::toml::node& node) {
  auto fields = Fields::open(node, "Settings", {"app", "can", "db", "devices", "recipe", "serial", "ws"});
  if (!fields) return std::unexpected(fields.error());
  settings::Settings s;
  std::optional<settings::can::CanSettings> can;
  std::optional<settings::db::DatabaseSettings> db;
  std::optional<settings::device::DeviceSettings> devices;
  std::optional<settings::recipe::RecipeSettings> recipe;
  std::optional<settings::serial::SerialSettings> serial;
  std::optional<settings::ws::WebSocketSettings> ws;
  auto r = fields->each([&](std::size_t i, const ::toml::node& n) -> Read<void> {
    switch (i) {
      case 0: return store(read_app(n), s.app);
      case 1: return store(read_can(n), can);
      case 2: return store(read_db(n), db);
      case 3: return store(read_devices(n), devices);
      case 4: return store(read_recipe(n), recipe);
      case 5: return store(read_serial(n), serial);
      default: return store(read_ws(n), ws);
    }
  });
  if (!r) return std::unexpected(r.error());
  KX_REQUIRE(*fields, 1, can);
  KX_REQUIRE(*fields, 2, db);
  KX_REQUIRE(*fields, 3, devices);
  KX_REQUIRE(*fields, 4, recipe);
  KX_REQUIRE(*fields, 5, serial);
  KX_REQUIRE(*fields, 6, ws);
  s.can = std::move(*can);
  s.db = *db;
  s.devices = *devices;
  s.recipe = std::move(*recipe);
  s.serial = std::move(*serial);
  s.ws = *ws;
  return s;
}

Read<pal::PalDevice> read_pal_device(const ::toml::node& node) {
  auto fields = Fields::open(node, "PalDevice", {"name", "type", "settings", "config"});
  if (!fields) return std::unexpected(fields.error());
  std::optional<std::string> name;
  pal::PalDevice d;
  auto r = fields->each([&](std::size_t i, const ::toml::node& n) -> Read<void> {
    switch (i) {
      case 0: return store(read_string(n), name);
      case 1: return store(read_string(n), d.type);
      // settings and config accept any TOML value, including a scalar, and are stored as JSON with
      // no shape check.
      case 2: d.settings = to_json(n); return {};
      default: d.config = to_json(n); return {};
    }
  });
  if (!r) return std::unexpected(r.error());
  KX_REQUIRE(*fields, 0, name);
  d.name = std::move(*name);
  return d;
}

// A keyed table, not a record: no positional form.
Read<std::map<pal::PalPort, pal::PalDevice>> read_pal_devices(const ::toml::node& node) {
  // Entries are sorted by the position of their keys, so the first unknown port name in the file
  // is the one reported.
  auto table = node.as_table();
  if (!table) return std::unexpected(invalid_type(node, "a map"));
  std::vector<std::pair<const ::toml::key*, const ::toml::node*>> entries;
  for (const auto& [key, value] : *table) entries.emplace_back(&key, &value);
  std::stable_sort(entries.begin(), entries.end(),
                   [](const auto& a, const auto& b) { return before(a.first->source().begin, b.first->source().begin); });
  std::map<pal::PalPort, pal::PalDevice> devices;
  for (const auto& [key, value] : entries) {
    auto port = pal::pal_port_from(key->str());
    // The failure points at the key and not the value, for example "InvalidPeriph: xyz".
    if (!port) return std::unexpected(Failure{fmt::format("InvalidPeriph: {}", key->str()), key->source().begin});
    auto device = read_pal_device(*value);
    if (!device) return std::unexpected(device.error());
    // emplace keeps an earlier entry when a later key maps to a PalPort already present.
    devices.emplace(*port, std::move(*device));
  }
  return devices;
}

// All three fields are optional, and both intervals must be at least 1 ms when given.
Read<pal::Pal> read_pal(const ::toml::node& node) {
  auto fields = Fields::open(node, "Pal", {"event_interval_ms", "status_interval_ms", "devices"});
  if (!fields) return std::unexpected(fields.error());
  pal::Pal p;
  auto r = fields->each([&](std::size_t i, const ::toml::node& n) -> Read<void> {
    switch (i) {
      case 0: return store(read_period(n), p.event_interval_ms);
      case 1: return store(read_period(n), p.status_interval_ms);
      default: return store(read_pal_devices(n), p.devices);
    }
  });
  if (!r) return std::unexpected(r.error());
  return p;
}

// root is optional, and servers, settings and deployment are required. pal is optional and stays
// empty when absent.
Read<SystemSettings> read_document(const ::toml::table& root) {
  auto fields = Fields::open(root, "SystemSettings", {"root", "servers", "settings", "deployment", "pal"});
  if (!fields) return std::unexpected(fields.error());
  SystemSettings s;
  std::optional<servers::Servers> servers;
  std::optional<settings::Settings> settings;
  std::optional<deployment::Deployment> deployment;
  auto r = fields->each([&](std::size_t i, const ::toml::node& n) -> Read<void> {
    switch (i) {
      case 0: return store(read_string(n), s.root);
      case 1: return store(read_servers(n), servers);
      case 2: return store(read_settings(n), settings);
      case 3: return store(read_deployment(n), deployment);
      default: return store(read_pal(n), s.pal);
    }
  });
  if (!r) return std::unexpected(r.error());
  KX_REQUIRE(*fields, 1, servers);
  KX_REQUIRE(*fields, 2, settings);
  KX_REQUIRE(*fields, 3, deployment);
  s.servers = std::move(*servers);
  s.settings = std::move(*settings);
  s.deployment = std::move(*deployment);
  return s;
}

#undef KX_REQUIRE

IoError to_io_error(const Failure& failure) {
  if (failure.at.line == 0) return IoError{IoErrorKind::Other, failure.reason};
  return IoError{IoErrorKind::Other,
                 fmt::format("{} at line {}, column {}", failure.reason, failure.at.line, failure.at.column)};
}

}  // namespace

// toml++ reports syntax errors as parse_error with a description and a start position. Any other
// std::exception, such as an allocation failure, yields only its what() text.
std::expected<SystemSettings, IoError> parse(std::string_view text) {
  try {
    ::toml::table document = ::toml::parse(text);
    auto settings = read_document(document);
    if (!settings) return std::unexpected(to_io_error(settings.error()));
    return std::move(*settings);
  } catch (const ::toml::parse_error& error) {
    return std::unexpected(to_io_error(Failure{std::string(error.description()), error.source().begin}));
  } catch (const std::exception& error) {
    return std::unexpected(IoError{IoErrorKind::Other, error.what()});
  }
}

}  // namespace common::system::toml
