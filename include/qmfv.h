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
/*
** Geometry records. Every field is 32 bits, little-endian, without padding;
** the records are passed by value.
**
** Fixed point: a signed 32-bit integer holding a value times 1024 (1024 is
** 1.0). Sines, cosines, scale factors and ratios use it, and so do the
** coordinates of the ...fxp and ...fxp2 transforms. R(v) below is the rounded
** division by 1024 with halves away from zero: (v + 512) / 1024 for v >= 0 and
** (v - 512) / 1024 otherwise, divisions truncating toward zero (R(512) = 1,
** R(-512) = -1, R(511) = 0).
**
** All arithmetic is 32-bit two's-complement and wraps on overflow; keep
** coordinates times 1024 inside the signed 32-bit range (about +-2 million
** pixels).
*/
typedef struct Point {
  int32_t x;
  int32_t y;
} Point;

/* Width and height; the same layout as the first 8 bytes of a typed image. */
typedef struct Size {
  uint32_t width;
  uint32_t height;
} Size;

/* Columns x .. x + width - 1 and rows y .. y + height - 1. */
typedef struct Rect {
  int32_t x;
  int32_t y;
  uint32_t width;
  uint32_t height;
} Rect;

/* A turn about (cx, cy): sine and cosine times 1024. */
typedef struct Rotation {
  int32_t sin;
  int32_t cos;
  int32_t cx;
  int32_t cy;
} Rotation;

typedef struct Shift {
  int32_t dx;
  int32_t dy;
} Shift;

/* Scale factors times 1024. */
typedef struct Scale {
  int32_t sx;
  int32_t sy;
} Scale;

/*
** A rotated rectangle: 2 x halfWidth + 1 by 2 x halfHeight + 1 pixels centred
** on (cx, cy), turned by the angle of its rotation part about that centre.
*/
typedef struct Window {
  int32_t sin;
  int32_t cos;
  int32_t cx;
  int32_t cy;
  uint32_t halfWidth;
  uint32_t halfHeight;
} Window;

/*
** Point flags, returned by the point tests: 0 inside, 16 when x is outside,
** 32 when y is outside, 48 when both are.
** Rect flags, returned by the rectangle tests and rrcBoundRects: 2 left edge,
** 1 top edge, 8 right edge, 4 bottom edge; 0 means fully inside.
*/
#define QMFV_POINT_X_OUT 16
#define QMFV_POINT_Y_OUT 32
#define QMFV_RECT_LEFT 2
#define QMFV_RECT_TOP 1
#define QMFV_RECT_RIGHT 8
#define QMFV_RECT_BOTTOM 4

/*
** pDist2D, cDist2D, pDist2Dfxp, cDist2Dfxp, pDist2Dd, cDist2Dd -- distance of
** two points.
** With dx = x1 - x2, dy = y1 - y2 and d2 = dx x dx + dy x dy in signed 32-bit
** arithmetic, the square root is taken in double precision of d2:
**   ...Dist2D    returns sqrt(d2) + 0.5 truncated (rounded half up);
**   ...Dist2Dfxp returns 1024.0 x sqrt(d2) truncated (10-bit fixed point);
**   ...Dist2Dd   returns sqrt(d2) as a double.
** Exact while d2 fits in 31 bits (points less than 46341 apart on each axis,
** roughly). Beyond that d2 wraps; a wrapped negative d2 gives NaN from the
** double form and INT32_MIN (0x80000000) from the integer forms.
** cDist2D(0, 0, 3, 4) = 5, cDist2Dfxp(0, 0, 1, 1) = 1448.
*/
QMFV_API int32_t pDist2D(Point p1, Point p2);
QMFV_API int32_t cDist2D(int32_t x1, int32_t y1, int32_t x2, int32_t y2);
QMFV_API int32_t pDist2Dfxp(Point p1, Point p2);
QMFV_API int32_t cDist2Dfxp(int32_t x1, int32_t y1, int32_t x2, int32_t y2);
QMFV_API double pDist2Dd(Point p1, Point p2);
QMFV_API double cDist2Dd(int32_t x1, int32_t y1, int32_t x2, int32_t y2);

