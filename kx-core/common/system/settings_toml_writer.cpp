// toml++ writes tables with their keys sorted, so the settings are laid out by hand: every record
// is a table under its own header line, a table holding only sub-tables gets no header, and a
// record with no values is its header alone.
#include "kx-core/common/system/settings_toml_writer.h"

#include <cmath>
#include <cstdint>
#include <limits>

#include <fmt/format.h>

#include "kx-core/common/fs/text.h"

namespace common::system {

namespace {

using Result = std::expected<void, std::string>;

// A key stays bare only when it is non-empty and made of ASCII letters, digits, '_' and '-';
// anything else, such as "a.b" or "", goes through toml_quoted, so a dotted name is never read
// back as nested keys.
bool is_bare_key(std::string_view key) {
  if (key.empty()) return false;
  for (char c : key) {
    const bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
    if (!ok) return false;
  }
  return true;
}

// Text that fs::is_valid_utf8 refuses is rejected before anything is written; the bytes of
// multi-byte characters are all at least 0x80, so they fall to the default branch and are copied
// unchanged.
std::expected<std::string, std::string> toml_quoted(std::string_view text) {
  if (!fs::is_valid_utf8(text)) return std::unexpected(std::string("string is not valid UTF-8"));
  std::string out = "\"";
  for (char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    switch (ch) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\t': out += "\\t"; break;
      case '\n': out += "\\n"; break;
      case '\f': out += "\\f"; break;
      case '\r': out += "\\r"; break;
      default:
        if (c < 0x20 || c == 0x7F) out += fmt::format("\\u{:04X}", c);
        else out += ch;
    }
  }
  out += '"';
  return out;
}

std::expected<std::string, std::string> key_text(std::string_view key) {
  if (is_bare_key(key)) return std::string(key);
  return toml_quoted(key);
}

std::string float_text(double value) {
  if (std::isnan(value)) return "nan";
  if (std::isinf(value)) return value > 0 ? "inf" : "-inf";
  std::string text = fmt::format("{}", value);
  if (text.find_first_of(".eE") == std::string::npos) text += ".0";
  return text;
}

// A JSON value as an inline TOML value.
std::expected<std::string, std::string> inline_value(const nlohmann::ordered_json& value) {
  switch (value.type()) {
    case nlohmann::ordered_json::value_t::null:
      // A JSON null has no TOML form, so the whole render fails here.
      return std::unexpected(std::string("unsupported None value"));
    case nlohmann::ordered_json::value_t::boolean:
      return std::string(value.get<bool>() ? "true" : "false");
    case nlohmann::ordered_json::value_t::number_integer:
      return fmt::format("{}", value.get<std::int64_t>());
    case nlohmann::ordered_json::value_t::number_unsigned: {
      const auto n = value.get<std::uint64_t>();
      // Unsigned values above the largest int64 have no TOML integer form and fail; smaller ones
      // are printed as they are.
      if (n > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
        return std::unexpected(std::string("u64 value out of range"));
      }
      return fmt::format("{}", n);
    }
    case nlohmann::ordered_json::value_t::number_float:
      return float_text(value.get<double>());
    case nlohmann::ordered_json::value_t::string:
      return toml_quoted(value.get_ref<const std::string&>());
    // Elements are converted recursively in order; the first failing element's error is returned
    // unchanged and the partial text is dropped.
    case nlohmann::ordered_json::value_t::array: {
      std::string out = "[";
      for (std::size_t i = 0; i < value.size(); ++i) {
        auto element = inline_value(value[i]);
        if (!element) return element;
        out += (i ? ", " : "") + *element;
      }
      return out + "]";
    }
    case nlohmann::ordered_json::value_t::object: {
      // An empty object is written as "{}" rather than "{  }".
      if (value.empty()) return std::string("{}");
      std::string out = "{ ";
      bool first = true;
      // Members keep the JSON's own order (ordered_json), and keys are bare or quoted as key_text
      // decides; {"a":1,"b c":true} gives { a = 1, "b c" = true }.
      for (const auto& [k, v] : value.items()) {
        auto key = key_text(k);
        if (!key) return key;
        auto element = inline_value(v);
        if (!element) return element;
        out += (first ? "" : ", ") + *key + " = " + *element;
        first = false;
      }
      return out + " }";
    }
    // Any other JSON type, such as binary or discarded, is refused.
    default:
      return std::unexpected(std::string("unsupported value"));
  }
}

// Writer collects the document in out_ in call order. Each key lands under whichever header was
// written last, so a table's header must come before its keys. The key strings are written exactly
// as passed and are never quoted here.
class Writer {
 public:
  void header(std::string_view path, bool array_entry = false) {
    // A blank line goes before every header except at the very start, so the document never opens
    // with an empty line.
    if (!out_.empty()) out_ += '\n';
    out_ += array_entry ? fmt::format("[[{}]]\n", path) : fmt::format("[{}]\n", path);
  }

