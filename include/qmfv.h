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
/*
** Rotation and scaling of 8-bit grey images. Every Create... function returns
** a new width x height buffer from malloc(), which the caller releases with
** free(); the input is never changed. Angles are in radians.
**
** Bad input and memory, for every Create... function: a null source, a width
** or height below 1, a null output-size pointer or an allocation that fails
** gives NULL, and every output size it was given is set to 0. Nothing is
** printed.
**
** See also: DNormImage2 (straightens the finger with CreateRotateImage2d).
*/

/*
** CreateTransposeImage -- mirror an image about its main diagonal.
** Returns a new image `height` wide and `width` high with
** out(x, y) = src(y, x), or NULL.
*/
QMFV_API unsigned char *CreateTransposeImage(const unsigned char *src, int width, int height);

/*
** CreateVFlipImage -- the rows in reverse order: out(x, y) = src(x, height-1-y).
** Returns a new image of the same size, or NULL.
*/
QMFV_API unsigned char *CreateVFlipImage(const unsigned char *src, int width, int height);

/*
** CreateHFlipImage -- every row reversed: out(x, y) = src(width-1-x, y).
** Returns a new image of the same size, or NULL.
*/
QMFV_API unsigned char *CreateHFlipImage(const unsigned char *src, int width, int height);

/*
** CreateShearXImage -- shift each row right by (y + 0.5) * shear pixels with
** linear interpolation between neighbouring pixels.
**   outWidth  OUT: width + |floor((height - 0.5) * shear)| + 1
** Each output pixel is (1 - f) * p(i) + f * p(i - 1) in single precision,
** truncated; the uncovered area is 0. Shear 0 gives a copy with one more,
** empty, column. Returns the new outWidth x height image, or NULL (also for a
** shear that is not finite or whose image width would not fit an int).
*/
QMFV_API unsigned char *CreateShearXImage(const unsigned char *src, int width, int height,
                                          int *outWidth, double shear);

/*
** CreateShearYImage -- the same along the columns: column x moves down by
** (x + 0.5) * shear pixels.
**   outHeight  OUT: height + |floor((width - 0.5) * shear)| + 1
** Returns the new width x outHeight image, or NULL.
*/
QMFV_API unsigned char *CreateShearYImage(const unsigned char *src, int width, int height,
                                          int *outHeight, double shear);

/*
** CreateRotateImage2d -- rotate an image by any angle, growing the canvas so
** that nothing is cut off (the area outside the rotated image is 0).
**   outWidth, outHeight  OUT: size of the result
**   angle  radians; reduced modulo 2 pi into (-pi, pi]
** The angle is first brought within +-pi/4 by an exact quarter or half turn
** (pi/4 takes none, 3pi/4 the quarter turn; a positive quarter turn takes the
** top row to the left column), then the rest is done by three shears (x by
** -tan(a/2), y by sin a, x again). A residual of at most 0.01 rad gives the
** exactly turned image as it is: angle 0 returns a copy. Huge angles are
** reduced exactly like small ones; an angle that is not finite (NaN,
** infinity) is refused with NULL. Returns the new image, or NULL when an
** allocation fails (sizes set to 0).
*/
QMFV_API unsigned char *CreateRotateImage2d(const unsigned char *src, int width, int height,
                                            int *outWidth, int *outHeight, double angle);

/*
** ScaleImageHalf -- halve both dimensions by averaging 2 x 2 blocks.
**   dst  OUT: (width / 2) x (height / 2) bytes, stride width / 2
** dst(i, j) = (sum of the block at (2i, 2j) + 2) / 4, truncated; a last odd row
** or column of the input is ignored. A null pointer or a width or height
** below 2 writes nothing.
*/
QMFV_API void ScaleImageHalf(const unsigned char *src, int width, int height, unsigned char *dst);

/* END SECTION imgproc_rotate */

/* ---- Grey strength and line fitting ---- */
/* BEGIN SECTION imgproc_linefit */
/*
** Grey strength: in-place stretches of the grey levels of an 8-bit image of
** width x height bytes. A null image or a width or height below 1 leaves
** everything unchanged. Nothing is printed, nothing is allocated.
*/

