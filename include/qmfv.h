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
/*
** Plain heap and memory operations. Every size and count is unsigned 32-bit.
** Blocks made here come from the C heap (malloc, calloc, realloc) and are
** released with NFree() or free(). An allocator given a NULL out-pointer
** allocates nothing.
**
** NAlloc   -- *block receives malloc(size), or NULL when the heap refuses.
** NCAlloc  -- *block receives calloc(1, size): size zero bytes, or NULL.
** NReAlloc -- *block receives realloc(*block, size) (note the argument order).
**   When the heap refuses, *block becomes NULL and the old block stays
**   allocated: keep a copy of the old pointer to release it. A size of 0
**   releases the block and leaves NULL in *block (the C library's realloc(p, 0)
**   differs between libraries; this one is always a release, like
**   NAlignedOffsetReAlloc with size 0). A NULL *block allocates.
** NFree    -- free(block); NULL does nothing.
** NCopy    -- copies count bytes (memcpy) when count is not 0; the areas must
**   not overlap.
** NMove    -- the same with overlap allowed (memmove).
** NFill    -- sets count bytes to value (memset) when count is not 0.
** NCompare -- *result receives memcmp(first, second, count): negative, 0 or
**   positive; 0 when count is 0.
** With a count of 0, NCopy, NMove, NFill and NCompare touch neither pointer
** (both may be NULL). Otherwise the pointers are not checked.
*/
QMFV_API void NAlloc(uint32_t size, void **block /* OUT */);
QMFV_API void NCAlloc(uint32_t size, void **block /* OUT */);
QMFV_API void NReAlloc(void **block /* IN/OUT */, uint32_t size);
QMFV_API void NFree(void *block);
QMFV_API void NCopy(void *destination, const void *source, uint32_t count);
QMFV_API void NMove(void *destination, const void *source, uint32_t count);
QMFV_API void NFill(void *destination, uint8_t value, uint32_t count);
QMFV_API void NCompare(const void *first, const void *second, uint32_t count,
                       int32_t *result /* OUT */);

/*
** Row fills: NFill<Type>Row(destination, value, count) stores value into the
** count consecutive elements from destination on, and writes nothing else.
** A count of 0 writes nothing. The destination needs only the natural
** alignment of its element type.
**
**   Type word    element                      Type word    element
**   Byte         uint8_t                      UInt         uint32_t
**   SByte        int8_t                       Int          int32_t
**   Char, AChar  char                         Bool         int32_t (32-bit)
**   UShort       uint16_t                     ULong        uint64_t
**   Short        int16_t                      Long         int64_t
**   Float        float                        Double       double
**
** The value parameter has the element type, so a C caller's int argument is
** reduced to its low 8, 16 or 32 bits.
*/
#define QMFV_ROW_FILL_TYPES(X) \
  X(Byte, uint8_t)             \
  X(SByte, int8_t)             \
  X(Char, char)                \
  X(AChar, char)               \
  X(UShort, uint16_t)          \
  X(Short, int16_t)            \
  X(UInt, uint32_t)            \
  X(Int, int32_t)              \
  X(Bool, int32_t)             \
  X(ULong, uint64_t)           \
  X(Long, int64_t)             \
  X(Float, float)              \
  X(Double, double)
#define QMFV_DECLARE_ROW_FILL(W, T) \
  QMFV_API void NFill##W##Row(T *destination, T value, uint32_t count);
QMFV_ROW_FILL_TYPES(QMFV_DECLARE_ROW_FILL)
#undef QMFV_DECLARE_ROW_FILL

