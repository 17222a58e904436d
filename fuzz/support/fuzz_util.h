// Helpers shared by the fuzz harnesses: per-process temporary files, the
// process's engine handle, a reader for structured inputs and a check that
// turns a broken invariant into a crash the fuzzer reports.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "qmfv.h"

namespace qmfvfuzz {

// A broken invariant: print where and abort, which libFuzzer (and the replay
// driver) report as a crash with the input that caused it.
[[noreturn]] void fail(const char* file, int line, const char* what);
#define FUZZ_CHECK(cond) \
  ((cond) ? static_cast<void>(0) : ::qmfvfuzz::fail(__FILE__, __LINE__, #cond))

// A path in this process's own temporary directory (made on first use under
// $TMPDIR or /tmp, removed with its files when the process exits), so that
// harnesses running in parallel never share a file.
std::string temp_path(const char* name);

// Writes the bytes to path, replacing the file; aborts when that fails.
void write_file(const std::string& path, const uint8_t* data, size_t size);
std::vector<uint8_t> read_file(const std::string& path);

// The process's engine handle for 320 x 240 sensor images, with its database
// in this process's temporary directory. The engine's diagnostics are off,
// standard output goes to /dev/null and debug pictures are off.
QMFVEngine* engine();

// Turns the engine's diagnostics off and sends standard output to /dev/null
// (once per process).
void quiet_stdout();

// Consumes a fuzz input front to back; reads past the end give zeros.
class Input {
 public:
  Input(const uint8_t* data, size_t size) : p_(data), n_(size) {}
  bool empty() const { return n_ == 0; }
  size_t left() const { return n_; }
  uint8_t u8() {
    if (n_ == 0) return 0;
    --n_;
    return *p_++;
  }
  uint16_t u16() { return static_cast<uint16_t>(u8() | (u8() << 8)); }
  uint32_t u32() { return static_cast<uint32_t>(u16()) | (static_cast<uint32_t>(u16()) << 16); }
  // Up to n bytes (fewer at the end of the input).
  std::vector<uint8_t> bytes(size_t n) {
    if (n > n_) n = n_;
    std::vector<uint8_t> v(p_, p_ + n);
    p_ += n;
    n_ -= n;
    return v;
  }
  // A length-prefixed string (one length byte) without zero bytes.
  std::string str(size_t max = 255);
  std::vector<uint8_t> rest() { return bytes(n_); }

 private:
  const uint8_t* p_;
  size_t n_;
};

}  // namespace qmfvfuzz
