// Bitmaps from outside: QMFVReadBitmapChecked on the bytes, ReadBitmap on
// bytes it accepts, LoadFile and LoadBitmapFile on the same bytes as a file.
// All readers must agree on the size and the pixels.
#include <cstring>
#include <vector>

#include "support/fuzz_util.h"

using namespace qmfvfuzz;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  unsigned w = 0, h = 0;
  const int n = QMFVReadBitmapChecked(data, size, nullptr, 0, &w, &h);
  FUZZ_CHECK(n >= 0);
  std::vector<uint8_t> pixels;
  if (n > 0) {
    FUZZ_CHECK(static_cast<uint64_t>(w) * h == static_cast<uint64_t>(n));
    pixels.assign(static_cast<size_t>(n), 0);
    // Too small an output is refused without a write.
    if (n > 1) FUZZ_CHECK(QMFVReadBitmapChecked(data, size, pixels.data(), pixels.size() - 1,
                                                &w, &h) == 0);
    FUZZ_CHECK(QMFVReadBitmapChecked(data, size, pixels.data(), pixels.size(), &w, &h) == n);
    // The unchecked reader on bytes the checked one accepted: same result.
    std::vector<uint8_t> copy(data, data + size), again(pixels.size());
    unsigned rw = 0, rh = 0;
    FUZZ_CHECK(ReadBitmap(copy.data(), again.data(), &rw, &rh) == n);
    FUZZ_CHECK(rw == w && rh == h && again == pixels);
  }

  const std::string path = temp_path("input.bmp");
  write_file(path, data, size);
  unsigned fsize = 0;
  unsigned char* whole = LoadFile(path.c_str(), &fsize);
  FUZZ_CHECK(fsize == size);
  FUZZ_CHECK((whole == nullptr) == (size == 0));
  if (whole != nullptr) FUZZ_CHECK(std::memcmp(whole, data, size) == 0);
  std::free(whole);

  unsigned lw = 0, lh = 0;
  const int ln = LoadBitmapFile(path.c_str(), nullptr, &lw, &lh);
  if (size == 0) {
    FUZZ_CHECK(ln == -1);
  } else {
    FUZZ_CHECK(ln == n);
    if (n > 0) {
      std::vector<uint8_t> from_file(pixels.size());
      FUZZ_CHECK(LoadBitmapFile(path.c_str(), from_file.data(), &lw, &lh) == n);
      FUZZ_CHECK(lw == w && lh == h && from_file == pixels);
    }
  }
  return 0;
}
