// Gabor code matching: worked scores, the straightforward table form as the
// oracle of the popcount form, shifted subsets, bad input and the trace.

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "gabor/match.h"
#include "util/wrap32.h"
#include "qmfv.h"
#include "support/testutil.h"

namespace {

using Code = std::vector<uint8_t>;

// The straightforward form: a 65536-entry agreement table (16 minus the set
// bits of the index), one look-up per 16-bit half, 32-bit wrapping sums.
const std::vector<uint8_t>& agreement_table() {
  static const std::vector<uint8_t> t = [] {
    std::vector<uint8_t> v(65536);
    for (int i = 0; i < 65536; ++i) {
      int ones = 0;
      for (int b = 0; b < 16; ++b) ones += (i >> b) & 1;
      v[i] = static_cast<uint8_t>(16 - ones);
    }
    return v;
  }();
  return t;
}

int32_t reference_match(const uint8_t* a, const uint8_t* b, int32_t length,
                        const uint32_t* weights, int32_t scale, int32_t offset) {
  const auto& table = agreement_table();
  uint32_t sum = 0, wsum = 0;
  for (int32_t k = 0; k < length / 4; ++k) {
    const unsigned a0 = a[4 * k] | (a[4 * k + 1] << 8), a1 = a[4 * k + 2] | (a[4 * k + 3] << 8);
    const unsigned b0 = b[4 * k] | (b[4 * k + 1] << 8), b1 = b[4 * k + 2] | (b[4 * k + 3] << 8);
    const uint32_t agree = table[a0 ^ b0] + table[a1 ^ b1];
    sum += weights[k] * agree;
    wsum += weights[k];
  }
  const int32_t divisor =
      static_cast<int32_t>(static_cast<uint32_t>(wsum) * static_cast<uint32_t>(length)) / scale;
  return static_cast<int32_t>(sum) / divisor - offset / length;
}

Code random_code(size_t n, uint64_t seed) {
  qmfvtest::Rng rng(seed);
  Code c(n);
  for (auto& v : c) v = static_cast<uint8_t>(rng.below(256));
  return c;
}

const std::vector<uint32_t> kElevens(10240, 11);

int32_t engine_match(const Code& a, const Code& b, int32_t columns = 9) {
  return GFMatch(a.data(), b.data(), static_cast<int32_t>(a.size()), columns, kElevens.data(), 3500,
                 58800);
}

TEST(GaborMatch, WorkedScores) {
  // Length, score at full agreement, score at half agreement (each 16-bit
  // half differs in 8 bits: 0x00FF against 0xFFFF... arranged per word).
  const struct {
    size_t length;
    int32_t full, half;
  } cases[] = {{288, 185, -10}, {256, 212, -9}, {224, 243, -10}};
  for (const auto& c : cases) {
    Code a = random_code(c.length, c.length);
    EXPECT_EQ(engine_match(a, a), c.full) << c.length;
    Code half = a;
    for (size_t i = 0; i < half.size(); ++i) half[i] ^= (i % 2) ? 0xFF : 0x00;
    EXPECT_EQ(engine_match(a, half), c.half) << c.length;
  }
  Code a = random_code(288, 1), comp = a;
  for (auto& v : comp) v = static_cast<uint8_t>(~v);
  EXPECT_EQ(engine_match(a, comp), -204);  // 0 / 65 - 204
  Code one = a;
  one[100] ^= 0x10;  // E = 2303: 25333 / 65 = 389, still 185
  EXPECT_EQ(engine_match(a, one), 185);
}

TEST(GaborMatch, ColumnsArgumentHasNoInfluence) {
  Code a = random_code(288, 2), b = random_code(288, 3);
  const int32_t s = engine_match(a, b);
  for (int32_t columns : {-1, 0, 1, 9, 1000}) EXPECT_EQ(engine_match(a, b, columns), s);
  EXPECT_EQ(Match(a.data(), b.data(), 288, 9, kElevens.data(), 3500, 58800), s);
}

// The popcount form against the table form: random codes of many lengths,
// unaligned starts, random weights (large ones wrap), other constants.
TEST(GaborMatch, BitExactWithTableForm) {
  qmfvtest::Rng rng(44);
  for (int i = 0; i < 3000; ++i) {
    const int32_t length = 4 * static_cast<int32_t>(1 + rng.below(i < 2000 ? 80 : 2500));
    const size_t skew_a = rng.below(4), skew_b = rng.below(4);
    Code abuf = random_code(length + 4, rng.next()), bbuf = random_code(length + 4, rng.next());
    if (i % 3 == 0) {  // close codes as well as unrelated ones
      bbuf = abuf;
      for (int f = 0; f < length / 10; ++f) bbuf[rng.below(length + 4)] ^= 1u << rng.below(8);
    }
    const uint8_t* a = abuf.data() + skew_a;
    const uint8_t* b = bbuf.data() + skew_b;
    std::vector<uint32_t> w(length / 4);
    for (auto& v : w) v = i % 5 == 0 ? static_cast<uint32_t>(rng.next()) : 1 + rng.below(40);
    const int32_t scale = i % 2 ? 3500 : static_cast<int32_t>(1 + rng.below(5000));
    const int32_t offset = static_cast<int32_t>(rng.below(100000)) - 20000;
    const int32_t divisor = static_cast<int32_t>(
        static_cast<uint32_t>([&] {
          uint32_t s = 0;
          for (uint32_t v : w) s += v;
          return s;
        }()) * static_cast<uint32_t>(length)) / scale;
    if (divisor == 0 || divisor == -1) continue;
    ASSERT_EQ(GFMatch(a, b, length, 9, w.data(), scale, offset),
              reference_match(a, b, length, w.data(), scale, offset))
        << "case " << i << " length " << length;
  }
}

// Every build of the agreement loop the processor can run (portable,
// popcnt, AVX2) gives the table form's sums, on lengths around the AVX2
// block of eight words.
TEST(GaborMatch, EveryLoopFormMatchesTableForm) {
  const auto& table = agreement_table();
  qmfvtest::Rng rng(45);
  for (int form = 0; form <= qmfv::gabor_agreement_best_form(); ++form) {
    for (int32_t words = 0; words <= 40; ++words) {
      Code a = random_code(4 * words + 3, rng.next()), b = random_code(4 * words + 3, rng.next());
      std::vector<uint32_t> w(words + 1);
      for (auto& v : w) v = static_cast<uint32_t>(rng.next());
      uint32_t want_sum = 0, want_w = 0;
      for (int32_t k = 0; k < words; ++k) {
        const uint8_t* p = a.data() + 3 + 4 * k;
        const uint8_t* q = b.data() + 1 + 4 * k;
        const uint32_t agree = table[(p[0] | p[1] << 8) ^ (q[0] | q[1] << 8)] +
                               table[(p[2] | p[3] << 8) ^ (q[2] | q[3] << 8)];
        want_sum += w[k] * agree;
        want_w += w[k];
      }
      uint32_t sum = 1, wsum = 2;
      qmfv::gabor_agreement(a.data() + 3, b.data() + 1, words, w.data(), sum, wsum, form);
      ASSERT_EQ(sum, want_sum) << "form " << form << " words " << words;
      ASSERT_EQ(wsum, want_w) << "form " << form << " words " << words;
    }
  }
}

// Shifted subsets as the engine's shift search builds them: w = 9 - |k|
// columns of every grid row of each section.
TEST(GaborMatch, ShiftedSubsets) {
  Code a = random_code(288, 5), b = a;
  qmfvtest::Rng rng(6);
  for (int f = 0; f < 400; ++f) b[rng.below(288)] ^= 1u << rng.below(8);
  for (int k : {-2, -1, 1, 2}) {
    const int w = 9 - (k < 0 ? -k : k);
    Code sa, sb;
    for (int r = 0; r < 8; ++r) {
      const int ca = k < 0 ? -k : 0, cb = k > 0 ? k : 0;
      sa.insert(sa.end(), a.begin() + 4 * (9 * r + ca), a.begin() + 4 * (9 * r + ca + w));
      sb.insert(sb.end(), b.begin() + 4 * (9 * r + cb), b.begin() + 4 * (9 * r + cb + w));
    }
    ASSERT_EQ(sa.size(), static_cast<size_t>(32 * w));
    EXPECT_EQ(engine_match(sa, sa, w), w == 8 ? 212 : 243);
    EXPECT_EQ(engine_match(sa, sb, w),
              reference_match(sa.data(), sb.data(), 32 * w, kElevens.data(), 3500, 58800));
  }
  // A section against its own copy shifted by one column, aligned back by
  // the cut: full agreement on the 256 bytes that overlap.
  Code shifted(288);
  for (int r = 0; r < 8; ++r)
    for (int c = 0; c < 9; ++c)
      for (int i = 0; i < 4; ++i)
        shifted[4 * (9 * r + c) + i] = a[4 * (9 * r + (c + 8) % 9) + i];  // shifted right by one
  Code ca, cs;
  for (int r = 0; r < 8; ++r) {
    ca.insert(ca.end(), a.begin() + 4 * 9 * r, a.begin() + 4 * (9 * r + 8));
    cs.insert(cs.end(), shifted.begin() + 4 * (9 * r + 1), shifted.begin() + 4 * (9 * r + 9));
  }
  EXPECT_EQ(engine_match(ca, cs, 8), 212);
  EXPECT_LT(engine_match(a, shifted), 60);
}

// The agreement over runs read in place (the shift search's form, no cut
// copies) equals the agreement over the runs copied back to back, in every
// loop form, with random weights, odd strides and run widths on both sides
// of the vector blocks.
TEST(GaborMatch, RunsInPlaceEqualCopiedRuns) {
  qmfvtest::Rng rng(77);
  for (int form = 0; form <= qmfv::gabor_agreement_best_form(); ++form) {
    for (int words : {1, 7, 8, 9, 15, 16, 17, 33}) {
      for (int rows : {1, 3, 8}) {
        const int sa = words + static_cast<int>(rng.below(3)), sb = words + static_cast<int>(rng.below(5));
        Code a = random_code(4 * sa * rows + 1, rng.next()), b = random_code(4 * sb * rows + 2, rng.next());
        std::vector<uint32_t> w(static_cast<size_t>(words * rows));
        for (auto& v : w) v = static_cast<uint32_t>(rng.next());
        Code ca, cb;
        for (int r = 0; r < rows; ++r) {
          ca.insert(ca.end(), a.begin() + 1 + 4 * sa * r, a.begin() + 1 + 4 * (sa * r + words));
          cb.insert(cb.end(), b.begin() + 2 + 4 * sb * r, b.begin() + 2 + 4 * (sb * r + words));
        }
        uint32_t want_sum = 0, want_w = 0, sum = 1, wsum = 2;
        qmfv::gabor_agreement(ca.data(), cb.data(), words * rows, w.data(), want_sum, want_w, 0);
        qmfv::gabor_agreement_rows(a.data() + 1, sa, b.data() + 2, sb, rows, words, w.data(), sum,
                                   wsum, form);
        ASSERT_EQ(sum, want_sum) << "form " << form << " words " << words << " rows " << rows;
        ASSERT_EQ(wsum, want_w) << "form " << form << " words " << words << " rows " << rows;
      }
    }
  }
}

// All shifts in one pass equal each shift's cut codes compared on their own,
// in every loop form, for grids up to and past the 16-word rows of the
// one-pass form and for shift lists as long as the search may ask (also
// past the 8 the one-pass form takes at once).
TEST(GaborMatch, ShiftsInOnePassEqualCutCodes) {
  qmfvtest::Rng rng(78);
  for (int form = 0; form <= qmfv::gabor_agreement_best_form(); ++form) {
    for (int columns : {1, 2, 3, 9, 15, 16, 17, 24}) {
      for (int rows : {1, 8}) {
        std::vector<int> shifts;
        for (int k = -std::min(columns - 1, 5); k <= std::min(columns - 1, 5); ++k)
          if (k != 0) shifts.push_back(k);
        Code a = random_code(4 * columns * rows, rng.next()), b = random_code(4 * columns * rows, rng.next());
        std::vector<uint32_t> w(static_cast<size_t>(columns * rows));
        for (auto& v : w) v = static_cast<uint32_t>(rng.next());
        const int n = static_cast<int>(shifts.size());
        std::vector<uint32_t> sums(static_cast<size_t>(n) + 1), wsums(static_cast<size_t>(n) + 1);
        qmfv::gabor_agreement_shifts(a.data(), b.data(), columns, rows, w.data(), shifts.data(), n,
                                     sums.data(), wsums.data(), form);
        for (int i = 0; i < n; ++i) {
          const int k = shifts[static_cast<size_t>(i)], width = columns - std::abs(k);
          Code ca, cb;
          for (int r = 0; r < rows; ++r) {
            const int fa = std::max(-k, 0), fb = std::max(k, 0);
            ca.insert(ca.end(), a.begin() + 4 * (columns * r + fa), a.begin() + 4 * (columns * r + fa + width));
            cb.insert(cb.end(), b.begin() + 4 * (columns * r + fb), b.begin() + 4 * (columns * r + fb + width));
          }
          uint32_t want = 0, want_w = 0;
          qmfv::gabor_agreement(ca.data(), cb.data(), width * rows, w.data(), want, want_w, 0);
          ASSERT_EQ(sums[static_cast<size_t>(i)], want) << "form " << form << " columns " << columns << " k " << k;
          ASSERT_EQ(wsums[static_cast<size_t>(i)], want_w) << "form " << form << " columns " << columns << " k " << k;
        }
      }
    }
  }
}

// The two-rows-at-a-time shift form against the portable sums of the cut
// codes: grids of 1 to 9 rows (odd counts leave a lone last row), widths up
// to 8 words, shift lists of one to eight shifts, random weights (large
// ones wrap); the codes sit at the end of their buffers, so a read past
// them shows under the sanitizers.
TEST(GaborMatch, RowPairShiftsEqualCutCodes) {
  if (qmfv::gabor_agreement_best_form() < 3) GTEST_SKIP() << "no AVX-512 on this processor";
  qmfvtest::Rng rng(79);
  int checked = 0;
  for (int columns : {2, 3, 5, 9}) {
    for (int rows : {1, 2, 3, 7, 8, 9}) {
      for (int n = 1; n <= 8; ++n) {
        std::vector<int> shifts;
        for (int k : {-2, -1, 1, 2, -3, 3, -4, 4})
          if (std::abs(k) < columns && static_cast<int>(shifts.size()) < n) shifts.push_back(k);
        const int m = static_cast<int>(shifts.size());
        if (!qmfv::gabor_pairs_supported(columns, rows, shifts.data(), m, 3)) continue;
        const size_t words = static_cast<size_t>(columns * rows);
        std::vector<uint8_t> a(4 * words), b(4 * words);
        for (auto& v : a) v = static_cast<uint8_t>(rng.next());
        for (auto& v : b) v = static_cast<uint8_t>(rng.next());
        std::vector<uint32_t> w(words);
        for (auto& v : w) v = rng.below(3) == 0 ? static_cast<uint32_t>(rng.next()) : rng.below(40);
        std::vector<uint32_t> pw(static_cast<size_t>(16 * m * ((rows + 1) / 2)));
        qmfv::gabor_pair_weights(w.data(), columns, rows, shifts.data(), m, pw.data());
        std::vector<uint32_t> want(static_cast<size_t>(m)), want_w(static_cast<size_t>(m)), got(static_cast<size_t>(m));
        qmfv::gabor_agreement_shifts(a.data(), b.data(), columns, rows, w.data(), shifts.data(), m,
                                     want.data(), want_w.data(), 0);
        qmfv::gabor_agreement_pairs(a.data(), b.data(), columns, rows, pw.data(), shifts.data(), m,
                                    want_w.data(), got.data());
        ASSERT_EQ(got, want) << "columns " << columns << " rows " << rows << " shifts " << m;
        ++checked;
      }
    }
  }
  EXPECT_GT(checked, 100);
}

// The walk's scorer (divisor found once, division through a reciprocal)
// against gabor_score: edge sums (zero, the sign boundary, all ones), exact
// multiples and their neighbours, random sums, for divisors of every size
// and sign, a divisor of 0, 1 and -1 included.
TEST(GaborMatch, ScorerEqualsScoreForEverySum) {
  struct Case {
    uint32_t wsum;
    int32_t length, scale, offset;
  };
  const Case cases[] = {
      {792, 288, 3500, 58800}, {616, 224, 3500, 58800}, {1, 4, 1, 0},      {1, 4, 4, 0},
      {3, 4, 4, 7},           {1, 4, 2, 0},           {1, 4, -4, 0},     {0, 288, 3500, 0},
      {5, 288, 1, -9000},     {0x7FFFFFFF, 4, 1, 3},  {0xFFFFFFFF, 4, 1, 0}, {0x12345, 288, -7, 1},
      {792, 288, 0, 58800},   {1u << 28, 8, 1, 5},    {100, 4, 400, 0},  {123457, 4, 3, -1},
  };
  std::mt19937 rng(20);
  for (const Case& c : cases) {
    const qmfv::GaborScorer scorer(c.wsum, c.length, c.scale, c.offset);
    std::vector<uint32_t> sums = {0u, 1u, 2u, 0x7FFFFFFFu, 0x80000000u, 0x80000001u, 0xFFFFFFFFu,
                                  0xFFFFFFFEu};
    const int32_t d = c.scale == 0 ? 0 : qmfv::wdiv(qmfv::wmul(static_cast<int32_t>(c.wsum), c.length), c.scale);
    for (int64_t m = -3; m <= 3; ++m)
      for (int64_t e = -1; e <= 1; ++e) sums.push_back(static_cast<uint32_t>(m * d * 1000 + e));
    for (int i = 0; i < 20000; ++i) sums.push_back(rng());
    for (uint32_t s : sums)
      ASSERT_EQ(scorer.score(s), qmfv::gabor_score(s, c.wsum, c.length, c.scale, c.offset))
          << "sum " << s << " wsum " << c.wsum << " scale " << c.scale;
  }
}

TEST(GaborMatch, BadInputHasNoScore) {
  Code a = random_code(300, 7), b = random_code(300, 8);
  const std::vector<uint32_t> zeros(200, 0);  // two per word for Match1
  const struct {
    const char* what;
    const uint8_t *a, *b;
    int32_t length;
    const uint32_t* w;
    int32_t scale;
  } cases[] = {
      {"length 0", a.data(), b.data(), 0, kElevens.data(), 3500},
      {"length 5", a.data(), b.data(), 5, kElevens.data(), 3500},
      {"length 290", a.data(), b.data(), 290, kElevens.data(), 3500},
      {"negative length", a.data(), b.data(), -4, kElevens.data(), 3500},
      {"null a", nullptr, b.data(), 288, kElevens.data(), 3500},
      {"null b", a.data(), nullptr, 288, kElevens.data(), 3500},
      {"null weights", a.data(), b.data(), 288, nullptr, 3500},
      {"scale 0", a.data(), b.data(), 288, kElevens.data(), 0},
      {"zero weights", a.data(), b.data(), 288, zeros.data(), 3500},
      {"divisor below 1", a.data(), b.data(), 4, kElevens.data(), 3500},  // 44 / 3500 = 0
  };
  for (const auto& c : cases) {
    EXPECT_EQ(GFMatch(c.a, c.b, c.length, 9, c.w, c.scale, 58800), QMFV_GABOR_NO_SCORE) << c.what;
    EXPECT_EQ(Match(c.a, c.b, c.length, 9, c.w, c.scale, 58800), QMFV_GABOR_NO_SCORE) << c.what;
    testing::internal::CaptureStdout();
    const int32_t traced = Match1(c.a, c.b, c.length, 9, c.w, c.scale, 58800);
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(traced, QMFV_GABOR_NO_SCORE) << c.what;
  }
  // The smallest divisor the engine uses is 39 (224 bytes); 1 is still fine.
  EXPECT_EQ(GFMatch(a.data(), a.data(), 4, 1, kElevens.data(), 44, 0), 32 * 11);
}

TEST(GaborMatch, TraceVariant) {
  // Every weight 11: the same sum as Match, twice its wsum, offset undivided.
  Code a = random_code(288, 9);
  testing::internal::CaptureStdout();
  const int32_t s = Match1(a.data(), a.data(), 288, 9, kElevens.data(), 3500, 58800);
  const std::string out = testing::internal::GetCapturedStdout();
  // sum 25344, wsum 1584, divisor 1584 x 288 / 3500 = 130: 194 - 58800.
  EXPECT_EQ(s, 194 - 58800);
  EXPECT_NE(out.find("count=25344, length=288, fact=3500, w=1584, score=-58606\n"),
            std::string::npos);
  // 72 words of 18 characters, "\r\n" after every ninth, then "\n" and the sum line.
  const size_t first_break = out.find("\r\n");
  EXPECT_EQ(first_break, 9u * 18u);
  size_t breaks = 0;
  for (size_t p = out.find("\r\n"); p != std::string::npos; p = out.find("\r\n", p + 1)) ++breaks;
  EXPECT_EQ(breaks, 8u);

  // A hand-made two-word trace with distinct per-half weights.
  const uint8_t x[8] = {0x34, 0x12, 0xFF, 0xFF, 0x00, 0x00, 0x00, 0x00};
  const uint8_t y[8] = {0x34, 0x12, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00};
  const uint32_t w[4] = {2, 3, 5, 7};
  testing::internal::CaptureStdout();
  const int32_t t = Match1(x, y, 8, 2, w, 10, 3);
  const std::string trace = testing::internal::GetCapturedStdout();
  // Word 0: 3 x 0 + 2 x 16 = 32; word 1: 7 x 16 + 5 x 15 = 187. sum 219,
  // wsum 17, divisor 17 x 8 / 10 = 13, 219 / 13 = 16, minus 3.
  EXPECT_EQ(t, 13);
  EXPECT_EQ(trace,
            "[1234,1234, 2]32  [0000,0001, 5]187 \r\n\ncount=219, length=8, fact=10, w=17, "
            "score=13\n");
}

}  // namespace
