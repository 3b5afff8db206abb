/*
 * Gives out 32-bit random numbers from an installed source or, when there is none, from one
 * Mersenne Twister shared by all threads under a mutex.
 */
#include "Frameworks/Hardware/Native/Conventional/Management/Transport/Random.h"

#include <sys/random.h>

#include <atomic>
#include <cerrno>
#include <iterator>
#include <mutex>
#include <random>

#include "Frameworks/Core/Rtl/Exceptions.h"

namespace Ivra {

namespace {

std::atomic<TIvhTransportRandomSource> randomSource{nullptr};

std::uint32_t generatorRandom() {
  static std::mutex mutex;
  static std::mt19937 generator = [] {
    std::uint32_t seed[8];
    std::size_t got = 0;
    // getrandom may return fewer bytes than asked: after 20 of the 32, the next call asks for 12
    // at offset 20.
    while (got < sizeof seed) {
      const ssize_t n = ::getrandom(reinterpret_cast<char*>(seed) + got, sizeof seed - got, 0);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) raiseLastOsError("getrandom");
      got += static_cast<std::size_t>(n);
    }
    std::seed_seq sequence(std::begin(seed), std::end(seed));
    return std::mt19937(sequence);
  }();
  std::lock_guard lock(mutex);
  return static_cast<std::uint32_t>(generator());
}

} // namespace

std::uint32_t TransportRandom() {
  // Loaded once into a local, so a concurrent reset to null cannot fall between the test and the
  // call.
  if (TIvhTransportRandomSource source = randomSource.load(std::memory_order_acquire)) return source();
  return generatorRandom();
}

void SetTransportRandomSource(TIvhTransportRandomSource source) noexcept {
  randomSource.store(source, std::memory_order_release);
}

} // namespace Ivra