/*
** imageStrenthGray -- linear stretch of the levels low..high onto
** lo..hi, where lo = max(outLow, 0) and hi = min(outHigh, 255).
** A pixel v <= low becomes lo, v >= high becomes hi, and in between
** lo + ((hi - lo) * (v - low)) / (high - low), truncated. With high <= low + 1
** it is a two-level split at low. Output levels that still lie outside
** 0..255 (outLow above 255, outHigh below 0) are clamped to 0..255. The
** arithmetic cannot overflow for any int arguments.
*/
QMFV_API void imageStrenthGray(unsigned char *img, int width, int height, int low, int high,
                               int outLow, int outHigh);

/*
** imageStrenthGrayAuto -- stretch with end points from the image's own
** histogram: high is the lowest level not below 40 whose upper tail holds at
** most width*height / brightDivisor pixels (255 when level 255 alone holds
** more), low the highest level not above 192 whose lower tail holds at most
** width*height / darkDivisor pixels (0 when level 0 alone holds more); then
** imageStrenthGray(img, width, height, low, high, 0, 255). A uniform image of
** 100 becomes 127. A divisor of 0 leaves the image unchanged.
*/
QMFV_API void imageStrenthGrayAuto(unsigned char *img, int width, int height, int darkDivisor,
                                   int brightDivisor);

/*
** imageSegAutoThreshold -- two-level split: t is the highest level below 255
** whose lower tail holds at most width*height / divisor pixels (0 when level
** 0 alone holds more); pixels <= t become 0, all others 255. A divisor of 0
** leaves the image unchanged.
*/
QMFV_API void imageSegAutoThreshold(unsigned char *img, int width, int height, int divisor);

/*
** Line fitting: least squares of y on x over n integer points (x[i], y[i]),
** line y = intercept + slope * x, and the correlation coefficient r, which is
** +-1 for points exactly on a sloped line and near 0 for points without
** linear trend; it has the sign of the slope. Sums are accumulated in single
** precision; the coefficient's square root and division are done in double.
**
** Degenerate point sets, which have no defined coefficient, give:
**   - n < 1 or a null x or y: r = 0, intercept 0, slope 0.
**   - every x equal (one point, identical points, a vertical set): r = 0;
**     the line is level through the mean row (slope 0, intercept = mean y).
**   - every y equal but at least two different x (a perfectly level edge,
**     whose coefficient would be 0/0): r = 1, the coefficient of a
**     perfectly straight line; the line is fitted as usual (slope 0).
** The coefficient is always a finite number. intercept and slope may be
** NULL; nothing is written through a null pointer.
*/

/*
** LineFit -- fit a line by least squares.
**   intercept, slope  OUT: the line (single precision)
** Each product x*y, x*x, y*y is formed as an integer (without overflow for
** any int coordinates) and then converted to float. Returns r.
*/
QMFV_API float LineFit(const int *x, const int *y, int n, float *intercept, float *slope);

/*
** LineFit2 -- fit a line after dropping up to two points that disagree most
** with an expected slope.
**   intercept, slope  OUT: the final line
**   refSlope  the expected slope
** Every point is rated by the sum of |refSlope - slope of the pair| over all
** other points; the highest sum (strictly above 0, earliest on ties) is the
** first outlier, and the highest among the rest the second. Of the first 20
** points, in order, both outliers are dropped when n >= 5, only the second
** when n <= 4; the rest are fitted with LineFit, whose r is returned. A pair
** of points in one column counts 0 (it says nothing about a slope). n < 1
** gives r = 0 and the line 0, 0.
*/
QMFV_API float LineFit2(const int *x, const int *y, int n, float *intercept, float *slope,
                        float refSlope);