/*
** Aligned-offset blocks. NAlignedOffsetAlloc(size, alignment, offset, &p)
** makes a block of size bytes at the user address p such that p + offset is a
** multiple of the effective alignment: alignment when it is larger than 8,
** otherwise 8 (alignments 0, 1, 2, 4 and 8 all mean 8). The block comes from
** one malloc of size + pad + (effective alignment - 1) + 16 bytes, where
** pad = (-offset) mod 8. Just below the header base p - pad (a multiple of 8)
** lie two hidden 64-bit words: the data size (at header base - 16) and the
** address malloc returned (at header base - 8).
**
** NAlignedOffsetAlloc  -- *block receives p, or NULL. It is NULL, and nothing
**   is allocated, when the heap refuses, when alignment is neither 0 nor a
**   power of two (the hidden header could not be found again), or when the
**   whole block would exceed 2^32 - 1 bytes (for example size 0xFFFFFFF0 with
**   alignment 16): the block size is never allowed to wrap. Any offset is
**   accepted; only offset modulo the effective alignment changes the layout.
** NAlignedOffsetCAlloc -- the same, with the whole underlying block zeroed
**   (calloc).
** NAlignedOffsetReAlloc -- replaces the block *block refers to (NULL allowed)
**   by a new one with the new size, alignment and offset: makes the new block
**   when size is not 0, copies min(old size, new size) bytes into it, then
**   always releases the old block. Bytes beyond the copied ones are
**   uninitialised. Size 0 releases the block and leaves NULL. When the new
**   block cannot be made (refused as above or out of memory), *block is NULL
**   and the old block and its contents are already released.
** NAlignedGetStartPointer -- the address malloc returned for the block of p;
**   NULL for NULL.
** NAlignedGetDataSize -- the size asked for the block of p; 0 for NULL.
** NAlignedFree -- releases the block of p; NULL does nothing.
** The functions that take p trust it to come from this allocator.
*/
QMFV_API void NAlignedOffsetAlloc(uint32_t size, uint32_t alignment, uint32_t offset,
                                  void **block /* OUT */);
QMFV_API void NAlignedOffsetCAlloc(uint32_t size, uint32_t alignment, uint32_t offset,
                                   void **block /* OUT */);
QMFV_API void NAlignedOffsetReAlloc(uint32_t size, uint32_t alignment, uint32_t offset,
                                    void **block /* IN/OUT */);
QMFV_API void *NAlignedGetStartPointer(const void *block);
QMFV_API uint32_t NAlignedGetDataSize(const void *block);
QMFV_API void NAlignedFree(void *block);

/* END SECTION memory */


/* ======================================================================
** Typed images
** Image records for eight pixel types and their families.
** ====================================================================== */
/* BEGIN SECTION typed_images */
/*
** The pixel types. The chain below is the one list of type words; every
** per-type record and every per-type or per-pair family name is generated
** from it. Each link is X(A, Word, element type, next link), so that a walk
** can start at any position: that is how the pairs of different types are
** generated without comparing words.
**
** QMFV_PIXEL_TYPES(X) calls X(Word, element type) for each type, in the order
** Byte, SByte, UShort, Short, UInt, Int, Float, Double.
** QMFV_PIXEL_TYPE_PAIRS(X) calls X(Word1, type1, Word2, type2) for each of the
** 56 ordered pairs of different types.
*/
#define QMFV_PIXEL_TYPES_FROM_0(X, A) X(A, Byte, uint8_t, QMFV_PIXEL_TYPES_FROM_1) QMFV_PIXEL_TYPES_FROM_1(X, A)
#define QMFV_PIXEL_TYPES_FROM_1(X, A) X(A, SByte, int8_t, QMFV_PIXEL_TYPES_FROM_2) QMFV_PIXEL_TYPES_FROM_2(X, A)
#define QMFV_PIXEL_TYPES_FROM_2(X, A) X(A, UShort, uint16_t, QMFV_PIXEL_TYPES_FROM_3) QMFV_PIXEL_TYPES_FROM_3(X, A)
#define QMFV_PIXEL_TYPES_FROM_3(X, A) X(A, Short, int16_t, QMFV_PIXEL_TYPES_FROM_4) QMFV_PIXEL_TYPES_FROM_4(X, A)
#define QMFV_PIXEL_TYPES_FROM_4(X, A) X(A, UInt, uint32_t, QMFV_PIXEL_TYPES_FROM_5) QMFV_PIXEL_TYPES_FROM_5(X, A)
#define QMFV_PIXEL_TYPES_FROM_5(X, A) X(A, Int, int32_t, QMFV_PIXEL_TYPES_FROM_6) QMFV_PIXEL_TYPES_FROM_6(X, A)
#define QMFV_PIXEL_TYPES_FROM_6(X, A) X(A, Float, float, QMFV_PIXEL_TYPES_FROM_7) QMFV_PIXEL_TYPES_FROM_7(X, A)
#define QMFV_PIXEL_TYPES_FROM_7(X, A) X(A, Double, double, QMFV_PIXEL_TYPES_FROM_8) QMFV_PIXEL_TYPES_FROM_8(X, A)
#define QMFV_PIXEL_TYPES_FROM_8(X, A)

