// LBP files: lbp_load on the bytes as a file, match_file of that file
// against itself and against a fixed histogram, and extract_file on the
// bytes as a bitmap file.
#include <cstring>
#include <vector>

#include "support/fuzz_util.h"

using namespace qmfvfuzz;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  quiet_stdout();
  const std::string in = temp_path("in.bin"), lbp = temp_path("out.lbp"),
                    fixed = temp_path("fixed.lbp");
  write_file(in, data, size);
  static bool have_fixed = false;
  if (!have_fixed) {
    std::vector<uint8_t> h(QMFV_LBP_FILE_LAYOUT);
    for (size_t i = 0; i < h.size(); ++i) h[i] = static_cast<uint8_t>((i * 37) % 11);
    write_file(fixed, h.data(), h.size());
    have_fixed = true;
  }

  std::vector<uint8_t> buf(QMFV_LBP_FILE_MAX, 0);
  const int32_t n = lbp_load(in.c_str(), buf.data());
  FUZZ_CHECK(n == static_cast<int32_t>(size < QMFV_LBP_FILE_MAX ? size : QMFV_LBP_FILE_MAX));
  FUZZ_CHECK(std::memcmp(buf.data(), data, static_cast<size_t>(n)) == 0);
  match_file(in.c_str(), in.c_str());
  match_file(in.c_str(), fixed.c_str());
  match_file(fixed.c_str(), in.c_str());

  std::remove(lbp.c_str());
  const int32_t e = extract_file(in.c_str(), lbp.c_str());
  FUZZ_CHECK(e >= -1 && e <= QMFV_LBP_FILE_MAX);
  if (e > 0) {
    std::vector<uint8_t> out = read_file(lbp);
    FUZZ_CHECK(out.size() == static_cast<size_t>(e));
    match_file(lbp.c_str(), lbp.c_str());
  }
  return 0;
}