/*
** LineRel -- the correlation coefficient alone, with the products formed in
** single precision instead of integers. Same degenerate cases as LineFit:
** 1 for points on one row, 0 for no points or no spread in x.
*/
QMFV_API float LineRel(const int *x, const int *y, int n);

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
/*
** The finger detector. A sensor image is width x height bytes with the finger
** lying across it from left to right: a bright band lit from behind, dark
** above and below. DDetect accepts or refuses it with a reason and fits the
** finger's upper and lower edges as two straight lines into a FingerRegion;
** DNormImage2 then cuts the finger out, level, at any size. DVideoDetect
** watches a stream of frames and reports when a placed finger has settled.
**
** Messages. The detector prints its progress and its reasons for refusing to
** standard output, each message followed by one further newline (for example
** "DDetect[471]: 57\n\n", "\t\t\ttoo dark: 9\n\n").
**
** Debug pictures ("template/det.bmp", "template/hi-1.bmp" to "hi-6.bmp",
** "template/det1.bmp", "template/det4.bmp") are written only when
** QMFV_DEBUG_DIR names a folder, under that folder.
**
** Threads: a detector is used by one thread at a time (DVideoDetect updates
** it, DDetect may rewrite the caller's image); different detectors are
** independent.
*/

/* The detector record, opaque to the host; made by DInit, freed by DFinal. */
typedef struct FingerDetector FingerDetector;

/*
** The finger region record: 28 bytes, fixed layout, little-endian, written by
** DDetect, read by DNormImage and DNormImage2, handed to the host by the
** engine's extraction. x is a column and y a row of the sensor image.
*/
typedef struct FingerRegion {
  int32_t edge_score;     /* offset 0: straightness, (cTop + cBottom) * 100 / 2 truncated */
  int32_t region_left;    /* offset 4: first column of the finger region */
  int32_t region_width;   /* offset 8: columns of the finger region */
  float top_intercept;    /* offset 12: a1 of the top edge y = a1 + b1 * x */
  float top_slope;        /* offset 16: b1 */
  float bottom_intercept; /* offset 20: a2 of the bottom edge y = a2 + b2 * x */
  float bottom_slope;     /* offset 24: b2 */
} FingerRegion;

/*
** DInit -- create a detector for sensor images of width x height.
**   normWidth, normHeight  output size used by DNormImage
** Sets: search columns 10 to width - 11, first edge search rows 17 to
** height - 18, edge threshold 10, accepted finger heights height / 3 to
** (3 * height) / 4 rows, side threshold 210 (for 320 x 240: heights 80 to
** 180). Returns the new detector, or NULL when memory runs out or the size is
** one the detector cannot work with: width 81 to 4096 and height 181 to 512
** are supported (its row profiles hold 512 rows, its central window needs
** more than 180 rows and 80 columns), and normWidth and normHeight must be at
** least 1. Every other function therefore only ever sees supported sizes.
*/
QMFV_API FingerDetector *DInit(int width, int height, int normWidth, int normHeight);

/* DFinal -- free a detector (NULL is allowed). Returns 0. */
QMFV_API int DFinal(FingerDetector *detector);

/*
** DSetParam, DGetParam -- the detector has no settable parameters: every code
** (any value, any detector, also NULL) returns 0 and changes nothing;
** DGetParam does not write *value.
*/
QMFV_API int DSetParam(FingerDetector *detector, int code, int value);
QMFV_API int DGetParam(FingerDetector *detector, int code, int *value);

