// Short English texts for the engine's result codes (QMFVErrorText).
#include "qmfv.h"

namespace {

// Turns an engine result code into a short English phrase. The table pairs codes with string
// literals, and QMFVErrorText searches it row by row, falling back on the sign of the code when no
// row matches. Nothing is allocated and no state is kept, so the returned pointer stays valid for
// the whole run and must not be freed. A negative code added to the interface needs a row here, or
// it reads as unknown.
struct CodeText {
  int code;
  const char* text;
};

// One row per result code of the engine interface.
constexpr CodeText kTexts[] = {
    {QMFV_OK, "ok"},
    {QMFV_ERR_FAIL,
     "operation failed (header mismatch, merge refused, unreadable file or user absent)"},
    {QMFV_ERR_QUERY, "database query could not be prepared or run"},
    {QMFV_ERR_NULL, "null handle or required argument, or no database"},
    {QMFV_ERR_MEMORY, "out of memory, or the caller's buffer is too small"},
    {QMFV_ERR_USER_ID, "user id refused (empty, contains \"=\" or too long)"},
    {QMFV_ERR_TEMPLATE, "template of an unsupported capture count or too short"},
    {QMFV_ERR_VIDEO_STATE, "no video sequence of that kind is prepared"},
    {QMFV_ERR_IMAGE_SIZE, "sensor size not supported by the detector"},
    {QMFV_ERR_DAMAGED, "cache file damaged (zero-length, truncated or inconsistent)"},
    {QMFV_ERR_CACHE_FULL, "cache full (2 GiB of users)"},
    {QMFV_ERR_NO_TEMPLATE, "no new template given"},
    {QMFV_ERR_PARAM, "unknown parameter code or count below 1"},
    {QMFV_ERR_USER, "user already in the cache, or not in it"},
    {QMFV_ERR_DB_USER, "user not in the database"},
    {QMFV_ERR_DB_PREPARE, "database insert could not be prepared"},
    {QMFV_ERR_DB_INSERT, "database write did not complete"},
    {QMFV_ERR_DB_BUFFER, "buffer cannot hold one template"},
    {QMFV_ERR_DB_NOT_LOADED, "database users could not be read (locked or damaged file); retried"},
    {QMFV_ERR_DB_TXN_LOST, "transaction rolled back by the database (disk full or I/O error)"},
    {QMFV_ERR_DETECT_EDGES, "finger edges not clear"},
    {QMFV_ERR_DETECT_TOO_WIDE, "finger band too wide"},
    {QMFV_ERR_DETECT_TOO_NARROW, "finger band too narrow"},
    {QMFV_ERR_DETECT_SLOPES, "finger edges not parallel"},
    {QMFV_ERR_DETECT_BRIGHT, "image too bright"},
    {QMFV_ERR_DETECT_DARK, "image too dark"},
    {QMFV_ERR_DETECT_FLAT, "too little contrast"},
    {QMFV_ERR_DETECT_HARSH, "contrast too strong"},
    {QMFV_ERR_DETECT_NO_FINGER, "no finger on the sensor (border rows lit)"},
    {QMFV_ERR_DETECT_REGION, "finger not inside the image far enough to cut out"},
    {QMFV_ERR_LOW_QUALITY, "vein quality too low"},
};

}  // namespace

extern "C" const char* QMFVErrorText(int code) {
  // The rows come before the sign test, so a listed code gets its own text whatever its value. The
  // first match wins.
  for (const CodeText& row : kTexts)
    if (row.code == code) return row.text;
  // Calls such as QMFVExtract return a size on success, so a positive number without a row counts
  // as success; an unlisted zero or negative one is unknown.
  return code > 0 ? "success (non-negative result)" : "unknown result code";
}
