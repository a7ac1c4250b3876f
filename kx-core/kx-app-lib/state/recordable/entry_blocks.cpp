#include "kx-core/kx-app-lib/state/recordable/entry_blocks.h"

#include <array>
#include <bit>
#include <limits>
#include <utility>

namespace kx_app_lib::state::recordable {

namespace {

// The low four bits say which fields are present, the next three what kind the value is, and
// the top bit that the entry's time and name are kept beside the slot.
enum Present : std::uint8_t { kHasDeviceId = 1, kHasName = 2, kHasTime = 4, kHasValue = 8 };
enum class ValueKind : std::uint8_t { Null, Boolean, Signed, Unsigned, Float, Side };
constexpr std::uint8_t kWide = 0x80;

constexpr std::uint8_t form_of(std::uint8_t present, ValueKind kind) {
  return static_cast<std::uint8_t>(present | (static_cast<std::uint8_t>(kind) << 4));
}
constexpr ValueKind kind_of(std::uint8_t form) { return static_cast<ValueKind>((form >> 4) & 0x7); }

// A name index a slot can hold.
constexpr std::uint32_t kMaxSlotName = std::numeric_limits<std::uint16_t>::max();

}  // namespace

// A slot holds the time as an offset from its block's base time, and the name as a 16-bit index;
// an entry whose offset or index does not fit (times weeks apart in one block, more than 65,535
// names) keeps both in its block's wide list, and its slot holds the place there.
struct EntryBlocks::Packed {
  std::uint64_t value;  // the scalar's bits, or the index of the value in its block's side values
  std::int32_t time;    // the time less the block's base time, or the index in its wide list
  std::uint16_t name;
  std::uint8_t dk;
  std::uint8_t form;
};

struct EntryBlocks::Wide {
  std::int64_t time;
  std::uint32_t name;
};

struct EntryBlocks::Block {
  std::array<Packed, kBlockEntries> slots;
  std::vector<nlohmann::json> side;  // values that are not scalars, in the order they came
  std::vector<Wide> wide;            // times and names that do not fit a slot
  std::optional<std::int64_t> base_time;  // set by the block's first entry with a time

