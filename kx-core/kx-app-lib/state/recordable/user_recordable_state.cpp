/*
 * Implements the locked operations on one recordables list and on a user's pair of device and user
 * lists. Every RecordableList handle shares one Shared block through a shared_ptr, so copies of a
 * UserRecordableState act on the same two lists. Each mutating call holds that list's write lock
 * for its whole work, while the growth check first looks under the read lock. insert appends to
 * the device list, then to the user list, each under its own lock, and only afterwards grows
 * either list that is short of free places.
 */
#include "kx-core/kx-app-lib/state/recordable/user_recordable_state.h"

#include <algorithm>
#include <iterator>
#include <mutex>
#include <utility>

namespace kx_app_lib::state::recordable {

// Each default-made handle starts a fresh list of kInitialCapacity places; only copies of the
// handle share it.
RecordableList::RecordableList() : shared_(std::make_shared<Shared>()) {}

void RecordableList::append(std::vector<Entry> entries) const {
  // An empty batch returns before locking, so it never waits on or blocks readers.
  if (entries.empty()) return;
  std::unique_lock lock(shared_->mutex);
  auto& list = shared_->entries;
  for (auto& entry : entries) list.append(std::move(entry));
}

void RecordableList::grow_if_needed() const {
  {
    std::shared_lock lock(shared_->mutex);
    // Fast path: with at least kGrowthMargin free places, for example 1'000 of 10'000, no write
    // lock is taken.
    if (shared_->entries.free_places() >= kGrowthMargin) return;
  }
  std::unique_lock lock(shared_->mutex);
  // Decided under the read lock; another writer may have grown the list since, which
  // reserve_free then finds already done.
  shared_->entries.reserve_free(kGrowthStep);
}

std::size_t RecordableList::limit(std::size_t n) const {
  std::unique_lock lock(shared_->mutex);
  auto& list = shared_->entries;
  // With 12'000 entries and n = 10'000, k = 2'000 of the oldest are dropped; at or under n nothing
  // changes and 0 is returned.
  if (list.size() <= n) return 0;
  const std::size_t k = list.size() - n;
  list.drop_oldest(k);
  return k;
}

std::size_t RecordableList::capacity() const {
  std::shared_lock lock(shared_->mutex);
  return shared_->entries.capacity();
}

void UserRecordableState::insert(std::vector<Entry> device_entries, std::vector<Entry> user_entries) const {
  inner_.device.append(std::move(device_entries));
  inner_.user.append(std::move(user_entries));
  resize();
}

void UserRecordableState::resize() const {
  inner_.device.grow_if_needed();
  inner_.user.grow_if_needed();
}

error::Result<std::size_t> UserRecordableState::delete_by_device_ids(
    const std::optional<std::vector<std::uint8_t>>& ids) const {
  if (!ids) return inner_.device.remove_if([](const EntryKey&) { return true; });
  return inner_.device.remove_if([&](const EntryKey& entry) {
    return std::ranges::find(*ids, entry.dk.value_or(0)) != ids->end();
  });
}

error::Result<std::size_t> UserRecordableState::clear_user() const {
  return inner_.user.remove_if([](const EntryKey&) { return true; });
}

error::Result<std::size_t> UserRecordableState::delete_by_user_params(const std::vector<std::string>& names) const {
  return inner_.user.remove_if([&](const EntryKey& entry) {
    return entry.name && std::ranges::find(names, *entry.name) != names.end();
  });
}

}  // namespace kx_app_lib::state::recordable
