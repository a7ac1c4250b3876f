#pragma once
// The random numbers of the simulated signals. Each thread has its own source, seeded from the
// operating system; a test (or a benchmark) installs a seeded or scripted source for the calling
// thread while a ScopedRandomSource lives.

#include <cstdint>
#include <random>

namespace kx_devices::sim {

class RandomSource {
 public:
  virtual ~RandomSource() = default;
  // A float drawn uniformly from [low, high); the caller gives finite bounds with low < high.
  virtual float uniform(float low, float high) = 0;
};

// A general-purpose generator from a seed.
class SeededRandom final : public RandomSource {
 public:
  explicit SeededRandom(std::uint64_t seed) : engine_(seed) {}
  float uniform(float low, float high) override;

 private:
  std::mt19937_64 engine_;
};

// The calling thread's source.
RandomSource& thread_random();

// Makes `source` the calling thread's source until the guard ends; guards nest.
class ScopedRandomSource {
 public:
  explicit ScopedRandomSource(RandomSource& source);
  ~ScopedRandomSource();
  ScopedRandomSource(const ScopedRandomSource&) = delete;
  ScopedRandomSource& operator=(const ScopedRandomSource&) = delete;

 private:
  RandomSource* previous_;
};

}  // namespace kx_devices::sim
