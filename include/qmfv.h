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
/*
** Sub-pixel reads. Positions are signed 32-bit fixed point with 10 fraction
** bits (1024 is one pixel; x counts columns, y rows; x = 3072, y = 1024 is
** exactly the pixel in column 3, row 1). The image is given as width, height
** (signed 32-bit) and the pixel pointer, row-major without gaps. A width or
** height of 0 or less, or a NULL pixel pointer, is an image without pixels:
** every position is outside. A NULL value or flag pointer is not written.
*/

/*
** Interpolate<Type>PixBiLineR, Interpolate<Type>PixBiLine -- bilinear read.
**   value   OUT: one element of the image's type
**   inside  OUT (R members only): 1 when the base pixel is in the image, else 0
** The base pixel is (x >> 10, y >> 10) (arithmetic shifts, so x = -1 is
** column -1) with fractions fx = x & 1023, fy = y & 1023. Outside the image
** the value is 0 and the flag 0. A base pixel in the last column or the last
** row is returned unchanged (flag 1). Otherwise, with the weights
** w00 = (1024 - fx)(1024 - fy), w10 = fx (1024 - fy), w01 = (1024 - fx) fy and
** w11 = fx fy (summing to 2^20):
**   integer types: (w00 p00 + w10 p10 + w01 p01 + w11 p11) / 2^20, the sum
**     exact, the division truncating toward zero (Byte 0 and 255 halfway
**     give 127, SByte -1 and 0 halfway give 0);
**   Float, Double: s = p00 w00; s = s + p10 w10; s = s + p01 w01;
**     s = p11 w11 + s; value = s / 1048576, all in the element's type.
*/
#define QMFV_DECLARE_BILINE(W, T)                                                          \
  QMFV_API void Interpolate##W##PixBiLineR(int32_t width, int32_t height, const T *pixels, \
                                           T *value, int32_t x, int32_t y, uint32_t *inside); \
  QMFV_API void Interpolate##W##PixBiLine(int32_t width, int32_t height, const T *pixels,  \
                                          T *value, int32_t x, int32_t y);
QMFV_PIXEL_TYPES(QMFV_DECLARE_BILINE)
#undef QMFV_DECLARE_BILINE

/*
** Interpolate<Type>PixCut -- nearest-pixel read.
** Each coordinate is rounded to the nearest pixel with halves away from zero
** ((x + 512) / 1024 for x > 0, (x - 512) / 1024 otherwise, truncating), so
** x = 512 reads column 1, x = 511 column 0 and x = -512 column -1. The value
** is that pixel, or 0 outside the image.
*/
#define QMFV_DECLARE_CUT(W, T)                                                          \
  QMFV_API void Interpolate##W##PixCut(int32_t width, int32_t height, const T *pixels, \
                                       T *value, int32_t x, int32_t y);
QMFV_PIXEL_TYPES(QMFV_DECLARE_CUT)
#undef QMFV_DECLARE_CUT

/*
** InterpolatePixelValue -- fill one hole of a masked byte image.
**   row, column  the pixel to fill
**   image        the byte image; its pixel at (column, row) may be rewritten
**   mask         one byte per pixel with the image's layout; exactly 1 marks
**                a valid pixel, any other value a hole. Not changed.
** A valid pixel is left alone. For a hole, the nearest valid pixel straight
** up, straight down, straight left and straight right (each search stopping
** at the image's edge) are the candidates; the pixel becomes the sum of the
** candidates divided by their number, rounded down (10, 11, 12 give 11; 10,
** 11 give 10). With no candidate the pixel keeps its value. Nothing happens
** when the image has no data, the mask is NULL, or (column, row) lies outside
** the image. The mask must have the image's size; it is not checked.
*/
QMFV_API void InterpolatePixelValue(uint32_t row, uint32_t column, ByteImage image,
                                    const uint8_t *mask);

/* END SECTION interpolation */


/* ======================================================================
** Image warps
** Rotation, rescaling and window transforms of typed images.
** ====================================================================== */
/* BEGIN SECTION warps */
/*
** Image warps. All are backward mappings: every destination pixel computes
** its source position in 10-bit fixed point and reads the source there with
** the bilinear read of its type (Interpolate<Type>PixBiLine), so a position
** whose base pixel lies outside the source gives 0. Reads never leave the
** source's width x height pixels and writes never leave the destination's.
*/