#define QMFV_PIXEL_TYPES(X) QMFV_PIXEL_TYPES_FROM_0(QMFV_PX_ONE_, X)
#define QMFV_PX_ONE_(X, W, T, NEXT) X(W, T)

#define QMFV_PIXEL_TYPE_PAIRS(X) QMFV_PIXEL_TYPES_FROM_0(QMFV_PX_OUTER_, X)
#define QMFV_PX_OUTER_(X, W, T, NEXT) NEXT(QMFV_PX_INNER_, (X, W, T))
#define QMFV_PX_INNER_(P, W2, T2, NEXT) QMFV_PX_BOTH_(QMFV_PX_UNPACK_ P, W2, T2)
#define QMFV_PX_UNPACK_(X, W, T) X, W, T
#define QMFV_PX_BOTH_(...) QMFV_PX_BOTH2_(__VA_ARGS__)
#define QMFV_PX_BOTH2_(X, W1, T1, W2, T2) X(W1, T1, W2, T2) X(W2, T2, W1, T1)

/*
** Typed image records: {width, height, data}, 16 bytes, passed and returned by
** value. Pixel (x, y) is data[y * width + x]; rows have no gap. The empty image
** {0, 0, NULL} is the only failure value: test data for NULL.
**
** Size limits, common to every family that allocates or wraps pixels: the
** pixel count width x height and the byte count (pixel count x element width)
** must both fit in 32 bits (at most 4294967295). A size beyond either limit is
** a failure (the empty image), never a record over a short buffer.
**
** Ownership: a record made by Alloc, CAlloc, ReAlloc, Align or Copy owns a
** malloc'ed buffer and is released with the Free member of its type. A record
** made by Assign refers to the caller's memory and must never reach Free.
** Records are values: a call that may replace the buffer returns the new
** record, and the caller stores it in place of the old one.
*/
#define QMFV_DECLARE_IMAGE_RECORD(W, T) \
  typedef struct W##Image {             \
    uint32_t width;                     \
    uint32_t height;                    \
    T *data;                            \
  } W##Image;
QMFV_PIXEL_TYPES(QMFV_DECLARE_IMAGE_RECORD)
#undef QMFV_DECLARE_IMAGE_RECORD

/*
** Assign<Type>Image -- wrap the caller's pixels in a record.
**   pixels  the caller's width x height elements; the caller keeps them
** Returns {width, height, pixels}; nothing is allocated or copied. Returns the
** empty image when pixels is NULL or the size is beyond the size limits. The
** record must not be passed to Free, nor (see Align) be made to change its
** pixel count.
*/
#define QMFV_DECLARE_ASSIGN(W, T) \
  QMFV_API W##Image Assign##W##Image(T *pixels, uint32_t width, uint32_t height);
QMFV_PIXEL_TYPES(QMFV_DECLARE_ASSIGN)
#undef QMFV_DECLARE_ASSIGN

/*
** Fill<Type>Image -- store value in every pixel of image.
** The value has the element type (a C caller's int argument is reduced to its
** low 8 or 16 bits for the 8- and 16-bit types). A record with a width or
** height of 0, or with NULL data, is left alone.
*/
#define QMFV_DECLARE_FILL(W, T) QMFV_API void Fill##W##Image(W##Image image, T value);
QMFV_PIXEL_TYPES(QMFV_DECLARE_FILL)
#undef QMFV_DECLARE_FILL