/*
** DDetect -- accept or refuse a sensor image and fit the finger's edges.
**   image   IN/OUT: width x height bytes of the detector's size. When the
**           central window's mean is 99 or less the image is stretched in
**           place (imageStrenthGrayAuto, divisors 180 and 40) and the caller
**           sees the stretched pixels.
**   region  OUT: the finger region record
** Steps: the central window (rows 90 to height-91, columns 40 to width-41)
** is tested for brightness and contrast; the ten top and ten bottom rows
** must be dark; each of six column strips is searched for a top and a
** bottom edge; the edges of the strips that count are fitted as two lines
** (LineFitScore), and when their slopes differ by more than 0.1 the less
** straight edge is refitted with LineFit2 toward the other's slope.
** Returns 0 (finger accepted, region written) or:
**   -401  edges not clear (neither reaches the edge threshold); also when
**         fewer than two strips count and none of the strips that did not
**         count failed (a strip that passes every test with a top strength
**         of 0 does not count): the caller always gets either 0 with a
**         filled region or a negative code
**   -402  band higher than (3 * height) / 4 rows ("Too wide")
**   -403  band lower than height / 3 rows ("Too narrow")
**   -405  fitted edge slopes differ by more than 0.12 ("border is not clear")
**   -410  too bright, -411 too dark, -412 too little contrast,
**   -413  contrast too strong, -414 border rows lit (no finger)
**   -3    NULL detector, image or region; nothing is read or written
**   -4    the working edge image could not be allocated; the image may
**         already have been stretched, the region is unchanged
** With fewer than two counted strips the last strip failure (-401 to -403)
** is returned; with two or more, failing strips are left out of the fits.
** On -405 the four line fields are written and the other three are not;
** after any other failure the region keeps its previous contents.
** Level edges: when all the points of an edge lie on one row its
** correlation coefficient is undefined (0/0). Such an edge counts as
** coefficient 1 (perfectly straight) in edge_score, so that a level finger
** gets edge_score 100; and the choice of the edge to refit is the one the
** undefined value always gave: when either edge is level, the bottom edge
** is the one refitted. No other decision depends on the coefficient.
*/
QMFV_API int DDetect(const FingerDetector *detector, unsigned char *image, FingerRegion *region);

/*
** DVideoDetect -- follow a stream of frames; call once per frame.
**   restart  non-zero forgets the placement being followed
** Returns 1 when a placed finger has settled, else 0. A brightness jump of
** the central mean by more than 29 % (of a mean above 40) starts following a
** placement; the finger has settled at the first later frame with a mean of
** 64 to 169 that passes the brightness, contrast and border tests and whose
** mean is within 20 % of the previous frame's, or after 19 such frames in
** range. A frame brighter than 170, or one failing the tests, ends the
** following. Prints the brightness test's message when it fails. A NULL
** detector or image returns 0 and changes nothing.
*/
QMFV_API int DVideoDetect(FingerDetector *detector, const unsigned char *image, int restart);

/*
** hist_v -- row profile: out[y] = rounded mean of row y's pixels x0..x1-1,
** for every row y below rows.
**   img     rows x stride bytes
**   x0, x1  column range; x0 is raised to 0 and x1 lowered to stride
**   out     OUT: rows bytes
** Returns rows. An empty column range writes 0 to every out[y]; a NULL
** pointer, stride or rows below 1 writes nothing and returns 0.
*/
QMFV_API int hist_v(const unsigned char *img, int stride, int rows, int x0, int x1,
                    unsigned char *out);

/*
** hist_h -- column profile: out[x] = rounded mean of column x over all rows,
** for the columns x = x0..x1-1 (clipped as in hist_v). out is indexed by the
** column itself, so it must hold x1 bytes; any number of columns is allowed.
** Returns the rounded mean of all pixels of the area, or 0 (writing nothing)
** for an empty area, a NULL pointer, or stride or rows below 1.
*/
QMFV_API int hist_h(const unsigned char *img, int stride, int rows, int x0, int x1,
                    unsigned char *out);

/*
** smooth_data -- centred moving average in place: data[i] becomes the rounded
** mean of data[i-radius..i+radius], the window shrinking at both ends. A NULL
** pointer, size below 1 or radius below 1 leaves data unchanged, as does
** running out of memory.
*/
QMFV_API void smooth_data(unsigned char *data, int size, int radius);

/*
** find_max -- walk from start toward limit (exclusive), one step at a time,
** and return the position of the chosen edge peak: a local maximum higher
** than every earlier one is taken; a second, not higher, local maximum is
** taken instead when it is the second peak seen, lies in the half of the
** walk nearer to start and rises at least 7 above the value three steps
** before it. Returns start when no peak is taken (for example on data that
** only falls). Reads only data[0..size-1]: a walk toward a limit beyond the
** array stops at its end, and a start outside the array (or a NULL pointer)
** returns start without reading.
*/
QMFV_API int find_max(const unsigned char *data, int size, int start, int limit);