  // Empties the block for new entries.
  void clear() {
    side = {};
    wide = {};
    base_time.reset();
  }
};

EntryBlocks::EntryBlocks(std::size_t room) {
  static_assert(sizeof(Packed) == 16, "an entry takes 16 bytes");
  reserve_free(room);
}

EntryBlocks::~EntryBlocks() = default;

std::unique_ptr<EntryBlocks::Block> EntryBlocks::new_block() const {
  // Slots are written before they are read; leaving them unset keeps free room out of memory.
  return std::make_unique_for_overwrite<Block>();
}

const EntryBlocks::Packed& EntryBlocks::packed(Pos pos) const {
  return blocks_[pos / kBlockEntries]->slots[pos % kBlockEntries];
}
EntryBlocks::Packed& EntryBlocks::packed(Pos pos) { return blocks_[pos / kBlockEntries]->slots[pos % kBlockEntries]; }
EntryBlocks::Block& EntryBlocks::block_of(Pos pos) { return *blocks_[pos / kBlockEntries]; }

EntryBlocks::TimeAndName EntryBlocks::time_and_name(Pos pos) const {
  const Packed& p = packed(pos);
  const Block& block = *blocks_[pos / kBlockEntries];
  if (p.form & kWide) {
    const Wide& wide = block.wide[static_cast<std::size_t>(p.time)];
    return {wide.time, wide.name};
  }
  return {(p.form & kHasTime) ? *block.base_time + p.time : 0, p.name};
}

void EntryBlocks::place_time_and_name(Block& block, Packed& p, TimeAndName fields) {
  p.form = static_cast<std::uint8_t>(p.form & ~kWide);
  const bool timed = (p.form & kHasTime) != 0;
  if (timed && !block.base_time) block.base_time = fields.time;
  std::int64_t offset = 0;
  const bool time_fits = !timed || (!__builtin_sub_overflow(fields.time, *block.base_time, &offset) &&
                                    offset >= std::numeric_limits<std::int32_t>::min() &&
                                    offset <= std::numeric_limits<std::int32_t>::max());
  const bool name_fits = !(p.form & kHasName) || fields.name <= kMaxSlotName;
  if (time_fits && name_fits) {
    p.time = static_cast<std::int32_t>(offset);
    p.name = static_cast<std::uint16_t>(fields.name);
    return;
  }
  p.form |= kWide;
  p.time = static_cast<std::int32_t>(block.wide.size());
  p.name = 0;
  block.wide.push_back({fields.time, fields.name});
}

Entry EntryBlocks::unpack(Pos pos) const {
  const Packed& p = packed(pos);
  const TimeAndName fields = time_and_name(pos);
  Entry entry;
  if (p.form & kHasDeviceId) entry.dk = p.dk;
  if (p.form & kHasName) entry.n = names_[fields.name];
  if (p.form & kHasTime) entry.t = fields.time;
  if (p.form & kHasValue) {
    switch (kind_of(p.form)) {
      case ValueKind::Null: entry.v.emplace(nullptr); break;
      case ValueKind::Boolean: entry.v.emplace(p.value != 0); break;
      case ValueKind::Signed: entry.v.emplace(static_cast<std::int64_t>(p.value)); break;
      case ValueKind::Unsigned: entry.v.emplace(p.value); break;
      case ValueKind::Float: entry.v.emplace(std::bit_cast<double>(p.value)); break;
      case ValueKind::Side: entry.v.emplace(blocks_[pos / kBlockEntries]->side[p.value]); break;
    }
  }
  return entry;
}

EntryKey EntryBlocks::key_of(Pos pos) const {
  const Packed& p = packed(pos);
  return {(p.form & kHasDeviceId) ? std::optional<std::uint8_t>(p.dk) : std::nullopt,
          (p.form & kHasName) ? &names_[time_and_name(pos).name] : nullptr};
}

std::uint32_t EntryBlocks::name_index(std::string name) {
  if (const auto found = name_indexes_.find(name); found != name_indexes_.end()) return found->second;
  const auto index = static_cast<std::uint32_t>(names_.size());
  names_.push_back(name);
  name_indexes_.emplace(std::move(name), index);
  return index;
}

void EntryBlocks::pack_into(Pos pos, Entry entry) {
  Packed p{0, 0, 0, 0, 0};
  TimeAndName fields;
  std::uint8_t present = 0;
  if (entry.dk) {
    present |= kHasDeviceId;
    p.dk = *entry.dk;
  }
  if (entry.n) {
    present |= kHasName;
    fields.name = name_index(std::move(*entry.n));
  }
  if (entry.t) {
    present |= kHasTime;
    fields.time = *entry.t;
  }
  ValueKind kind = ValueKind::Null;
  if (entry.v) {
    present |= kHasValue;
    auto& value = *entry.v;
    switch (value.type()) {
      case nlohmann::json::value_t::null: break;
      case nlohmann::json::value_t::boolean:
        kind = ValueKind::Boolean;
        p.value = value.get<bool>() ? 1 : 0;
        break;
      case nlohmann::json::value_t::number_integer:
        kind = ValueKind::Signed;
        p.value = static_cast<std::uint64_t>(value.get<std::int64_t>());
        break;
      case nlohmann::json::value_t::number_unsigned:
        kind = ValueKind::Unsigned;
        p.value = value.get<std::uint64_t>();
        break;
      case nlohmann::json::value_t::number_float:
        kind = ValueKind::Float;
        p.value = std::bit_cast<std::uint64_t>(value.get<double>());
        break;
      default: {
        kind = ValueKind::Side;
        auto& side = block_of(pos).side;
        p.value = side.size();
        side.push_back(std::move(value));
      }
    }
  }
  p.form = form_of(present, kind);
  place_time_and_name(block_of(pos), p, fields);
  packed(pos) = p;
}

Entry EntryBlocks::operator[](std::size_t index) const { return unpack(head_ + index); }

std::vector<Entry> EntryBlocks::entries() const {
  std::vector<Entry> out;
  out.reserve(size_);
  for (std::size_t i = 0; i < size_; ++i) out.push_back(unpack(head_ + i));
  return out;
}

void EntryBlocks::append(Entry entry) {
  const Pos pos = head_ + size_;
  if (pos / kBlockEntries == blocks_.size()) blocks_.push_back(new_block());
  pack_into(pos, std::move(entry));
  ++size_;
}

void EntryBlocks::reserve_free(std::size_t room) {
  while (free_places() < room) blocks_.push_back(new_block());
}

void EntryBlocks::drop_oldest(std::size_t count) {
  count = std::min(count, size_);
  head_ += count;
  size_ -= count;
  recycle();
}

void EntryBlocks::recycle() {
  if (size_ == 0) {
    // Every block is free room again, and no name is used any more.
    head_ = 0;
    for (const auto& block : blocks_) block->clear();
    names_.clear();
    name_indexes_.clear();
    return;
  }
  // Whole blocks before the first stored entry go to the back as free room, emptied.
  while (head_ >= kBlockEntries) {
    auto block = std::move(blocks_.front());
    blocks_.pop_front();
    block->clear();
    blocks_.push_back(std::move(block));
    head_ -= kBlockEntries;
  }
  // Blocks after the last stored entry hold nothing any more.
  const std::size_t used = (head_ + size_ + kBlockEntries - 1) / kBlockEntries;
  for (std::size_t b = used; b < blocks_.size(); ++b) blocks_[b]->clear();
}

void EntryBlocks::move_entry(Pos from, Pos to) {
  Packed p = packed(from);
  if (from / kBlockEntries != to / kBlockEntries) {
    Block& target = block_of(to);
    if ((p.form & kHasValue) && kind_of(p.form) == ValueKind::Side) {
      auto& value = block_of(from).side[p.value];
      p.value = target.side.size();
      target.side.push_back(std::move(value));
    }
    // The time counts from another base there, and a wide entry's place is in another list.
    place_time_and_name(target, p, time_and_name(from));
  }
  packed(to) = p;
}

std::size_t EntryBlocks::remove_where(const std::vector<bool>& removed) {
  Pos to = head_;
  for (std::size_t i = 0; i < size_; ++i) {
    if (removed[i]) continue;
    const Pos from = head_ + i;
    if (from != to) move_entry(from, to);
    ++to;
  }
  const std::size_t kept = to - head_;
  const std::size_t count = size_ - kept;
  size_ = kept;
  compact_side_values();
  recycle();
  return count;
}

void EntryBlocks::compact_side_values() {
  const std::size_t used = (head_ + size_ + kBlockEntries - 1) / kBlockEntries;
  for (std::size_t b = 0; b < used; ++b) {
    Block& block = *blocks_[b];
    if (block.side.empty() && block.wide.empty()) continue;
    std::vector<nlohmann::json> side;
    std::vector<Wide> wide;
    const std::size_t first = b == 0 ? head_ : 0;
    const std::size_t last = std::min(kBlockEntries, head_ + size_ - b * kBlockEntries);
    for (std::size_t s = first; s < last; ++s) {
      Packed& p = block.slots[s];
      if ((p.form & kHasValue) && kind_of(p.form) == ValueKind::Side) {
        side.push_back(std::move(block.side[p.value]));
        p.value = side.size() - 1;
      }
      if (p.form & kWide) {
        wide.push_back(block.wide[static_cast<std::size_t>(p.time)]);
        p.time = static_cast<std::int32_t>(wide.size() - 1);
      }
    }
    block.side = std::move(side);
    block.wide = std::move(wide);
  }
}

}  // namespace kx_app_lib::state::recordable
