// fvnorm -- detect the finger in a sensor bitmap and write the straightened
// finger at one or more sizes, with the library's own bitmap writer.
//
//   fvnorm SENSOR.bmp OUTPREFIX [SIZE ...]
//
// Writes OUTPREFIX-SIZE.bmp (SIZE x SIZE, default 128 and 256) and prints the
// detector's result and the fitted edge lines. The detector's progress lines
// go to standard output as usual; the summary goes to standard error.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "qmfv.h"

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: fvnorm SENSOR.bmp OUTPREFIX [SIZE ...]\n");
    return 2;
  }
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
  std::fprintf(stderr, "fvnorm: %s: DDetect %d, edge score %d, top y = %.3f + %.5f x, bottom y = %.3f + %.5f x\n",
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
