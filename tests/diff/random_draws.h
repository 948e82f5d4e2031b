// tests/diff/random_draws.h - the draws the differential tests' generators
// share, from a fixed seed so that a failure repeats.
#ifndef ORTANIK_TESTS_DIFF_RANDOM_DRAWS_H
#define ORTANIK_TESTS_DIFF_RANDOM_DRAWS_H

#include <cstddef>
#include <cstdint>
#include <random>

struct RandomDraws {
  std::mt19937_64 rng;
  explicit RandomDraws(std::uint64_t seed) : rng(seed) {}

  std::size_t below(std::size_t n) {
    return std::uniform_int_distribution<std::size_t>(0, n - 1)(rng);
  }
  bool chance(double p) { return std::bernoulli_distribution(p)(rng); }
  char base() { return "ACGT"[below(4)]; }
};

#endif
