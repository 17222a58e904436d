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
/*
** Gabor kernels and jets.
**
** A Gabor jet is a bank of complex Gabor kernels (scales x orientations) and
** a grid of sample points. For every kernel and grid point the jet yields
** one complex response: the correlation of the image with the kernel centred
** on the point, minus the kernel's mean over the part of its support that
** lies inside the image (so a constant image answers about 0). Kernel
** coefficients and responses are fixed point: the real value times 4194304
** (2^22), truncated toward zero.
**
** Typical use: GaborJetCreate(), GaborJetSetGrid() with the image size that
** later images have, any number of GaborJetGetResponses(), GaborJetFree().
** The response functions only read the jet and may run concurrently on one
** jet; GaborJetSetGrid and GaborJetFree must not overlap other calls on it.
*/

/*
** The kernel record. Coefficient (i, j) is at index j * width + i, for
** x = i - half and y = j - half, where width = height = 2 * half + 1. The
** factor tables hold the separable factors of the kernel:
**   xcos[i] = gx(x) cos(kx x), xsin[i] = gx(x) sin(kx x)
**   ycos[j] = gy(y) cos(ky y), ysin[j] = gy(y) sin(ky y)
** with gx(x) = s exp(-s x^2 / 2), gy(y) = exp(-s y^2 / 2), s = k^2 / (2 pi)^2,
** kx = k cos(phi), ky = k sin(phi); the kernel is
** s exp(-s (x^2 + y^2) / 2) exp(i (kx x + ky y)). The record owns its six
** arrays.
*/
typedef struct GaborKernel {
  int32_t *real;      /* width x height real coefficients */
  int32_t *imag;      /* width x height imaginary coefficients */
  int32_t *xcos;      /* width x factors, cosine */
  int32_t *xsin;      /* width x factors, sine */
  int32_t *ycos;      /* height y factors, cosine */
  int32_t *ysin;      /* height y factors, sine */
  int32_t width;      /* 2 * half + 1 */
  int32_t height;     /* equal to width */
  double orientation; /* phi, radians */
  double wave;        /* wave number k */
} GaborKernel;

/*
** The jet record. Kernel (s, o) of scale s (0-based within the bank) and
** orientation o is kernels[s * orientations + o]. The grid fields are 0 and
** the four grid arrays null until GaborJetSetGrid gives the jet a grid. The
** mean arrays hold, per kernel, grid row and grid column (in that order), the
** mean coefficient over the kernel support clipped to the image. The jet owns
** every array and every kernel.
*/
typedef struct GaborJet {
  GaborKernel **kernels; /* scales x orientations kernels */
  int32_t scales;
  int32_t orientations;
  int32_t nx;            /* grid columns */
  int32_t ny;            /* grid rows */
  uint32_t *xpos;        /* nx grid x positions (owned copy) */
  uint32_t *ypos;        /* ny grid y positions (owned copy) */
  int32_t *mean_real;    /* scales x orientations x ny x nx */
  int32_t *mean_imag;    /* the same, imaginary */
} GaborJet;

/*
** GaborKernelCreate -- make one Gabor kernel.
**   k    wave number, radians per pixel
**   phi  orientation, radians
**   out  OUT: receives the new kernel on success, untouched on failure
** The support reaches two Gaussian deviations from the centre:
** half = ceil(4 pi / k). k = pi / 2 gives a 17 x 17 kernel whose centre real
** coefficient is 262144. Returns 0, or -1 when out is NULL, when k is not a
** finite positive number with half at most 1024 (k >= 4 pi / 1024; smaller
** wave numbers would ask for kernels of millions of coefficients, k = 0 for an
** infinite one) or when memory runs out. Release with GaborKernelFree.
*/
QMFV_API int GaborKernelCreate(double k, double phi, GaborKernel **out);

/*
** GaborKernelFree -- release a kernel and its six arrays. NULL is accepted.
*/
QMFV_API void GaborKernelFree(GaborKernel *kernel);

/*
** GaborJetCreate -- make a bank of kernels without a grid.
**   first  first scale index i0
**   step   scale step (single precision)
**   scales, orientations  bank size, both at least 1
**   out    OUT: receives the new jet on success, untouched on failure
** Scale index i = i0 .. i0 + scales - 1 has the wave number
** k = pi 2^-(p + 1) with p = i * step computed in single precision; the
** orientations are o pi / orientations, o = 0 .. orientations - 1.
** Returns 0; -1 when out is NULL, scales or orientations is below 1, the bank
** would exceed 65536 kernels, a kernel cannot be made (see
** GaborKernelCreate) or memory runs out; nothing is left allocated then.
** A negative step is accepted (the response functions size their scratch
** from the largest kernel of the bank, whichever it is).
*/
QMFV_API int GaborJetCreate(int32_t first, float step, int32_t scales, int32_t orientations,
                            GaborJet **out);

