// The command-line tool's image readers (BMP, PNG, JPEG, PGM) on arbitrary
// bytes: qmfvcli::decode_image must refuse what it cannot read with an error
// line, give images within its size limits, and decode the same bytes to the
// same image twice. Built only where the tool's reader library exists.
#include <string>

#include "image.h"
#include "support/fuzz_util.h"

using namespace qmfvfuzz;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  qmfvcli::GreyImage a, b;
  std::string ea, eb;
  const bool ok = qmfvcli::decode_image(data, size, "input", a, ea);
  FUZZ_CHECK(qmfvcli::decode_image(data, size, "input", b, eb) == ok);
  if (!ok) {
    FUZZ_CHECK(!ea.empty() && ea == eb);
    return 0;
  }
  FUZZ_CHECK(a.width >= 1 && a.height >= 1 && a.width <= qmfvcli::kMaxSide &&
             a.height <= qmfvcli::kMaxSide);
  FUZZ_CHECK(static_cast<int64_t>(a.width) * a.height <= qmfvcli::kMaxPixels);
  FUZZ_CHECK(a.pixels.size() == static_cast<size_t>(a.width) * static_cast<size_t>(a.height));
  FUZZ_CHECK(a.width == b.width && a.height == b.height && a.pixels == b.pixels);
  return 0;
}
