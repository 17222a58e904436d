// Detection and extraction on arbitrary images of the sensor size: DDetect
// and QMFVExtract must not crash, read outside the image or depend on
// anything but the image (two runs on the same bytes agree). The input
// bytes are tiled over the 320 x 240 image; extraction is the slow part
// (several milliseconds per image), so this harness runs at tens to
// hundreds of executions per second.
#include <cstring>
#include <vector>

#include "support/fuzz_util.h"

using namespace qmfvfuzz;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  QMFVEngine* h = engine();
  static FingerDetector* det = DInit(320, 240, 128, 128);
  FUZZ_CHECK(det != nullptr);
  std::vector<uint8_t> image(320 * 240);
  for (size_t i = 0; i < image.size(); ++i) image[i] = data[i % size];

  std::vector<uint8_t> a = image, b = image;
  FingerRegion ra, rb;
  std::memset(&ra, 0, sizeof ra);
  std::memset(&rb, 0, sizeof rb);
  const int da = DDetect(det, a.data(), &ra);
  FUZZ_CHECK(da == 0 || (da >= -414 && da <= -401));
  FUZZ_CHECK(DDetect(det, b.data(), &rb) == da);
  FUZZ_CHECK(a == b && std::memcmp(&ra, &rb, sizeof ra) == 0);

  unsigned char ta[QMFV_TEMPLATE_SIZE], tb[QMFV_TEMPLATE_SIZE];
  a = image;
  b = image;
  const int ea = QMFVExtract(h, a.data(), &ra, ta);
  // A normaliser that refuses the region DDetect gave has its own code
  // (see docs/fuzzing.md, finding 4).
  FUZZ_CHECK(ea == QMFV_TEMPLATE_SIZE || ea == QMFV_ERR_LOW_QUALITY ||
             ea == QMFV_ERR_DETECT_REGION || (ea >= -414 && ea <= -401));
  if (ea == QMFV_TEMPLATE_SIZE || ea == QMFV_ERR_LOW_QUALITY) {
    FUZZ_CHECK(QMFVExtract(h, b.data(), &rb, tb) == ea);
    FUZZ_CHECK(std::memcmp(ta + 20, tb + 20, QMFV_TEMPLATE_SIZE - 20) == 0);
  }
  if (ea == QMFV_TEMPLATE_SIZE) FUZZ_CHECK(QMFVVerify(h, ta, tb) >= 0);
  return 0;
}
