#pragma once
// The per-user maps of the application state: a hash map split into shards, each under its own
// readers-writer lock.
//
// Lock rule: a shard lock is held only while a handle is copied out of an entry or an entry is
// inserted. Nothing else is locked, and no caller code runs, while a shard lock is held, so the
// shard locks have no order with any other lock of the system. Entries hold only shared handles:
// copying one out is cheap, and the caller then works on the live lists after the lock is gone.

#include <array>
#include <cstddef>
#include <functional>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <unordered_map>
#include <utility>

namespace kx_app_lib::state {

template <class Key, class Value, std::size_t Shards = 16>
class ShardedMap {
 public:
  // A copy of the entry under `key`, or none.
  std::optional<Value> get(const Key& key) const {
    const Shard& shard = shard_of(key);
    std::shared_lock lock(shard.mutex);
    auto it = shard.entries.find(key);
    if (it == shard.entries.end()) return std::nullopt;
    return it->second;
  }

  // Inserts `make()` under `key` only when the key is still missing; an existing entry is never
  // replaced. `make` runs under the shard's write lock, so it must only build the value.
  template <class Make>
  void insert_if_missing(const Key& key, Make&& make) {
    Shard& shard = shard_of(key);
    std::unique_lock lock(shard.mutex);
    if (shard.entries.contains(key)) return;
    shard.entries.emplace(key, make());
  }

  // The entry under `key`, created with `make` first when missing: look up, insert only if still
  // missing, look up again.
  template <class Make>
  Value get_or_insert(const Key& key, Make&& make) {
    for (;;) {
      if (auto found = get(key)) return std::move(*found);
      insert_if_missing(key, make);
    }
  }

  // A copy of every entry, one shard at a time under that shard's read lock. Entries share the
  // handles of the map's entries; later insertions do not show in it.
  std::unordered_map<Key, Value> snapshot() const {
    std::unordered_map<Key, Value> copy;
    for (const Shard& shard : shards_) {
      std::shared_lock lock(shard.mutex);
      copy.insert(shard.entries.begin(), shard.entries.end());
    }
    return copy;
  }

 private:
  struct Shard {
    mutable std::shared_mutex mutex;
    std::unordered_map<Key, Value> entries;
  };

  Shard& shard_of(const Key& key) { return shards_[std::hash<Key>{}(key) % Shards]; }
  const Shard& shard_of(const Key& key) const { return shards_[std::hash<Key>{}(key) % Shards]; }

  std::array<Shard, Shards> shards_;
};

}  // namespace kx_app_lib::state
