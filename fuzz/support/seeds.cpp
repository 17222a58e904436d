// Writes the seed corpora of the fuzz harnesses: small valid inputs of every
// format, made with the library itself and the synthetic finger generator.
//   fuzz_seeds <directory>   writes <directory>/<harness>/<seed files>
#include <sys/stat.h>

#include <cstring>
#include <string>
#include <vector>

#include <zlib.h>

#include "fvsynth.h"
#include "support/fuzz_util.h"
#include "support/templates.h"

using namespace qmfvfuzz;
using Bytes = std::vector<uint8_t>;

namespace {

std::string g_root;

// The mkdir results are ignored because the directories may exist already. Only the last level of
// g_root is made, so its parent must exist; otherwise write_file aborts.
void put(const char* harness, const char* name, const Bytes& b) {
  const std::string dir = g_root + "/" + harness;
  mkdir(g_root.c_str(), 0755);
  mkdir(dir.c_str(), 0755);
  write_file(dir + "/" + name, b.data(), b.size());
}

Bytes bitmap(const uint8_t* px, unsigned w, unsigned h) {
  const std::string p = temp_path("seed.bmp");
  // WriteBitmap returns the pixel count on success and 0 on failure. The one temporary file is
  // reused by each call, so its bytes are read back before the next call replaces them.
  FUZZ_CHECK(WriteBitmap(px, w, h, p.c_str()) == static_cast<int>(w * h));
  return read_file(p);
}

Bytes ramp_bitmap(unsigned w, unsigned h) {
  Bytes px(static_cast<size_t>(w) * h);
  // The cast wraps modulo 256: pixel 36 is 255 and pixel 37 is 262 - 256 = 6.
  for (size_t i = 0; i < px.size(); ++i) px[i] = static_cast<uint8_t>(i * 7 + 3);
  return bitmap(px.data(), w, h);
}

Bytes raw_file(const StringList* l) {
  const std::string p = temp_path("seed.raw");
  // The result is the number of pool bytes, so 0 is a success for an empty list.
  FUZZ_CHECK(slstSaveToRawFile(l, p.c_str()) >= 0);
  return read_file(p);
}

// An 8-bit grey PNG: signature, IHDR, one zlib-compressed IDAT, IEND.
Bytes png(const uint8_t* px, unsigned w, unsigned h) {
  // PNG stores its integers most significant byte first.
  auto be32 = [](Bytes& b, uint32_t v) {
    for (int s = 24; s >= 0; s -= 8) b.push_back(static_cast<uint8_t>(v >> s));
  };
  // The length field counts the body alone, while the CRC covers the type and the body; tb joins
  // those two for the checksum.
  auto chunk = [&](Bytes& out, const char* type, const Bytes& body) {
    be32(out, static_cast<uint32_t>(body.size()));
    Bytes tb(type, type + 4);
    tb.insert(tb.end(), body.begin(), body.end());
    out.insert(out.end(), tb.begin(), tb.end());
    be32(out, static_cast<uint32_t>(crc32(0, tb.data(), static_cast<uInt>(tb.size()))));
  };
  Bytes raw;
  for (unsigned y = 0; y < h; ++y) {
    // Each row starts with its own filter byte, so raw holds h x (w + 1) bytes: 77040 for 320 x
    // 240.
    raw.push_back(0);  // no filter
    raw.insert(raw.end(), px + y * w, px + (y + 1) * w);
  }
  // compressBound gives the worst-case size; compress then stores the real size in zlen, and the
  // resize drops the unused tail that would otherwise end up in the IDAT chunk.
  uLongf zlen = compressBound(static_cast<uLong>(raw.size()));
  Bytes z(zlen);
  FUZZ_CHECK(compress(z.data(), &zlen, raw.data(), static_cast<uLong>(raw.size())) == Z_OK);
  z.resize(zlen);
  Bytes ihdr;
  be32(ihdr, w);
  be32(ihdr, h);
  ihdr.insert(ihdr.end(), {8, 0, 0, 0, 0});  // 8 bits, grey, deflate, no filter, no interlace
  Bytes out = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  chunk(out, "IHDR", ihdr);
  chunk(out, "IDAT", z);
  chunk(out, "IEND", {});
  return out;
}

Bytes cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: fuzz_seeds <directory>\n");
    return 2;
  }
  g_root = argv[1];
  QMFVEngine* h = engine();

  // Sensor captures and their templates: three captures of finger 0, one of finger 1.
  fvsynth::Params p;
  p.seed = 17;
  std::vector<fvsynth::Image> caps = {fvsynth::capture(p, 0, 0), fvsynth::capture(p, 0, 1),
                                      fvsynth::capture(p, 0, 2), fvsynth::capture(p, 1, 0)};
  std::vector<Bytes> tmpl;
  for (fvsynth::Image& c : caps) {
    Bytes t(QMFV_TEMPLATE_SIZE);
    // QMFVExtract may stretch a dark image in place, so it works on a copy and caps keeps the
    // original pixels for the image seeds below.
    Bytes px = c.pixels;
    // A refused capture is left out, so positions in tmpl need not match those in caps.
    if (QMFVExtract(h, px.data(), nullptr, t.data()) == QMFV_TEMPLATE_SIZE) tmpl.push_back(t);
  }
  FUZZ_CHECK(tmpl.size() >= 2);
  // These are references into tmpl, which must not grow from here on.
  const Bytes& t0 = tmpl[0];
  const Bytes& t1 = tmpl[1];
  // The last template comes from finger 1 if that capture was accepted, otherwise from finger 0.
  const Bytes& tx = tmpl.back();
  // After the 20 header bytes come 288 Gabor bytes (20 to 307) and then 393 vein bytes (308 to
  // 700).
  const Bytes gabor0(t0.begin() + 20, t0.begin() + 20 + kGabor);
  const Bytes gabor1(t1.begin() + 20, t1.begin() + 20 + kGabor);
  const Bytes vein0(t0.begin() + 20 + kGabor, t0.end());
  const Bytes vein1(t1.begin() + 20 + kGabor, t1.end());

  // Bitmaps.
  put("bitmap", "ramp_5x2.bmp", ramp_bitmap(5, 2));
  // Width 8 needs no row padding, while widths 5 and 17 are padded to strides of 8 and 20.
  put("bitmap", "ramp_8x8.bmp", ramp_bitmap(8, 8));
  put("bitmap", "ramp_17x3.bmp", ramp_bitmap(17, 3));
  {
    fvsynth::Params small;
    small.width = 64;
    small.height = 48;
    const fvsynth::Image s = fvsynth::capture(small, 0, 0);
    put("bitmap", "finger_64x48.bmp", bitmap(s.pixels.data(), 64, 48));
    put("lbp_files", "finger_64x48.bmp", bitmap(s.pixels.data(), 64, 48));
  }
  put("extract_file", "finger.bmp", bitmap(caps[0].pixels.data(), 320, 240));
  put("extract_file", "ramp_5x2.bmp", ramp_bitmap(5, 2));
  {
    fvsynth::Params none = p;
    none.kind = fvsynth::Kind::NoFinger;
    const fvsynth::Image n = fvsynth::capture(none, 0, 0);
    put("extract_file", "nofinger.bmp", bitmap(n.pixels.data(), 320, 240));
    put("detect", "nofinger.raw", n.pixels);
  }
  put("detect", "finger.raw", caps[0].pixels);
  // 38400 bytes are 320 x 120 pixels, the upper half of a frame.
  put("detect", "finger_half.raw", Bytes(caps[1].pixels.begin(), caps[1].pixels.begin() + 38400));

  // String lists.
  StringList* l = slstCreate("=");
  put("strlist_raw", "empty.raw", raw_file(l));
  slstAdd(l, "System=Linux");
  slstAdd(l, "plain");
  slstSetValue(l, "user", "alice");
  // The explicit length keeps the zero byte inside the entry and stores no terminator after it.
  slstAddBuffer(l, "bin\0ary", 7);
  put("strlist_raw", "four.raw", raw_file(l));
  slstSetValue(l, "user", "bob");  // leaves a deleted entry in the pool
  // Position 1 is "plain". Three entries stay listed, while the pool still holds the bytes of all
  // five that were added.
  slstDeleteAt(l, 1);
  put("strlist_raw", "deleted.raw", raw_file(l));
  slstFree(l);
  // Holds "a=1", "b", an empty string and a final "c" without its zero byte.
  put("strlist_raw", "strings.bin", Bytes{'a', '=', '1', 0, 'b', 0, 0, 'c'});

  // Stops at the first zero byte and leaves the terminator out.
  auto text = [](const char* s) { return Bytes(s, s + std::strlen(s)); };
  put("strlist_text", "csv.txt", text(",a,b,,c"));
  // Mixes LF, CR LF, LF CR and a final lone CR.
  put("strlist_text", "lines.txt", text("\nx=1\ny=2\r\nz\n\rw\r"));
  // The doubled backslashes put the escape sequences themselves into the file, in the form
  // EncodeObject writes, not the bytes they stand for.
  put("strlist_text", "escaped.txt", text("\x02obj=\\0\\r\\n\\\\\\'x"));
  put("strlist_ops", "adds.bin", Bytes{0, 1, 3, 'a', '=', 'b', 0, 5, 2, 'x', 'y', 2, 9, 1, 'k'});
  put("strlist_ops", "grow.bin",
      Bytes{0, 1, 0xF3, 1, 0, 0x10, 0xF8, 0, 10, 1, 2, 10, 1, 5, 8, 11, 1, 0x10, 12, 1, 6, 7});
  put("strlist_ops", "mixed.bin", Bytes{2, 1, 1, 'v', 4, 0, 5, 0, 3, 1, 8, 2, 5, 2, 'a', 'b',
                                        6, 9, 5, 12, 5, 1, 4, 'a', 0, 'b', 'c'});

  // Cache files.
  QMFVCacheReset(h);
  const std::string cpath = temp_path("seed.cache");
  QMFVCacheSet(h, "alice", t0.data());
  // The comma operator saves the cache first and then passes on the bytes read back, so the file
  // is complete before it is read.
  put("cache_file", "one.cache", (QMFVCacheSaveToFile(h, cpath.c_str()), read_file(cpath)));
  QMFVCacheSet(h, "bob", tx.data());
  // Replaces alice's template, so the saved cache holds two users and not three.
  QMFVCacheSet(h, "alice", t1.data());
  put("cache_file", "two.cache", (QMFVCacheSaveToFile(h, cpath.c_str()), read_file(cpath)));
  {
    // A registration template has one header and then its captures without headers of their own:
    // 20 + 2 x 681 = 1382 bytes. QMFVCacheSet takes its read length from the count in the header,
    // so that count must match this buffer.
    Bytes reg(QMFV_TEMPLATE_HEADER_SIZE + 2 * kCapture);
    put_header(reg.data(), 2);
    std::memcpy(reg.data() + 20, t0.data() + 20, kCapture);
    std::memcpy(reg.data() + 20 + kCapture, t1.data() + 20, kCapture);
    QMFVCacheSet(h, "carol", reg.data());
    put("cache_file", "registration.cache",
        (QMFVCacheSaveToFile(h, cpath.c_str()), read_file(cpath)));
  }
  QMFVCacheReset(h);

  // Templates: one flags byte (count - 1 in bits 0-1; bits 2-5 keep the
  // fuzzed header of template i), then the templates.
  put("templates", "same_finger.bin", cat({Bytes{1}, t0, t1}));
  put("templates", "other_finger.bin", cat({Bytes{1}, t0, tx}));
  // With only two templates the index wraps to 0 and t0 appears twice; with three or more it is 2.
  put("templates", "three.bin", cat({Bytes{2}, t0, t1, tmpl[2 % tmpl.size()]}));
  // Flags 4 means one template (4 & 3 is 0) whose own header bytes are kept, since bit 2 is set.
  put("templates", "own_header.bin", cat({Bytes{4}, t0}));

  // Vein sections: mode byte, length of A (16 bits), A, B.
  auto vein_seed = [&](const Bytes& a, const Bytes& b, uint8_t mode) {
    // The length goes low byte first, as Input::u16 reads it: 393 becomes 0x89, 0x01.
    return cat({Bytes{mode, static_cast<uint8_t>(a.size()), static_cast<uint8_t>(a.size() >> 8)},
                a, b});
  };
  put("vein", "same.bin", vein_seed(vein0, vein0, 0));
  put("vein", "pair.bin", vein_seed(vein0, vein1, 0));
  put("vein", "other.bin", vein_seed(vein1, Bytes(tx.begin() + 20 + kGabor, tx.end()), 0));
  put("vein", "blocks.bin",
      cat({Bytes{0xC0, 1, 1, 3, 3, 7, 8}, vein_seed(vein0, vein1, 0)}));
  // Section A claims 40 rows of 40 columns, which needs 8 + 40 x 5 = 208 bytes, but has only 8, so
  // the checked functions must refuse it.
  put("vein", "short.bin", vein_seed(Bytes{40, 40, 0, 0, 0, 0, 0, 0}, vein1, 0));

  // Gabor codes: mode byte, then the two codes (mode 0: engine parameters).
  put("gabor_match", "pair.bin", cat({Bytes{0}, gabor0, gabor1}));
  put("gabor_match", "same.bin", cat({Bytes{0}, gabor0, gabor0}));
  put("gabor_match", "params.bin",
      cat({Bytes{3, 0x10, 0x01, 0xAC, 0x0D, 0, 0, 0x30, 0xE5, 0, 0}, Bytes(272, 11), gabor0,
           gabor1}));

  // LBP files: a histogram written by the tool from a small finger bitmap.
  {
    fvsynth::Params small;
    small.width = 64;
    small.height = 48;
    const fvsynth::Image s = fvsynth::capture(small, 1, 0);
    const std::string bmp = temp_path("lbp.bmp"), lbp = temp_path("seed.lbp");
    const Bytes b = bitmap(s.pixels.data(), 64, 48);
    write_file(bmp, b.data(), b.size());
    // A 64 x 48 image gives 5 x 5 blocks of 58 bytes, 1450 in all. When the tool fails, with 0 or
    // a negative result, the seed is left out and the run goes on.
    if (extract_file(bmp.c_str(), lbp.c_str()) > 0) put("lbp_files", "hist.lbp", read_file(lbp));
  }

  // Database programs: rows, then per row id, class blob, capture blobs; damage count.
  auto str = [](const char* s) {
    // The braces make a vector of one element holding the length, not a vector of that many zeros.
    // The length must fit one byte.
    Bytes b{static_cast<uint8_t>(std::strlen(s))};
    b.insert(b.end(), s, s + std::strlen(s));
    return b;
  };
  // alice has class t0 and one capture, t1; bob has class tx and no captures; the last zero is the
  // damage count.
  put("database", "two_users.bin",
      cat({Bytes{2}, str("alice"), Bytes{0}, t0, Bytes{1, 0}, t1, str("bob"), Bytes{0}, tx,
           Bytes{0}, Bytes{0}}));
  put("database", "damaged.bin",
      cat({Bytes{1}, str("alice"), Bytes{0}, t0, Bytes{0}, Bytes{2, 0x10, 0, 0, 0, 0x41, 0x64,
                                                              0x20, 0, 0, 0xFF}}));
  // The class blob is ten bytes long, far from the 701 of a template.
  put("database", "odd_blob.bin",
      cat({Bytes{1}, str("x"), Bytes{0xC8, 10, 0}, Bytes(10, 7), Bytes{0}, Bytes{0}}));
  // Image files for the command-line tool's readers (JPEG files come from
  // the fuzzer's mutations and the dictionary's markers).
  {
    put("image_readers", "ramp_17x3.bmp", ramp_bitmap(17, 3));
    put("image_readers", "finger.png", png(caps[0].pixels.data(), 320, 240));
    // The first three rows of the capture, 960 pixels.
    const Bytes small(caps[0].pixels.begin(), caps[0].pixels.begin() + 320 * 3);
    put("image_readers", "strip.png", png(small.data(), 320, 3));
    Bytes pgm = text("P5\n4 2\n255\n");
    // Eight samples for 4 x 2 pixels, from 0 to 210, so none passes the stated maximum of 255.
    for (int i = 0; i < 8; ++i) pgm.push_back(static_cast<uint8_t>(i * 30));
    put("image_readers", "ramp.pgm", pgm);
    // The plain form writes samples as decimal text, and a maximum of 65535 means they need not
    // fit in one byte.
    put("image_readers", "plain.pgm", text("P2\n3 2\n65535\n0 100 65535\n7 8 9\n"));
  }
  std::printf("seed corpora written to %s\n", g_root.c_str());
  return 0;
}
