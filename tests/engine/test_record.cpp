// Template record, ranked insert and user ids, without an engine handle.
#include <cstring>
#include <vector>

#include "engine/template.h"
#include "engine/toplist.h"
#include "engine/userid.h"
#include "support/testutil.h"

namespace {

// A handle record with the engine's header and sizes, as QMFVInit builds it.
QMFVEngine engine_record(int lbp = 0) {
  QMFVEngine h;
  qmfv::HeaderFields f;
  f.first_scale = 12;
  f.orientations = 16;
  f.columns = 9;
  f.rows = 8;
  f.lbp_section_size = lbp;
  qmfv::build_header(f, h.header);
  // build_header fills only the header bytes, so the total is set here: 20 + 288 + 393 = 701
  // without an LBP section.
  h.template_size = 20 + 288 + 393 + lbp;
  return h;
}

TEST(TemplateHeader, EngineHeaderBytes) {
  QMFVEngine h = engine_record();
  const uint8_t want[20] = {'Q', 'F', 'V', 1, 12, 13, 0, 0, 0, 0,
                            0,   0,   16,  9, 8,  1,  0x20, 0x01, 0, 0};
  EXPECT_EQ(0, std::memcmp(h.header, want, 20));
  // Read back from header bytes 16 and 17: 0x20 + 0x01 x 256 = 288.
  EXPECT_EQ(qmfv::gabor_section_size(h), 288);
  EXPECT_EQ(qmfv::lbp_section_size(h), 0);
}

TEST(TemplateHeader, LbpSectionSizeIsLittleEndian) {
  QMFVEngine h = engine_record(1392);
  // 1392 is 0x0570, so 0x70 is stored first and 0x05 second.
  EXPECT_EQ(h.header[18], 0x70);
  EXPECT_EQ(h.header[19], 0x05);
  EXPECT_EQ(qmfv::lbp_section_size(h), 1392);
  // A capture is the three sections without the 20 header bytes, here 2073.
  EXPECT_EQ(qmfv::capture_size(h), 288 + 393 + 1392);
}

TEST(TemplateHeader, ScaleAndGridAreStoredAsLowBytes) {
  QMFVEngine h;
  qmfv::HeaderFields f;
  // Byte 4 takes the low byte of the first scale and byte 5 that of the scale after it: 0x1FF
  // gives 0xFF, and 0x200 gives 0x00.
  f.first_scale = 0x1FF;
  f.orientations = 16;
  f.columns = 9;
  f.rows = 8;
  qmfv::build_header(f, h.header);
  EXPECT_EQ(h.header[4], 0xFF);
  EXPECT_EQ(h.header[5], 0x00);
}

TEST(TemplateHeader, ComparabilityCoversTheFirst19Bytes) {
  QMFVEngine h = engine_record();
  std::vector<uint8_t> t(701, 0);
  std::memcpy(t.data(), h.header, 20);
  EXPECT_TRUE(qmfv::header_comparable(h, t.data()));
  // Byte 19 (high byte of the LBP size) takes no part.
  t[19] = 0x55;
  EXPECT_TRUE(qmfv::header_comparable(h, t.data()));
  // Any of the first 19 bytes does: magic, version, reserved, capture count.
  for (int i = 0; i < 19; ++i) {
    std::vector<uint8_t> u = t;
    // Each round changes one bit in a fresh copy of a template that was just accepted, so a
    // refusal can only come from byte i.
    u[i] ^= 0x01;
    EXPECT_FALSE(qmfv::header_comparable(h, u.data())) << "byte " << i;
  }
  // A template with several captures is therefore not comparable with the engine header, whose
  // count is 1.
  t[15] = 2;
  EXPECT_FALSE(qmfv::header_comparable(h, t.data()));
}

TEST(TemplateHeader, SizesAndCaptureLimits) {
  QMFVEngine h = engine_record();
  EXPECT_EQ(qmfv::template_size_for(h, 0), 20);
  EXPECT_EQ(qmfv::template_size_for(h, 1), 701);
  EXPECT_EQ(qmfv::template_size_for(h, 3), 2063);
  EXPECT_EQ(qmfv::template_size_for(h, 15), 10235);
  EXPECT_EQ(qmfv::max_capture_count(h), 15);
  // With the LBP section a capture takes 2073 bytes, so four make 8312 with the header and five
  // would make 10385, more than the 10235 of fifteen plain captures.
  EXPECT_EQ(qmfv::max_capture_count(engine_record(1392)), 4);
}

TEST(TemplateHeader, StoredTemplateMustHoldItsCaptures) {
  QMFVEngine h = engine_record();
  std::vector<uint8_t> t(2063, 0);
  std::memcpy(t.data(), h.header, 20);
  // The available size is only what the caller claims. The size needed is 20 + count x 681, and a
  // surplus is fine; 255 captures would need 173675 bytes. Even a count of 0 requires the 20
  // header bytes.
  struct Case {
    int count;
    size_t available;
    bool fits;
  } cases[] = {
      {1, 701, true},   {1, 700, false}, {1, 5000, true}, {3, 2063, true},
      {3, 2062, false}, {0, 20, true},   {0, 19, false},  {255, 2063, false},
  };
  // The buffer always has 2063 bytes, also where 5000 are claimed, so the answer must come from
  // the count byte and the claimed size alone.
  for (const Case& c : cases) {
    t[15] = static_cast<uint8_t>(c.count);
    EXPECT_EQ(qmfv::stored_template_fits(h, t.data(), c.available), c.fits)
        << c.count << " captures in " << c.available << " bytes";
  }
  EXPECT_FALSE(qmfv::stored_template_fits(h, nullptr, 701));
}

TEST(TemplateHeader, QualityIsByte310WhateverTheHeader) {
  QMFVEngine h = engine_record();
  // The fill makes the header invalid and differs from 200, so neither a header check nor a read
  // from a neighbouring offset could pass.
  std::vector<uint8_t> t(701, 0xEE);
  t[310] = 200;
  EXPECT_EQ(qmfv::template_quality(h, t.data()), 200);
}

// Scores are listed from high to low. The entries present carry positions 0, 1, 2 and so on, and
// the new one carries 9, so want_positions shows where it landed and which entry fell out.
struct RankCase {
  std::vector<int> scores;
  int insert;
  std::vector<int> want;
  std::vector<int> want_positions;
};

TEST(RankInsert, Table) {
  const RankCase cases[] = {
      // Equal scores go after the ones present.
      {{90, 70}, 70, {90, 70, 70}, {0, 1, 9}},
      {{90, 80, 70, 60, 50}, 55, {90, 80, 70, 60, 55}, {0, 1, 2, 3, 9}},
      {{90, 80, 70, 60, 50}, 50, {90, 80, 70, 60, 50}, {0, 1, 2, 3, 4}},
      {{90, 80, 70, 60, 50}, 95, {95, 90, 80, 70, 60}, {9, 0, 1, 2, 3}},
      {{}, 12, {12}, {9}},
      {{-5}, -3, {-3, -5}, {9, 0}},
  };
  for (const RankCase& c : cases) {
    int scores[5] = {};
    int positions[5] = {};
    const int count = static_cast<int>(c.scores.size());
    for (int i = 0; i < count; ++i) {
      scores[i] = c.scores[i];
      positions[i] = i;
    }
    // Returns the new entry count, which stops at the capacity of 5. Inserting 55 into a full list
    // ending in 60, 50 pushes out the 50; inserting another 50 changes nothing, as it would rank
    // after the last slot.
    const int n = qmfv::rank_insert(9, c.insert, 5, scores, positions, count);
    ASSERT_EQ(n, static_cast<int>(c.want.size()));
    EXPECT_EQ(std::vector<int>(scores, scores + n), c.want);
    EXPECT_EQ(std::vector<int>(positions, positions + n), c.want_positions);
  }
}

TEST(RankInsert, WithoutPositions) {
  // The third slot is free, because the count passed is 2; its 0 is not a ranked score. 45 goes in
  // the middle and 40 moves into that slot.
  int scores[3] = {50, 40, 0};
  EXPECT_EQ(qmfv::rank_insert(7, 45, 3, scores, nullptr, 2), 3);
  EXPECT_EQ(scores[0], 50);
  EXPECT_EQ(scores[1], 45);
  EXPECT_EQ(scores[2], 40);
}

TEST(RankInsert, NeverWritesBeyondCapacity) {
  int buf[4] = {100, 90, 80, -777};  // the slot after a capacity of 3
  int pos[4] = {1, 2, 3, -777};
  // 95 ranks second, 90 moves to the last slot and 80 is dropped. Shifting 80 along instead would
  // overwrite the -777 marker.
  EXPECT_EQ(qmfv::rank_insert(4, 95, 3, buf, pos, 3), 3);
  EXPECT_EQ(buf[0], 100);
  EXPECT_EQ(buf[1], 95);
  EXPECT_EQ(buf[2], 90);
  EXPECT_EQ(buf[3], -777);
  EXPECT_EQ(pos[3], -777);
}

TEST(UserId, Validity) {
  EXPECT_TRUE(qmfv::valid_user_id("alice"));
  // Validity sets no upper length here; shortening is left to copy_user_id.
  EXPECT_TRUE(qmfv::valid_user_id(std::string(1000, 'x').c_str()));
  EXPECT_FALSE(qmfv::valid_user_id(nullptr));
  EXPECT_FALSE(qmfv::valid_user_id(""));
  // An equals sign is refused wherever it stands: inside, alone or at the end.
  EXPECT_FALSE(qmfv::valid_user_id("a=b"));
  EXPECT_FALSE(qmfv::valid_user_id("="));
  EXPECT_FALSE(qmfv::valid_user_id("abc="));
}

TEST(UserId, CopyAlwaysTerminatesWithinTheBuffer) {
  // The size includes the terminator: "alice" needs 6, a size of 5 keeps "alic", and 1 leaves room
  // for the terminator only. Sizes of 0 or less must leave the buffer untouched.
  struct Case {
    const char* id;
    int size;
    const char* want;  // null: nothing written
  } cases[] = {
      {"alice", 40, "alice"}, {"alice", 6, "alice"}, {"alice", 5, "alic"},
      {"alice", 1, ""},       {"alice", 0, nullptr}, {"alice", -3, nullptr},
  };
  for (const Case& c : cases) {
    // Four marker bytes stand before the output and, at the largest size of 40, four remain after
    // it.
    char buf[48];
    std::memset(buf, '#', sizeof buf);
    qmfv::copy_user_id(c.id, buf + 4, c.size);
    if (c.want == nullptr) {
      for (char ch : buf) EXPECT_EQ(ch, '#');
      continue;
    }
    EXPECT_STREQ(buf + 4, c.want);
    // Nothing before the buffer and nothing after size bytes is touched.
    for (int i = 0; i < 4; ++i) EXPECT_EQ(buf[i], '#');
    // Starts at the first byte past the given size; bytes between the terminator and that point
    // are not checked, so the copy may fill them.
    for (int i = 4 + c.size; i < 48; ++i) EXPECT_EQ(buf[i], '#') << c.size;
  }
  qmfv::copy_user_id("x", nullptr, 10);  // null output: nothing happens
}

}  // namespace