  // Fails and writes nothing when the value is not valid UTF-8.
  Result text(std::string_view key, const std::string& value) {
    auto q = toml_quoted(value);
    if (!q) return std::unexpected(q.error());
    out_ += fmt::format("{} = {}\n", key, *q);
    return {};
  }
  Result text(std::string_view key, const std::optional<std::string>& value) {
    // An absent value writes nothing and counts as success.
    return value ? text(key, *value) : Result{};
  }
  template <class T>
  void number(std::string_view key, const std::optional<T>& value) {
    if (value) number(key, *value);
  }
  template <class T>
  void number(std::string_view key, T value) {
    // The unary + promotes char-sized integers such as uint8_t to int, so they print as numbers
    // and not as characters.
    if constexpr (std::is_same_v<T, bool>) out_ += fmt::format("{} = {}\n", key, value ? "true" : "false");
    else out_ += fmt::format("{} = {}\n", key, +value);
  }
  Result json(std::string_view key, const std::optional<nlohmann::ordered_json>& value) {
    if (!value) return {};
    auto v = inline_value(*value);
    // The key is added to the reason, for example "unsupported None value for key `settings`".
    if (!v) return std::unexpected(fmt::format("{} for key `{}`", v.error(), key));
    out_ += fmt::format("{} = {}\n", key, *v);
    return {};
  }

  void raw(std::string_view line) { out_ += fmt::format("{}\n", line); }

  // Moves the buffer out, so the Writer is used up; render_toml calls this once, at the end.
  std::string take() { return std::move(out_); }

