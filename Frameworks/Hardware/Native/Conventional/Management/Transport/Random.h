// The random numbers of the enciphered transports (synchronisation tokens,
// block fillers): one generator per process, seeded once from the operating
// system, never from the clock.
#pragma once

#include <cstdint>

namespace Ivra {

// Tests fix the numbers by giving a source of their own; null restores the
// generator.
using TIvhTransportRandomSource = std::uint32_t (*)();
[[nodiscard]] std::uint32_t TransportRandom();
void SetTransportRandomSource(TIvhTransportRandomSource source) noexcept;

} // namespace Ivra
