#pragma once
// The storage of one recordable list: entries packed into 16 bytes each, kept in blocks of a
// thousand, oldest first. A list holds up to millions of entries, so the layout is chosen for
// size and for growth that never moves what is stored:
// - an entry keeps its time (as an offset from its block's first time), its value when that is
//   a scalar (null, a truth value or a number), its device id, and the index of its name in the
//   list's name table; any other value (a text, an array, an object), and a time or name index
//   too far out for the slot, is kept beside it in its block;
// - growth adds blocks and trimming drops whole blocks from the front; neither moves an entry.
//   Dropped blocks are kept as room for later entries, so the room a list has made never shrinks;
// - the entries read back are the ones appended: same presence of each field, same value bits.
//
// Not thread-safe: RecordableList keeps one behind its readers-writer lock.

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <nlohmann/json.hpp>

#include "kx-core/kx-entity/recordable.h"

namespace kx_app_lib::state::recordable {

using Entry = kx_entity::recordable::ModelSmallNamed;

// Entries per block: the room a list is created with and grows by is a whole number of blocks.
inline constexpr std::size_t kBlockEntries = 1'000;

// What the deletions match on.
struct EntryKey {
  std::optional<std::uint8_t> dk;
  const std::string* name = nullptr;  // none for an entry without a name
};

class EntryBlocks {
 public:
  // Room for at least `room` entries from the start.
  explicit EntryBlocks(std::size_t room);
  EntryBlocks(const EntryBlocks&) = delete;
  EntryBlocks& operator=(const EntryBlocks&) = delete;
  ~EntryBlocks();

  std::size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  // Every place for an entry the list has made; it never shrinks. The places before the oldest
  // stored entry in its block are neither used nor free until that block is handed back.
  std::size_t capacity() const { return blocks_.size() * kBlockEntries; }
  // The places after the newest stored entry.
  std::size_t free_places() const { return capacity() - head_ - size_; }

  // The entry at `index` (0 the oldest), rebuilt as it was appended.
  Entry operator[](std::size_t index) const;
  std::vector<Entry> entries() const;

  void append(Entry entry);
  // Adds free blocks until at least `room` places are free.
  void reserve_free(std::size_t room);
  // Drops the `count` oldest entries (all when there are fewer).
  void drop_oldest(std::size_t count);
  // Removes the entries `matches` accepts, keeping the order of the rest; the number removed.
  template <class Match>
  std::size_t remove_if(Match&& matches);

 private:
  struct Packed;
  struct Wide;
  struct Block;
  using Pos = std::size_t;  // a place counted from the first slot of the first block
  struct TimeAndName {
    std::int64_t time = 0;
    std::uint32_t name = 0;
  };

  const Packed& packed(Pos pos) const;
  Packed& packed(Pos pos);
  Block& block_of(Pos pos);
  Entry unpack(Pos pos) const;
  TimeAndName time_and_name(Pos pos) const;
  // Puts the time and name into the slot `p` of `block`, or into the block's wide list.
  static void place_time_and_name(Block& block, Packed& p, TimeAndName fields);
  EntryKey key_of(Pos pos) const;
  void pack_into(Pos pos, Entry entry);
  // Moves the entry at `from` to the free place `to` (to < from).
  void move_entry(Pos from, Pos to);
  std::uint32_t name_index(std::string name);
  std::unique_ptr<Block> new_block() const;
  // Hands the fully consumed front blocks and the unused ones back as free room; forgets the
  // names when no entry is left.
  void recycle();
  // Drops the side values and wide parts no entry refers to any more (after removals moved
  // entries).
  void compact_side_values();
  std::size_t remove_where(const std::vector<bool>& removed);

  std::deque<std::unique_ptr<Block>> blocks_;
  std::size_t head_ = 0;  // the first stored entry's place in the front block
  std::size_t size_ = 0;
  std::vector<std::string> names_;
  std::unordered_map<std::string, std::uint32_t> name_indexes_;
};

template <class Match>
std::size_t EntryBlocks::remove_if(Match&& matches) {
  std::vector<bool> removed(size_);
  bool any = false;
  for (std::size_t i = 0; i < size_; ++i) {
    removed[i] = matches(key_of(head_ + i));
    any = any || removed[i];
  }
  return any ? remove_where(removed) : 0;
}

}  // namespace kx_app_lib::state::recordable
