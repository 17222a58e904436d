// QMFVExtractFromFile on arbitrary bytes as a bitmap file: files of the
// sensor size go through detection and extraction. Extraction is the slow
// path (a few dozen per second); every other file is answered from its header.
#include <cstring>

#include "support/fuzz_util.h"

using namespace qmfvfuzz;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  QMFVEngine* h = engine();
  const std::string path = temp_path("extract.bmp");
  write_file(path, data, size);
  FingerRegion region;
  unsigned char tmpl[QMFV_TEMPLATE_SIZE];
  std::memset(tmpl, 0, sizeof tmpl);
  const int r = QMFVExtractFromFile(h, path.c_str(), &region, tmpl);
  if (size == 0) FUZZ_CHECK(r == -1);
  if (r == QMFV_TEMPLATE_SIZE) {
    // The same file gives the same template, and it compares with itself.
    unsigned char again[QMFV_TEMPLATE_SIZE];
    FUZZ_CHECK(QMFVExtractFromFile(h, path.c_str(), &region, again) == r);
    FUZZ_CHECK(std::memcmp(tmpl, again, sizeof tmpl) == 0);
    const int s = QMFVVerify(h, tmpl, again);
    FUZZ_CHECK(s >= 0 && s <= 100);
  }
  return 0;
}
