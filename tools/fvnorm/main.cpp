// fvnorm -- detect the finger in a sensor bitmap and write the straightened
// finger at one or more sizes, with the library's own bitmap writer.
//
//   fvnorm SENSOR.bmp OUTPREFIX [SIZE ...]
//
// Writes OUTPREFIX-SIZE.bmp (SIZE x SIZE, default 128 and 256) and prints the
// detector's result and the fitted edge lines on standard output. The
// detector's own lines go to standard error (or where QMFV_DIAGNOSTICS says).
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "qmfv.h"
#include "toolcommon.h"

namespace {
const char kUsage[] =
    "usage: fvnorm SENSOR.bmp OUTPREFIX [SIZE ...]\n"
    "Detects the finger in an 8-bit grey sensor bitmap, prints the detector's\n"
    "result and edge lines and writes OUTPREFIX-SIZE.bmp for every SIZE (1 ... 4096,\n"
    "default 128 and 256). --version prints the version.\n";
}  // namespace

int main(int argc, char** argv) {
  if (argc >= 2 && qmfvtool::is_help(argv[1])) {
    std::fputs(kUsage, stdout);
    return 0;
  }
  if (argc >= 2 && qmfvtool::is_version(argv[1])) {
    qmfvtool::print_version("fvnorm");
    return 0;
  }
  if (argc < 3) {
    std::fputs(kUsage, stderr);
    return 2;
  }
  qmfvtool::diagnostics_to_stderr();
  unsigned w = 0, h = 0;
  const int n = LoadBitmapFile(argv[1], nullptr, &w, &h);
  if (n <= 0) {
    std::fprintf(stderr, "fvnorm: %s is not a readable 8-bit grey bitmap\n", argv[1]);
    return 1;
  }
  std::vector<unsigned char> image(static_cast<size_t>(n));
  LoadBitmapFile(argv[1], image.data(), &w, &h);
  FingerDetector* d = DInit(static_cast<int>(w), static_cast<int>(h), 128, 128);
  if (d == nullptr) {
    std::fprintf(stderr, "fvnorm: the detector does not support %u x %u images\n", w, h);
    return 1;
  }
  FingerRegion region{};
  const int code = DDetect(d, image.data(), &region);
  std::printf("%s: DDetect %d, edge score %d, top y = %.3f + %.5f x, bottom y = %.3f + %.5f x\n",
               argv[1], code, region.edge_score, region.top_intercept, region.top_slope,
               region.bottom_intercept, region.bottom_slope);
  int status = code == 0 ? 0 : 1;
  if (code == 0) {
    std::vector<int> sizes;
    for (int i = 3; i < argc; ++i) sizes.push_back(std::atoi(argv[i]));
    if (sizes.empty()) sizes = {128, 256};
    for (int size : sizes) {
      if (size < 1 || size > 4096) {
        std::fprintf(stderr, "fvnorm: size %d out of range 1 ... 4096\n", size);
        status = 2;
        continue;
      }
      std::vector<unsigned char> out(static_cast<size_t>(size) * size);
      const int r = DNormImage2(d, image.data(), &region, out.data(), size, size);
      const std::string path = std::string(argv[2]) + "-" + std::to_string(size) + ".bmp";
      if (r != 0 || WriteBitmap(out.data(), size, size, path.c_str()) == 0) {
        std::fprintf(stderr, "fvnorm: could not write %s (%d)\n", path.c_str(), r);
        status = 1;
      }
    }
  }
  DFinal(d);
  return status;
}
