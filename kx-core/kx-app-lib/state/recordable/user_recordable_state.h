#pragma once
// One user's recordables: two growing lists, device values and user values, oldest first. The
// background worker appends every 2 s and trims every 30 s; the query reads windows; clear
// requests delete.
//
// Lock rules: each list has its own readers-writer lock. No operation holds both write locks; a
// reader that needs both lists consistently takes the device list's lock, then the user list's
// (writers never wait for one while holding the other, so this cannot deadlock).

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <string>
#include <utility>
#include <vector>

#include "kx-core/kx-app-lib/error/error.h"
#include "kx-core/kx-app-lib/state/recordable/entry_blocks.h"

namespace kx_app_lib::state::recordable {

// Room reserved up front and at every growth step (whole blocks of kBlockEntries); growth
// happens when fewer than kGrowthMargin places are free. Appends fill that room and trims hand
// their blocks back to it, so the appends of the background worker seldom allocate.
inline constexpr std::size_t kInitialCapacity = 10'000;
inline constexpr std::size_t kGrowthStep = 10'000;
inline constexpr std::size_t kGrowthMargin = 1'000;

// One list behind its lock, shared by every handle.
class RecordableList {
 public:
  class ReadGuard {
   public:
    const EntryBlocks& operator*() const { return *entries_; }
    const EntryBlocks* operator->() const { return entries_; }

   private:
    friend class RecordableList;
    ReadGuard(std::shared_mutex& mutex, const EntryBlocks& entries) : lock_(mutex), entries_(&entries) {}
    std::shared_lock<std::shared_mutex> lock_;
    const EntryBlocks* entries_;
  };

  RecordableList();

  ReadGuard read() const { return {shared_->mutex, shared_->entries}; }

  void append(std::vector<Entry> entries) const;
  // Reserves kGrowthStep more places when fewer than kGrowthMargin are free.
  void grow_if_needed() const;
  // Drops the oldest entries so that at most `n` remain, in one block move; the number dropped.
  std::size_t limit(std::size_t n) const;
  // Removes the entries `matches` accepts (it is given each entry's EntryKey), keeping the order
  // of the rest; the number removed.
  template <class Match>
  std::size_t remove_if(Match&& matches) const;

  std::size_t capacity() const;

  // Whether two handles share one list.
  friend bool operator==(const RecordableList& a, const RecordableList& b) { return a.shared_ == b.shared_; }

 private:
  struct Shared {
    mutable std::shared_mutex mutex;
    EntryBlocks entries{kInitialCapacity};
  };
  std::shared_ptr<Shared> shared_;
};

struct UserRecordableStateInner {
  RecordableList device;
  RecordableList user;
};

class UserRecordableState {
 public:
  // Another pair of handles to the same two lists.
  UserRecordableStateInner recordables() const { return inner_; }

  RecordableList::ReadGuard device() const { return inner_.device.read(); }
  RecordableList::ReadGuard user() const { return inner_.user.read(); }

  // Appends to the device list, then (after releasing its lock) to the user list, then grows.
  void insert(std::vector<Entry> device_entries, std::vector<Entry> user_entries) const;
  void resize() const;

  std::size_t limit_device(std::size_t n) const { return inner_.device.limit(n); }
  std::size_t limit_user(std::size_t n) const { return inner_.user.limit(n); }

  // No list: every device entry. Otherwise the entries whose device id (0 when absent) is listed.
  error::Result<std::size_t> delete_by_device_ids(const std::optional<std::vector<std::uint8_t>>& ids) const;
  error::Result<std::size_t> clear_user() const;
  // The user entries whose name is present and equals one of `names` byte for byte.
  error::Result<std::size_t> delete_by_user_params(const std::vector<std::string>& names) const;

  friend bool operator==(const UserRecordableState& a, const UserRecordableState& b) {
    return a.inner_.device == b.inner_.device && a.inner_.user == b.inner_.user;
  }

 private:
  UserRecordableStateInner inner_;
};

template <class Match>
std::size_t RecordableList::remove_if(Match&& matches) const {
  std::unique_lock lock(shared_->mutex);
  return shared_->entries.remove_if(std::forward<Match>(matches));
}

}  // namespace kx_app_lib::state::recordable