/*
** pRectFromBounds, cRectFromBounds -- the rectangle from its top-left and
** bottom-right corners, both inclusive: {x1, y1, x2 - x1 + 1, y2 - y1 + 1}.
** pRectFromSize, cRectFromSize -- {x, y, width, height}.
** pRectFromCenter, cRectFromCenter -- the rectangle of 2 x halfWidth + 1 by
** 2 x halfHeight + 1 pixels centred on (cx, cy):
** {cx - halfWidth, cy - halfHeight, 2 x halfWidth + 1, 2 x halfHeight + 1}.
** No argument is checked; corners given in the wrong order give a wrapped
** (huge) width or height.
*/
QMFV_API Rect pRectFromBounds(Point topLeft, Point bottomRight);
QMFV_API Rect cRectFromBounds(int32_t x1, int32_t y1, int32_t x2, int32_t y2);
QMFV_API Rect pRectFromSize(Point origin, Size size);
QMFV_API Rect cRectFromSize(int32_t x, int32_t y, uint32_t width, uint32_t height);
QMFV_API Rect pRectFromCenter(Point center, uint32_t halfWidth, uint32_t halfHeight);
QMFV_API Rect cRectFromCenter(int32_t cx, int32_t cy, uint32_t halfWidth, uint32_t halfHeight);

/*
** psCheckPoint, pcCheckPoint, csCheckPoint, ccCheckPoint -- is a point inside
** a width x height image?
** Returns the point flags: 16 when x < 0 or x >= width, plus 32 when y < 0 or
** y >= height. Comparisons are signed (a width above 2^31 - 1 counts as
** negative, so every point is outside).
*/
QMFV_API int32_t psCheckPoint(Point p, Size size);
QMFV_API int32_t pcCheckPoint(Point p, int32_t width, int32_t height);
QMFV_API int32_t csCheckPoint(int32_t x, int32_t y, Size size);
QMFV_API int32_t ccCheckPoint(int32_t x, int32_t y, int32_t width, int32_t height);

/*
** rsCheckRect -- is a rectangle inside an image of the given size?
** Returns the rect flags: 2 when x < 0 or x >= width; 1 when y < 0 or
** y >= height; 8 when the rectangle's width is 0 or x + width - 1 >= width of
** the size; 4 when its height is 0 or y + height - 1 >= height. 0 means the
** rectangle lies wholly inside.
** rcCheckRect -- the same against W x H, except that the left and top tests
** are x < 0 or x > W and y < 0 or y > H: a rectangle starting exactly at
** column W is flagged only by its right edge (8), not by its left edge.
** All comparisons are signed, sums wrap.
*/
QMFV_API int32_t rsCheckRect(Rect rect, Size size);
QMFV_API int32_t rcCheckRect(Rect rect, int32_t width, int32_t height);

/*
** cInitRotation, pInitRotation -- the rotation by a whole number of degrees
** about a centre: {R1024(sin a), R1024(cos a), cx, cy} with a = angle x pi /
** 180 (pi = 3.141592653589793) and R1024(t) = 1024 t rounded half away from
** zero. 0 degrees gives {0, 1024}, 90 gives {1024, 0}, 30 gives {512, 887},
** 45 gives {724, 724}.
** cRotatePoint -- rotates (*x, *y) in place with ccBR.
** pRotatePoint -- returns the point rotated with ccBR.
*/
QMFV_API Rotation cInitRotation(int32_t angle, int32_t cx, int32_t cy);
QMFV_API Rotation pInitRotation(int32_t angle, Point center);
QMFV_API void cRotatePoint(int32_t *x, int32_t *y, Rotation rotation);
QMFV_API Point pRotatePoint(Point p, Rotation rotation);