/*
** Alloc<Type>Image, CAlloc<Type>Image -- make a width x height image.
** Alloc leaves the pixels uninitialised (malloc); CAlloc zeroes them (calloc).
** Returns the new record, or the empty image when the heap refuses or the
** size is beyond the size limits. A request for zero pixels (width or height
** 0) succeeds with a record of that width and height over a minimal buffer
** (never NULL), which is released with Free like any other.
*/
#define QMFV_DECLARE_ALLOC(W, T)                                        \
  QMFV_API W##Image Alloc##W##Image(uint32_t width, uint32_t height);   \
  QMFV_API W##Image CAlloc##W##Image(uint32_t width, uint32_t height);
QMFV_PIXEL_TYPES(QMFV_DECLARE_ALLOC)
#undef QMFV_DECLARE_ALLOC

/*
** ReAlloc<Type>Image -- give image the size width x height.
** A record with NULL data behaves as Alloc. When the pixel count changes, the
** buffer is resized with realloc: the pixels up to the smaller count keep
** their values as a flat sequence (not row by row), added pixels are
** uninitialised. When the pixel count stays the same, the buffer is kept as
** it is (no heap call) and its pixels take the new shape; so 4 x 6 to 3 x 8
** keeps all 24 pixels in memory order.
** A new size of zero pixels keeps the old buffer (no heap call, nothing is
** released) and returns {width, height, old buffer}: a success that the
** caller later releases with Free, so a caller never holds a freed buffer.
** Returns the new record, or the empty image when the heap refuses or the new
** size is beyond the size limits; the old buffer then still belongs to the
** old record, which the caller must still release.
*/
#define QMFV_DECLARE_REALLOC(W, T) \
  QMFV_API W##Image ReAlloc##W##Image(W##Image image, uint32_t width, uint32_t height);
QMFV_PIXEL_TYPES(QMFV_DECLARE_REALLOC)
#undef QMFV_DECLARE_REALLOC

/*
** Free<Type>Image -- release the buffer of a record made by Alloc, CAlloc,
** ReAlloc, Align or Copy. NULL data (the empty image) does nothing. The
** caller's copy of the record still holds the released pointer; do not use it.
*/
#define QMFV_DECLARE_FREE(W, T) QMFV_API void Free##W##Image(W##Image image);
QMFV_PIXEL_TYPES(QMFV_DECLARE_FREE)
#undef QMFV_DECLARE_FREE

/*
** Align<Type>Image, Align<Type>With<Other>Image -- give image the width and
** height of reference. Only the reference's width and height are read, never
** its pixels, so the reference may be of any pixel type (56 mixed members,
** for example AlignByteWithFloatImage, and one same-type member per type).
**   - Equal pixel counts: the buffer and its pixels are kept, no heap call
**     (4 x 6 aligned to 3 x 8 keeps its 24 pixels in memory order).
**   - Different pixel counts: the old buffer is released with free() FIRST,
**     then a zero-filled buffer is made as by CAlloc. If that fails (heap
**     refusal or a reference size beyond the size limits), the result is the
**     empty image and the old buffer is already gone.
** Because the record has no ownership flag, the library cannot tell a record
** made by Assign from an owned one: passing an Assign'ed record whose pixel
** count differs from the reference's hands the caller's memory to free(),
** which is undefined. Align (and Copy) an Assign'ed record only to a size of
** the same pixel count; then the caller's buffer is used in place.
** Returns the aligned record, which replaces image.
*/
#define QMFV_DECLARE_ALIGN(W, T) \
  QMFV_API W##Image Align##W##Image(W##Image image, W##Image reference);
#define QMFV_DECLARE_ALIGN_WITH(W1, T1, W2, T2) \
  QMFV_API W1##Image Align##W1##With##W2##Image(W1##Image image, W2##Image reference);
QMFV_PIXEL_TYPES(QMFV_DECLARE_ALIGN)
QMFV_PIXEL_TYPE_PAIRS(QMFV_DECLARE_ALIGN_WITH)
#undef QMFV_DECLARE_ALIGN
#undef QMFV_DECLARE_ALIGN_WITH

