// The T53 and T5B harnesses share everything but their marker.
#pragma once

#include <cstddef>
#include <cstdint>

namespace Ivra::fuzzing {

// Input: a cut (seed: 2 bytes, largest chunk - 1: 1 byte), the connections
// (see ReadStreamConnections), the bus address of the identified one, then
// pieces of the stream until the input ends, each an operation byte and its
// operands (operation modulo 4):
//   0  raw bytes: a length byte and the bytes
//   1  a packet: marker choice (even: the harness's own, odd: the other
//      one), bus address, a length byte and the payload (at most 247 bytes)
//   2  a packet as 1, then one byte at (position byte) XOR-ed with a value byte
//   3  a packet as 1, cut after (length byte) bytes
int RunT53Stream(const std::uint8_t* data, std::size_t size, bool t5b);

} // namespace Ivra::fuzzing