/*
** hist_save -- write a picture of an edge search to the bitmap file `name`:
** (width + 128) x height pixels, 0 except a bar chart of profile[y] / 2
** white pixels at the left of each row, the edge image from column 128 on,
** and pixels 0 and 1 of the rows top and bottom set to 128 (rows outside the
** picture are not marked).
**   edges    width x height bytes
**   profile  height bytes
** Writes the file named (it is the host's explicit request; the detector's
** own pictures go only under QMFV_DEBUG_DIR). A NULL pointer, a size below 1,
** an unwritable file or no memory writes nothing.
*/
QMFV_API void hist_save(const unsigned char *edges, const unsigned char *profile, int width,
                        int height, int top, int bottom, const char *name);

/*
** LineFitScore -- fit an edge line through its strongest points.
**   strengths  n pairs of ints; the first int of pair i (strengths[2*i]) is
**              the strength of point i, the second is not read
**   intercept, slope  OUT: the line
** With n <= 2 every point is fitted with LineFit. Otherwise the points are
** ordered from strongest to weakest (equal strengths keep their order), k
** counts from 2 while k < n - 1 and strength[k] <= 1.6 * strength[k + 1],
** and the k strongest are fitted with LineFit: at least the weakest point
** after the cut is always left out. Returns LineFit's coefficient, with its
** degenerate cases: 1 when the fitted points all lie on one row (a level
** edge), 0 when they share one column. A NULL strengths array fits every
** point.
*/
QMFV_API float LineFitScore(const int *x, const int *y, const int *strengths, int n,
                            float *intercept, float *slope);

/*
** DNormImage2 -- cut the finger out, level, into an outWidth x outHeight
** image.
**   image   the sensor image DDetect accepted (as DDetect left it)
**   region  the finger region record DDetect wrote (edge_score is not read)
**   out     OUT: outWidth x outHeight bytes
** The finger axis is the line midway between the two edges; a horizontal
** band of the sensor image around it is rotated level (CreateRotateImage2d
** by -atan of the mean slope), the finger's length spans the output width
** (nearest lower column) and its thickness the output height, rows spread as
** equal arcs of a cylinder (ellipseNormal) and interpolated between two rows.
** Returns 0, or, with out cleared to 0 where out could be trusted:
**   -3  NULL detector, image, region or out, or outWidth or outHeight below
**       1 (nothing is written)
**   -4  the rotated band could not be allocated (out cleared)
**   -5  the region does not describe a finger inside the image: a line
**       field that is not finite, region columns outside the image
**       (region_left below 0, region_width below 1 or past the last column),
**       an axis that does not cross the image, or a finger that extends
**       beyond the rotated band (some source row or column the cut would
**       read lies outside it). Nothing is read outside the band (out
**       cleared). Regions that DDetect accepted always lie inside.
*/
QMFV_API int DNormImage2(const FingerDetector *detector, const unsigned char *image,
                         const FingerRegion *region, unsigned char *out, int outWidth,
                         int outHeight);

/*
** DNormImage -- DNormImage2 at the detector's normalised size (normWidth x
** normHeight of DInit). Same results; -3 for a NULL detector.
*/
QMFV_API int DNormImage(const FingerDetector *detector, const unsigned char *image,
                        const FingerRegion *region, unsigned char *out);

/*
** ellipseNormal -- where output row `row` of `height` rows falls between the
** upper finger edge (0) and the lower one (`thickness`), for a finger seen as
** a circle from the side: equal steps in angle from pi - h to h (h about 4.95
** degrees), cosines in single precision. Row 0 gives 0, row height / 2 about
** thickness / 2. A height below 1 gives 0.
*/
QMFV_API double ellipseNormal(int row, int thickness, int height);

/*
** Square roots in single precision.
** sqrt_ -- Newton's method from x / 2, at most 17 steps, stopping when a step
** changes less than 1e-7; sqrt_(0) is 0.
** SquareRootFloat -- x times the bit-level estimate of 1 / sqrt(x) refined
** twice (SquareRootFloat(4) is about 1.99999).
** InvSqrt -- the same estimate refined once (InvSqrt(4) is about 0.4992).
** Negative, infinite or NaN arguments give meaningless results but no fault.
*/
QMFV_API float sqrt_(float x);
QMFV_API float SquareRootFloat(float x);
QMFV_API float InvSqrt(float x);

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