/*
** Copy<Type>Image, Copy<Type>From<Other>Image -- make destination a copy of
** source, converting each pixel to the destination's type (56 converting
** members, for example CopyByteFromFloatImage, and one same-type member per
** type). The destination is first aligned to the source exactly as by Align
** (same rules, same warning about Assign'ed records), then source pixel i is
** stored, converted, as destination pixel i. Copying from a 10 x 10 source
** into the empty image allocates the destination.
** Conversions never round integers or clamp:
**   - same type: the bits are copied;
**   - integer to integer: the low bits are kept, a wider destination is
**     sign-extended from a signed source and zero-extended from an unsigned
**     one (Short 300 -> Byte 44, SByte -1 -> UShort 65535, Int -1 -> UShort
**     65535, Byte 255 -> UShort 255);
**   - Float or Double to Byte, SByte, UShort, Short or Int: truncated toward
**     zero to a 32-bit signed integer whose low bits are kept (255.9 -> Byte
**     255, 256.0 -> 0, -1.0 -> 255, -0.7 -> 0); to UInt: truncated to a 64-bit
**     signed integer whose low 32 bits are kept (-1.0 -> 4294967295,
**     4294967296.0 -> 0). NaN, or a value outside the intermediate's range,
**     becomes that intermediate's most negative value first: Byte, SByte,
**     UShort, Short and UInt receive 0, Int receives -2147483648;
**   - to Float or Double: exact where the value fits, otherwise rounded to
**     the nearest, ties to even (UInt 4294967295 -> Float 4294967296.0).
** Returns the destination record, which replaces destination; the empty
** image when alignment failed (the old buffer is then gone, as with Align).
** A source with NULL data but a nonzero pixel count has no pixels to read: the
** destination is returned unchanged and nothing is released.
*/
#define QMFV_DECLARE_COPY(W, T) \
  QMFV_API W##Image Copy##W##Image(W##Image destination, W##Image source);
#define QMFV_DECLARE_COPY_FROM(W1, T1, W2, T2) \
  QMFV_API W1##Image Copy##W1##From##W2##Image(W1##Image destination, W2##Image source);
QMFV_PIXEL_TYPES(QMFV_DECLARE_COPY)
QMFV_PIXEL_TYPE_PAIRS(QMFV_DECLARE_COPY_FROM)
#undef QMFV_DECLARE_COPY
#undef QMFV_DECLARE_COPY_FROM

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
/*
** Photometric normalisation of grey images, and the fixed-point helpers it
** uses. The image operations take widths and heights from the source; a
** destination record must have the source's width and height. A destination
** with NULL data (for the blur functions: a NULL destination pointer) means
** "in place": the result replaces the source pixels.
**
** Common rules of the four image operations:
**   - A NULL source, a source of zero pixels, or a destination (with data)
**     whose width or height differs from the source's writes nothing.
**   - A negative radius counts as 0. A radius beyond the image counts as the
**     whole image (the clipped window is the same).
**   - When a temporary buffer cannot be allocated, nothing is written.
** None of them reports an error; they keep no state and may run concurrently
** on different images.
*/

/*
** NormalizeForEachPixel -- local mean and deviation normalisation.
**   destination  OUT: result, or a record with NULL data to work in place
**   source       the image
**   radius       half side of the square window, clipped to the image
**   mean, deviation  target mean M and deviation D
** Each pixel p becomes M + (p - local mean) x sqrt(D / local deviation),
** clamped to 0..255, where the mean and deviation are taken over the window
** of side 2 radius + 1 centred on the pixel and clipped to the image (N
** pixels, N being the divisor). All arithmetic is 32-bit integer with the
** square roots of fxsqrtfunc; a window of zero deviation gives M. With 8-bit
** pixels the sums stay exact up to windows of 8224 pixels (radius 44); beyond
** that they wrap modulo 2^32 and the result is meaningless (but defined).
** With M = D = 128, a pixel one deviation above a local mean of deviation 32
** maps to 192; a constant image maps to 128.
*/
QMFV_API void NormalizeForEachPixel(ByteImage destination, ByteImage source, int32_t radius,
                                    int32_t mean, int32_t deviation);

