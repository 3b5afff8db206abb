// What the start-up probes print once their first window shows: one line,
// "shown <resident kB>", then they quit.
#pragma once

#include <cstdio>
#include <cstring>

namespace Ivra::Startup {

// The process's resident set in kB, from /proc; 0 when unreadable.
inline long residentKb() {
  std::FILE* status = std::fopen("/proc/self/status", "r");
  if (!status) return 0;
  char line[256];
  long kb = 0;
  while (std::fgets(line, sizeof line, status))
    if (std::strncmp(line, "VmRSS:", 6) == 0) kb = std::strtol(line + 6, nullptr, 10);
  std::fclose(status);
  return kb;
}

inline void reportShown() {
  std::printf("shown %ld\n", residentKb());
  std::fflush(stdout);
}

} // namespace Ivra::Startup
