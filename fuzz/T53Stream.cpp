// The T53 port parser fed any stream, cut into reads of any size; the
// packets it finds reach a connection with a fixed address and one that
// learns its address, and their command protocols.
#include <cstddef>
#include <cstdint>

#include "fuzz/Support/Engine.h"
#include "fuzz/Support/Process.h"
#include "fuzz/Support/T53Streams.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  Ivra::fuzzing::UsePrivateFolders();
  Ivra::fuzzing::SetUpEngineProcess();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  return Ivra::fuzzing::RunT53Stream(data, size, false);
}