/*
** NormalizeForEachPixel0 -- NormalizeForEachPixel on raw buffers, with mean
** and deviation 128.
**   source       width x height pixels
**   destination  OUT: width x height pixels, or NULL to work in place
** Nothing happens when source is NULL or a size is not positive.
*/
QMFV_API void NormalizeForEachPixel0(unsigned char *source, unsigned char *destination,
                                     int32_t width, int32_t height, int32_t radius);

/*
** StretchContrast -- percentile contrast stretch.
**   destination  OUT: result, or a record with NULL data to work in place
**   source       the image
**   percent      share of the pixels to saturate at each end
** With T = (percent x width x height + 50) / 100 (unsigned 32-bit), lo is the
** first grey level, walking up from 0, at which the running pixel count
** reaches T, and hi the first level at which it does so walking down from 255
** (not below lo). Each pixel becomes (p - lo) x 255 / (hi - lo) rounded half
** away from zero and clamped to 0..255. Percent 0 keeps every pixel.
** Flat images: when lo >= hi (a constant image, or too few grey levels for the
** percent asked) there is no range to stretch and NOTHING is written -- the
** destination keeps what it held. A caller that needs a defined result in
** that case copies the source into the destination first (the Gabor
** extractor does exactly that).
*/
QMFV_API void StretchContrast(ByteImage destination, ByteImage source, uint32_t percent);

/*
** SelfQuotientImageWithGlobalHistEq -- self-quotient image, then global
** histogram equalisation.
**   destination  OUT: result, or a record with NULL data to work in place
**   source       the image
**   radius       box blur radius of the illumination estimate
** Each pixel is divided by its box-blurred value (BlurImageByte; quotient
** 1.0 where the blur is 0), the quotients are rescaled to 0..255 over their
** own range and equalised by their cumulative histogram. When all quotients
** are equal (a constant image) the rescaled image is all 0 and every output
** pixel is 255.
*/
QMFV_API void SelfQuotientImageWithGlobalHistEq(ByteImage destination, ByteImage source,
                                                int32_t radius);

/*
** BlurImageByte, BlurImageInt -- clipped box blur.
**   width, height  image size; nothing happens unless both are positive
**   source         width x height pixels (NULL: nothing happens)
**   destination    OUT: width x height pixels, or NULL to work in place
**   radius         half side of the window
** Each pixel becomes the sum over the window of side 2 radius + 1 clipped to
** the image, divided by the number of pixels in it, truncating toward zero.
** Radius 0 copies the image. Sums are 32-bit: exact for 8-bit pixels in
** windows of up to 8 million pixels; beyond that, and for Int pixels whose
** sums leave the 32-bit range, they wrap.
*/
QMFV_API void BlurImageByte(int32_t width, int32_t height, const unsigned char *source,
                            unsigned char *destination, int32_t radius);
QMFV_API void BlurImageInt(int32_t width, int32_t height, const int32_t *source,
                           int32_t *destination, int32_t radius);

/*
** sqrtfx64 -- 16384 entries, entry i = floor(1024 sqrt(i)): 0, 1024, 1448,
** 1773, ..., 131067. Constant data.
*/
QMFV_API extern const uint32_t sqrtfx64[16384];

/*
** fxsqrtfunc -- fixed-point square root: about 1024 sqrt(x), never above it.
** 0 for x <= 0. Exact (floor(1024 sqrt(x))) for 0 < x < 16384; larger values
** keep 13 or 14 significant bits of x for the table look-up and fall short of
** 1024 sqrt(x) by less than 0.014 percent. fxsqrtfunc(16384) = 131072,
** fxsqrtfunc(1 << 20) = 1048576.
*/
QMFV_API uint32_t fxsqrtfunc(int32_t x);

