#include "kx-core/kx-devices/src/sim/random.h"

#include <cmath>

namespace kx_devices::sim {

namespace {

SeededRandom& os_seeded() {
  thread_local SeededRandom source{[] {
    std::random_device device;
    return (static_cast<std::uint64_t>(device()) << 32) ^ device();
  }()};
  return source;
}

// The source a test installed for this thread, if any.
thread_local RandomSource* installed = nullptr;

}  // namespace

float SeededRandom::uniform(float low, float high) {
  std::uniform_real_distribution<float> distribution(low, high);
  const float drawn = distribution(engine_);
  // The distribution may round up to its upper end; the range is half-open.
  return drawn < high ? drawn : std::nextafter(high, low);
}

RandomSource& thread_random() { return installed != nullptr ? *installed : os_seeded(); }

ScopedRandomSource::ScopedRandomSource(RandomSource& source) : previous_(installed) { installed = &source; }

ScopedRandomSource::~ScopedRandomSource() { installed = previous_; }

}  // namespace kx_devices::sim
