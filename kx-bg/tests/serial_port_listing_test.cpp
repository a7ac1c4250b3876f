/*
 * Tests a port lister that caches the full port listing and runs it again only when the host's tty
 * entries (pairs of name and inode) change. FakeHost supplies both the entries and the listing as
 * callbacks and counts how often the listing runs. Each case makes one change and then calls the
 * lister twice. A failed listing is not cached, and the real host's entries come back sorted and
 * without dot entries.
 */
#include <algorithm>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "kx-bg/src/comm/serial/port/cached_listing.h"

namespace serial_port_listing_test {
namespace {

namespace port = kx_bg::comm::serial::port;

// A host whose tty entries and full listing the test sets; it counts the full listings.
struct FakeHost {
  // Starts with two entries, so the cases below can add, change or remove one.
  std::optional<port::TtyEntries> entries = port::TtyEntries{{"tty0", 10}, {"ttyUSB0", 20}};
  std::vector<port::PortInfo> ports{port::PortInfo{"/dev/ttyUSB0", port::UsbPort{0x16C0, 0x0483, "1", "m", "p"}}};
  bool listing_fails = false;
  int listings = 0;

  port::PortLister lister() {
    // Both callbacks capture `this`, so the host must outlive the lister and must not be moved
    // after lister() is called.
    return port::cached_port_lister([this] { return entries; },
                                    [this]() -> std::expected<std::vector<port::PortInfo>, port::ListError> {
                                      ++listings;
                                      if (listing_fails) return std::unexpected(port::ListError{"no"});
                                      return ports;
                                    });
  }
};

TEST(SerialPortListing, TheFullListingRunsAgainOnlyWhenTheEntriesChange) {
  struct Case {
    const char* change;
    void (*apply)(FakeHost&);
    int listings_after;  // after the change and two more calls
  };
  // A new name, a new number for the same name, or a removed name each cause one more listing (2
  // in total). Unreadable entries match no cache, so both later calls list again: 1 + 2 = 3.
  const Case cases[] = {
      {"nothing", [](FakeHost&) {}, 1},
      {"a device plugged in", [](FakeHost& h) { h.entries->emplace_back("ttyUSB1", 30); }, 2},
      {"the same name plugged in again", [](FakeHost& h) { h.entries->back().second = 21; }, 2},
      {"a device taken out", [](FakeHost& h) { h.entries->pop_back(); }, 2},
      {"entries that cannot be read", [](FakeHost& h) { h.entries.reset(); }, 3},
  };
  for (const auto& c : cases) {
    FakeHost host;
    auto list = host.lister();
    ASSERT_TRUE(list().has_value());
    c.apply(host);
    // The port is added after the change, so a listing that runs again returns 2 ports while a
    // cached one still returns 1.
    host.ports.push_back(port::PortInfo{"/dev/ttyUSB1", port::UsbPort{1, 2, std::nullopt, std::nullopt, std::nullopt}});
    const auto first = list();
    const auto second = list();
    EXPECT_EQ(host.listings, c.listings_after) << c.change;
    ASSERT_TRUE(first.has_value() && second.has_value()) << c.change;
    // A listing that ran gives the new ports; a kept one gives what the last listing gave.
    EXPECT_EQ(first->size(), c.listings_after == 1 ? 1U : 2U) << c.change;
    // The second call never differs from the first: either it reuses the first call's result, or
    // both ran the listing on the same ports.
    EXPECT_EQ(*first, *second) << c.change;
  }
}

TEST(SerialPortListing, AFailedListingIsNotKept) {
  FakeHost host;
  host.listing_fails = true;
  auto list = host.lister();
  // The listing ran and failed; that failure is not cached.
  EXPECT_FALSE(list().has_value());
  host.listing_fails = false;
  EXPECT_TRUE(list().has_value());
  EXPECT_TRUE(list().has_value());
  // The second call lists again because the first failed; the third call reuses the second call's
  // result.
  EXPECT_EQ(host.listings, 2);
}

TEST(SerialPortListing, TheHostsEntriesAreReadInNameOrder) {
  const auto entries = port::read_tty_entries();
  // Skipped on hosts where the tty entries cannot be read.
  if (!entries) GTEST_SKIP() << "no /sys/class/tty here";
  EXPECT_TRUE(std::is_sorted(entries->begin(), entries->end()));
  for (const auto& [name, inode] : *entries) EXPECT_TRUE(name != "." && name != "..");
}

}  // namespace
}  // namespace serial_port_listing_test
