// A tiny plugin library for the plugins host's tests: synchronous exports
// that echo reversed, answer nothing or fail, and an asynchronous one that
// delivers two pieces from a thread of its own and then finishes. Built a
// second time without its error-message export.
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

namespace {

// The host's status record: kind at offset 0, code at offset 4.
struct Status {
  std::uint8_t Kind;
  std::int32_t Code;
};
static_assert(sizeof(Status) == 8 && offsetof(Status, Code) == 4);

using OnData = void (*)(std::uint64_t, const void*, std::uint32_t);
using OnFinish = void (*)(std::uint64_t, const Status*);

std::vector<std::uint8_t> output;
std::mutex closedMutex;
std::vector<std::uint64_t> closed;

// The stream's thread ends before the library goes.
struct Streamer {
  std::thread thread;
  ~Streamer() {
    if (thread.joinable()) thread.join();
  }
} streamer;

} // namespace

#define EXPORT extern "C" __attribute__((visibility("default")))

#ifndef TEST_PLUGIN_WITHOUT_ERROR_MESSAGE
EXPORT const char16_t* IvraPluginGetErrorMessage(const Status* status) {
  return status->Code == 7 ? u"Seven went wrong" : u"Plugin failure";
}
#endif

EXPORT void IvraPluginCloseCall(Status*, std::uint64_t callId) {
  if (streamer.thread.joinable()) streamer.thread.join();
  std::lock_guard lock(closedMutex);
  closed.push_back(callId);
}

// The ids IvraPluginCloseCall was called with, for the tests.
EXPORT std::uint32_t TestPluginClosedCalls(std::uint64_t* ids, std::uint32_t capacity) {
  std::lock_guard lock(closedMutex);
  std::uint32_t count = 0;
  for (; count < closed.size() && count < capacity; ++count) ids[count] = closed[count];
  return count;
}

EXPORT void Reverse(Status*, const void* data, std::uint32_t length, void** out, std::uint32_t* outLength) {
  const auto* bytes = static_cast<const std::uint8_t*>(data);
  output.assign(bytes, bytes + length);
  for (std::size_t i = 0; i < output.size() / 2; ++i) std::swap(output[i], output[output.size() - 1 - i]);
  *out = output.data();
  *outLength = length;
}

EXPORT void Nothing(Status*, const void*, std::uint32_t, void**, std::uint32_t*) {}

EXPORT void Fail(Status* status, const void*, std::uint32_t, void**, std::uint32_t*) {
  status->Kind = 3;
  status->Code = 7;
}

EXPORT void FailSystem(Status* status, const void*, std::uint32_t, void**, std::uint32_t*) {
  status->Kind = 1;
  status->Code = ENOENT;
}

EXPORT void Stream(Status*, const void*, std::uint32_t, std::uint64_t callId, OnData onData, OnFinish onFinish) {
  if (streamer.thread.joinable()) streamer.thread.join();
  streamer.thread = std::thread([=] {
    onData(callId, "one", 3);
    onData(callId, "two", 3);
    const Status ok{0, 0};
    onFinish(callId, &ok);
  });
}

EXPORT void Refuse(Status* status, const void*, std::uint32_t, std::uint64_t, OnData, OnFinish) {
  status->Kind = 3;
  status->Code = 8;
}
