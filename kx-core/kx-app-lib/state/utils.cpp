/*
 * Reads saved setup JSON for loading and for link proposals, and re-keys a user's layout through a
 * device-id map. extract_data and entry_record pick fields out of saved records as views, without
 * copying. guess_device_links gathers the saved devices as candidates and runs three matching
 * passes over the lab devices, each pass handing its leftovers to the next. swap_mode rewrites the
 * session's sandbox data, then the connections.
 */
#include "kx-core/kx-app-lib/state/utils.h"

#include <charconv>
#include <functional>
#include <utility>
#include <vector>

namespace kx_app_lib::state::utils {

namespace {

std::optional<std::string_view> text_at(const nlohmann::json& object, std::string_view key) {
  if (!object.is_object()) return std::nullopt;
  const auto found = object.find(key);
  if (found == object.end() || !found->is_string()) return std::nullopt;
  // The view points into the JSON object, so it is valid only while that object lives.
  return std::string_view(found->get_ref<const std::string&>());
}

// The views point into the setup JSON read in guess_device_links and are used only within that
// call.
struct Candidate {
  std::uint8_t id;
  std::string_view name;
  std::string_view type;
};

// The first lab device, by ascending id, that `matches`.
std::optional<web::setup::LinkInfo> find_lab_device(
    const kx_types::device::DeviceList& devices,
    const std::function<bool(std::string_view name, std::string_view type)>& matches) {
  for (const auto id : devices.ids()) {
    auto entry = devices.get(id);
    // An id removed before get() runs, or an entry without a device, is skipped.
    if (!entry || !(*entry)->device) continue;
    const auto& base = (*entry)->device->base();
    const std::string_view name = base.name.view();
    const std::string_view type = base.type.view();
    // The first match wins, so several candidates may be linked to the same lab device.
    if (matches(name, type)) return web::setup::LinkInfo{base.device_id, std::string(name), std::string(type)};
  }
  return std::nullopt;
}

// One pass over `candidates`, last to first; the unmatched come back in the order met.
std::vector<Candidate> link_pass(const kx_types::device::DeviceList& devices, const std::vector<Candidate>& candidates,
                                 bool by_name, bool by_type, web::setup::DeviceLinks& links) {
  std::vector<Candidate> unmatched;
  // Candidates are walked back to front and the leftovers are pushed in that order, so each pass
  // reverses them: candidates 1, 2, 3 with 2 matched leave 3, 1 for the next pass.
  for (auto it = candidates.rbegin(); it != candidates.rend(); ++it) {
    const Candidate& candidate = *it;
    auto lab = find_lab_device(devices, [&](std::string_view name, std::string_view type) {
      // A disabled criterion accepts anything, so the type-only pass links to the lowest-id lab
      // device of that type.
      return (!by_name || name == candidate.name) && (!by_type || type == candidate.type);
    });
    if (lab) {
      links.links.push_back({std::move(*lab), {candidate.id, std::string(candidate.name), std::string(candidate.type)}});
    } else {
      unmatched.push_back(candidate);
    }
  }
  return unmatched;
}

}  // namespace

ExtractedData extract_data(const nlohmann::json& record) {
  ExtractedData data;
  if (!record.is_object()) return data;
  // Only the array's length is kept, as the channel count.
  if (const auto live = record.find("live"); live != record.end() && live->is_array()) data.live_channels = live->size();
  const auto base = record.find("base");
  // The presence of a top-level "name" key decides: if it is there but not a text, the name stays
  // empty and base.name is not consulted.
  if (record.contains("name")) {
    data.name = text_at(record, "name");
  } else if (base != record.end()) {
    data.name = text_at(*base, "name");
  }
  // When a "base" key is present, only its type is read, even if it has none; the top-level type
  // is read only without a "base".
  if (base != record.end()) {
    data.type = text_at(*base, "type");
  } else {
    data.type = text_at(record, "type");
  }
  return data;
}

const nlohmann::json* entry_record(const nlohmann::json& entry, std::string_view wrapper) {
  if (!entry.is_object()) return nullptr;
  // An object entry without an object under wrapper is taken as the record itself.
  if (const auto inner = entry.find(wrapper); inner != entry.end() && inner->is_object()) return &*inner;
  return &entry;
}

std::optional<std::uint8_t> parse_device_key(std::string_view key) {
  std::uint8_t id = 0;
  const auto [end, ec] = std::from_chars(key.data(), key.data() + key.size(), id);
  // "255" gives 255; "256" overflows and fails, and "", "+1" or "7x" give none as well.
  if (ec != std::errc() || end != key.data() + key.size() || key.empty()) return std::nullopt;
  return id;
}

web::setup::DeviceLinks guess_device_links(const UserAppState& lab, const kx_entity::ActivatableModel& model) {
  web::setup::DeviceLinks links;
  const auto setup = model.setup();
  if (!setup || !setup->is_object()) return links;
  const auto section = setup->find("devices");
  if (section == setup->end() || !section->is_object()) return links;

  std::vector<Candidate> candidates;
  for (const auto& [key, entry] : section->items()) {  // ascending key text
    const nlohmann::json* record = entry_record(entry, "device");
    if (!record) continue;
    const auto id = parse_device_key(key);
    const auto data = extract_data(*record);
    // A saved device without a parseable key, a name text or a type text is never proposed.
    if (id && data.name && data.type) candidates.push_back({*id, *data.name, *data.type});
  }

  const auto devices = lab.setup.devices();
  // Pass order: name and type, then name only, then type only; each pass sees only what the
  // previous one left unmatched.
  auto rest = link_pass(devices, candidates, true, true, links);
  rest = link_pass(devices, rest, true, false, links);
  // Devices still unmatched after the type-only pass get no link.
  link_pass(devices, rest, false, true, links);
  return links;
}

void swap_mode(const UserAppState& user, std::map<std::uint8_t, std::uint8_t> mapping) {
  // Read, re-key and store under one write lock, so a concurrent layout load is not lost.
  user.session.modify([&](session::SessionRecord& record) {
    // A session without sandbox data is left unchanged; the connections are re-keyed regardless.
    if (record.sandbox_data) record.sandbox_data->swap_device_id(mapping);
  });
  user.setup.connections().swap_device_id(mapping);
}

}  // namespace kx_app_lib::state::utils
