// The millisecond tick counter: wall-clock milliseconds since the epoch, cut
// to 32 bits, as the log's time stamps and the hosts' timings use it.
#include <sys/time.h>

#include <cstdint>

#include "qmfv.h"

extern "C" {

uint32_t GetTickCount(void) {
  struct timeval tv;
  gettimeofday(&tv, nullptr);
  const uint64_t ms = static_cast<uint64_t>(tv.tv_sec) * 1000u + static_cast<uint64_t>(tv.tv_usec) / 1000u;
  return static_cast<uint32_t>(ms);
}

}  // extern "C"
