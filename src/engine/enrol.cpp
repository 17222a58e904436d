// Enrolment: the class merge, capture ordering and the learning order.
#include "engine/enrol.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "engine/template.h"
#include "engine/toplist.h"
#include "util/diag.h"
#include "vein/match.h"

namespace qmfv {

namespace {

// The vein sections of a set of templates, unpacked once each, compared the
// way fvtmatch compares two sections (A shifted against B).
class PreparedVeins {
 public:
  PreparedVeins(const QMFVEngine& h, const uint8_t* const* templates, int count)
      : prepared_(static_cast<size_t>(count), nullptr), status_(static_cast<size_t>(count), 0) {
    const int g = gabor_section_size(h);
    const size_t len = static_cast<size_t>(vein_section_size(h));
    for (int i = 0; i < count; ++i)
      status_[i] = prepare_vein(templates[i] + kHeaderSize + g, len, vein_shift_x(h), h.shift_y, 1, 1,
                                h.pad_x, h.pad_y, &prepared_[i]);
  }
  ~PreparedVeins() {
    for (FvPreparedTemplate* t : prepared_) std::free(t);
  }
  PreparedVeins(const PreparedVeins&) = delete;
  PreparedVeins& operator=(const PreparedVeins&) = delete;

  // fvtmatch(vein of a, vein of b): a section that cannot be unpacked gives
  // its error score, the first one's before the second's.
  int score(int a, int b) const {
    if (status_[a] != 0) return status_[a];
    if (status_[b] != 0) return status_[b];
    return match_prepared(prepared_[a], prepared_[b]);
  }

 private:
  std::vector<FvPreparedTemplate*> prepared_;
  std::vector<int> status_;
};

}  // namespace

int merge_templates(const QMFVEngine& h, const uint8_t* const* templates, int count, uint8_t* out) {
  const int g = gabor_section_size(h);
  std::memcpy(out, templates[0], kHeaderSize);

  // Gabor section: a bit is set when at least count / 2 templates (and at
  // least one) have it set.
  const int need = count / 2 > 1 ? count / 2 : 1;
  for (int byte = 0; byte < g; ++byte) {
    int votes[8] = {};
    for (int t = 0; t < count; ++t) {
      const uint8_t v = templates[t][kHeaderSize + byte];
      for (int bit = 0; bit < 8; ++bit) votes[bit] += (v >> bit) & 1;
    }
    uint8_t merged = 0;
    for (int bit = 0; bit < 8; ++bit)
      if (votes[bit] >= need) merged = static_cast<uint8_t>(merged | (1u << bit));
    out[kHeaderSize + byte] = merged;
  }

  // Vein section: the capture whose summed score against all others is the
  // highest (the later one on ties; a sum must be at least 0 to count). Sums
  // are kept in 64 bits so that the error scores of broken sections cannot
  // wrap around into a good sum.
  PreparedVeins veins(h, templates, count);
  int best = 0;
  int64_t best_sum = 0;
  for (int i = 0; i < count; ++i) {
    int64_t sum = 0;
    for (int j = 0; j < count; ++j)
      if (j != i) sum += veins.score(i, j);
    if (sum >= best_sum) {
      best_sum = sum;
      best = i;
    }
  }
  if (best_sum < 40LL * (count - 1)) {
    qmfv::diag(QMFV_DIAG_WARNING, qmfv::kDiagEnrol, "too low consistency, merge failed.\n");
    return QMFV_ERR_FAIL;
  }
  std::memcpy(out + kHeaderSize + g, templates[best] + kHeaderSize + g,
              static_cast<size_t>(vein_section_size(h)));
  return h.template_size;
}

void agreement_matrix(QMFVEngine* h, const uint8_t* const* templates, int n, uint8_t* m,
                      bool print_diagonal) {
  for (int i = 0; i < n; ++i) {
    for (int j = 0; j < n; ++j) {
      if (i == j) {
        m[i * n + j] = 0;
        if (print_diagonal) qmfv::diag(QMFV_DIAG_WARNING, qmfv::kDiagEnrol, "   -");
        continue;
      }
      const int v = QMFVVerify(h, templates[i], templates[j]);
      m[i * n + j] = static_cast<uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v);
    }
  }
}

