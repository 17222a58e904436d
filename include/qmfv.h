/*
** qmfv.h -- public interface of the finger-vein biometric engine.
**
** The engine is a shared library (libqmfv.so) with a flat C interface. A host
** creates an engine handle with QMFVInit(), hands it 8-bit grey near-infrared
** sensor images (320 x 240 unless it says otherwise) and gets templates,
** similarity scores and identification results back. Every building block
** the engine is made of is exported too and can be called on its own.
**
** Conventions that hold for every function below:
**   - Results are integers: 0, a count, a size, a position or a score for
**     success and negative codes for failure, unless a function says otherwise.
**   - Buffers belong to the caller, unless the function's name says it creates
**     something (Create..., Alloc..., slstCreate, fvpreparetemplate, LoadFile,
**     slstGetText); what a function creates is released with its matching
**     release function or with free().
**   - Grey images are width x height bytes, row-major, top row first, with a
**     stride equal to the width.
**   - User ids are zero-terminated strings without "=", at most 39 characters.
**   - All work runs on the caller's thread; a handle is used by one thread at
**     a time. Nothing here creates threads or takes locks.
**
** Debug pictures. Intermediate images of an extraction are a person's
** biometric samples, so they are never written unless the environment
** variable QMFV_DEBUG_DIR names a folder; they are then written under that
** folder at their relative names ("template/det.bmp", "lbp.bmp", ...).
** QMFV_DEBUG_DIR=. writes them into the working directory. A debug picture
** whose file cannot be created is skipped silently.
*/
#ifndef QMFV_H
#define QMFV_H

#include <stddef.h>
#include <stdint.h>

/* QMFV_API marks what the shared library exports. */
#if defined(QMFV_EXPORT_SCAN)
#  define QMFV_API QMFV_EXPORT_MARK
#else
#  define QMFV_API __attribute__((visibility("default")))
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* ======================================================================
** Memory helpers
** Plain heap and memory operations and the aligned-offset allocator.
** ====================================================================== */
/* BEGIN SECTION memory */

/* END SECTION memory */


/* ======================================================================
** Typed images
** Image records for eight pixel types and their families.
** ====================================================================== */
/* BEGIN SECTION typed_images */
/*
** The pixel types. One list of type words generates every per-type record and
** every per-type family name: X(Word, element type).
*/
#define QMFV_PIXEL_TYPES(X) \
  X(Byte, uint8_t)          \
  X(SByte, int8_t)          \
  X(UShort, uint16_t)       \
  X(Short, int16_t)         \
  X(UInt, uint32_t)         \
  X(Int, int32_t)           \
  X(Float, float)           \
  X(Double, double)

/*
** Typed image records: {width, height, data}, 16 bytes, passed and returned by
** value. Pixel (x, y) is data[y * width + x]; rows have no gap. The empty image
** {0, 0, NULL} is the only failure value.
*/
#define QMFV_DECLARE_IMAGE_RECORD(W, T) \
  typedef struct W##Image {             \
    uint32_t width;                     \
    uint32_t height;                    \
    T *data;                            \
  } W##Image;
QMFV_PIXEL_TYPES(QMFV_DECLARE_IMAGE_RECORD)
#undef QMFV_DECLARE_IMAGE_RECORD

/* END SECTION typed_images */


/* ======================================================================
** Geometry
** Points, sizes, rectangles, rotations, windows and the fixed-point transforms.
** ====================================================================== */
/* BEGIN SECTION geometry */

/* END SECTION geometry */


/* ======================================================================
** Pixel interpolation
** Bilinear and nearest sampling of typed images.
** ====================================================================== */
/* BEGIN SECTION interpolation */

/* END SECTION interpolation */


/* ======================================================================
** Image warps
** Rotation, rescaling and window transforms of typed images.
** ====================================================================== */
/* BEGIN SECTION warps */

/* END SECTION warps */