/*
** The coordinate transforms: cc + D (direct) or B (backward, the inverse) +
** R (rotation), Sh (shift) or Sc (scaling) + an optional suffix:
**   none  integer coordinates transformed in place through x and y;
**   fxp   integer coordinates (ix, iy) in, 10-bit fixed point out in *x, *y;
**   fxp2  fixed point (ix, iy) in, fixed point out.
** None returns a value; no pointer is checked.
**
** Rotation {sin, cos, cx, cy}, with dx = x - cx, dy = y - cy (for fxp2:
** dx = ix - 1024 cx, dy = iy - 1024 cy):
**   ccDR      x = R(dx cos + dy sin) + cx,  y = R(dy cos - dx sin) + cy
**   ccBR      x = R(dx cos - dy sin) + cx,  y = R(dy cos + dx sin) + cy
**   ccDRfxp   x = 1024 cx + dx cos + dy sin, y = 1024 cy + dy cos - dx sin
**   ccBRfxp   x = 1024 cx + dx cos - dy sin, y = 1024 cy + dy cos + dx sin
**   ccDRfxp2  x = 1024 cx + FxpMult(dx, cos) + FxpMult(dy, sin),
**             y = 1024 cy + FxpMult(dy, cos) - FxpMult(dx, sin)
**   ccDRfxp2a the same, the rotation passed by value
**   ccBRfxp2  x = 1024 cx + FxpMult(dx, cos) - FxpMult(dy, sin),
**             y = 1024 cy + FxpMult(dy, cos) + FxpMult(dx, sin)
** With y pointing down, a positive angle turns ccDR clockwise on screen:
** cInitRotation(90, 0, 0) and ccDR take (10, 0) to (0, -10), ccBR takes it
** back.
*/
QMFV_API void ccDR(int32_t *x, int32_t *y, const Rotation *rotation);
QMFV_API void ccBR(int32_t *x, int32_t *y, const Rotation *rotation);
QMFV_API void ccDRfxp(int32_t *x, int32_t *y, int32_t ix, int32_t iy, const Rotation *rotation);
QMFV_API void ccBRfxp(int32_t *x, int32_t *y, int32_t ix, int32_t iy, const Rotation *rotation);
QMFV_API void ccDRfxp2(int32_t *x, int32_t *y, int32_t ix, int32_t iy, const Rotation *rotation);
QMFV_API void ccBRfxp2(int32_t *x, int32_t *y, int32_t ix, int32_t iy, const Rotation *rotation);
QMFV_API void ccDRfxp2a(int32_t *x, int32_t *y, int32_t ix, int32_t iy, Rotation rotation);

/*
** Shifts {dx, dy} (y likewise with dy):
**   ccDSh      x = x + dx             ccBSh      x = x - dx
**   ccDShfxp   x = (ix + dx) x 1024   ccBShfxp   x = (ix - dx) x 1024
**   ccDShfxp2  x = dx x 1024 + ix     ccBShfxp2  x = ix - dx x 1024
*/
QMFV_API void ccDSh(int32_t *x, int32_t *y, const Shift *shift);
QMFV_API void ccBSh(int32_t *x, int32_t *y, const Shift *shift);
QMFV_API void ccDShfxp(int32_t *x, int32_t *y, int32_t ix, int32_t iy, const Shift *shift);
QMFV_API void ccBShfxp(int32_t *x, int32_t *y, int32_t ix, int32_t iy, const Shift *shift);
QMFV_API void ccDShfxp2(int32_t *x, int32_t *y, int32_t ix, int32_t iy, const Shift *shift);
QMFV_API void ccBShfxp2(int32_t *x, int32_t *y, int32_t ix, int32_t iy, const Shift *shift);

/*
** Scalings {sx, sy}, factors times 1024 (y likewise with sy):
**   ccDSc      x = R(sx x)
**   ccBSc      t = 1024 x; x = (t - 512) / sx when t < 0, else (t + 512) / sx
**              (the 512 is half of 1024, not half of the divisor)
**   ccDScfxp   x = sx ix
**   ccBScfxp   x = (ix x 32768) / (sx >> 5), that is ix x 2^20 / sx
**   ccDScfxp2  x = FxpMult(ix, sx)
**   ccBScfxp2  x = (ix x 32) / (sx >> 5), that is ix x 1024 / sx
** Divisions truncate toward zero, >> is the arithmetic shift, products wrap.
** The one quotient that does not fit in 32 bits, INT32_MIN / -1 (for
** example ccBScfxp of 65536 or ccBScfxp2 of -67108864 with a factor of -32),
** gives the wrapped result INT32_MIN instead of trapping.
** Bad input: a divisor of zero (a factor of 0 for ccBSc; a factor from 0 to
** 31 for ccBScfxp and ccBScfxp2, which need a magnitude of at least 32, that
** is 1/32) has no inverse; that coordinate is set to 0.
*/
QMFV_API void ccDSc(int32_t *x, int32_t *y, const Scale *scale);
QMFV_API void ccBSc(int32_t *x, int32_t *y, const Scale *scale);
QMFV_API void ccDScfxp(int32_t *x, int32_t *y, int32_t ix, int32_t iy, const Scale *scale);
QMFV_API void ccBScfxp(int32_t *x, int32_t *y, int32_t ix, int32_t iy, const Scale *scale);
QMFV_API void ccDScfxp2(int32_t *x, int32_t *y, int32_t ix, int32_t iy, const Scale *scale);
QMFV_API void ccBScfxp2(int32_t *x, int32_t *y, int32_t ix, int32_t iy, const Scale *scale);

