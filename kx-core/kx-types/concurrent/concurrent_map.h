#pragma once

#include <concepts>
#include <cstddef>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <utility>
#include <vector>

namespace kx_types::concurrent {

// A map shared by every handler and worker that reaches one user's setup.
//
// Locking: the map itself sits behind one readers-writer lock that is held only for a lookup,
// an insertion or a removal; each entry has a readers-writer lock of its own, held by a
// ReadAccess or WriteAccess for as long as the caller keeps it. So a device that is
// write-locked while it takes in a frame blocks nobody but the users of that one device.
//
// The map lock is never held while an entry lock is awaited, and no entry lock is taken while
// the map lock is held, so the two levels cannot deadlock with each other. A caller must not ask
// for the same entry again while it holds a WriteAccess to it.
//
// A lookup finds an entry under the map lock and locks the entry only afterwards, so the entry may
// be removed or replaced in between and its value moved out to the remover. Every entry therefore
// carries a `removed` mark, set under its write lock when its value is taken; an access or a walk
// that meets the mark lets the entry go and looks the key up again.
template <typename Key, typename Value>
class ConcurrentMap {
  struct Entry {
    explicit Entry(Value v) : value(std::move(v)) {}
    std::shared_mutex lock;
    bool removed = false;  // guarded by `lock`; once set, `value` is moved-from
    Value value;
  };
  using EntryPtr = std::shared_ptr<Entry>;

 public:
  // Read access to one entry: the entry stays read-locked, and alive, while this exists.
  class ReadAccess {
   public:
    const Value& operator*() const { return entry_->value; }
    const Value* operator->() const { return &entry_->value; }
    const Key& key() const { return key_; }

   private:
    friend class ConcurrentMap;
    ReadAccess(Key key, EntryPtr entry) : key_(std::move(key)), entry_(std::move(entry)), lock_(entry_->lock) {}
    Key key_;
    EntryPtr entry_;
    std::shared_lock<std::shared_mutex> lock_;
  };

  // Write access to one entry: the entry stays write-locked, and alive, while this exists.
  class WriteAccess {
   public:
    Value& operator*() const { return entry_->value; }
    Value* operator->() const { return &entry_->value; }
    const Key& key() const { return key_; }

   private:
    friend class ConcurrentMap;
    WriteAccess(Key key, EntryPtr entry) : key_(std::move(key)), entry_(std::move(entry)), lock_(entry_->lock) {}
    Key key_;
    EntryPtr entry_;
    std::unique_lock<std::shared_mutex> lock_;
  };

  std::optional<ReadAccess> get(const Key& key) const { return access<ReadAccess>(key); }

  std::optional<WriteAccess> get_mut(const Key& key) const { return access<WriteAccess>(key); }

  bool contains(const Key& key) const { return static_cast<bool>(find(key)); }

  // Inserts or replaces; answers the value that was replaced, if any. The replaced value is
  // destroyed only once nobody holds an access to it.
  std::optional<Value> insert(const Key& key, Value value) {
    EntryPtr old;
    {
      std::unique_lock lock(map_lock_);
      auto& slot = entries_[key];
      old = std::exchange(slot, std::make_shared<Entry>(std::move(value)));
    }
    return take(std::move(old));
  }

  // Finds a key and inserts under it in one step, so that two concurrent inserts can never pick
  // the same key. `choose` sees the map (read-only, under the map lock: it must not call back into
  // this map) and answers the key to use or nothing; `make` builds the value for the chosen key.
  // An entry already under the key is replaced as `insert` replaces it: marked removed once its
  // holders have let it go, so nobody acts on it afterwards; its value is then dropped.
  template <typename Choose, typename Make>
    requires std::invocable<Choose, const std::map<Key, EntryPtr>&>
  std::optional<Key> insert_with(Choose&& choose, Make&& make) {
    EntryPtr old;
    std::optional<Key> key;
    {
      std::unique_lock lock(map_lock_);
      key = choose(static_cast<const std::map<Key, EntryPtr>&>(entries_));
      if (!key) return std::nullopt;
      old = std::exchange(entries_[*key], std::make_shared<Entry>(make(*key)));
    }
    take(std::move(old));
    return key;
  }

