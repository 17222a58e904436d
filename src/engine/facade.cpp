// The QMFVBIO entry points: the common path of a host (create, extract,
// verify, register in the database, identify against it, release) under
// short names. Each forwards to one QMFV function and returns its result
// unchanged; the selector some of them take is accepted and not used.
#include "qmfv.h"

extern "C" {

QMFVEngine* QMFVBIOInit(int width, int height, const char* dbPath) {
  return QMFVInit(width, height, dbPath);
}

int QMFVBIOExtract(QMFVEngine* handle, int selector, unsigned char* image, FingerRegion* region,
                   unsigned char* tmpl) {
  (void)selector;
  return QMFVExtract(handle, image, region, tmpl);
}

int QMFVBIOExtractFromFile(QMFVEngine* handle, const char* path, FingerRegion* region,
                           unsigned char* tmpl) {
  return QMFVExtractFromFile(handle, path, region, tmpl);
}

int QMFVBIOVerify(QMFVEngine* handle, int selector, const unsigned char* templateA,
                  const unsigned char* templateB) {
  (void)selector;
  return QMFVVerify(handle, templateA, templateB);
}

int QMFVBIODBSet(QMFVEngine* handle, int selector, const char* userId,
                 const unsigned char** templates, int count) {
  (void)selector;
  return QMFVDBSet(handle, userId, templates, count);
}

int QMFVBIODBIdentify(QMFVEngine* handle, int selector, const unsigned char* probe,
                      char* userIdOut, int threshold, int accept) {
  (void)selector;
  return QMFVDBIdentify(handle, probe, userIdOut, threshold, accept);
}

void QMFVBIOFinal(QMFVEngine* handle) { QMFVFinal(handle); }

}  // extern "C"