 private:
  std::string out_;
};

// u64 values above the largest TOML integer cannot be written.
template <class T>
Result check_width(std::string_view key, const std::optional<T>& value) {
  // Only 8-byte types are checked; for narrower types the test is compiled out and every value
  // passes.
  if constexpr (sizeof(T) == 8) {
    if (value && *value > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
      return std::unexpected(fmt::format("u64 value out of range for key `{}`", key));
    }
  }
  return {};
}

// Evaluates expr once and returns its failed result from the enclosing function as it is, so the
// first failing key stops the whole document. The result type must match the enclosing function's
// Result.
#define KX_TRY(expr)                             \
  do {                                           \
    if (auto r_ = (expr); !r_) return r_;        \
  } while (false)

// The range check runs before the write, so an out-of-range value leaves no partial line.
template <class T>
Result u64(Writer& w, std::string_view key, const std::optional<T>& value) {
  KX_TRY(check_width(key, value));
  w.number(key, value);
  return {};
}

// Keys are written in this fixed order, and the optional overloads skip the absent ones.
Result write_serial_interface(Writer& w, const settings::serial::SerialInterfaceSettings& s) {
  w.number("baud_rate", s.baud_rate);
  KX_TRY(u64(w, "discovery_delay_ms", s.discovery_delay_ms));
  KX_TRY(w.text("port", s.port));
  KX_TRY(u64(w, "rediscovery_duration_ms", s.rediscovery_duration_ms));
  KX_TRY(u64(w, "rediscovery_interval_ms", s.rediscovery_interval_ms));
  w.number("shared_bus", s.shared_bus);
  KX_TRY(u64(w, "transmit_interval_ms", s.transmit_interval_ms));
  w.number("block", s.block);
  return {};
}

Result write_settings_tables(Writer& w, const settings::Settings& s) {
  // Only the app table is optional; every other settings table is written even when its values are
  // absent.
  if (s.app) {
    w.header("settings.app");
    KX_TRY(u64(w, "lab_recordable_limit", s.app->lab_recordable_limit));
    KX_TRY(u64(w, "sim_recordable_limit", s.app->sim_recordable_limit));
    KX_TRY(u64(w, "sim_tick_ms", s.app->sim_tick_ms));
    KX_TRY(u64(w, "pid_tick_ms", s.app->pid_tick_ms));
    KX_TRY(u64(w, "time_sync_interval_min", s.app->time_sync_interval_min));
    KX_TRY(u64(w, "time_sync_retry_min", s.app->time_sync_retry_min));
  }
  w.header("settings.can");
  KX_TRY(w.text("interface", s.can.interface));
  w.header("settings.db");
  // Wrapping a plain field in std::optional sends it through the same range check, and it is
  // always written.
  KX_TRY(u64(w, "recordable_limit", std::optional(s.db.recordable_limit)));
  w.header("settings.devices");
  w.number("default_record", s.devices.default_record);
  w.number("round_trip_attempts", s.devices.round_trip_attempts);
  w.number("round_trip", s.devices.round_trip);
  KX_TRY(u64(w, "timeout_ms", std::optional(s.devices.timeout_ms)));
  w.header("settings.recipe");
  w.number("force_kill_on_queue", s.recipe.force_kill_on_queue);
  w.number("pause_on_queue", s.recipe.pause_on_queue);
  KX_TRY(w.text("python_path", s.recipe.python_path));
  // An empty list has no array-of-tables form; it is written as a key of settings.serial.
  const bool empty_ports = s.serial.ports && s.serial.ports->empty();
  // The parent header is written only when serial has neither common nor ports, so it still
  // appears as an empty table, or to hold the ports = [] line. Otherwise it is left out, because
  // the sub-table headers below create it.
  if ((!s.serial.common && !s.serial.ports) || empty_ports) w.header("settings.serial");
  if (empty_ports) w.raw("ports = []");
  if (s.serial.common) {
    w.header("settings.serial.common");
    KX_TRY(write_serial_interface(w, *s.serial.common));
  }
  if (s.serial.ports) {
    for (const auto& port : *s.serial.ports) {
      // Each element opens with its own [[settings.serial.ports]] header, so two ports give two
      // such headers in list order.
      w.header("settings.serial.ports", true);
      KX_TRY(write_serial_interface(w, port));
    }
  }
  w.header("settings.ws");
  KX_TRY(u64(w, "live_interval_ms", std::optional(s.ws.live_interval_ms)));
  KX_TRY(u64(w, "recordable_interval_ms", std::optional(s.ws.recordable_interval_ms)));
  return {};
}

Result write_pal(Writer& w, const pal::Pal& p) {
  // [pal] is written when an interval is set or when there are no devices, so a pal with neither
  // still appears as an empty table. When there are devices and no intervals, the device headers
  // create the table.
  const bool has_values = p.event_interval_ms || p.status_interval_ms;
  if (has_values || !p.devices) {
    w.header("pal");
    KX_TRY(u64(w, "event_interval_ms", p.event_interval_ms));
    KX_TRY(u64(w, "status_interval_ms", p.status_interval_ms));
  }
  if (!p.devices) return {};
  // An empty devices map gets a bare [pal.devices] header, so it reads back as present but empty
  // instead of absent.
  if (p.devices->empty()) w.header("pal.devices");
  for (const auto& [port, device] : *p.devices) {
    // The result of pal_port_name is placed into the header as it is, without quoting.
    w.header(fmt::format("pal.devices.{}", pal::pal_port_name(port)));
    KX_TRY(w.text("name", device.name));
    KX_TRY(w.text("type", device.type));
    // settings and config hold any JSON and are written inline; a null anywhere inside fails, and
    // the error names the key.
    KX_TRY(w.json("settings", device.settings));
    KX_TRY(w.json("config", device.config));
  }
  return {};
}

Result write_document(Writer& w, const SystemSettings& s) {
  // root must come before any header to stay at top level; any later position would put it inside
  // the last table.
  KX_TRY(w.text("root", s.root));
  // The server tables are written in the order http, ws, tcp, reached through pointers to the
  // members.
  for (auto [name, server] : {std::pair{"http", &s.servers.http}, {"ws", &s.servers.ws}, {"tcp", &s.servers.tcp}}) {
    w.header(fmt::format("servers.{}", name));
    KX_TRY(w.text("ip", server->ip));
    w.number("port", server->port);
  }
  KX_TRY(write_settings_tables(w, s.settings));
  w.header("deployment");
  w.number("rpi", s.deployment.rpi);
  w.number("serial_number", s.deployment.serial_number);
  KX_TRY(w.text("secret_key", s.deployment.secret_key));
  KX_TRY(w.text("systemctl_unit_name", s.deployment.systemctl_unit_name));
  KX_TRY(w.text("update_signer", s.deployment.update_signer));
  KX_TRY(w.text("registration_code", s.deployment.registration_code));
  KX_TRY(w.text("reserved_users_password", s.deployment.reserved_users_password));
  // An empty hub_names list is left out entirely rather than written as [].
  if (!s.deployment.hub_names.empty()) {
    KX_TRY(w.json("hub_names", nlohmann::ordered_json(s.deployment.hub_names)));
  }
  if (s.pal) KX_TRY(write_pal(w, *s.pal));
  return {};
}

#undef KX_TRY

}  // namespace

// A fresh Writer is used for each call. On any failure only the reason is returned and the partial
// text is dropped, so a caller never gets a truncated document.
std::expected<std::string, std::string> render_toml(const SystemSettings& settings) {
  Writer w;
  auto r = write_document(w, settings);
  if (!r) return std::unexpected(r.error());
  return w.take();
}

}  // namespace common::system