void learning_order(const uint8_t* m, int n, int* order) {
  bool chosen[kMaxLearnTemplates] = {};
  for (int k = 0; k + 1 < n; ++k) {
    int best_c = -1;
    int32_t best_value = -100000000;
    for (int c = 0; c < n; ++c) {
      if (chosen[c]) continue;
      int32_t y = 0;  // how well c matches the templates still left
      for (int j = 0; j < n; ++j)
        if (j != c && !chosen[j]) y += m[c * n + j];
      int32_t x = 0;  // how well the chosen ones match c
      for (int t = 0; t < k; ++t) x += m[order[t] * n + c];
      const int32_t value = k == 0 ? y : 20 * k * y - 16 * (n - k) * x + 15000;
      if (best_c < 0 || value > best_value) {
        best_c = c;
        best_value = value;
      }
    }
    order[k] = best_c;
    chosen[best_c] = true;
  }
  for (int c = 0; c < n; ++c)
    if (!chosen[c]) order[n - 1] = c;
}

}  // namespace qmfv

extern "C" {

QMFV_API int QMFVMerge(QMFVEngine* handle, const unsigned char** templates, int count,
                       unsigned char* out) {
  if (handle == nullptr || templates == nullptr || out == nullptr) return QMFV_ERR_NULL;
  if (count < 1) return QMFV_ERR_PARAM;
  for (int i = 0; i < count; ++i)
    if (templates[i] == nullptr) return QMFV_ERR_NULL;
  return qmfv::merge_templates(*handle, templates, count, out);
}

QMFV_API int QMFVSortTemplates(QMFVEngine* handle, const unsigned char** templates, int count) {
  if (handle == nullptr || templates == nullptr) return QMFV_ERR_NULL;
  const int n = std::min(count, qmfv::kMaxSortTemplates);
  if (n < 1) return 0;
  for (int i = 0; i < n; ++i)
    if (templates[i] == nullptr) return QMFV_ERR_NULL;
  int scores[qmfv::kMaxSortTemplates];
  int positions[qmfv::kMaxSortTemplates];
  int listed = 0;
  for (int i = 0; i < n; ++i) {
    int total = 0;
    for (int j = 0; j < n; ++j) {
      if (j == i) continue;
      const int v = QMFVVerify(handle, templates[i], templates[j]);
      if (v < 0) return v;
      total += v;
    }
    listed = qmfv::rank_insert(i, total, qmfv::kMaxSortTemplates, scores, positions, listed);
  }
  const unsigned char* before[qmfv::kMaxSortTemplates];
  std::copy(templates, templates + n, before);
  for (int k = 0; k < n; ++k) templates[k] = before[positions[k]];
  return n;
}

QMFV_API int QMFVLearning(QMFVEngine* handle, const unsigned char* stored, int count,
                          const unsigned char** result, int maxResult,
                          const unsigned char* newTemplate) {
  if (handle == nullptr) return QMFV_ERR_NULL;
  if (maxResult < 1) return QMFV_ERR_PARAM;
  if (newTemplate == nullptr) return QMFV_ERR_NO_TEMPLATE;
  if (count < 1) return QMFV_ERR_PARAM;
  if (stored == nullptr || result == nullptr) return QMFV_ERR_NULL;
  const int n = std::min(count, qmfv::kMaxLearnTemplates);
  const unsigned char* t[qmfv::kMaxLearnTemplates];
  for (int i = 0; i < n; ++i) t[i] = stored + static_cast<size_t>(i) * static_cast<size_t>(handle->template_size);
  uint8_t m[qmfv::kMaxLearnTemplates * qmfv::kMaxLearnTemplates];
  int order[qmfv::kMaxLearnTemplates];
  qmfv::agreement_matrix(handle, t, n, m, false);
  qmfv::learning_order(m, n, order);
  result[0] = newTemplate;
  int k = 0;
  for (; k < n && k < maxResult - 1; ++k) result[k + 1] = t[order[k]];
  return k + 1;
}

}  // extern "C"
