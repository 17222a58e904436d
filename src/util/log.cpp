// The process-wide time-stamped log "log.txt"; its time stamps come from
// GetTickCount (util/clock.cpp).
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "qmfv.h"

namespace {

struct LogState {
  FILE* file = nullptr;
  uint32_t start = 0;
  // True when the next message starts a line and so needs a time stamp.
  bool line_start = true;
};

LogState g_log;

}  // namespace

extern "C" {

int logMsg(const char* format, ...) {
  const uint32_t t = GetTickCount();
  // The file is opened by the first message, and "w+b" empties an earlier log.txt.
  if (g_log.file == nullptr) {
    g_log.file = std::fopen("log.txt", "w+b");
    if (g_log.file == nullptr) return 0;
  }
  if (g_log.start == 0) {
    g_log.start = t;
    std::fprintf(g_log.file, "%d:\tStart Log.\n", static_cast<int>(t));
    g_log.line_start = true;
  }
  if (format == nullptr || format[0] == '\0') return 1;
  if (g_log.line_start) std::fprintf(g_log.file, "%d:\t", static_cast<int>(t - g_log.start));
  // Judged by the format, not the formatted text. A line can thus be built from several calls
  // under one stamp, as DumpData does.
  g_log.line_start = format[std::strlen(format) - 1] == '\n';
  va_list ap;
  va_start(ap, format);
  std::vfprintf(g_log.file, format, ap);
  va_end(ap);
  return 1;
}

int logClose(void) {
  if (g_log.file != nullptr) {
    std::fprintf(g_log.file, "%d:\tEnd Log.\n", static_cast<int>(GetTickCount() - g_log.start));
    std::fclose(g_log.file);
    g_log.file = nullptr;
  }
  return 0;
}

int DumpData(const char* name, const unsigned char* data, int len) {
  logMsg("Dump %s[%d]:\n", name != nullptr ? name : "(null)", len);
  if (data == nullptr || len <= 0) return 0;
  char text[17];
  int n = 0;
  for (int i = 0; i < len; ++i) {
    if (n == 0) logMsg("  ");
    char hex[3];
    std::snprintf(hex, sizeof hex, "%02X", data[i]);
    logMsg("%s ", hex);
    text[n++] = (data[i] >= 32 && data[i] <= 254) ? static_cast<char>(data[i]) : '.';
    if (n == 16) {
      text[n] = '\0';
      logMsg("  %s\n", text);
      n = 0;
    }
  }
  if (n > 0) {
    text[n] = '\0';
    // Three blanks stand for each absent "XX ", so the text column lines up: a last row of 5 bytes
    // gets 11 of them.
    for (int i = n; i < 16; ++i) logMsg("   ");
    logMsg("  %s\n", text);
  }
  return 0;
}

}  // extern "C"
