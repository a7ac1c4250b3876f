#include "kx-core/kx-app-lib/state/recordable/entry_blocks.h"

#include <array>
#include <bit>
#include <utility>

namespace kx_app_lib::state::recordable {

namespace {

// The low four bits say which fields are present, the high four what kind the value is.
enum Present : std::uint8_t { kHasDeviceId = 1, kHasName = 2, kHasTime = 4, kHasValue = 8 };
enum class ValueKind : std::uint8_t { Null, Boolean, Signed, Unsigned, Float, Side };

constexpr std::uint8_t form_of(std::uint8_t present, ValueKind kind) {
  return static_cast<std::uint8_t>(present | (static_cast<std::uint8_t>(kind) << 4));
}
constexpr ValueKind kind_of(std::uint8_t form) { return static_cast<ValueKind>(form >> 4); }

}  // namespace

struct EntryBlocks::Packed {
  std::int64_t time;
  std::uint64_t value;  // the scalar's bits, or the index of the value in its block's side values
  std::uint32_t name;
  std::uint8_t dk;
  std::uint8_t form;
};

struct EntryBlocks::Block {
  std::array<Packed, kBlockEntries> slots;
  std::vector<nlohmann::json> side;  // values that are not scalars, in the order they came
};

EntryBlocks::EntryBlocks(std::size_t room) {
  static_assert(sizeof(Packed) == 24, "an entry takes 24 bytes");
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

Entry EntryBlocks::unpack(Pos pos) const {
  const Packed& p = packed(pos);
  Entry entry;
  if (p.form & kHasDeviceId) entry.dk = p.dk;
  if (p.form & kHasName) entry.n = names_[p.name];
  if (p.form & kHasTime) entry.t = p.time;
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
          (p.form & kHasName) ? &names_[p.name] : nullptr};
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
  std::uint8_t present = 0;
  if (entry.dk) {
    present |= kHasDeviceId;
    p.dk = *entry.dk;
  }
  if (entry.n) {
    present |= kHasName;
    p.name = name_index(std::move(*entry.n));
  }
  if (entry.t) {
    present |= kHasTime;
    p.time = *entry.t;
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
    for (const auto& block : blocks_) block->side = {};
    names_.clear();
    name_indexes_.clear();
    return;
  }
  // Whole blocks before the first stored entry go to the back as free room, emptied.
  while (head_ >= kBlockEntries) {
    auto block = std::move(blocks_.front());
    blocks_.pop_front();
    block->side = {};
    blocks_.push_back(std::move(block));
    head_ -= kBlockEntries;
  }
  // Blocks after the last stored entry hold no side values any more.
  const std::size_t used = (head_ + size_ + kBlockEntries - 1) / kBlockEntries;
  for (std::size_t b = used; b < blocks_.size(); ++b) {
    if (!blocks_[b]->side.empty()) blocks_[b]->side = {};
  }
}

void EntryBlocks::move_entry(Pos from, Pos to) {
  Packed p = packed(from);
  if ((p.form & kHasValue) && kind_of(p.form) == ValueKind::Side &&
      from / kBlockEntries != to / kBlockEntries) {
    auto& target = block_of(to).side;
    auto& value = block_of(from).side[p.value];
    p.value = target.size();
    target.push_back(std::move(value));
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
    if (block.side.empty()) continue;
    std::vector<nlohmann::json> side;
    const std::size_t first = b == 0 ? head_ : 0;
    const std::size_t last = std::min(kBlockEntries, head_ + size_ - b * kBlockEntries);
    for (std::size_t s = first; s < last; ++s) {
      Packed& p = block.slots[s];
      if (!(p.form & kHasValue) || kind_of(p.form) != ValueKind::Side) continue;
      side.push_back(std::move(block.side[p.value]));
      p.value = side.size() - 1;
    }
    block.side = std::move(side);
  }
}

}  // namespace kx_app_lib::state::recordable