/* ======================================================================
** Image processing
** Photometric normalisation, rotation and scaling, grey strength and line fitting, filters, morphology and drawing.
** ====================================================================== */
/* ---- Photometric normalisation ---- */
/* BEGIN SECTION imgproc_photometric */

/* END SECTION imgproc_photometric */

/* ---- Rotation and scaling ---- */
/* BEGIN SECTION imgproc_rotate */

/* END SECTION imgproc_rotate */

/* ---- Grey strength and line fitting ---- */
/* BEGIN SECTION imgproc_linefit */

/* END SECTION imgproc_linefit */

/* ---- Filters, morphology and drawing ---- */
/* BEGIN SECTION imgproc_filters */

/* END SECTION imgproc_filters */


/* ======================================================================
** String list
** Key/value string list with hash lookup, sorting, text and raw files.
** ====================================================================== */
/* BEGIN SECTION string_list */

/* END SECTION string_list */


/* ======================================================================
** Bitmap, file and log helpers
** 8-bit grey BMP files, whole-file reads and writes, and a time-stamped log.
** ====================================================================== */
/* BEGIN SECTION bitmap */
/*
** Bitmap files. The bitmaps written here are uncompressed 8-bit grey Windows
** BMP files: a 1078-byte header (file header, information header and a
** 256-entry grey palette), then the rows bottom-up, each padded to a multiple
** of 4 bytes (stride = ((width + 3) / 4) * 4). All integers are little-endian.
*/

/*
** WriteBitmapHeader -- build the 1078-byte header of a grey bitmap.
**   header  OUT: buffer of at least 1280 bytes; the first 1280 are cleared
**   width, height  image size in pixels
** Returns 1078, the header length.
*/
QMFV_API int WriteBitmapHeader(unsigned char *header, int width, int height);

/*
** WriteBitmap -- write a grey image to a bitmap file.
**   pixels  width x height bytes, top row first
**   path    file to create or truncate
** Returns width x height on success, 0 when the file cannot be created.
** Pad bytes at the end of a row repeat the first bytes of that row. A null
** pixel buffer or path, a zero width or height, or a size whose file would
** exceed 2^31 bytes returns 0 and creates nothing.
*/
QMFV_API int WriteBitmap(const unsigned char *pixels, unsigned width, unsigned height,
                         const char *path);

/*
** ReadBitmap -- decode a bitmap held in memory.
**   bmp     IN/OUT: the bytes of a whole bitmap file, or NULL; a colours-used
**           field of 0 is rewritten as 256 in this buffer
**   pixels  OUT: width x height bytes, top row first, or NULL to learn the size
**   width, height  OUT: the size fields of the file, written before any check
** Returns width x height, or 0 when bmp is NULL or the file is not a supported
** bitmap: type "BM", no compression, 8 bits per pixel, 256 (or 0) colours
** used, positive width and height of at most 32768 each. Rows are taken from
** offset 1078. This function has no length argument: it trusts the buffer to
** hold 1078 + stride x height bytes. Use LoadBitmapFile for files, which
** checks the length.
*/
QMFV_API int ReadBitmap(unsigned char *bmp, unsigned char *pixels, unsigned *width,
                        unsigned *height);

/*
** LoadBitmapFile -- read a bitmap file.
**   path    file to read
**   pixels  OUT: width x height bytes, top row first, or NULL to learn the size
**   width, height  OUT: the size fields of the file
** Returns ReadBitmap's result, or -1 when the file cannot be read or is empty.
** A file shorter than 1078 + stride x height bytes is refused with 0 (its
** width and height are still reported) and nothing is read past its end.
*/
QMFV_API int LoadBitmapFile(const char *path, unsigned char *pixels, unsigned *width,
                            unsigned *height);

/*
** LoadFile -- read a whole file into a new buffer.
**   path  file to read
**   size  OUT (may be NULL): the file size, whenever the file could be opened
** Returns a malloc'ed buffer that the caller releases with free(), or NULL when
** the file cannot be opened, is empty, cannot be read, or the buffer cannot be
** allocated.
*/
QMFV_API unsigned char *LoadFile(const char *path, unsigned *size);

