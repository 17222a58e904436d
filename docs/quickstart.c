/* quickstart.c -- register a finger from three captures, then verify and
** identify with the engine's database. Input: 8-bit grey 320 x 240 bitmaps
** named fFFFF_cCC.bmp (finger, capture), as tools/fvsynth writes them.
**   cc quickstart.c $(pkg-config --cflags --libs qmfv) -o quickstart
**   ./quickstart IMAGE_FOLDER [DATABASE]                                  */
#include <qmfv.h>
#include <stdio.h>

/* Extracts capture `capture` of finger `finger`; 1 on success. */
static int extract(QMFVEngine *h, const char *dir, int finger, int capture,
                   unsigned char tmpl[QMFV_TEMPLATE_SIZE]) {
  char path[1024];
  snprintf(path, sizeof path, "%s/f%04d_c%02d.bmp", dir, finger, capture);
  int r = QMFVExtractFromFile(h, path, NULL, tmpl);
  if (r == QMFV_TEMPLATE_SIZE) return 1;
  fprintf(stderr, "%s: %d, %s\n", path, r, QMFVErrorText(r));
  return 0;
}

int main(int argc, char **argv) {
  const char *dir = argc > 1 ? argv[1] : ".";
  const char *db = argc > 2 ? argv[2] : "quickstart.db";
  unsigned char enrol[3][QMFV_TEMPLATE_SIZE], probe[QMFV_TEMPLATE_SIZE];
  unsigned char other[QMFV_TEMPLATE_SIZE];
  char who[QMFV_MAX_USER_ID + 1] = "";
  int ok = 1, r;

  /* The engine prints progress lines on standard output unless told not to. */
  QMFVSetDiagnostics(QMFV_DIAGNOSTICS_OFF, NULL, NULL);
  QMFVEngine *h = QMFVInit(320, 240, db); /* creates the database file */
  if (h == NULL) return 1;

  /* Register "alice" from three captures of finger 0. */
  for (int i = 0; i < 3 && ok; ++i) ok = extract(h, dir, 0, i, enrol[i]);
  const unsigned char *captures[3] = {enrol[0], enrol[1], enrol[2]};
  if (ok && (r = QMFVDBSet(h, "alice", captures, 3)) < 0) {
    fprintf(stderr, "enrolment refused: %s\n", QMFVErrorText(r));
    ok = 0;
  }
  /* A fourth capture of the same finger, and a capture of another finger. */
  ok = ok && extract(h, dir, 0, 3, probe) && extract(h, dir, 1, 0, other);
  if (ok) {
    printf("verify alice, same finger:  %d\n", QMFVDBVerify(h, probe, "alice"));
    printf("verify alice, other finger: %d\n", QMFVDBVerify(h, other, "alice"));
    r = QMFVDBIdentify(h, probe, who, 60, 95);
    printf("identify same finger:  %s (%d)\n", r >= 60 ? who : "nobody", r);
    r = QMFVDBIdentify(h, other, who, 60, 95);
    printf("identify other finger: %s (%d)\n", r >= 60 ? who : "nobody", r);
    /* Negative results are codes; QMFVErrorText says what they mean. */
    r = QMFVDBVerify(h, probe, "bob");
    printf("verify bob: %d, %s\n", r, QMFVErrorText(r));
  }
  QMFVFinal(h);
  return ok ? 0 : 1;
}
