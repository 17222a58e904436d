// The one sink for every progress and error line the engine prints.
//
// By default the text goes to standard output byte for byte as it is
// formatted (including partial lines and "\r\n" endings), which is what the
// engine always printed. A host may silence it, send it to standard error or
// hand it to a callback (QMFVSetDiagnostics); operators choose the same with
// the environment variable QMFV_DIAGNOSTICS=off|stderr|stdout. A callback
// receives whole lines without their line ending: text without a final
// newline is held per thread until the line is complete.
#ifndef QMFV_UTIL_DIAG_H
#define QMFV_UTIL_DIAG_H

#include "qmfv.h"

namespace qmfv {

// Subsystem names handed to a diagnostics callback.
inline constexpr const char* kDiagEngine = "engine";
inline constexpr const char* kDiagDetect = "detect";
inline constexpr const char* kDiagGabor = "gabor";
inline constexpr const char* kDiagLbp = "lbp";
inline constexpr const char* kDiagImgproc = "imgproc";
inline constexpr const char* kDiagDatabase = "database";
inline constexpr const char* kDiagCache = "cache";
inline constexpr const char* kDiagEnrol = "enrol";

// Formats like printf and passes the text to the sink.
void diag(int level, const char* subsystem, const char* format, ...)
#if defined(__GNUC__)
    __attribute__((format(printf, 3, 4)))
#endif
    ;

// True when the sink currently drops everything (lets callers skip work
// that only serves diagnostics).
bool diag_silent();

}  // namespace qmfv

#endif  // QMFV_UTIL_DIAG_H