/*
** Rotate<Type>Image -- turn source about (rotation.cx, rotation.cy).
** The destination is first aligned to the source exactly as by
** Align<Type>Image (reallocated zero-filled only when the pixel counts
** differ; the same warning about Assign'ed records). Then destination pixel
** (x, y) reads the source at ccDRfxp(x, y, rotation):
** (1024 cx + (x - cx) cos + (y - cy) sin, 1024 cy + (y - cy) cos - (x - cx) sin).
** With y pointing down a positive angle turns the content clockwise on screen
** (at 90 degrees the top row becomes the right column); the rotation
** {0, 1024, cx, cy} reproduces the source exactly.
** Rotating an image into itself (destination and source with the same
** buffer) works: the source is read from a temporary copy.
** Returns the destination record, which replaces destination; the empty
** image when the alignment failed (the old buffer is then already released)
** or when the temporary copy of an in-place rotation could not be made (then
** nothing is released or changed).
*/
#define QMFV_DECLARE_ROTATE(W, T) \
  QMFV_API W##Image Rotate##W##Image(W##Image destination, W##Image source, Rotation rotation);
QMFV_PIXEL_TYPES(QMFV_DECLARE_ROTATE)
#undef QMFV_DECLARE_ROTATE

/*
** Rescale<Type>Image -- map rectangle sourceRect of source onto rectangle
** destinationRect of destination.
** The rectangles are prepared by rrInitRect4Rescale: destinationRect (A) must
** lie inside the destination, and sourceRect (B) is clipped to the source
** with A shrunk in proportion (rrcBoundRects). With ratio x = (B.width x
** 1024) / A.width and ratio y likewise (unsigned, on the clipped rectangles),
** destination pixel (A.x + i, A.y + j) reads the source at
** (1024 B.x + i ratio x, 1024 B.y + j ratio y): top-left corner on top-left
** corner, not centred on pixel centres. Pixels outside A are not touched; a
** rectangle clipped on the left or top moves the written part of A by the
** rounded share cut off, and the uncovered strip keeps its contents.
** Returns 0, or -1 with nothing written when: A does not lie inside the
** destination (rcCheckRect not 0, including a zero width or height), the
** destination has no data, or nothing is left to sample (B with a zero width
** or height, or wholly outside the source).
** Never allocates. Destination and source should not share a buffer: the
** pixels are then read while being written (memory-safe, but the result
** depends on the order of the walk).
*/
#define QMFV_DECLARE_RESCALE(W, T)                                               \
  QMFV_API int32_t Rescale##W##Image(W##Image destination, W##Image source,     \
                                     Rect destinationRect, Rect sourceRect);
QMFV_PIXEL_TYPES(QMFV_DECLARE_RESCALE)
#undef QMFV_DECLARE_RESCALE

/*
** TransformByteImage, TransformDoubleImage -- sample a rotated window of the
** source into rectangle destinationRect of the destination.
** The window's unrotated rectangle B = pRectFromCenter((cx, cy), halfWidth,
** halfHeight) takes the place of the rescale's source rectangle (prepared by
** rrwInitRect4Rescale, clipped to the source, A shrunk in proportion); each
** position (1024 B.x + i ratio x, 1024 B.y + j ratio y) is then turned with
** ccDRfxp2 about the window centre by the window's sine and cosine before the
** bilinear read. Result and refusals as for Rescale<Type>Image: 0, or -1 with
** nothing written.
** TransformByteImageMask -- the same for byte images, and writes into mask
** (one byte per destination pixel, the destination's layout, not checked) a
** 1 for each written pixel whose source position had a source pixel and a 0
** where it fell outside the source (the pixel is then 0). Mask bytes outside
** the written rectangle are not touched; 1 marks a valid pixel as for
** InterpolatePixelValue. A NULL mask returns -1 and writes nothing.
*/
QMFV_API int32_t TransformByteImage(ByteImage destination, ByteImage source,
                                    Rect destinationRect, Window window);
QMFV_API int32_t TransformDoubleImage(DoubleImage destination, DoubleImage source,
                                      Rect destinationRect, Window window);
QMFV_API int32_t TransformByteImageMask(ByteImage destination, ByteImage source,
                                        Rect destinationRect, Window window, uint8_t *mask);

/*
** pTransformPointBackward -- the source point that a destination point of the
** window transform reads from; pTransformPoint -- the inverse, the
** destination point of a source point.
** Both use destinationRect A and the window's unrotated rectangle B as they
** are, without the clipping of the image transform (so they agree with it
** when the window lies inside the source).
**   backward: ratio x = (B.width x 1024) / A.width (signed); the unrotated
**     position ((p.x - A.x) ratio x + 1024 B.x, ...) is turned with ccDRfxp2
**     about the window centre and both coordinates rounded with R().
**   forward: ratio x = (A.width x 1024) / B.width (signed); p is turned back
**     with ccBRfxp about the window centre to (fx, fy); the result is
**     (A.x + R(FxpMult(fx - 1024 B.x, ratio x)), A.y + R(FxpMult(fy - 1024 B.y,
**     ratio y))).
** Bad input: a rectangle A with a zero width (height) gives a ratio of 0 on
** that axis instead of a division by zero.
*/
QMFV_API Point pTransformPoint(Point p, Rect destinationRect, Window window);
QMFV_API Point pTransformPointBackward(Point p, Rect destinationRect, Window window);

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