  // The same for several keys chosen together (a device and the ids its children will take):
  // `choose` answers the keys, the first of which is answered back; `make` builds each value.
  // Replaced entries go as in `insert_with`.
  template <typename Choose, typename Make>
    requires std::invocable<Choose, const std::map<Key, EntryPtr>&>
  std::optional<Key> insert_many_with(Choose&& choose, Make&& make) {
    std::vector<EntryPtr> old;
    std::optional<std::vector<Key>> keys;
    {
      std::unique_lock lock(map_lock_);
      keys = choose(static_cast<const std::map<Key, EntryPtr>&>(entries_));
      if (!keys || keys->empty()) return std::nullopt;
      for (const Key& key : *keys) {
        if (auto replaced = std::exchange(entries_[key], std::make_shared<Entry>(make(key)))) {
          old.push_back(std::move(replaced));
        }
      }
    }
    for (auto& entry : old) take(std::move(entry));
    return keys->front();
  }

  // Removes one entry; answers its value once every access to it has been released.
  std::optional<Value> remove(const Key& key) {
    EntryPtr old;
    {
      std::unique_lock lock(map_lock_);
      auto it = entries_.find(key);
      if (it == entries_.end()) return std::nullopt;
      old = std::move(it->second);
      entries_.erase(it);
    }
    return take(std::move(old));
  }

  // Removes every entry; each one is released once nobody holds it.
  void clear() {
    std::map<Key, EntryPtr> old;
    {
      std::unique_lock lock(map_lock_);
      old.swap(entries_);
    }
    for (auto& [key, entry] : old) take(std::move(entry));
  }

  std::vector<Key> keys() const {
    std::shared_lock lock(map_lock_);
    std::vector<Key> result;
    result.reserve(entries_.size());
    for (const auto& [key, entry] : entries_) result.push_back(key);
    return result;
  }

  std::size_t size() const {
    std::shared_lock lock(map_lock_);
    return entries_.size();
  }

  bool empty() const { return size() == 0; }

  // Visits, in key order, every key present when the walk starts and still present when the walk
  // reaches it, each entry under its own read lock. A key whose entry was replaced meanwhile is
  // visited with its new value; keys added meanwhile are not visited.
  template <typename Visit>
  void for_each(Visit&& visit) const {
    walk<ReadAccess>([&](const Key& key, const Value& value) { visit(key, value); });
  }

  // The same, each entry under its own write lock.
  template <typename Visit>
  void for_each_mut(Visit&& visit) const {
    walk<WriteAccess>([&](const Key& key, Value& value) { visit(key, value); });
  }

 private:
  // Locks the entry under the key; one taken out between the lookup and the lock is let go and the
  // key looked up again (it may hold a replacement by now).
  template <typename Access>
  std::optional<Access> access(const Key& key) const {
    for (;;) {
      auto entry = find(key);
      if (!entry) return std::nullopt;
      Access held(key, std::move(entry));
      if (!held.entry_->removed) return held;
    }
  }

  template <typename Access, typename Visit>
  void walk(Visit&& visit) const {
    for (auto& [key, entry] : snapshot()) {
      {
        Access held(key, std::move(entry));
        if (!held.entry_->removed) {
          visit(key, *held);
          continue;
        }
      }
      if (auto current = access<Access>(key)) visit(key, **current);
    }
  }

  EntryPtr find(const Key& key) const {
    std::shared_lock lock(map_lock_);
    auto it = entries_.find(key);
    return it == entries_.end() ? nullptr : it->second;
  }

  std::vector<std::pair<Key, EntryPtr>> snapshot() const {
    std::shared_lock lock(map_lock_);
    return {entries_.begin(), entries_.end()};
  }

  // Waits until no access holds the entry, then moves its value out and marks the entry removed.
  static std::optional<Value> take(EntryPtr entry) {
    if (!entry) return std::nullopt;
    std::unique_lock lock(entry->lock);
    entry->removed = true;
    return std::optional<Value>(std::move(entry->value));
  }

  mutable std::shared_mutex map_lock_;
  std::map<Key, EntryPtr> entries_;
};

// The lowest key in [first, last] that the map does not hold, for use inside `insert_with`.
template <typename Key, typename EntryMap>
std::optional<Key> lowest_free_key(const EntryMap& entries, Key first, Key last) {
  Key candidate = first;
  for (auto it = entries.lower_bound(first); it != entries.end() && it->first <= last; ++it) {
    if (it->first != candidate) break;
    if (candidate == last) return std::nullopt;
    ++candidate;
  }
  return candidate;
}

}  // namespace kx_types::concurrent