/*
** cos360, sin360 -- cosine and sine of a whole number of degrees, times 1024,
** rounded to the nearest integer (from a constant table of 181 entries).
** Any angle is accepted, negative ones and INT32_MIN included (the angle is
** reduced modulo 360 without overflow). cos360(0) = 1024, cos360(300) = 512,
** cos360(540) = -1024, sin360(90) = 1024, sin360(-90) = -1024.
*/
QMFV_API int32_t cos360(int32_t degrees);
QMFV_API int32_t sin360(int32_t degrees);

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

/*
** Gabor code matching.
**
** A Gabor code is a byte sequence of 4-byte words, one word per grid point,
** each read as two little-endian 16-bit halves (with the engine's settings:
** the 16 orientation bits of the first scale, then those of the second).
** Two codes are compared by the number of bit positions in which each word
** agrees (0..32), weighted per word, and mapped to an integer score:
**   score = sum / ((wsum x length) / scale) - offset / length
** where sum is the sum over words of weight x agreement and wsum the sum of
** the weights; every operation is signed 32-bit (wrapping) and every division
** truncates toward zero, in that order. With the engine's weights (11),
** scale 3500 and offset 58800, two identical 288-byte codes score 185,
** complementary ones -204, and 52.5 percent agreement scores about 0.
**
** Bad input (the engine never passes it): a NULL code or weight array, a
** length that is not a positive multiple of 4, a scale of 0, or weights and
** length that make the divisor (wsum x length) / scale equal to 0. There is
** no meaningful score then; the functions return QMFV_GABOR_NO_SCORE
** (INT32_MIN), below every score a real comparison can give, so that callers
** that keep the best score or compare with a threshold treat it as "no
** match". No word beyond length is read, and codes may start at any address
** and be of any length (there is no 8192-byte limit for unaligned codes).
*/
#define QMFV_GABOR_NO_SCORE (-2147483647 - 1)

/*
** GFMatch -- score two Gabor codes.
**   a, b     the codes, length bytes each
**   length   bytes per code, a positive multiple of 4 (288 for the engine)
**   columns  grid columns of the codes; not used by the score
**   weights  one weight per word (length / 4 entries are read)
**   scale, offset  score parameters (the engine passes 3500 and 58800)
** Returns the score, or QMFV_GABOR_NO_SCORE on bad input (see above). The
** engine's shift search calls it on codes cut to fewer grid columns (lengths
** 256 and 224); both the scale and the offset are divided by the length.
*/
QMFV_API int32_t GFMatch(const unsigned char *a, const unsigned char *b, int32_t length,
                         int32_t columns, const uint32_t *weights, int32_t scale,
                         int32_t offset);

/*
** Match -- the comparison behind GFMatch, with the same arguments and result.
*/
QMFV_API int32_t Match(const unsigned char *a, const unsigned char *b, int32_t length,
                       int32_t columns, const uint32_t *weights, int32_t scale, int32_t offset);

/*
** Match1 -- traced comparison with one weight per 16-bit half.
**   weights  two weights per word: weights[2k] for the first half of word k,
**            weights[2k + 1] for the second (2 x length / 4 entries are read)
** The agreement of word k is weights[2k + 1] x agree(second halves) +
** weights[2k] x agree(first halves); wsum adds both weights. For every word it
** prints "[%04X,%04X,%2d]%-4d" (first half of a, first half of b, weights[2k],
** the word's weighted agreement) to standard output, and "\r\n" after each
** word k with k mod columns = columns - 1 (no line breaks when columns <= 0);
** after the walk a newline and
** "count=%d, length=%d, fact=%d, w=%d, score=%d\n" (sum, length, scale,
** wsum, score). Here score = sum / ((wsum x length) / scale) - offset: the
** offset is NOT divided by the length. Returns the score; on bad input
** QMFV_GABOR_NO_SCORE, printing nothing when the codes or weights are
** unusable and the usual lines (with that score) when only the divisor is 0.
*/
QMFV_API int32_t Match1(const unsigned char *a, const unsigned char *b, int32_t length,
                        int32_t columns, const uint32_t *weights, int32_t scale,
                        int32_t offset);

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