/*
** SaveToFile -- write size bytes of data to a new (or truncated) file.
** Returns 1 when the file was created and written, 0 otherwise; when the file
** cannot be created, "Open file %s to write fail.\n" is logged with logMsg.
*/
QMFV_API int SaveToFile(const char *path, const void *data, int size);

/*
** GetTickCount -- milliseconds of the time of day (seconds x 1000 +
** microseconds / 1000), as an unsigned 32-bit number that wraps around.
*/
QMFV_API uint32_t GetTickCount(void);

/*
** logMsg -- append a printf-style message to the process-wide log "log.txt".
** The first message opens (truncating) "log.txt" in the working directory and
** writes "<tick>:\tStart Log.\n". A message that starts a line is preceded by
** "<ms since start>:\t"; a message whose format does not end in a line feed is
** continued by the next one. An empty (or null) format writes no time stamp
** and no text and leaves the line state as it was. Returns 1 when written, 0 when the log cannot be opened.
** Not thread-safe: one thread at a time may log.
*/
QMFV_API int logMsg(const char *format, ...)
#if defined(__GNUC__)
    __attribute__((format(printf, 1, 2)))
#endif
    ;

/*
** logClose -- write "<ms>:\tEnd Log.\n" and close the log if it is open.
** Returns 0. A later logMsg reopens (truncating) the log and keeps the old
** start tick.
*/
QMFV_API int logClose(void);

/*
** DumpData -- write "Dump <name>[<len>]:\n" and a hex dump of data (16 bytes
** per line, with the printable characters beside them) to the log.
** Returns 0. A null data pointer or len <= 0 writes only the title line.
*/
QMFV_API int DumpData(const char *name, const unsigned char *data, int len);

/* END SECTION bitmap */


/* ======================================================================
** LBP features
** Uniform local-binary-pattern coding, histograms, matching and the LBP file tools.
** ====================================================================== */
/* ---- LBP coding, histograms and matching ---- */
/* BEGIN SECTION lbp */

/* END SECTION lbp */

/* ---- Image halving and LBP file tools ---- */
/* BEGIN SECTION lbp_files */

/* END SECTION lbp_files */


/* ======================================================================
** Vein pattern template
** Vein pattern extraction, the compressed vein section and vein matching.
** ====================================================================== */
/* BEGIN SECTION vein */

/* END SECTION vein */


/* ======================================================================
** Gabor-jet features
** Gabor kernels and jets, the Gabor bit code and its matching.
** ====================================================================== */
/* BEGIN SECTION gabor */

/* END SECTION gabor */


/* ======================================================================
** Finger detection and normalisation
** Accepts or refuses a sensor image, fits the finger edges and cuts out the straightened finger.
** ====================================================================== */
/* BEGIN SECTION detector */

/* END SECTION detector */


/* ======================================================================
** Engine
** The QMFV engine: handle, templates, extraction, verification, cache, database, enrolment and video mode.
** ====================================================================== */
/* ---- Handle, lifecycle, parameters, template record and extraction ---- */
/* BEGIN SECTION engine_core */

/* END SECTION engine_core */

/* ---- Verification ---- */
/* BEGIN SECTION engine_match */

/* END SECTION engine_match */

/* ---- Template cache and identification ---- */
/* BEGIN SECTION engine_cache */

/* END SECTION engine_cache */

/* ---- Template database ---- */
/* BEGIN SECTION engine_db */

/* END SECTION engine_db */

/* ---- Enrolment, merge and learning ---- */
/* BEGIN SECTION engine_enrol */

/* END SECTION engine_enrol */

/* ---- Video mode ---- */
/* BEGIN SECTION engine_video */

/* END SECTION engine_video */


/* ======================================================================
** Simplified facade
** The short QMFVBIO entry points for the common path.
** ====================================================================== */
/* BEGIN SECTION facade */

/* END SECTION facade */


#ifdef __cplusplus
} /* extern "C" */
#endif

#endif /* QMFV_H */
