// Simulated signals under a scripted random source.

#include <gtest/gtest.h>

#include <cmath>
#include <deque>
#include <limits>

#include "kx-core/kx-devices/src/sim/signal.h"

namespace devices_signal_test {
namespace {

using kx_devices::sim::Instant;
using kx_devices::sim::RandomSource;
using kx_devices::sim::Signal;
using namespace std::chrono_literals;

// Hands out scripted fractions of the asked range and remembers the ranges asked for.
class Scripted final : public RandomSource {
 public:
  // Consumed front to back, one per draw; once the queue is empty, every draw returns the middle
  // of its range.
  std::deque<float> fractions;  // 0 gives the low end, 0.5 the middle
  // Each (low, high) pair passed to uniform, in call order, so tests can check whether noise was
  // drawn and over what range.
  std::vector<std::pair<float, float>> asked;
  float uniform(float low, float high) override {
    asked.emplace_back(low, high);
    const float f = fractions.empty() ? 0.5f : fractions.front();
    if (!fractions.empty()) fractions.pop_front();
    // Example: a range of -0.1 to 0.1 gives -0.1 with fraction 0 and gives 0 with fraction 0.5.
    return low + (high - low) * f;
  }
};

// A default-constructed instant that every scripted tick is offset from.
const Instant t0{};

// Bounds of ±1e6 keep clamping from interfering with the drift or noise under test.
Signal wide(std::optional<float> roc, std::optional<float> noise) {
  Signal signal;
  signal.roc = roc;
  signal.noise = noise;
  signal.min = -1e6f;
  signal.max = 1e6f;
  return signal;
}

TEST(Signal, DriftsByItsRateOverTheWholeMillisecondsSinceTheLastTick) {
  struct Case {
    const char* name;
    std::optional<float> roc;
    std::vector<Instant> ticks;
    std::vector<float> values;  // after each tick, from 1.0
  };
  // Worked cases: 0.5 per second over 100 ms adds (0.5 * 100) / 1000 = 0.05 per tick. 1999 µs
  // counts as 1 ms, so a rate of 1000 adds exactly 1. A rate of -2 over 500 ms subtracts 1.
  const Case cases[] = {
      {"0.5 per second at 100 ms", 0.5f, {t0, t0 + 100ms, t0 + 200ms, t0 + 300ms}, {1.0f, 1.05f, 1.1f, 1.15f}},
      {"first tick only notes the time", 10.0f, {t0 + 5s}, {1.0f}},
      {"two ticks at one instant", 10.0f, {t0, t0 + 1s, t0 + 1s}, {1.0f, 11.0f, 11.0f}},
      {"time going back drifts nothing", 10.0f, {t0 + 1s, t0}, {1.0f, 1.0f}},
      {"fractions of a millisecond are dropped", 1000.0f, {t0, t0 + 1999us}, {1.0f, 2.0f}},
      {"no rate, no drift", std::nullopt, {t0, t0 + 1h}, {1.0f, 1.0f}},
      {"negative rate", -2.0f, {t0, t0 + 500ms}, {1.0f, 0.0f}},
  };
  for (const auto& c : cases) {
    Scripted random;
    Signal signal = wide(c.roc, std::nullopt);
    // One value is carried across all ticks, so each expected entry is cumulative.
    float value = 1.0f;
    for (std::size_t i = 0; i < c.ticks.size(); ++i) {
      signal.update(value, c.ticks[i], random);
      // The float steps of the drift itself, in its order: value + (roc * ms) / 1000.
      EXPECT_NEAR(value, c.values[i], 1e-6f) << c.name << " tick " << i;
    }
    // The ticker keeps the latest instant it was passed, even when time went back as in the fourth
    // case.
    EXPECT_EQ(signal.ticker.last, c.ticks.back()) << c.name;
    // Drift alone must never consume the random source.
    EXPECT_TRUE(random.asked.empty()) << c.name;
  }
}

TEST(Signal, NoiseIsDrawnFromTheHalfOpenRangeOfItsAmplitude) {
  struct Case {
    const char* name;
    std::optional<float> noise;
    float fraction;
    float expected;
    bool drawn;
  };
  // With amplitude 0.1, fraction 0 draws -0.1 and gives 0.9. Zero, negative, NaN, infinite and
  // absent noise must leave the value and the source untouched. So must float max, whose range
  // width from -max to max overflows.
  const Case cases[] = {
      {"low end", 0.1f, 0.0f, 0.9f, true},
      {"middle", 0.1f, 0.5f, 1.0f, true},
      {"zero noise", 0.0f, 0.0f, 1.0f, false},
      {"negative noise", -0.5f, 0.0f, 1.0f, false},
      {"NaN noise", std::numeric_limits<float>::quiet_NaN(), 0.0f, 1.0f, false},
      {"infinite noise", std::numeric_limits<float>::infinity(), 0.0f, 1.0f, false},
      {"noise whose range overflows", std::numeric_limits<float>::max(), 0.0f, 1.0f, false},
      {"absent noise", std::nullopt, 0.0f, 1.0f, false},
  };
  for (const auto& c : cases) {
    Scripted random;
    random.fractions = {c.fraction};
    Signal signal = wide(std::nullopt, c.noise);
    float value = 1.0f;
    signal.update(value, t0, random);
    EXPECT_NEAR(value, c.expected, 1e-6f) << c.name;
    // The assert stops the loop here, so asked[0] below is read only when a draw happened.
    ASSERT_EQ(random.asked.size(), c.drawn ? 1u : 0u) << c.name;
    if (c.drawn) {
      // The draw is asked for over -noise to noise, symmetric around zero.
      EXPECT_EQ(random.asked[0], std::make_pair(-*c.noise, *c.noise)) << c.name;
    }
  }
}

TEST(Signal, StaysWithinItsBoundsUnlessTheyAreUnusable) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  struct Case {
    const char* name;
    float min;
    float max;
    float value;
    float expected;
  };
  // A min above max or a NaN bound is treated as unusable, so the value is expected to pass
  // through unclamped.
  const Case cases[] = {
      {"above max", -8000.0f, 8000.0f, 9000.0f, 8000.0f},
      {"below min", -8000.0f, 8000.0f, -9000.0f, -8000.0f},
      {"inside", -8000.0f, 8000.0f, 12.5f, 12.5f},
      {"min above max", 10.0f, -10.0f, 50.0f, 50.0f},
      {"NaN min", nan, 10.0f, 50.0f, 50.0f},
      {"NaN max", -10.0f, nan, -50.0f, -50.0f},
  };
  for (const auto& c : cases) {
    Scripted random;
    // A default signal, so only the bounds set below take effect.
    Signal signal;
    signal.min = c.min;
    signal.max = c.max;
    float value = c.value;
    signal.update(value, t0, random);
    EXPECT_EQ(value, c.expected) << c.name;
  }
  Scripted random;
  Signal signal = wide(1.0f, 1.0f);
  // A NaN value is expected to stay NaN even with drift and noise configured.
  float value = nan;
  signal.update(value, t0, random);
  EXPECT_TRUE(std::isnan(value));
}

TEST(Signal, OneSourceServesEveryValueOfATick) {
  Scripted random;
  // Both signals share this one source, so the fractions go out in update order. Signal a gets 0
  // over -1..1, giving -1; signal b gets 1 over -2..2, giving 2.
  random.fractions = {0.0f, 1.0f};
  Signal a = wide(std::nullopt, 1.0f);
  Signal b = wide(std::nullopt, 2.0f);
  float x = 0.0f;
  float y = 0.0f;
  a.update(x, t0, random);
  b.update(y, t0, random);
  EXPECT_EQ(x, -1.0f);
  EXPECT_EQ(y, 2.0f);
}

TEST(RandomSource, AnInstalledSourceServesTheThreadUntilItsGuardEnds) {
  Scripted scripted;
  // Remembered so that the restore can be checked by address after the guard ends.
  RandomSource* before = &kx_devices::sim::thread_random();
  {
    // Installs the scripted source for this thread for the guard's lifetime; when the guard ends,
    // the previous source is expected back.
    kx_devices::sim::ScopedRandomSource guard(scripted);
    EXPECT_EQ(&kx_devices::sim::thread_random(), &scripted);
  }
  EXPECT_EQ(&kx_devices::sim::thread_random(), before);
}

TEST(RandomSource, SeededDrawsStayInTheHalfOpenRangeAndRepeat) {
  // Two generators built from the same seed must produce identical sequences.
  kx_devices::sim::SeededRandom first(7);
  kx_devices::sim::SeededRandom second(7);
  for (int i = 0; i < 10000; ++i) {
    const float drawn = first.uniform(-0.1f, 0.1f);
    EXPECT_GE(drawn, -0.1f);
    // The upper bound is excluded, so every draw falls in a half-open range.
    EXPECT_LT(drawn, 0.1f);
    EXPECT_EQ(drawn, second.uniform(-0.1f, 0.1f));
  }
}

TEST(Signal, DebugRenderingNamesItsFields) {
  Signal signal;
  signal.roc = 0.5f;
  signal.min = -1.0f;
  signal.max = 1.0f;
  // The ticker has not seen an update yet, so its last instant renders as None. Unset noise also
  // renders as None, and floats print without trailing zeros.
  EXPECT_EQ(kx_devices::sim::debug_string(signal),
            "Signal { ticker: Ticker { last: None }, roc: Some(0.5), noise: None, min: -1, max: 1 }");
}

}  // namespace
}  // namespace devices_signal_test
