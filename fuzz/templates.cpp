// Templates handed in by a host: QMFVVerify, QMFVMerge, QMFVSortTemplates,
// QMFVLearning and QMFVCacheSet / QMFVCacheVerify / QMFVCacheIdentify on
// arbitrary bytes. The first byte chooses the number of templates (1 to 4)
// and whether each gets the engine's header (so that the bytes reach the
// Gabor and vein comparisons) or keeps the fuzzed one. Every template buffer
// holds the 20 + 15 x 681 bytes the largest capture count can claim.
#include <cstring>
#include <vector>

#include "support/fuzz_util.h"
#include "support/templates.h"

using namespace qmfvfuzz;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  QMFVEngine* h = engine();
  Input in(data, size);
  const uint8_t flags = in.u8();
  const int count = 1 + (flags & 3);
  std::vector<std::vector<uint8_t>> t(static_cast<size_t>(count),
                                      std::vector<uint8_t>(kMaxTemplate, 0));
  std::vector<uint8_t> block(static_cast<size_t>(count) * QMFV_TEMPLATE_SIZE);
  std::vector<const unsigned char*> ptrs;
  for (int i = 0; i < count; ++i) {
    const std::vector<uint8_t> b = in.bytes(QMFV_TEMPLATE_SIZE);
    if (!b.empty()) std::memcpy(t[i].data(), b.data(), b.size());
    if ((flags & (4 << i)) == 0) put_header(t[i].data(), 1);
    std::memcpy(block.data() + static_cast<size_t>(i) * QMFV_TEMPLATE_SIZE, t[i].data(),
                QMFV_TEMPLATE_SIZE);
    ptrs.push_back(t[i].data());
  }
  const bool engine_header = (flags & 4) == 0;

  // Verification: a score or a header refusal, the same on a second call.
  const unsigned char* a = t[0].data();
  const unsigned char* b = t[count - 1].data();
  const int s = QMFVVerify(h, a, b);
  FUZZ_CHECK(s == -1 || (s >= 0 && s <= 100));
  FUZZ_CHECK(QMFVVerify(h, a, b) == s);
  if (engine_header && (flags & (4 << (count - 1))) == 0) FUZZ_CHECK(s >= 0);
  if (engine_header) FUZZ_CHECK(QMFVVerify(h, a, a) >= 0);

  std::vector<uint8_t> merged(kMaxTemplate, 0);
  const int m = QMFVMerge(h, ptrs.data(), count, merged.data());
  FUZZ_CHECK(m == QMFV_TEMPLATE_SIZE || m == -1);
  if (count == 1) FUZZ_CHECK(m == QMFV_TEMPLATE_SIZE);

  std::vector<const unsigned char*> sorted = ptrs;
  const int n = QMFVSortTemplates(h, sorted.data(), count);
  FUZZ_CHECK(n == count || n == -1);

  std::vector<const unsigned char*> result(static_cast<size_t>(count) + 1);
  const int l = QMFVLearning(h, block.data(), count, result.data(), count + 1, b);
  FUZZ_CHECK(l == count + 1 && result[0] == b);

  // The cache reads as many captures as byte 15 promises (the buffers hold
  // the most a template may claim).
  FUZZ_CHECK(QMFVCacheReset(h) == 0);
  const int set = QMFVCacheSet(h, "user", a);
  FUZZ_CHECK(set == 1 || set == QMFV_ERR_TEMPLATE);
  if (set == 1) {
    const int v = QMFVCacheVerify(h, "user", b);
    FUZZ_CHECK(v == -1 || (v >= 0 && v <= 100));
    char id[40];
    const int r = QMFVCacheIdentify(h, b, id, sizeof id);
    FUZZ_CHECK(r >= 0 && r <= 100);
    std::vector<uint8_t> back(kMaxTemplate);
    const int g = QMFVCacheGet(h, "user", back.data(), static_cast<int>(back.size()));
    FUZZ_CHECK(g == QMFV_TEMPLATE_HEADER_SIZE + a[15] * kCapture);
    FUZZ_CHECK(std::memcmp(back.data(), a, static_cast<size_t>(g)) == 0);
  }
  return 0;
}