/*
** FxpMult -- product of two 10-bit fixed-point values, a x b / 1024
** truncated toward zero (symmetric for negative operands: FxpMult(-1, 1) = 0,
** FxpMult(-1536, 1024) = -1536), computed in 32-bit arithmetic without a
** 64-bit product: the magnitudes are split into 22 high and 10 low bits and
** the four partial products are summed.
** Limit: the result is exact when both magnitudes are below 2^27
** (134217728) and the exact result fits in 31 bits (|a x b| < 2^41). Outside
** that, a partial product wraps and the result is meaningless even when the
** true product fits: FxpMult(1023, 134349824) gives 895, not 134218623.
*/
QMFV_API int32_t FxpMult(int32_t a, int32_t b);

/*
** rrInitRatios -- the scale from rectangle A to rectangle B, times 1024:
** *ratioX = (B.width x 1024) / A.width, *ratioY = (B.height x 1024) /
** A.height, unsigned 32-bit division.
** Returns 0, or -1 when A has a zero width or height: the ratio of that axis
** is then set to 0.
*/
QMFV_API int32_t rrInitRatios(uint32_t *ratioX, uint32_t *ratioY, Rect a, Rect b);

/*
** cRescalePoint, pRescalePoint -- map a point from rectangle B's frame into
** rectangle A's: with ratio x = (A.width x 1024) / B.width (unsigned),
** x' = A.x + R((x - B.x) x ratio x), and y likewise with the heights.
** cRescalePoint works in place and returns 0; pRescalePoint returns the point.
** Bad input: when B has a zero width (height) the ratio of that axis is 0 and
** the coordinate becomes A.x (A.y).
*/
QMFV_API int32_t cRescalePoint(int32_t *x, int32_t *y, Rect a, Rect b);
QMFV_API Point pRescalePoint(Point p, Rect a, Rect b);

/*
** rrcBoundRects -- clip rectangle B to a W x H frame and cut the same share
** off rectangle A, which shows B at another scale.
** With ratio x = (A.width x 1024) / B.width and ratio y likewise (unsigned,
** taken once on entry):
**   B.x < 0:              d = R(-B.x x ratio x); A.x += d; A.width -= d;
**                         B.width += B.x; B.x = 0; flag 2
**   B.y < 0:              the same vertically; flag 1
**   B.x + B.width - 1 >= W: B.width = W - B.x;
**                         A.width = (ratio x x B.width + 512) >> 10; flag 8
**   B.y + B.height - 1 >= H: the same vertically; flag 4
** Returns the rect flags of the clipped sides.
** Empty result: when B has a zero width or height on entry, or when clipping
** leaves B or A without pixels (B wholly outside the frame, or A shrunk to
** nothing), both rectangles are returned with width and height 0 (their x and
** y as clipped) so that no caller divides by a zero size or walks a wrapped
** one. The flags are those of the clipped sides; a B that is empty on entry
** returns 15 (all sides).
*/
QMFV_API int32_t rrcBoundRects(Rect *a, Rect *b, int32_t width, int32_t height);

/*
** rrInitRect4Rescale -- prepare the rectangles of a rescale from rectangle B
** of an image of size sizeB onto rectangle A of an image of size sizeA.
**   outA  OUT: receives rect A, then A shrunk in proportion to B's clipping
**   outB  OUT: receives rect B clipped to sizeB (untouched when -1 is returned)
** Stores A in *outA; returns -1 when rcCheckRect(A, sizeA) is not 0 (A does
** not lie inside its image, including a zero width or height). Otherwise
** stores B in *outB, calls rrcBoundRects(outA, outB, sizeB) and returns 0.
** After a result of 0 both rectangles have pixels, or both have width and
** height 0 (nothing to sample; see rrcBoundRects).
** rrwInitRect4Rescale -- the same with B the unrotated rectangle of the window,
** pRectFromCenter((cx, cy), halfWidth, halfHeight); the window's sine and
** cosine are not used.
** rrwInitRect4RescalePoint -- only stores A and the window's rectangle, without
** test or clipping; returns 0.
*/
QMFV_API int32_t rrInitRect4Rescale(Rect *outA, Rect *outB, Size sizeA, Size sizeB, Rect a,
                                    Rect b);
QMFV_API int32_t rrwInitRect4Rescale(Rect *outA, Rect *outB, Size sizeA, Size sizeB, Rect a,
                                     Window window);
QMFV_API int32_t rrwInitRect4RescalePoint(Rect *outA, Rect *outB, Rect a, Window window);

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
