// Enrolment: merging captures into a class template, ordering captures by
// agreement, and the learning order that decides which stored captures a
// registered user keeps when a new one arrives.
#pragma once

#include <cstdint>

#include "engine/handle.h"

namespace qmfv {

constexpr int kMaxSortTemplates = 50;   // QMFVSortTemplates orders at most this many
constexpr int kMaxLearnTemplates = 30;  // agreement matrix side and learning input

// The class template of `count` (at least 1) single-capture templates into
// out (template_size bytes): header of the first, Gabor bits by vote, the
// vein section of the most consistent capture. Returns template_size, or -1
// (after "too low consistency, merge failed.") when the best vein agreement
// is below 40 per other capture. The vein sections are unpacked once each;
// the scores equal those of fvtmatch on every pair.
int merge_templates(const QMFVEngine& h, const uint8_t* const* templates, int count, uint8_t* out);

// Agreement matrix of n (1..30) templates into m (n x n bytes, row-major):
// entry (i, j), i != j, is QMFVVerify of template i against template j; a
// verification that fails (a header that differs, -1) counts as 0; the
// diagonal is 0. With print_diagonal, "   -" is printed for each diagonal
// position.
void agreement_matrix(QMFVEngine* h, const uint8_t* const* templates, int n, uint8_t* m,
                      bool print_diagonal);

// The learning order over an agreement matrix of n (1..30) templates:
// order[0..n-1] receives every index once, the best-agreeing template first.
void learning_order(const uint8_t* m, int n, int* order);

}  // namespace qmfv
