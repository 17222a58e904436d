/*
 * Builds the inputs of the engine tests: an engine handle per test, templates put together byte by
 * byte, and templates extracted from generated images. The template helpers share one layout: a
 * 20-byte header, 288 Gabor bytes, then the vein section. A test can make a probe with
 * crafted_template, derive copies of known score from it with with_gabor_score, and join them with
 * registration. Equal seeds give equal bytes, so expected scores can be written as constants.
 */
#include "engine_fixture.h"

#include <algorithm>
#include <numeric>

#include "fvsynth.h"

namespace enginetest {

void EngineTest::SetUp() {
  TempDirTest::SetUp();
  h = QMFVInit(0, 0, path("engine.db").c_str());
  ASSERT_NE(h, nullptr);
}

void EngineTest::TearDown() {
  QMFVFinal(h);
  h = nullptr;
  TempDirTest::TearDown();
}

namespace {

constexpr int kGabor = 288;
constexpr int kVeinRows = 55;
constexpr int kVeinCols = 55;
constexpr int kVeinStride = 7;

// Blocks outside the grid are dropped: a first line starting at row 8 with slope -2 climbs to row
// 8 - 10 = -2. Bits fill each byte from the low end, so row 2, column 10 is bit 2 of byte 8 + 14 +
// 1 = 23.
void set_block(uint8_t* vein, int row, int col) {
  if (row < 0 || row >= kVeinRows || col < 0 || col >= kVeinCols) return;
  vein[8 + row * kVeinStride + col / 8] |= static_cast<uint8_t>(1u << (col % 8));
}

}  // namespace

Bytes crafted_template(const QMFVEngine& h, uint64_t seed) {
  Bytes t(static_cast<size_t>(h.template_size), 0);
  std::memcpy(t.data(), h.header, 20);
  qmfvtest::Rng rng(seed);
  for (int i = 0; i < kGabor; ++i) t[static_cast<size_t>(20 + i)] = static_cast<uint8_t>(rng.next());
  uint8_t* vein = t.data() + 20 + kGabor;
  vein[0] = kVeinRows;
  vein[1] = kVeinCols;
  vein[2] = 40;
  vein[3] = 9;
  // Three sloping vein lines, two blocks thick, and one branch.
  for (int line = 0; line < 3; ++line) {
    const int y0 = 8 + line * 15 + static_cast<int>(rng.below(6));
    const int slope = static_cast<int>(rng.below(5)) - 2;  // rows per 55 columns / 10
    for (int c = 0; c < kVeinCols; ++c) {
      const int y = y0 + slope * c / 10;
      set_block(vein, y, c);
      set_block(vein, y + 1, c);
    }
  }
  const int bx = 10 + static_cast<int>(rng.below(30));
  for (int r = 5; r < 50; ++r) {
    set_block(vein, r, bx + r / 6);
    set_block(vein, r, bx + r / 6 + 1);
  }
  return t;
}

Bytes with_gabor_score(const QMFVEngine& h, const Bytes& probe, int score, uint64_t seed,
                       const Bytes* vein_from) {
  // With 72 words of weight 11: score = (11 x E) / 65 - 204 for E agreeing
  // bits out of 2304. Take the smallest E that gives the score.
  int agree = -1;
  // The quotient grows by less than 1 per bit, so no score from -204 to 185 is skipped. Score 25
  // needs 11 x E >= 229 x 65 = 14885, which gives E = 1354 and 950 flipped bits.
  for (int e = 0; e <= 2304; ++e) {
    if ((11 * e) / 65 - 204 == score) {
      agree = e;
      break;
    }
  }
  EXPECT_GE(agree, 0) << "no agreement count gives " << score;
  Bytes t = probe;
  std::vector<int> bits(2304);
  std::iota(bits.begin(), bits.end(), 0);
  qmfvtest::Rng rng(seed);
  // The shuffled list has no repeats, so each flip below hits a different bit and none is undone.
  for (int i = 2303; i > 0; --i) std::swap(bits[static_cast<size_t>(i)], bits[rng.below(static_cast<uint32_t>(i + 1))]);
  for (int k = 0; k < 2304 - agree; ++k) {
    const int b = bits[static_cast<size_t>(k)];
    t[static_cast<size_t>(20 + b / 8)] ^= static_cast<uint8_t>(1u << (b % 8));
  }
  if (vein_from != nullptr)
    std::memcpy(t.data() + 20 + kGabor, vein_from->data() + 20 + kGabor,
                static_cast<size_t>(h.template_size - 20 - kGabor));
  return t;
}

Bytes registration(const std::vector<Bytes>& captures) {
  Bytes t(captures.front().begin(), captures.front().begin() + 20);
  // Byte 15 is the capture count. `captures` must not be empty, since the header comes from its
  // first element.
  t[15] = static_cast<uint8_t>(captures.size());
  for (const Bytes& c : captures) t.insert(t.end(), c.begin() + 20, c.end());
  return t;
}

Bytes synth_image(int finger, int capture) {
  fvsynth::Params p;
  p.seed = 7;
  fvsynth::Image img = fvsynth::capture(p, finger, capture);
  return img.pixels;
}

Bytes synth_template(QMFVEngine* h, int finger, int capture, int* result) {
  Bytes img = synth_image(finger, capture);
  Bytes t(static_cast<size_t>(QMFVGetTemplateSize(h, nullptr)), 0);
  int r = 0;
  testing::internal::CaptureStdout();
  r = QMFVExtract(h, img.data(), nullptr, t.data());
  testing::internal::GetCapturedStdout();
  if (result != nullptr) *result = r;
  if (r != static_cast<int>(t.size())) t.clear();
  return t;
}

}  // namespace enginetest
