/*
 * Exercises ConcurrentMap with byte keys and string values: plain insert, get and remove, key
 * choice through insert_with, and behaviour under several threads. The add_lowest helper hands
 * insert_with a chooser that runs lowest_free_key over the current entries and a factory that
 * yields the given value. Remove must wait for a get_mut holder and return the value as that
 * holder left it. Walks (for_each, for_each_mut) may call back into the same map, must skip
 * entries taken out before they reach them, and must meet replacements. Readers racing removals
 * must never see a moved-from value.
 */
#include "kx-core/kx-types/concurrent/concurrent_map.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace concurrent_map_test {
namespace {

using kx_types::concurrent::ConcurrentMap;
using kx_types::concurrent::lowest_free_key;

using Map = ConcurrentMap<std::uint8_t, std::string>;

// Returns the key lowest_free_key picked within first..last inclusive, or nullopt when every key
// in that range is taken.
std::optional<std::uint8_t> add_lowest(Map& map, std::uint8_t first, std::uint8_t last, std::string value) {
  // The value is captured by reference, but the factory returns a std::string, so each insertion
  // stores its own string.
  return map.insert_with([&](const auto& entries) { return lowest_free_key(entries, first, last); },
                         [&](std::uint8_t) { return value; });
}

// insert answers the previous value, so nullopt means the key was new. get yields an optional
// access, and the double dereference reaches the stored string through it.
TEST(ConcurrentMap, InsertReplacesAndAnswersTheOldValue) {
  Map map;
  EXPECT_FALSE(map.insert(3, "a").has_value());
  EXPECT_EQ(map.insert(3, "b"), std::optional<std::string>("a"));
  EXPECT_EQ(map.size(), 1u);
  EXPECT_EQ(**map.get(3), "b");
  EXPECT_FALSE(map.get(4).has_value());
}

TEST(ConcurrentMap, LowestFreeKeyFillsHolesAndStopsAtTheLastKey) {
  struct Case {
    std::vector<std::uint8_t> present;
    std::uint8_t first, last;
    std::optional<std::uint8_t> expected;
  };
  // Keys outside first..last never block a choice: {0, 5} in 1..254 gives 1, and {253} in 254..254
  // gives 254. A range with every key present, such as {1, 2} in 1..2, gives nullopt.
  const std::vector<Case> cases = {
      {{}, 1, 254, 1},
      {{1, 2, 3}, 1, 254, 4},
      {{1, 3}, 1, 254, 2},
      {{0, 5}, 1, 254, 1},
      {{1, 2}, 1, 2, std::nullopt},
      {{254}, 254, 254, std::nullopt},
      {{253}, 254, 254, 254},
  };
  for (const auto& c : cases) {
    Map map;
    for (auto key : c.present) map.insert(key, "x");
    EXPECT_EQ(add_lowest(map, c.first, c.last, "new"), c.expected);
  }
}

TEST(ConcurrentMap, RemoveWaitsForTheHolderAndReturnsTheValue) {
  Map map;
  map.insert(7, "seven");
  std::atomic<bool> removed{false};
  std::thread remover;
  {
    // The mutable access stays alive until the end of this block, and remove on the other thread
    // has to wait for it.
    auto access = map.get_mut(7);
    ASSERT_TRUE(access.has_value());
    // The expected "seven!" shows that remove returns the value only after the holder's edit, even
    // though the key left the map earlier.
    remover = std::thread([&] {
      EXPECT_EQ(map.remove(7), std::optional<std::string>("seven!"));
      removed = true;
    });
    // The entry is unlinked at once but its value is still ours to change.
    while (map.contains(7)) std::this_thread::yield();
    **access += "!";
    // The remover is still blocked because the access has not been released yet.
    EXPECT_FALSE(removed.load());
  }
  // Leaving the block released the access, so remove can now finish and the thread can be joined.
  remover.join();
  EXPECT_TRUE(removed.load());
  // A second remove of the same key finds nothing.
  EXPECT_FALSE(map.remove(7).has_value());
}

TEST(ConcurrentMap, ConcurrentAddsNeverShareAKeyAndDeletesRemoveOnlyTheirOwn) {
  Map map;
  constexpr int threads = 8;
  constexpr int per_thread = 30;  // 240 of the 254 keys
  std::vector<std::thread> workers;
  std::vector<std::vector<std::uint8_t>> got(threads);
  for (int t = 0; t < threads; ++t) {
    workers.emplace_back([&, t] {
      for (int i = 0; i < per_thread; ++i) {
        // An ASSERT inside the worker lambda fails the test and returns from that lambda only.
        auto key = add_lowest(map, 1, 254, std::to_string(t));
        ASSERT_TRUE(key.has_value());
        got[t].push_back(*key);
        // Frame-like updates on our own entries meanwhile.
        if (auto access = map.get_mut(*key)) **access += "+";
      }
    });
  }
  for (auto& w : workers) w.join();

  std::set<std::uint8_t> all;
  for (int t = 0; t < threads; ++t) {
    for (auto key : got[t]) {
      // set::insert reports false in .second when the key is already there, which here means two
      // threads were handed the same key.
      EXPECT_TRUE(all.insert(key).second) << "key " << int(key) << " handed out twice";
      // Each value must be the adding thread's index followed by exactly one "+", so no other
      // thread wrote to that entry.
      EXPECT_EQ(**map.get(key), std::to_string(t) + "+");
    }
  }
  EXPECT_EQ(map.size(), std::size_t(threads * per_thread));

  workers.clear();
  for (int t = 0; t < threads; ++t) {
    workers.emplace_back([&, t] {
      // Each thread removes only the keys it was handed, and every removal must find its entry.
      for (auto key : got[t]) EXPECT_TRUE(map.remove(key).has_value());
    });
  }
  for (auto& w : workers) w.join();
  EXPECT_TRUE(map.empty());
}

// A removal leaves the removed value moved-from: a walk that reaches it afterwards passes it by,
// and visits the replacement of a replaced one.
TEST(ConcurrentMap, WalkSkipsEntriesRemovedBeforeItReachesThem) {
  Map map;
  for (std::uint8_t key : {1, 2, 3}) map.insert(key, std::to_string(key));
  std::string seen;
  // While the walk is at key 1, key 2 is removed and key 3 is replaced. The walk then reports
  // "3=3b" and never reports 2.
  map.for_each([&](std::uint8_t key, const std::string& v) {
    if (key == 1) {
      EXPECT_EQ(map.remove(2), std::optional<std::string>("2"));
      EXPECT_EQ(map.insert(3, "3b"), std::optional<std::string>("3"));
    }
    seen += std::to_string(key) + "=" + v + ";";
  });
  EXPECT_EQ(seen, "1=1;3=3b;");
  seen.clear();
  // The map now holds 1 and 3 ("3b"). Removing 3 from inside the mutable walk keeps the walk from
  // reaching it.
  map.for_each_mut([&](std::uint8_t key, std::string& v) {
    if (key == 1) map.remove(3);
    seen += std::to_string(key) + "=" + v + ";";
  });
  EXPECT_EQ(seen, "1=1;");
}

// A replacement through insert_with or insert_many_with (a device or container added under a
// given id) takes the old entry out as removal does: a walk that reaches the key afterwards, like
// a lookup that found the old entry just before, meets the replacement and never the old value.
TEST(ConcurrentMap, ChosenInsertsReplaceLikeRemoval) {
  struct Case {
    const char* name;
    std::function<void(Map&)> replace;  // runs while the walk holds key 1
    std::string seen;
  };
  const std::vector<Case> cases = {
      {"insert_with a taken key",
       [](Map& m) {
         // The chooser names key 2, which is taken. insert_with still returns 2 and replaces the
         // value with "2b".
         EXPECT_EQ(m.insert_with([](const auto&) { return std::optional<std::uint8_t>(2); },
                                 [](std::uint8_t) { return std::string("2b"); }),
                   std::optional<std::uint8_t>(2));
       },
       "1=1;2=2b;3=3;"},
      {"insert_many_with taken and free keys",
       [](Map& m) {
         // Keys 3 and 2 are replaced. Key 4 is newly added during the walk, and the expected text
         // shows this walk does not visit it.
         m.insert_many_with([](const auto&) { return std::optional<std::vector<std::uint8_t>>({3, 4, 2}); },
                            [](std::uint8_t key) { return std::to_string(key) + "b"; });
       },
       "1=1;2=2b;3=3b;"},
      {"insert_with choosing nothing", [](Map& m) {
         // A chooser that returns nullopt inserts nothing and leaves the walk unchanged.
         m.insert_with([](const auto&) { return std::optional<std::uint8_t>(); }, [](std::uint8_t) { return std::string("x"); });
       },
       "1=1;2=2;3=3;"},
  };
  for (const auto& c : cases) {
    Map map;
    for (std::uint8_t key : {1, 2, 3}) map.insert(key, std::to_string(key));
    std::string seen;
    map.for_each([&](std::uint8_t key, const std::string& v) {
      if (key == 1) c.replace(map);
      seen += std::to_string(key) + "=" + v + ";";
    });
    EXPECT_EQ(seen, c.seen) << c.name;
  }
}

// Readers race removals and replacements of the same keys: a reader that looked a key up just
// before its entry was taken out must not be handed the moved-from value.
TEST(ConcurrentMap, AccessesRacingRemovalsNeverSeeATakenValue) {
  Map map;
  constexpr std::uint8_t keys = 4;
  constexpr int rounds = 2000;
  // Every stored value is "value", so an empty string seen anywhere can only be a moved-from
  // value.
  for (std::uint8_t k = 0; k < keys; ++k) map.insert(k, "value");
  std::atomic<int> seen_taken{0};
  std::vector<std::thread> workers;
  for (int t = 0; t < 2; ++t) {
    workers.emplace_back([&] {
      for (int i = 0; i < rounds; ++i) {
        const auto key = static_cast<std::uint8_t>(i % keys);
        // Every third round replaces the entry outright; the other rounds remove it and, if the
        // removal found it, insert it again.
        if (i % 3 == 0) {
          map.insert(key, "value");
        } else if (map.remove(key)) {
          map.insert(key, "value");
        }
      }
    });
    // t is captured by value so that each reader keeps its own kind: reader 0 uses get and reader
    // 1 uses get_mut.
    workers.emplace_back([&, t] {
      for (int i = 0; i < rounds; ++i) {
        const auto key = static_cast<std::uint8_t>(i % keys);
        if (t == 0) {
          if (auto access = map.get(key); access && (*access)->empty()) ++seen_taken;
        } else {
          if (auto access = map.get_mut(key); access && (*access)->empty()) ++seen_taken;
        }
        // Every 50th round also walks the whole map, so walks race the writers as well.
        if (i % 50 == 0) {
          map.for_each([&](std::uint8_t, const std::string& v) {
            if (v.empty()) ++seen_taken;
          });
        }
      }
    });
  }
  for (auto& w : workers) w.join();
  EXPECT_EQ(seen_taken.load(), 0);
}

TEST(ConcurrentMap, WalksVisitEveryEntryInKeyOrder) {
  Map map;
  // Keys are inserted out of order; the walk must still report them in ascending order, 2, 5, 9.
  for (std::uint8_t key : {9, 2, 5}) map.insert(key, std::to_string(key));
  map.for_each_mut([](std::uint8_t, std::string& v) { v += "x"; });
  std::string seen;
  map.for_each([&](std::uint8_t key, const std::string& v) { seen += std::to_string(key) + "=" + v + ";"; });
  EXPECT_EQ(seen, "2=2x;5=5x;9=9x;");
  // After clear, keys() is empty.
  map.clear();
  EXPECT_TRUE(map.keys().empty());
}

}  // namespace
}  // namespace concurrent_map_test