/*
** GaborJetFree -- release a jet, its kernels, grid and mean arrays. NULL is
** accepted; a jet without a grid releases only its kernels and itself.
*/
QMFV_API void GaborJetFree(GaborJet *jet);

/*
** GaborJetSetGrid -- give a jet its grid and compute the kernel means.
**   jet     the jet; NULL does nothing
**   xs, nx  grid x positions and their count
**   ys, ny  grid y positions and their count
**   width, height  size of the images the jet will see
** Replaces (after releasing) any previous grid. For every kernel and grid
** point the mean is the sum of the coefficients over the support clipped to
** the image, divided (truncating toward zero) by the clipped area.
** The grid is refused -- the jet is left without a grid (nx = ny = 0, arrays
** NULL), which the response functions report as -2 -- when nx or ny is
** negative, a position array is NULL while its count is above 0, a position
** lies outside 0 .. width - 1 or 0 .. height - 1, the counts would make the
** mean arrays overflow, or memory runs out. nx = 0 or ny = 0 is stored as an
** empty grid.
*/
QMFV_API void GaborJetSetGrid(GaborJet *jet, const uint32_t *xs, int32_t nx, const uint32_t *ys,
                              int32_t ny, int32_t width, int32_t height);

/*
** CalculateIntegralFilter -- integral array of a signed 32-bit array.
**   width, height  input size
**   input   width x height values
**   output  OUT: (width + 1) x (height + 1) values, row stride width + 1;
**           entry (x, y) = sum of the input over columns < x and rows < y,
**           so the first row and column are 0. Sums wrap modulo 2^32.
** Does nothing when a pointer is NULL or a size is negative.
*/
QMFV_API void CalculateIntegralFilter(int32_t width, int32_t height, const int32_t *input,
                                      int32_t *output);

/*
** CalculateIntegralImage -- integral array of an 8-bit image.
** Returns a new malloc'ed array of (width + 1) x (height + 1) unsigned
** 32-bit sums in the layout of CalculateIntegralFilter, released with free();
** NULL when the image is NULL, a size is negative, or the array cannot be
** allocated (including sizes whose byte count does not fit in memory).
*/
QMFV_API uint32_t *CalculateIntegralImage(int32_t width, int32_t height,
                                          const unsigned char *image);

/*
** CalculateImageSums -- pixel sums over each scale's clipped kernel support.
** Returns a new malloc'ed array of scales x ny x nx unsigned 32-bit sums (per
** scale, grid row, grid column): the sum of the image over columns
** max(0, x - half) .. min(width, x + half + 1) - 1 and the rows likewise,
** half being that scale's kernel half-width; released with free(). NULL when
** the jet or the image is NULL, the jet has no grid (or an empty one), a grid
** position lies outside the image, or memory runs out.
*/
QMFV_API uint32_t *CalculateImageSums(const GaborJet *jet, int32_t width, int32_t height,
                                      const unsigned char *image);

/*
** GaborJetGetResponses -- fixed-point responses of a jet on an image.
**   jet            jet with a grid set for this image size
**   width, height  image size
**   image          width x height pixels
**   real, imag     OUT: scales x orientations x ny x nx values each, index
**                  ((s * orientations + o) * ny + r) * nx + c, the responses
**                  times 2^22
** The responses are computed separably: per grid column, symmetric and
** antisymmetric row sums of the pixels are correlated with the x factors (for
** orientations up to 90 degrees; the others reuse their mirror orientation),
** then combined over row pairs with the y factors, each operand shifted right
** by 11 bits; the DC correction subtracts image sum x kernel mean. All
** arithmetic is signed 32-bit and wraps. The truncations cost little: with
** the engine's bank each component stays within 1.0 x 2^22 (one grey level
** times the kernel's unit) of GaborJetGetResponsesDirect, for any 8-bit image
** (the test suite holds them to that bound; responses of finger images reach
** a few hundred).
** Returns 0; -1 when jet, image, real or imag is NULL; -2 when the jet has no
** grid, nx or ny is 0, or a grid position lies outside width x height; -3 when
** scratch memory runs out. On -1, -2 and -3 nothing is written.
*/
QMFV_API int GaborJetGetResponses(const GaborJet *jet, int32_t width, int32_t height,
                                  const unsigned char *image, int32_t *real, int32_t *imag);

/*
** GaborJetGetResponsesDirect -- the same responses, summed directly in
** double precision: for each kernel and grid point the sum of
** pixel x coefficient / 2^22 over the support inside the image, minus
** (image sum x kernel mean, as a wrapping 32-bit product) / 2^22. Same
** arguments (double outputs), same result codes. Slow; meant as a reference.
*/
QMFV_API int GaborJetGetResponsesDirect(const GaborJet *jet, int32_t width, int32_t height,
                                        const unsigned char *image, double *real, double *imag);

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
