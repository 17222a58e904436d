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
**     a time. Nothing here takes locks, and nothing creates threads unless a
**     host sets the extension parameter QMFV_PARAM_IDENTIFY_THREADS above 1
**     (the identification walks then start and join their own threads
**     within the call; see QMFVSetParam).
**
** Debug pictures. Intermediate images of an extraction are a person's
** biometric samples, so they are never written unless the environment
** variable QMFV_DEBUG_DIR names a folder; they are then written under that
** folder at their relative names ("template/det.bmp", "lbp.bmp", ...).
** QMFV_DEBUG_DIR=. writes them into the working directory. A debug picture
** whose file cannot be created is skipped silently.
** Decision: below that folder nothing follows a symlink. A missing
** "template/" sub-folder is created with mode 0700 and pictures are written
** with mode 0600; a sub-folder or file that is a symlink, a file that is not
** a regular file or has another hard link, is skipped silently and what it
** points at is left untouched.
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
** Pixel count: every operation on a record it is handed (Fill, ReAlloc,
** Align, Copy) takes its pixel count as width x height computed in 32 bits,
** wrapping modulo 2^32; a record of 0x80000001 x 2 has 2 pixels. Records made
** here never wrap (see the size limits).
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
** Returns {width, height, pixels}; nothing is allocated or copied, and a
** NULL pixels gives {width, height, NULL}. Returns the empty image when the
** size is beyond the size limits. The record must not be passed to Free, nor
** (see Align) be made to change its pixel count.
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
** buffer) works: the source is read from a temporary copy; a source without
** pixels (width or height 0) needs none and gives the aligned destination
** with its buffer.
** Returns the destination record, which replaces destination; the empty
** image when the alignment failed (the old buffer is then already released)
** or when the temporary copy of an in-place rotation could not be made (then
** nothing is released or changed). A source whose exact width x height does
** not fit 32 bits is refused like an alignment that cannot allocate: a
** separate destination is released and the empty image returned.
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
** The coefficient is always a finite number. Where the single-precision
** sums lose the spread of the points -- rows of about 3,700 and more, whose
** squares no longer fit a float's 24-bit mantissa, with nearly level points
** -- the written-out arithmetic would give -inf, +inf or NaN (a variance that
** cancels to 0 or below); the coefficient is then 0 instead, and a line whose
** intercept or slope would not be finite is replaced by the level line
** through the mean row. intercept and slope may be NULL; nothing is written
** through a null pointer.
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
/*
** Filters, morphology and drawing on 8-bit grey images. Except for the
** geometric normalisation, every operation takes a raw pixel buffer of
** width x height bytes, row after row (pixel (x, y) at y x width + x), with
** width and height as signed 32-bit integers. A NULL buffer or a width or
** height below 1 makes every operation here do nothing (the creating ones
** return NULL, ImageStretch returns 0).
*/

/*
** GradientX, GradientY -- 3 x 3 Sobel gradients into width x height signed
** 32-bit values.
**   GradientX: (ur - ul) + 2 (r - l) + (dr - dl), positive where the image
**              gets brighter to the right;
**   GradientY: (ul - dl) + 2 (u - d) + (ur - dr), positive where it is
**              brighter above than below (range -1020 .. 1020).
** Every border value (first and last row and column) is 0; an image of fewer
** than 3 rows or columns is all border.
*/
QMFV_API void GradientX(int32_t width, int32_t height, const uint8_t *src, int32_t *dst);
QMFV_API void GradientY(int32_t width, int32_t height, const uint8_t *src, int32_t *dst);

/*
** CreateIntegralImage -- the integral table of an image: width x height
** unsigned 64-bit entries, entry (x, y) the sum of all pixels (x', y') with
** x' <= x and y' <= y.
** Returns a malloc'ed table that the caller releases with free(), or NULL when
** memory runs out (or for a bad argument as above).
*/
QMFV_API uint64_t *CreateIntegralImage(int32_t width, int32_t height, const uint8_t *src);

/*
** AdaptiveThreshold -- local-mean threshold.
**   integral  the image's integral table (CreateIntegralImage), or NULL to
**             have one built and released inside
**   dst       OUT: width x height bytes, 255 or 0
**   t         percent: a pixel is 0 when it is more than t percent darker
**             than the mean of its window
**   s         divisor: the window reaches half = width / s pixels each way
** With x1 = max(x - half, 0), x2 = min(x + half, width - 1) (rows likewise),
** count = (x2 - x1)(y2 - y1) and sum the integral of columns x1 + 1 .. x2 and
** rows y1 + 1 .. y2, pixel (x, y) becomes 255 when
** pixel x count x 100 >= (100 - t) x sum (64-bit, the pixel x count product
** 32-bit), else 0. A window of zero pixels (half 0) makes every pixel 255.
** Bad input: a divisor s below 1 is refused (s = 0 has no window, a negative
** s would index the table outside the image): dst is left unchanged. When
** memory for the table runs out, dst is left unchanged too.
*/
QMFV_API void AdaptiveThreshold(int32_t width, int32_t height, const uint8_t *src,
                                const uint64_t *integral, uint8_t *dst, int32_t t, int32_t s);

/*
** HorzFlip -- reverse the order of the rows in place (top row becomes the
** bottom row). Rows of any width (no 1024-byte limit).
** ReverseImage -- every pixel v becomes 255 - v.
*/
QMFV_API void HorzFlip(uint8_t *pixels, int32_t width, int32_t height);
QMFV_API void ReverseImage(uint8_t *pixels, int32_t width, int32_t height);

/*
** ImageErosion, ImageDilation -- binary 3 x 3 morphology in place.
**   Erosion:  a pixel becomes 255 when it is exactly 255 and none of its 8
**             neighbours is 0, otherwise 0.
**   Dilation: a pixel becomes 255 when it is not 0 or one of its 8 neighbours
**             is exactly 255, otherwise 0.
** Every border pixel (first and last row and column) becomes 0 in both. The
** thresholds are not symmetric; on images of only 0 and 255 the two are dual
** under ReverseImage inside the border.
** Out of memory (the operations work on a copy of the image): the image is
** left unchanged.
*/
QMFV_API void ImageErosion(uint8_t *pixels, int32_t width, int32_t height);
QMFV_API void ImageDilation(uint8_t *pixels, int32_t width, int32_t height);

/*
** CreateByteImageForScale -- subsample by an integer factor f: a new buffer
** of (width / f) x (height / f) bytes, pixel (x, y) = source (x f, y f), no
** averaging.
** Returns the malloc'ed buffer (release with free()), or NULL when f < 1, the
** result has no pixels (width or height below f), or memory runs out.
*/
QMFV_API uint8_t *CreateByteImageForScale(const uint8_t *src, int32_t width, int32_t height,
                                          int32_t f);

/*
** ImageStretch -- resample the source region x1 .. x2, y1 .. y2 to
** outWidth x outHeight bytes in dst, row after row.
** With sy = y2 - y1 + 1 and sx = x2 - x1, output row j takes source row
** y1 + (j sy) / outHeight (no vertical interpolation); output column i takes
** p = (i sx 16) / outWidth sixteenths, ix = p / 16, fx = p - 16 ix, and
** the value (pixel(x1 + ix) (16 - fx) + pixel(x1 + ix + 1) fx + 8) / 16.
** Returns outWidth x outHeight.
** Every read stays inside the srcWidth x srcHeight source: an output pixel
** whose source row lies outside the source, or whose source column (or, when
** fx is not 0, its right neighbour) lies outside, is 0. A region inside the
** source never meets this. outWidth or outHeight below 1 writes nothing and
** returns 0.
*/
QMFV_API int32_t ImageStretch(const uint8_t *src, int32_t srcWidth, int32_t srcHeight,
                              int32_t x1, int32_t y1, int32_t x2, int32_t y2, int32_t outWidth,
                              int32_t outHeight, uint8_t *dst);

/*
** cos65536 -- 17 entries, entry k = round(65536 cos(k x 90 / 16 degrees)):
** 65536, 65220, 64277, ..., 6424, 0. DrawCircle's table.
*/
QMFV_API extern const int32_t cos65536[17];

/*
** DrawCircle -- 64 points of a circle of the given radius about *center in
** value: for k = 0 .. 15, c = (cos65536[k] r) / 65536 and
** s = (cos65536[16 - k] r) / 65536 (32-bit product, wrapping); the points
** (cx +- c, cy +- s) that lie inside the image are set. The points straight
** above and below the centre are not drawn. A NULL center draws nothing.
*/
QMFV_API void DrawCircle(uint8_t *pixels, int32_t width, int32_t height, const Point *center,
                         int32_t radius, uint8_t value);

/*
** DrawRect -- outline of the rectangle with inclusive corners (x1, y1) and
** (x2, y2) in grey 128. The corners are first clamped to the image, so a
** rectangle reaching beyond the image has its outside edges drawn along the
** image border.
*/
QMFV_API void DrawRect(uint8_t *pixels, int32_t width, int32_t height, int32_t x1, int32_t y1,
                       int32_t x2, int32_t y2);

/*
** DrawLine -- line from (x1, y1) towards (x2, y2) in grey 128, by a digital
** differential analyser in single-precision floats: n = max(|dx|, |dy|)
** steps of (dx / n, dy / n) from the start; each step sets the pixel at the
** rounded position (adding 0.5 and truncating) when the unrounded position
** and that pixel lie inside the image. The start point is drawn, the end
** point is not; a line whose end equals its start draws nothing. Parts off
** the image are clipped; the loop still walks all n steps.
*/
QMFV_API void DrawLine(uint8_t *pixels, int32_t width, int32_t height, int32_t x1, int32_t y1,
                       int32_t x2, int32_t y2);

/*
** GeometricNormalizationWithTransforms -- cut the square region beside two
** points out of src, turned so that the line from p1 to p2 runs horizontally
** (plus angleOffset degrees), scaled into a new outWidth x outHeight image.
** With hw = outWidth / 2, hh = outHeight / 2, (dx, dy) = p2 - p1 and
** d = sqrt(dx^2 + dy^2) (the integer sum taken through float):
**   angle t = atan2(dy, dx) in degrees, rounded half away from zero;
**   centre cx = (p1.x + p2.x - dy + 1) / 2, cy = (p1.y + p2.y + dx + 1) / 2,
**     the midpoint moved by d / 2 at right angles to the line;
**   halfWidth = (d / hw + 2 d - 1) / 2, halfHeight = (d / hh + 2 d - 1) / 2,
**     rounded half away from zero.
**   window  OUT (may be NULL): pInitRotation(angleOffset - t, (cx, cy)) and the
**           two halves
**   rect    OUT (may be NULL): {0, 0, outWidth, outHeight}
** The output is made with CAllocByteImage and filled by TransformByteImage;
** pixels whose source falls outside src stay 0. The line from p1 to p2 lands
** about a quarter of the way down the output, from a quarter to three
** quarters across.
** Returns the new image (release with FreeByteImage), or the empty image when
** memory runs out. Bad input: an output width or height below 2 (whose half
** would be a divisor of 0) returns the empty image and leaves window and rect
** untouched; p1 equal to p2 gives halves of -1 (stored as 0xFFFFFFFF), a
** window without pixels, and an all-zero output.
** GeometricNormalization -- the same without the two out-parameters.
*/
QMFV_API ByteImage GeometricNormalizationWithTransforms(ByteImage src, int32_t outWidth,
                                                        int32_t outHeight, Point p1, Point p2,
                                                        int32_t angleOffset, Window *window,
                                                        Rect *rect);
QMFV_API ByteImage GeometricNormalization(ByteImage src, int32_t outWidth, int32_t outHeight,
                                          Point p1, Point p2, int32_t angleOffset);

/* END SECTION imgproc_filters */


/* ======================================================================
** String list
** Key/value string list with hash lookup, sorting, text and raw files.
** ====================================================================== */
/* BEGIN SECTION string_list */
/*
** A string list is an ordered list of entries. An entry is a run of bytes,
** usually a name, the list's separator and a value ("System=Linux"); values
** may hold any bytes, zero bytes included. The list keeps, besides its list
** order, every entry added since the last slstClear under an adding number
** (0, 1, 2, ... in adding order), deleted entries included: deleting takes
** an entry out of the list order only, and its bytes stay until slstClear.
**
** Names. The name of an entry is the part before the first separator found
** by a left-to-right match (with a separator of several characters a
** partial match that fails is not retried from its second character); an
** entry without separator has no name and no value. Lookups by name or by
** text go through hash tables and cost the same in a list of any length.
** A name that holds the separator (for "=": any name with "=" in it) could
** never be found again under that name, so it is refused: the setters
** return -1 and change nothing, the lookups find nothing. The same holds
** for every name whose entry would not be split at the end of the name: a
** name is taken only when the match over the name followed by the separator
** first completes at the separator's end. With a separator of several
** characters this also refuses names whose last characters start a partial
** match that then fails inside the separator (with "ab": "a", "xa" and "ba",
** since the match over "aab", "xaab" and "baab" never completes). Names have
** no length limit.
**
** Positions. A position is an index into the list order, 0 to count - 1.
** The lookups (slstIndexOf...) return positions in the list order.
** slstNameAt, slstValueAt, slstNameValueAt and slstObjectAt read the sorted
** view instead while one exists (from slstSort until the list next changes).
**
** Texts. The functions that treat entries as text (slstGetText, the text
** file, slstIndexOf, slstDelete, slstSort, slstCopy, slstClone,
** slstAppendFrom, slstPackNames) read an entry up to its first zero byte,
** and never beyond its own bytes when it has none.
**
** Addresses. slstGetValue, slstValueAt and slstNameValueAt return addresses
** inside the list; they stay valid until the list is next changed. The list
** always keeps a zero byte after its last entry, so an address read as a C
** string ends inside the list even when an entry has no terminator. Such an
** address may be handed back to any function of the same list (as a name,
** value, string of slstAddStrings, buffer or text): the function stores the
** bytes it held when called, also when the list's memory moves meanwhile.
**
** Results. Functions return the new number of entries, a position, or -1
** for failure (a null list included). When memory runs out a function
** returns -1 (or null) and leaves the list as it was, unless it says
** otherwise. A list holds at most 2^31 - 2 bytes of entries.
**
** A list is not thread-safe: one thread at a time may use it; lists are
** independent of each other.
*/
typedef struct StringList StringList;

/*
** slstCreate -- make an empty list.
**   separator  the name/value separator, 1 to 15 characters; NULL or ""
**              gives "="
** Returns the new list, to be released with slstFree, or NULL when memory
** runs out or the separator is longer than 15 characters (it would not fit
** the separator field of the raw file).
*/
QMFV_API StringList *slstCreate(const char *separator);

/* slstFree -- release a list and everything it owns; NULL does nothing. */
QMFV_API void slstFree(StringList *list);

/*
** slstClear -- empty a list: no entries, adding numbers start again at 0,
** the sorted view is dropped and the space of every entry is given back.
** Addresses handed out before are invalid afterwards. Never fails.
*/
QMFV_API void slstClear(StringList *list);

/*
** slstAddBuffer -- append one entry made of len bytes (any bytes) at the end
** of the list order. Returns the new count; the count unchanged when data
** is NULL; -1 when memory runs out (nothing added).
*/
QMFV_API int slstAddBuffer(StringList *list, const void *data, unsigned len);

/* slstAdd -- slstAddBuffer with the string and its terminating zero byte. */
QMFV_API int slstAdd(StringList *list, const char *str);

/*
** slstAddStrings -- slstAdd every string of a NULL-terminated array, in
** order. Returns the new count; -1 when memory runs out (then none of them
** is added).
*/
QMFV_API int slstAddStrings(StringList *list, const char *const *strings);

/*
** slstAppendFrom -- slstAdd the text of every entry of `other`, in its list
** order (not its sorted view). `other` may be `list` itself: its entries are
** then appended once. Returns the new count; -1 when memory runs out (then
** nothing is added).
*/
QMFV_API int slstAppendFrom(StringList *list, const StringList *other);

/*
** slstCopy -- replace the entries of `dest` by the texts of the entries of
** `src` (each added as by slstAdd), in the order of src's sorted view when
** it has one, else in its list order. dest keeps its own separator. `src`
** may be `dest` itself: the list is then rebuilt from its own texts.
** Returns the new count of dest; -1 when memory runs out (dest is then
** left empty).
*/
QMFV_API int slstCopy(StringList *dest, const StringList *src);

/*
** slstClone -- a new list with the separator of `list` and its entries
** copied as by slstCopy. NULL when memory runs out.
*/
QMFV_API StringList *slstClone(const StringList *list);

/*
** slstDeleteAt -- remove the entry at a position of the list order.
** Returns the new count, or -1 when the position is out of range.
*/
QMFV_API int slstDeleteAt(StringList *list, int index);

/*
** slstDelete -- remove the first live entry whose text equals str.
** Returns the new count, or -1 when there is none.
** Live means in the list order: every entry knows its own position, so an
** entry of no bytes, which starts where the next entry starts, is not taken
** for that entry. A delete that finds no live entry (str "" after the empty
** entries were deleted, say) removes nothing, not the entry that follows a
** deleted empty one at the same place. The same holds for slstDeleteName,
** slstIndexOf, slstIndexOfName and slstIndexOfAllIndex.
*/
QMFV_API int slstDelete(StringList *list, const char *str);

/*
** slstDeleteName -- remove the first live entry with that name.
** Returns the new count, or -1 when there is none (or the name is refused).
*/
QMFV_API int slstDeleteName(StringList *list, const char *name);

/*
** slstIndexOf -- position of the first live entry whose text equals str,
** or -1.
*/
QMFV_API int slstIndexOf(const StringList *list, const char *str);

/*
** slstIndexOfName -- position of the first live entry with that name, or -1.
*/
QMFV_API int slstIndexOfName(const StringList *list, const char *name);

/*
** slstIndexOfAllIndex -- position of the entry with that adding number when
** it is still in the list, else -1 (also for adding numbers out of range).
*/
QMFV_API int slstIndexOfAllIndex(const StringList *list, int index);

/*
** slstIndexOfAllName -- adding number of the first entry ever added with
** that name since the last slstClear, live or deleted, or -1.
*/
QMFV_API int slstIndexOfAllName(const StringList *list, const char *name);

/*
** slstIndexOfAllNameNext -- the adding number of the next entry with that
** name after the entry with adding number `index`, or -1. Starting from the
** result of slstIndexOfAllName, this enumerates every entry added under the
** name, in adding order. The walk goes along the hash bucket of the entry
** `index`: it gives -1 when that entry has no name or its name lies in
** another bucket than `name`.
*/
QMFV_API int slstIndexOfAllNameNext(const StringList *list, const char *name, int index);

/*
** slstGetValue -- address of the value of the first live entry with that
** name (the byte after its separator), or NULL. The value is returned byte
** for byte as stored, zero bytes included.
*/
QMFV_API const char *slstGetValue(const StringList *list, const char *name);

/*
** slstGetValueInt -- the value read as a decimal integer as atoi reads it
** (white space, sign, digits; "12abc" gives 12); `def` when the name is
** missing or its value is empty. Only the bytes of the entry are read.
*/
QMFV_API int slstGetValueInt(const StringList *list, const char *name, int def);

/*
** slstSetBufferValue -- set the value of a name to len bytes (any bytes).
** When the name's current value is already exactly these bytes (same length,
** same bytes) nothing changes; otherwise an entry name, separator, value is
** appended at the end of the list and the name's old entry deleted. A NULL
** data stores an empty value (the separator followed by a zero byte).
** Returns the new count; -1 when the name is refused (it holds the
** separator) or memory runs out, and the list is then unchanged (the old
** value stays).
*/
QMFV_API int slstSetBufferValue(StringList *list, const char *name, const void *data,
                                unsigned len);

/* slstSetValue -- slstSetBufferValue with the string and its terminating zero. */
QMFV_API int slstSetValue(StringList *list, const char *name, const char *str);

/*
** slstSetValueInt -- set the value of a name to the decimal text of value.
** Nothing changes when the current value is present and reads (as by
** slstGetValueInt) as value; this holds for every int, INT_MIN and INT_MAX
** included. The entry is not cut at 2047 characters: a name of any length
** is kept whole and found again. Returns the new count, or -1 as
** slstSetBufferValue.
*/
QMFV_API int slstSetValueInt(StringList *list, const char *name, int value);

/*
** slstNameAt -- copy the name of the entry at a position into buf.
**   buf, bufLen  OUT: buffer of bufLen bytes
** Returns the name's length (buf then holds it with a terminating zero); 0
** when the entry has no separator (buf then holds its whole text); -1 when
** the position is out of range; -2 when the buffer is too small. Each
** character read before the one that completes the separator takes one byte
** of the buffer, so the name and its zero always fit when the result is not
** -2 (the entry "Name=x" needs 5 bytes). With bufLen 0 or less, or a NULL
** buf, nothing is written and the result is -2 (-1 out of range). Never
** writes more than bufLen bytes. An id of 39 characters fits in 40 bytes.
*/
QMFV_API int slstNameAt(const StringList *list, int index, char *buf, int bufLen);

/*
** slstValueAt -- address of the value of the entry at a position (the byte
** after its separator), or NULL when the position is out of range or the
** entry has no separator.
*/
QMFV_API const char *slstValueAt(const StringList *list, int index);

/*
** slstNameValueAt -- the name and the value of the entry at a position.
**   buf  OUT (may be NULL): receives the name, cut to *len - 1 bytes, and a
**        terminating zero; at most *len bytes are written
**   len  IN: size of buf; OUT: the full length of the name
** The separator is found as the first occurrence of the whole separator
** string. Returns the address of the value, or NULL (buf and len untouched)
** when the position is out of range or the entry has no separator.
*/
QMFV_API const char *slstNameValueAt(const StringList *list, int index, char *buf, int *len);

/*
** slstGetText -- every entry's text followed by delim, in list order, in a
** new zero-terminated buffer that the caller releases with free().
**   size  OUT (may be NULL): bytes of the result, the zero included; 0 when
**         the result is NULL
** Returns NULL for an empty list, a NULL delim, or when memory runs out or
** the text would exceed 2^31 - 1 bytes. The entries "a" and "b" with ","
** give "a,b," and a size of 5. The buffer is sized from the entries' own
** lengths, entries without a terminating zero included.
*/
QMFV_API char *slstGetText(const StringList *list, const char *delim, int *size);

/*
** slstSetText -- replace the entries by the pieces of text between the
** occurrences of delim (found by the same left-to-right match as the
** separator), each added as by slstAdd. The rest after the last delimiter
** is always added, so "a,b," gives "a", "b" and "" and "" gives one empty
** entry. Returns the new count; -1 and the list unchanged for a NULL text
** or a NULL or empty delim; -1 and an empty list when memory runs out.
*/
QMFV_API int slstSetText(StringList *list, const char *text, const char *delim);

/*
** slstSetLines -- replace the entries by the lines of text. A line ends at a
** carriage return or a line feed; CR LF and LF CR end one line only. Empty
** lines are kept and the rest after the last line end is always added
** ("a\r\nb" gives "a" and "b"; "a\n" gives "a" and ""). Returns the new
** count; -1 and the list unchanged for a NULL text; -1 and an empty list
** when memory runs out.
*/
QMFV_API int slstSetLines(StringList *list, const char *text);

/*
** slstSaveToFile -- write the text file: every entry's text (in the order of
** the sorted view when there is one), separated by one line feed, with no
** line end after the last. Returns the number of entries, or -1 when the
** file cannot be created or written.
** Decision: the file is replaced as a whole. The text goes to a temporary
** file in the same folder ("<path>.tmp-..."), which is flushed, synced and
** renamed over the path, and the folder is synced: after a crash or power
** loss the path holds the old file or the new one, never a part. On -1 (full
** disk, file size limit, I/O error) the temporary file is removed and the old
** file is kept. A symlink at the path is followed (the file it names is
** replaced); a new file gets mode 0666 less the umask, an existing one keeps
** its mode; a path naming a device or pipe is written in place.
**
** The text file is not lossless: it cannot carry a final empty entry, a
** list of one empty entry, zero bytes, line feeds inside entries (they come
** back as separate lines) or carriage returns ending an entry (they are
** taken for line ends). The raw file (slstSaveToRawFile) keeps every byte.
*/
QMFV_API int slstSaveToFile(const StringList *list, const char *path);

/*
** slstLoadFromFile -- empty the list, then add the lines of a text file.
** The file is read in pieces of at most 4095 bytes, each ending after a line
** feed or when full (a longer line becomes several entries). Each piece is
** cut at a zero byte, then loses its line end: twice, a final carriage
** return and then a final line feed are removed (so LF and CR LF go, CR CR
** LF keeps one CR, and a last line without line feed loses up to two final
** CRs). A carriage return inside a line stays. Empty lines are kept; a
** missing final line feed does not lose the last line. Returns the new count; 0 (empty list) when the file cannot
** be opened; -1 and an empty list when memory runs out.
*/
QMFV_API int slstLoadFromFile(StringList *list, const char *path);

/*
** slstSaveToRawFile -- write the raw file, which keeps the whole list byte
** for byte. All integers are 32-bit little-endian; offsets count from the
** start of the stored pool:
**   0      16     the separator, zero-padded
**   16     8176   2044 name-bucket heads: first adding number per bucket, -1
**   8192   8176   2044 text-bucket heads
**   16368  4      count (entries in the list)
**   16372  4      added (entries added since the last clear)
**   16376  4*count  pool offsets of the first `count` adding numbers
**   ...    4*count  pool offsets of the entries, in list order
**   ...    pool     the bytes of every entry added since the last clear
** The sorted view is not stored. Returns the number of pool bytes written,
** or -1 when the file cannot be created or written.
** Decision: the file is replaced as a whole, as slstSaveToFile does: after a
** crash the path holds the old file or the new one; on -1 the old file is
** kept and no temporary file is left.
*/
QMFV_API int slstSaveToRawFile(const StringList *list, const char *path);

/*
** slstLoadFromRawFile -- replace the list by the contents of a raw file: its
** separator and its entries in the stored list order, with adding numbers
** 0 to count - 1. Returns the new count (0 for a valid file of no entries,
** which empties the list); -1 when the file cannot be opened or read
** (read-only files are fine) or is not a complete raw file: a zero-length
** file (what an interrupted in-place write leaves; the list is kept as it
** was), shorter than its header, a separator
** field without terminator or empty, a count whose offsets do not fit the
** file, an entry offset past the pool, or more than 2^31 - 2 pool bytes. The
** whole file is checked before the list is touched: on -1 (also when memory
** runs out) the list is unchanged. The stored heads and the offsets of the
** adding numbers are read and not used: the indexes are rebuilt, and each
** entry runs from its offset to the next offset of a listed entry (or the end
** of the pool), so an entry followed in the pool by deleted ones carries
** their bytes after its own (its text still ends at its first zero byte).
** A listed entry whose offset equals that of the entry after it in the list
** is an entry of no bytes (as slstAddBuffer with len 0 makes): such entries
** save and reload as entries of no bytes, in their places.
** A list that was loaded saves and reloads to the same entries.
*/
QMFV_API int slstLoadFromRawFile(StringList *list, const char *path);

/*
** slstLoadFromRawMem -- replace the entries by the zero-terminated strings
** of a memory block of size bytes: each zero byte ends a string (empty
** strings included), which is added with its zero; bytes after the last
** zero are added as one more string, with a zero added. A NULL or empty
** block gives an empty list. Returns the new count; -1 and an empty list
** when memory runs out.
*/
QMFV_API int slstLoadFromRawMem(StringList *list, const void *mem, unsigned size);

/*
** slstSort -- build the sorted view: the entries ordered by the C string
** comparison of their texts, descending when order is -1 and ascending
** otherwise; equal texts end up in reverse list order. The view lasts until
** the list is next changed. Returns the count (0 for an empty list), or -1
** when memory runs out (no view then).
*/
QMFV_API int slstSort(StringList *list, int order);

/*
** slstPackNames -- rebuild the list with one entry per name, sorted
** ascending: for every entry with a separator, in list order, the name's
** value (as text) is set as by slstSetValue, so a later entry of a name
** replaces an earlier one; entries without separator are dropped. Names are
** kept whole, whatever their length. Returns the new count; -1 and an empty
** list when memory runs out.
*/
QMFV_API int slstPackNames(StringList *list);

/*
** EncodeObject -- escape len bytes as text: a zero byte becomes \0, CR \r,
** LF \n, ' \', " \" and a backslash \\; other bytes stay. The text and a
** terminating zero are written to out, which must hold 2 * len + 1 bytes.
** Returns the text's length; 0 (nothing written) when out or data is NULL
** or len is negative.
*/
QMFV_API int EncodeObject(char *out, const void *data, int len);

/*
** DecodeObject -- undo EncodeObject: a backslash followed by \, r, n, t, ',
** " or 0 gives that byte; a backslash followed by any other character gives
** both characters unchanged; a backslash at the very end is dropped. The
** bytes go to out, which must hold as many bytes as text has characters.
** Returns the number of characters of text read (its length, not the number
** of bytes written); 0 when text or out is NULL.
*/
QMFV_API int DecodeObject(const char *text, void *out);

/*
** slstAddObject -- store len bytes under a name, escaped with EncodeObject
** and set with slstSetValue. Returns the new count; 0 when there is nothing
** to store (NULL data or len <= 0); -1 as slstSetValue.
*/
QMFV_API int slstAddObject(StringList *list, const char *name, const void *data, int len);

/*
** slstGetObject -- decode the value of a name into out (room for as many
** bytes as the value has characters). Returns DecodeObject's result, or -1
** when the name is missing or out is NULL.
*/
QMFV_API int slstGetObject(const StringList *list, const char *name, void *out);

/*
** slstObjectAt -- the same for the entry at a position. Returns -1 when the
** position is out of range, the entry has no value, or out is NULL.
*/
QMFV_API int slstObjectAt(const StringList *list, int index, void *out);

/*
** simplhash -- the string hash h = h * 31 + c over the bytes of str
** (unsigned 32-bit), returned modulo 2043: 0 to 2042. NULL gives 0. No list
** function uses it.
*/
QMFV_API unsigned simplhash(const char *str);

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
** Returns width x height on success, 0 when the file cannot be created or
** written completely (a disk that is full is reported, not hidden).
** Pad bytes at the end of a row repeat the first bytes of that row. A null
** pixel buffer or path, a zero width or height, or a size whose file would
** exceed 2^31 bytes returns 0 and creates nothing.
** Decision: the file is replaced as a whole (a temporary file in the same
** folder, synced and renamed over the path, as slstSaveToFile does): a crash
** or a full disk leaves the old file, never a part of the new one.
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
** hold 1078 + stride x height bytes. Use QMFVReadBitmapChecked for bytes from
** outside and LoadBitmapFile for files, which check the length.
*/
QMFV_API int ReadBitmap(unsigned char *bmp, unsigned char *pixels, unsigned *width,
                        unsigned *height);

/*
** QMFVReadBitmapChecked -- ReadBitmap for a buffer of known length.
** Extension of this library (not one of the engine's original functions).
**   bmp         the bytes of a whole bitmap file, or NULL; only read
**   length      number of bytes at bmp
**   pixels      OUT: width x height bytes, top row first, or NULL to learn
**               the size
**   pixelsSize  bytes available at pixels
**   width, height  OUT (may be NULL): the size fields of the file, written
**               before any other check once the buffer holds the 54 bytes of
**               the two headers
** Accepts what ReadBitmap accepts and returns the same width x height. It
** never reads past length bytes nor writes past pixelsSize bytes, and it
** returns 0, with nothing written to pixels, when bmp is NULL, the buffer is
** shorter than 54 bytes or than 1078 + stride x height, the file is not a
** supported bitmap, or pixels is given and pixelsSize is below
** width x height. Unlike ReadBitmap it does not rewrite a colours-used field
** of 0 (the buffer is const).
** See also: ReadBitmap, LoadBitmapFile.
*/
QMFV_API int QMFVReadBitmapChecked(const unsigned char *bmp, size_t length,
                                   unsigned char *pixels, size_t pixelsSize, unsigned *width,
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
** Decision: the file is replaced as a whole, as slstSaveToFile does; on 0 the
** old file is kept.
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
/*
** Small image record: 8-bit pixels, row-major, top row first, no gap between
** rows; width and height are signed. The record owns its pixel buffer. Made
** by image_create, released by image_free. Label images use the same record,
** one label (0..58) per pixel.
*/
typedef struct SmallImage {
  uint8_t *data;
  int32_t width;
  int32_t height;
} SmallImage;

/*
** image_create -- a new small image record with an uninitialised buffer of
** width x height bytes.
** Returns the record, or NULL when width or height is negative, the size
** overflows, or memory runs out. A size of 0 gives a record without pixels
** (data may be NULL). Release it with image_free.
*/
QMFV_API SmallImage *image_create(int32_t width, int32_t height);

/*
** image_free -- release a record made by image_create and its pixel buffer.
** A NULL record is ignored.
*/
QMFV_API void image_free(SmallImage *image);

/*
** Local binary patterns. A pixel's pattern code has one bit per neighbour, set
** when the neighbour is at least as bright as the centre. Bit weights:
** upper-left 128, up 64, upper-right 32, right 16, lower-right 8, down 4,
** lower-left 2, left 1. The 58 uniform codes (at most 2 changes between
** adjacent bits read circularly) get the labels 1..58 in increasing order of
** code; every other code takes the label of its nearest labelled code (see
** lbp_init). Label 0 marks pixels that received no code (the border).
*/

/*
** lbp_init -- build the process-wide transition and label tables.
** Returns 58, the number of uniform codes. Until it has run, every transition
** count and every label is 0 (every code counts as uniform and every label
** image is all 0). Calling it again keeps the same tables. The tables are
** built once and published atomically, so a late call does not disturb
** threads that are coding images.
** Labels of the non-uniform codes: for each code c in increasing order whose
** label is still 0, the labelled code u (labelled codes of this same pass
** included) with the smallest edit_dist(c, u), ties broken by the smallest
** |c - u|, then the smallest u, gives c its label when that distance is at
** most 1.
*/
QMFV_API int32_t lbp_init(void);

/*
** lbp_is_uniform -- 1 when the code (low 8 bits) has fewer than 3
** transitions in the table, else 0.
** lbp_uniform_index -- the label of the code (low 8 bits), 0..58.
*/
QMFV_API int32_t lbp_is_uniform(int32_t code);
QMFV_API int32_t lbp_uniform_index(int32_t code);

/*
** edit_dist -- 8 minus the length of the longest common subsequence of the
** two codes (low 8 bits) written as 8-character bit strings, most
** significant bit first (not circular). 0 for equal codes, 1 when deleting one
** character and inserting one turns one into the other; edit_dist(5, 4) = 1,
** edit_dist(0, 255) = 8.
*/
QMFV_API int32_t edit_dist(int32_t a, int32_t b);

/*
** image_lbp1 -- code every pixel of src into the label image.
** Every label is first set to 0; then each pixel with 1 <= y <= height - 2 and
** 1 <= x <= width - 2 receives the label of its pattern code.
** Returns 0; -1 after printing "must have save size!" when the two records
** differ in width or height (labels untouched). -1 without a message for a
** NULL record, a NULL pixel buffer of a record that has pixels, or a negative
** size.
**
** image_lbp -- the same on 3 x 3 block sums: the sum centred on a pixel is
** compared with the sums centred on its eight neighbours (bit set when the
** neighbour's sum is at least the centre's). Coded pixels are those with
** 2 <= y <= height - 3 and 2 <= x <= width - 3; results and errors as for
** image_lbp1, and -1 when memory for the block sums runs out.
*/
QMFV_API int32_t image_lbp1(const SmallImage *src, SmallImage *labels);
QMFV_API int32_t image_lbp(const SmallImage *src, SmallImage *labels);

/*
** image_sum3x3 -- the sum of the 3 x 3 pixels centred on column x, row y.
** Returns the sum (0..2295), or -1 when the record or its pixels are NULL or
** the 3 x 3 block does not lie wholly inside the image (1 <= x <= width - 2 and
** 1 <= y <= height - 2); nothing outside the image is read.
*/
QMFV_API int32_t image_sum3x3(const SmallImage *image, int32_t y, int32_t x);

/*
** lbp_hist -- block histograms of a label image.
**   labels  label image; its pixels are read only when out is not NULL
**   out     OUT: receives the histograms, or NULL to learn their size
**   bw, bh  block width and height
**   sx, sy  block steps in x and y
** Blocks have their top-left corner at (x0, y0) = (i sx, j sy) for every
** x0 <= width - bw and y0 <= height - bh, in block-row order (top to bottom,
** each row left to right). Each block histogram is 58 bytes: byte b - 1 holds
** the number of pixels of label b (1..58) in the block, saturated at 255;
** label 0 is not stored. A label above 58 is not counted and is reported by
** printing "%d, %d, %d, %d, %d\n" with the block top, block left, pixel row,
** pixel column and label.
** Returns the number of bytes written (58 per block; with out NULL, the number
** that would be written), 0 when the image is smaller than one block. out must
** hold that many bytes: call with out NULL first to learn the size.
** Returns -1 for a NULL record, a block size or step below 1, an out buffer
** with a label image that has no pixels, or a count beyond 2^31 - 1.
** The engine's 50 x 39 image with blocks of 15 x 15 at steps 7 and 8 gives
** 24 blocks, 1392 bytes.
*/
QMFV_API int32_t lbp_hist(const SmallImage *labels, uint8_t *out, int32_t bw, int32_t bh,
                          int32_t sx, int32_t sy);

/*
** lbp_hist_area -- one histogram of the w columns and h rows starting at
** (x0, y0). Unlike lbp_hist it stores the counts of labels 0..57 (not
** 1..58), each saturated at 255, in out[0..57]. A label above 58 is not
** counted and is reported by printing "ERROR LBP Code: %d, %d, %d\n" with the
** pixel column, pixel row and label.
** Returns 58. Bad input: only the pixels of the area that lie inside the image
** are counted (an area wholly outside gives 58 zero bytes); -1 for a NULL
** record, pixel buffer or out buffer.
*/
QMFV_API int32_t lbp_hist_area(const SmallImage *labels, uint8_t *out, int32_t x0, int32_t y0,
                               int32_t w, int32_t h);

/*
** lbp_match_ori -- the engine's LBP score of two histograms of n bytes.
** d = (sum of 200 |b[i] - a[i]| + n / 2) / n (200 times the mean absolute
** difference, rounded; the sum is 32-bit and wraps past n = 42107);
** score = (750 - d) / 5, at least 0. Identical histograms score 150; a
** difference of 1 in every byte scores 110; 0 from d = 746 on.
** Returns the score 0..150, or -1 when n < 1 or a pointer is NULL.
*/
QMFV_API int32_t lbp_match_ori(const uint8_t *a, const uint8_t *b, int32_t n);

/*
** lbp_match -- the best lbp_match_ori score of a against b over three
** placements of a, for histograms of 4 block rows of 9 blocks of 58 bytes
** (2088 bytes, the layout of the LBP files): as given; shifted left by one
** block (in each block row, blocks 0..7 take blocks 1..8 of the original,
** block 8 keeps its value); then shifted right by one block (blocks 1..8 take
** blocks 0..7 of the original, block 0 keeps its value from the left shift).
** a is left in its shifted state.
** Returns the score 0..150, or -1 when n < 1 or a pointer is NULL. The shifts
** read and write only the first n bytes of a: with n below 2088 the block
** moves are cut at n; bytes past 2088 are compared but never moved.
*/
QMFV_API int32_t lbp_match(uint8_t *a, const uint8_t *b, int32_t n);

/*
** lbp_match_3 -- a correlation score of two histograms of n bytes.
** For each whole block of 58 bytes, with ab, aa and bb the sums of a x b,
** a x a and b x b over the block: acc = truncate(3000 (sqrt(ab / sqrt(bb aa))
** - 0.5) + acc), the roots, the product bb aa and the division in double
** precision, the difference converted to float and the rest computed in
** float. Returns ((acc + n / 2) / n - 10) x 6 (integer divisions); a
** trailing partial block is not scored but counts in n.
** Decision: a block in which both histograms are all 0 counts as identical
** (correlation 1, adds 1500); a block in which only one is all 0 counts as
** uncorrelated (correlation 0, adds -1500).
** Returns INT32_MIN when n < 1 or a pointer is NULL (every real score lies
** between -210 and 96).
*/
QMFV_API int32_t lbp_match_3(const uint8_t *a, const uint8_t *b, int32_t n);

/* END SECTION lbp */

/* ---- Image halving and LBP file tools ---- */
/* BEGIN SECTION lbp_files */
/*
** LBP files: the raw bytes of a histogram made by face_extract_lbp, nothing
** else (no header, no size). A sequence of 58-byte block histograms of blocks
** of 20 columns by 16 rows at x steps of 10 and y steps of 8, in block-row
** order; each holds the counts of labels 0..57 of image_lbp, saturated at 255
** (lbp_hist_area). A 100 x 40 image gives 9 x 4 blocks, 2088 bytes, the
** layout lbp_match expects. The tools rely on lbp_init having run.
*/
#define QMFV_LBP_FILE_MAX 8192        /* bytes of histogram the tools handle */
#define QMFV_LBP_BITMAP_MAX 307200    /* pixels of bitmap extract_file reads */
#define QMFV_LBP_FILE_LAYOUT 2088     /* 4 block rows of 9 blocks of 58 bytes */

/*
** image_scale2 -- halve a small image: destination pixel (x, y) becomes
** (s(2x, 2y) + s(2x + 1, 2y) + s(2x, 2y + 1) + s(2x + 1, 2y + 1) + 2) / 4;
** with an odd source size the last column or row is ignored.
** Returns 0 on success. Returns -1 after printing
** "new image size must to be 1/2" when the destination is not source width / 2
** by source height / 2; -1 without a message for a NULL record or pixel
** buffer (of a record that has pixels) or a negative size.
*/
QMFV_API int32_t image_scale2(const SmallImage *src, SmallImage *dst);

/*
** face_extract_lbp -- the LBP file histogram of a grey image.
**   pixels  width x height bytes
**   out     OUT: receives 58 x ((width - 20) / 10 + 1) x ((height - 16) / 8 + 1)
**           bytes (0 when the image is narrower than 20 or lower than 16)
** Codes the image with image_lbp and appends lbp_hist_area for each block of
** 20 x 16 pixels at steps 10 and 8. The label image is written as the debug
** picture "lbp.bmp" (only under QMFV_DEBUG_DIR), also when no block fits.
** Returns the number of bytes written; -1 when pixels or out is NULL, a size
** is not positive, or memory runs out.
*/
QMFV_API int32_t face_extract_lbp(const uint8_t *pixels, int32_t width, int32_t height,
                                  uint8_t *out);

/*
** lbp_save -- write size bytes of buffer to a new or truncated file ("w+b").
** width and height are not used.
** Returns size; 0 after printing "Error to open %s to write\n" when the file
** cannot be opened. Also 0 (and the same message) when not every byte could
** be written, and 0 without a message for a NULL path or buffer or a negative
** size. Decision: the file is replaced as a whole, as slstSaveToFile does; on
** 0 the old file is kept.
*/
QMFV_API int32_t lbp_save(const char *path, const uint8_t *buffer, int32_t size, int32_t width,
                          int32_t height);

/*
** lbp_load -- read up to 8192 bytes of a file into buffer.
**   buffer  OUT: at least QMFV_LBP_FILE_MAX (8192) bytes
** Returns the number of bytes read (0 for an empty file; a longer file gives
** its first 8192 bytes); -1 after printing "open file %s failed\n" when the
** file cannot be opened, and -1 without a message for a NULL path or buffer.
*/
QMFV_API int32_t lbp_load(const char *path, uint8_t *buffer);

/*
** extract_file -- bitmap file to LBP file.
** Prints "read bitmap ok, %dx%d\n", extracts the histogram with
** face_extract_lbp, saves it with lbp_save and prints "%s: lbp save %d\n"
** with the bitmap path and lbp_save's result.
** Returns lbp_save's result (the histogram size, 0 when the LBP file cannot
** be written); -1 after printing "Error to open the bitmap file %s\n" when the
** bitmap cannot be read.
** Decision on oversized inputs: both are refused, never clipped. A bitmap of
** more than 307200 pixels (640 x 480) returns -1 after printing
** "bitmap %s too large: %ux%u\n"; an image whose histogram would exceed 8192
** bytes (141 blocks; a 320 x 240 capture needs 52142) returns -1 after
** printing "%s: lbp histogram of %d bytes exceeds %d\n". Nothing is written
** then.
*/
QMFV_API int32_t extract_file(const char *bitmapPath, const char *lbpPath);

/*
** match_file -- print the lbp_match score of two LBP files.
** Loads both with lbp_load; prints "error read %s\n" with the first path when
** it gave less than 1 byte, else with the second when that one did; prints
** "sizes if not same: %d/%d\n" when the byte counts differ; otherwise prints
** "\t%s\t%s\t%d\n" with both paths and the score.
** Decision: files shorter than the 2088-byte block layout that lbp_match
** shifts are refused with "%s: lbp file of %d bytes is shorter than %d\n"
** (first path and count) instead of being scored.
*/
QMFV_API void match_file(const char *pathA, const char *pathB);

/* END SECTION lbp_files */


/* ======================================================================
** Vein pattern template
** Vein pattern extraction, the compressed vein section and vein matching.
** ====================================================================== */
/* BEGIN SECTION vein */
/*
** Vein pattern template. A normalised finger image (8-bit grey, by default
** 128 x 128) becomes a vein section: the pixels that are darker than most of a
** disc around them, cleaned by neighbourhood filters, packed one bit per 2 x 2
** block. Two vein sections are compared with a coarse-to-fine shift search.
**
** Vein section layout (all fields unsigned bytes):
**   0  rows R       number of block rows (at most 255)
**   1  cols C       number of block columns (at most 255)
**   2  quality      vein quality, low 8 bits (0 when written by compressFv)
**   3  border       border cut off before packing, low 8 bits (0 from compressFv)
**   4  reserved     4 bytes, written 0, never read
**   8  bit rows     R rows of B = (C + 7) / 8 bytes; block c of a row is bit
**                   c % 8 of byte c / 8 (bit 0 = leftmost), unused bits
**                   written 0 and never read
** Readers use bytes 0 and 1 and the bits of the C block columns only.
** Size: 8 + R * B bytes; 393 bytes for the engine's geometry (128 x 128 image,
** border 9, 2 x 2 blocks: R = C = 55, B = 7).
**
** Result codes of the functions that return sizes or pixel counts:
*/
#define FV_ERR_ARGUMENT (-1) /* null pointer, value out of range, bad section */
#define FV_ERR_MEMORY (-2)   /* a working buffer could not be allocated */

/*
** Scores of fvtmatch2, fvtmatch_ and fvtmatch lie between 160 (identical
** patterns) and -6553440 (the worst any geometry allowed here can give), so
** their failures are reported with these two values, far below every score:
*/
#define FV_MATCH_ERR_ARGUMENT (-100000001) /* bad section or template */
#define FV_MATCH_ERR_MEMORY (-100000002)   /* a template could not be allocated */

/*
** The prepared vein template made by fvpreparetemplate: this 32-byte header
** followed directly by the unpacked image of width x height bytes (0 or 255,
** stride width). The whole block is one malloc'ed allocation of
** 32 + width * height bytes that the caller releases with free().
*/
typedef struct FvPreparedTemplate {
  int32_t width;          /* W, width of the unpacked image */
  int32_t height;         /* H, height of the unpacked image */
  int32_t shiftX;         /* sx, largest shift searched in x (1 <= sx < W / 2) */
  int32_t shiftY;         /* sy, largest shift searched in y (1 <= sy < H / 2) */
  int32_t count;          /* vein pixels in the counted window at (sx, sy) */
  int32_t quality;        /* byte 2 of the section; the comparison ignores it */
  unsigned char *pixels;  /* the image: the block's address plus 32 */
} FvPreparedTemplate;

/*
** fvtemp_init -- the disc mask of a radius.
**   radius  0 to 10
** Returns a read-only table of 512 bytes: for offset (dx, dy), each from
** -radius to +radius, the byte at (dy + radius) * (2 * radius + 1) +
** (dx + radius) is 1 when dx * dx + dy * dy <= radius * radius, else 0; every
** other byte is 0. Radius 9 has 253 positions set (7: 149, 8: 197, 10: 317).
** Repeated calls with one radius return the same table. Each radius has its
** own constant table, so a call with another radius never rewrites a table
** that a caller or a running extraction is reading (a pointer returned for
** radius 9 keeps showing radius 9), and the function is safe from any thread.
** fvextract needs no earlier call. A radius outside 0 to 10 (the disc would
** not fit 512 bytes) returns NULL.
*/
QMFV_API const unsigned char *fvtemp_init(int radius);

/*
** fvtempsize -- size of the vein section fvextract writes.
**   width, height  size of the grey image
**   radius         disc radius, also the border cut off before packing
** Returns ((height - 2 * radius) / 2) * (((width - 2 * radius) / 2 + 7) / 8) + 8;
** 393 for 128, 128, 9. Returns FV_ERR_ARGUMENT for every geometry fvextract
** refuses: radius outside 0 to 10, width or height not above 2 * radius + 1,
** or more than 255 block rows or columns (width or height above
** 2 * radius + 511).
*/
QMFV_API int fvtempsize(int width, int height, int radius);

/*
** fvextract -- extract the vein section of a normalised finger image.
**   image      width x height grey bytes
**   out        OUT: the vein section, at least fvtempsize(width, height,
**              radius) bytes
**   radius     disc radius (the engine uses 9); also the border cut off
**   tolerance  a disc pixel counts as "not brighter" when it exceeds the centre
**              by at most this much (the engine uses 0)
**   maxCount   a pixel is vein when at most this many disc pixels (the centre
**              included) are not brighter than it (the engine uses 120)
** Every pixel at least radius away from each edge is marked as vein when at
** most maxCount disc positions (dx, dy) satisfy
** image(x + dx, y + dy) - image(x, y) <= tolerance. The vein image then gets
** one horizontal fill-and-trim pass and five majority passes (each in place,
** in raster order), is packed with compressFv(veins, out, width, height,
** radius, 2, 2), and rated with fvqlt. Byte 2 of the section receives the
** low 8 bits of the quality, byte 3 the low 8 bits of the radius.
** Returns the section size (as fvtempsize), FV_ERR_ARGUMENT for a null image
** or output or a geometry fvtempsize refuses (nothing is written), or
** FV_ERR_MEMORY when the working images cannot be allocated (nothing is
** written).
** Debug pictures (only with QMFV_DEBUG_DIR set): "template/det2.bmp", the
** input image, and "template/det3.bmp", the vein image with a quality bar:
** the first q pixels from the start of row 2 and from the start of row 1 set
** to 255 (a run longer than a row continues into the following rows and stops
** at the end of the image). The bar is drawn after packing and never reaches
** the section.
*/
QMFV_API int fvextract(const unsigned char *image, unsigned char *out, int width, int height,
                       int radius, int tolerance, int maxCount);

/*
** fvqlt -- quality rating of a vein image.
**   image   the grey image; not used by the rating (may be NULL)
**   veins   width x height bytes, 0 for background, non-zero for vein
** Over the pixels with 1 <= x <= width - 2 and 1 <= y <= height - 2, counts
** the inner pixels (non-zero, all eight neighbours non-zero) and the edge
** pixels (0, at least one neighbour equal to 255). Returns
** 100 * inner / edge - 50 (truncating), or 0 when that is negative or there is
** no edge pixel; images narrower or lower than 3 pixels rate 0. A result that
** would not fit an int is capped at INT_MAX. Returns FV_ERR_ARGUMENT for a
** null veins pointer or a negative width or height.
*/
QMFV_API int fvqlt(const unsigned char *image, const unsigned char *veins, int width, int height);

/*
** compressFv -- pack a vein image into a vein section.
**   veins        width x height bytes, 0 or 255
**   out          OUT: 8 + R * B bytes, R = (height - 2 * border) / blockHeight,
**                C = (width - 2 * border) / blockWidth, B = (C + 7) / 8
**   border       pixels cut off on every side (>= 0)
**   blockWidth, blockHeight  block size (>= 1)
** A block is a vein block (bit 1) when the sum of its pixels exceeds
** (blockWidth * 255 * blockHeight) / 2; pixels right of or below the last
** whole block belong to no block. Bytes 2 to 7 of the section are 0.
** Returns 8 + R * B. Returns FV_ERR_ARGUMENT, writing nothing, for a null
** pointer, a negative border, a block size below 1, a width or height below
** 2 * border, or more than 255 block rows or columns. R or C may be 0 (an
** empty grid of 8 bytes).
*/
QMFV_API int compressFv(const unsigned char *veins, unsigned char *out, int width, int height,
                        int border, int blockWidth, int blockHeight);

/*
** decompressFv -- unpack a vein section into a vein image.
**   out        OUT: W x H bytes with W = C * blockWidth + 2 * padX and
**              H = R * blockHeight + 2 * padY, or NULL to learn the size
**   section    the vein section; R and C are read from bytes 0 and 1, bytes
**              2 to 7 are not used
**   outWidth, outHeight  OUT: W and H
**   blockWidth, blockHeight  size of the square each block becomes (>= 1)
**   padX, padY  blank margin left and right, above and below (>= 0)
** Clears the image, then sets every vein block to a blockWidth x blockHeight
** square of 255 at (padX + c * blockWidth, padY + i * blockHeight). Padding
** bits above column C - 1 are never read. Returns W * H.
** Returns FV_ERR_ARGUMENT (outputs untouched) for a null section or size
** output, a block size below 1, a negative margin, or a W * H that does not
** fit an int. This function has no length arguments: it reads 8 + R * B
** section bytes, as the section's own first two bytes give, and writes W * H
** bytes; call it with out = NULL first to learn the size.
** QMFVDecompressFvChecked takes the lengths of both buffers.
*/
QMFV_API int decompressFv(unsigned char *out, const unsigned char *section, int *outWidth,
                          int *outHeight, int blockWidth, int blockHeight, int padX, int padY);

/*
** fvpreparetemplate -- unpack a vein section for matching.
**   section     the vein section
**   shiftX, shiftY  largest shift searched in x and y
**   blockWidth, blockHeight, padX, padY  as for decompressFv (the engine uses
**               1, 1, 6, 5, giving a 67 x 65 image)
** Returns a new FvPreparedTemplate (release with free()): the section unpacked
** with decompressFv, the number of vein pixels in its counted window (x from
** shiftX to W - shiftX - 2, y from shiftY to H - shiftY - 2) and byte 2 of the
** section as quality.
** Bytes 2 to 7 of the section and the padding bits after block column C - 1
** take no part: whatever they hold, the result is that of the same section
** with them 0.
** Returns NULL, before anything is unpacked, when the section is NULL, the
** block size or margins are out of range, W * H exceeds 32768, or shiftX or
** shiftY is not at least 1 and below
** W / 2 and H / 2 (integer division); and NULL when the block cannot be
** allocated. Reads 8 + R * B section bytes, as the section's first two bytes
** give; it has no length argument to check them against (use
** QMFVFvPrepareTemplateChecked for sections from outside).
*/
QMFV_API FvPreparedTemplate *fvpreparetemplate(const unsigned char *section, int shiftX,
                                               int shiftY, int blockWidth, int blockHeight,
                                               int padX, int padY);

/*
** fvtmatch2 -- similarity score of two prepared vein templates.
**   a  the template that is shifted; its W, H, shiftX and shiftY set the search
**   b  the reference, prepared with the same numbers from a section of the same
**      block grid
** Searches the offset of a's compared window against b's window at
** (shiftX, shiftY): every second offset with every second pixel sampled, then
** two refinements at full resolution, and counts the disagreeing pixels d of
** the best offset. Returns 160 - d * 200 / (nA + nB), computed in double and
** truncated toward zero, with nA the vein pixels of a's counted window at the
** best offset and nB b's stored count. Identical patterns score 160; the score
** is not symmetric in a and b. When nA + nB is 0 (no vein pixel in either
** counted window) there is no pattern to compare and the score is 0.
** Returns FV_MATCH_ERR_ARGUMENT for a null template, a geometry that
** fvpreparetemplate would refuse, templates of different width, height or
** shifts, or a stored count outside 0 to (W - 2 * shiftX - 1) *
** (H - 2 * shiftY - 1). The images are read at offset 32 of each block, not
** through the stored pixel pointers, so templates copied byte for byte work.
** Allocates nothing.
*/
QMFV_API int fvtmatch2(const FvPreparedTemplate *a, const FvPreparedTemplate *b);

/*
** fvtmatch_ -- prepare two vein sections, compare them with fvtmatch2 (first
** section as a), release both templates and return the score.
** Returns FV_MATCH_ERR_ARGUMENT when either section is refused by
** fvpreparetemplate and FV_MATCH_ERR_MEMORY when a template cannot be
** allocated.
*/
QMFV_API int fvtmatch_(const unsigned char *sectionA, const unsigned char *sectionB, int shiftX,
                       int shiftY, int blockWidth, int blockHeight, int padX, int padY);

/*
** fvtmatch -- fvtmatch_ with blocks of 1 x 1. The engine compares vein sections
** with shiftX 15, shiftY 16, padX 6 and padY 5.
*/
QMFV_API int fvtmatch(const unsigned char *sectionA, const unsigned char *sectionB, int shiftX,
                      int shiftY, int padX, int padY);

/*
** Length-checked vein functions.
** Extensions of this library (not among the engine's original functions).
** The vein functions above take sections and templates without their
** lengths and read as many bytes as the data's own first bytes announce.
** These take the length of every buffer from the host and refuse, before
** reading or writing anything past it, input that does not fit: a section
** shorter than 8 bytes or than the 8 + R x B bytes its rows and columns
** claim, an output buffer below the unpacked size, a prepared template block
** shorter than 32 bytes or than the 32 + width x height bytes its header
** claims. Apart from that each works and answers exactly as the function it
** checks. A section buffer may be longer than the section (the rest is not
** read). Every size argument is a count of bytes.
**
** QMFVDecompressFvChecked -- decompressFv with the sizes of out and section.
**   out may be NULL to learn the size (outSize is then not used).
**   Returns W x H; FV_ERR_ARGUMENT (nothing written) for everything
**   decompressFv refuses, a section that does not fit sectionLength, or an
**   outSize below W x H.
**
** QMFVFvPrepareTemplateChecked -- fvpreparetemplate with the section length.
**   out  OUT: the new prepared template (release with free()), NULL on failure
**   Returns 0; FV_MATCH_ERR_ARGUMENT for a NULL out, a section that does not
**   fit sectionLength or anything fvpreparetemplate refuses;
**   FV_MATCH_ERR_MEMORY when the block cannot be allocated.
**
** QMFVFvtMatch2Checked -- fvtmatch2 on two prepared template blocks of aSize
**   and bSize bytes (for example templates copied from elsewhere). Returns
**   fvtmatch2's score, or FV_MATCH_ERR_ARGUMENT when either block does not
**   hold its header and image, or for anything fvtmatch2 refuses.
**
** QMFVFvtMatchBlocksChecked -- fvtmatch_ with the lengths of both sections.
** QMFVFvtMatchChecked -- fvtmatch with the lengths of both sections.
**   Both return the score; FV_MATCH_ERR_ARGUMENT when a section does not fit
**   its length or is refused as by fvpreparetemplate; FV_MATCH_ERR_MEMORY
**   when a template cannot be allocated.
**
** See also: decompressFv, fvpreparetemplate, fvtmatch2, fvtmatch_, fvtmatch.
*/
QMFV_API int QMFVDecompressFvChecked(unsigned char *out, size_t outSize,
                                     const unsigned char *section, size_t sectionLength,
                                     int *outWidth, int *outHeight, int blockWidth,
                                     int blockHeight, int padX, int padY);
QMFV_API int QMFVFvPrepareTemplateChecked(const unsigned char *section, size_t sectionLength,
                                          int shiftX, int shiftY, int blockWidth,
                                          int blockHeight, int padX, int padY,
                                          FvPreparedTemplate **out /* OUT */);
QMFV_API int QMFVFvtMatch2Checked(const FvPreparedTemplate *a, size_t aSize,
                                  const FvPreparedTemplate *b, size_t bSize);
QMFV_API int QMFVFvtMatchBlocksChecked(const unsigned char *sectionA, size_t lengthA,
                                       const unsigned char *sectionB, size_t lengthB,
                                       int shiftX, int shiftY, int blockWidth, int blockHeight,
                                       int padX, int padY);
QMFV_API int QMFVFvtMatchChecked(const unsigned char *sectionA, size_t lengthA,
                                 const unsigned char *sectionB, size_t lengthB, int shiftX,
                                 int shiftY, int padX, int padY);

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
** Gabor template extraction.
**
** A Gabor context turns a normalised finger image into a bit code: the image
** is contrast-stretched (StretchContrast, 1 percent) and locally normalised
** (NormalizeForEachPixel, radius 4, mean and deviation 128), the jet's
** responses are taken at every grid point, their magnitudes are divided by
** the best-fitting of six trained models of typical magnitudes, and bit
** i of a point (scale i / O, orientation i mod O) is 1 when its normalised
** magnitude exceeds that of the next orientation of the same scale
** (cyclically; equal gives 0). Bits are packed least significant first, V / 8
** bytes per point (V = scales x orientations), points in grid order (grid row
** by grid row, each left to right).
**
** The engine's context: GFInit(12, 0.2, 2, 16, 128, 128, 21, 19, 10, 12):
** 9 x 8 grid points at x = 21, 31, ..., 101 and y = 19, 31, ..., 103, two
** scales (kernels of 87 and 99 pixels), 16 orientations, 288-byte codes.
** Extraction only reads the context: concurrent extractions on one context
** are safe; Init and GFFinal must not overlap other calls on it.
*/
typedef struct GFContext GFContext; /* opaque */

/*
** GFInit -- make a Gabor context.
**   first, step, scales, orientations  the jet's bank (see GaborJetCreate)
**   width, height    size of the images to be coded
**   xstart, ystart   first grid position on each axis (at least 0)
**   xstep, ystep     grid step on each axis (at least 1)
** The grid has nx = (width - 2 xstart - 1) / xstep + 1 columns and
** ny = (height - 2 ystart - 1) / ystep + 1 rows (truncating divisions).
** Returns the new context, released with GFFinal, or NULL when Init refuses
** the settings or memory runs out.
*/
QMFV_API GFContext *GFInit(int32_t first, float step, int32_t scales, int32_t orientations,
                           int32_t width, int32_t height, int32_t xstart, int32_t ystart,
                           int32_t xstep, int32_t ystep);

/*
** Init -- (re)initialise a context with the same ten settings as GFInit.
** The preprocessing settings are fixed: self-quotient off (radius 4),
** averaging on, local normalisation on (radius 4). Any jet the context held
** is released first.
** Returns 0 on success. Failures are reported (the context then has no jet
** and a template size of -1, and GFExtract on it returns -1):
**   -1  ctx is NULL, or the settings are unusable: width, height, xstep or
**       ystep below 1, xstart or ystart below 0, nx or ny outside 1..100
**       (the context holds 100 positions per axis), scales or orientations
**       below 1, or a grid whose model windows (V + 1) x nx x ny values would
**       reach beyond the 10449 values of a model table;
**   -2  the jet cannot be made (see GaborJetCreate) or memory runs out.
** The template size is nx x ny x V / 8 bytes, or -1 when nx x ny x V is not a
** multiple of 8 (such a context extracts nothing, see Extract).
*/
QMFV_API int Init(GFContext *ctx, int32_t first, float step, int32_t scales,
                  int32_t orientations, int32_t width, int32_t height, int32_t xstart,
                  int32_t ystart, int32_t xstep, int32_t ystep);

/*
** GFExtract -- code an image of the context's size.
**   pixels  width x height pixels of the normalised finger
**   out     OUT: template size bytes (288 for the engine)
** Returns the template size, or -1 (nothing written) when ctx, pixels or out
** is NULL or Extract fails.
*/
QMFV_API int32_t GFExtract(GFContext *ctx, const unsigned char *pixels, unsigned char *out);

/*
** Extract -- code a ByteImage; the image must have the context's width and
** height.
** Returns the template size; -1 (nothing written) when ctx, the image data or
** out is NULL, the image size differs from the context's, the context has no
** jet or a template size of -1, or memory runs out.
** Flat images: when the contrast stretch finds no range it writes nothing;
** the chain then continues from an unchanged copy of the input (never from
** uninitialised pixels). A constant image thus becomes uniform grey 128 after
** the local normalisation, and every constant image gets one and the same
** code (made of the fixed-point rounding of the responses, which are below
** one grey level): flat images match each other fully and carry no finger.
*/
QMFV_API int32_t Extract(GFContext *ctx, ByteImage image, unsigned char *out);

/*
** ExtractResponses -- response magnitudes of a jet at its grid points.
**   records  OUT: nx x ny records of V + 1 doubles, points in grid order;
**            element 0 the norm of the point's magnitudes, element 1 + j the
**            magnitude of kernel j (bank order): with e = (re^2 + im^2) >> 12
**            of the fixed-point response, isqrt(e) / 65536, i.e. the
**            modulus of the response in grey levels; the norm is
**            isqrt(sum of e) / 65536
**   image    the (preprocessed) image, of the size the jet's grid was set for
**   jet      jet with a grid
** When the responses cannot be computed (NULL image data, a grid that does
** not fit the image, out of memory) every record value is set to 0. Nothing
** happens when records or jet is NULL.
*/
QMFV_API void ExtractResponses(double *records, ByteImage image, const GaborJet *jet);

/*
** EncodeTemplate -- pack response records into the bit code.
**   out      OUT: points x (V / 8) bytes, V = scales x orientations
**   records  points records of V + 1 doubles (see ExtractResponses); read only
**   use_model  nonzero: divide by the best model first
** For each point p, with the model window w = mResp[m] + (V + 1) p: the model
** m = 0..5 with the largest DoubleDotProduct(record, w, V) is chosen (the
** first on ties; a point of norm 0 takes model 0) and every magnitude 1 + i
** is divided by w[1 + i]. Then bit i is 1 when magnitude i exceeds magnitude
** (i / O) O + (i + 1) mod O. Bits that do not fill a byte at the end of a
** point are dropped. Points whose window would reach beyond the model tables
** are coded without model division. Nothing happens when out or records is
** NULL, a count is below 1, or V exceeds 65536.
*/
QMFV_API void EncodeTemplate(unsigned char *out, const double *records, int32_t points,
                             int32_t scales, int32_t orientations, int32_t use_model);

/*
** DoubleDotProduct -- normalised dot product of a record and a model window.
** 0.0 when a or b is NULL or a[0] or b[0] (the norms) is 0.0; otherwise
** (sum over i = 1 .. n - 1 of b[i] a[i]) / (b[0] a[0]). With n = V the last
** value takes no part (31 products for V = 32).
*/
QMFV_API double DoubleDotProduct(const double *a, const float *b, int32_t n);

/*
** GFInfo -- pointer to a setting of the context (it points into the live
** context; read through it):
**   0x10001 template size in bytes (288)   0x10005 image height (128)
**   0x10002 grid columns nx (9)            0x10006 orientations (16)
**   0x10003 grid rows ny (8)               0x10007 first scale index (12)
**   0x10004 image width (128)              0x10008 number of scales (2)
** NULL for any other code or a NULL context.
*/
QMFV_API int32_t *GFInfo(GFContext *ctx, int32_t code);

/*
** GFFinal -- release a context and its jet. NULL is accepted.
*/
QMFV_API void GFFinal(GFContext *ctx);

/*
** The six model tables and their pointer array. Each table holds 10449
** positive single-precision values (the shape of 81 records of 129 values).
** The extractor reads model m for grid point p in the window of V + 1 values
** starting at (V + 1) p: value 0 of the window stands for the model's norm,
** values 1..V are the divisors of the point's magnitudes. The values are
** trained (tools/gabortrain, docs/gabor.md): for the engine's 72 points and
** V = 32, window p of table m holds the norm and the 32 mean magnitudes of
** cluster m of the magnitude vectors seen at point p over a set of
** normalised synthetic fingers; the values beyond the 72 windows repeat the
** windows cyclically. Codes made with other tables are not comparable.
*/
QMFV_API extern const float fe_cluster_mResp0[10449];
QMFV_API extern const float fe_cluster_mResp1[10449];
QMFV_API extern const float fe_cluster_mResp2[10449];
QMFV_API extern const float fe_cluster_mResp3[10449];
QMFV_API extern const float fe_cluster_mResp4[10449];
QMFV_API extern const float fe_cluster_mResp5[10449];
QMFV_API extern const float *const mResp[6];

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
** one the detector cannot work with: width 81 to 32768 (the largest bitmap
** side the library reads) and height 181 to 512 are supported (its row
** profiles hold 512 rows, its central window needs more than 180 rows and 80
** columns), and normWidth and normHeight must be at least 1. Every other
** function therefore only ever sees supported sizes.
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
**   -402  band higher than (3 * height) / 4 rows ("Too wide"); the edge
**         search cannot produce it below about 300 rows (on 240 rows the
**         edges end at most 176 rows apart)
**   -403  band lower than height / 3 rows ("Too narrow")
**   -405  fitted edge slopes differ by more than 0.12 ("border is not clear")
**   -410  too bright, -411 too dark, -412 too little contrast,
**   -413  contrast too strong, -414 border rows lit (no finger)
**   -3    NULL detector, image or region; nothing is read or written
**   -4    the working edge image could not be allocated (before any
**         stretch: the image and the region are unchanged)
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
** range. A frame brighter than 170, or one failing the tests outside 64 to
** 169, ends the following; a failing frame in range is not reported but
** still counts toward the 19. Prints the brightness test's message when it
** fails. A NULL detector or image returns 0 and changes nothing.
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
/*
** The engine handle. QMFVInit() creates one; every other QMFV function takes
** it first; QMFVFinal() releases it. It owns the Gabor context, the detector
** record, the template cache, the database connection with its index and the
** video state. A handle is used by one thread at a time; several handles may
** exist at once.
*/
typedef struct QMFVEngine QMFVEngine;

/*
** Result codes of the QMFV family. Every QMFV function that returns an int
** returns a non-negative value (a size, a count, a score from 0 to 100, a list
** position, or 0 for "nothing found" and plain success) or one of these codes.
** QMFVDBBegin, QMFVDBCommit and QMFVDBRollback return SQLite's own codes.
*/
#define QMFV_OK 0
#define QMFV_ERR_FAIL (-1)           /* header differs from the engine's; merge refused;
                                        unreadable bitmap or cache file; user not in the
                                        cache when deleting; the list could not grow */
#define QMFV_ERR_QUERY (-2)          /* a database query could not be prepared */
#define QMFV_ERR_NULL (-3)           /* null handle or null required argument; no database */
#define QMFV_ERR_MEMORY (-4)         /* working memory could not be allocated */
#define QMFV_ERR_BUFFER (-4)         /* the caller's buffer is too small */
#define QMFV_ERR_USER_ID (-5)        /* user id empty or containing "=", or (video enrolment) longer
                                        than 39 characters: refused, nothing stored */
#define QMFV_ERR_TEMPLATE (-6)       /* template whose capture count the engine does not produce,
                                        or a stored template shorter than its capture count */
#define QMFV_ERR_VIDEO_STATE (-7)    /* video frame while no sequence of that kind is prepared */
#define QMFV_ERR_IMAGE_SIZE (-8)     /* the handle's sensor size is not supported by the detector */
#define QMFV_ERR_DAMAGED (-9)        /* extension: the cache file is not a complete cache file
                                        (zero-length, truncated, inconsistent); nothing loaded */
#define QMFV_ERR_CACHE_FULL (-10)    /* extension: the cache holds 2 GiB of live entries and
                                        cannot take this one; nothing stored */
#define QMFV_ERR_NO_TEMPLATE (-11)   /* no new template given */
#define QMFV_ERR_PARAM (-100)        /* unknown parameter code; a count below 1 */
#define QMFV_ERR_USER (-200)         /* user id already in the cache, or not in it */
#define QMFV_ERR_DB_USER (-300)      /* user id not in the database index */
#define QMFV_ERR_DB_PREPARE (-301)   /* the insert statement could not be prepared */
#define QMFV_ERR_DB_INSERT (-302)    /* the insert did not complete */
#define QMFV_ERR_DB_BUFFER (-304)    /* the caller's buffer cannot hold one template */
#define QMFV_ERR_DB_NOT_LOADED (-305) /* extension: the users could not be read from the
                                        database (locked, damaged or unreadable file); the
                                        next database call tries again */
#define QMFV_ERR_DB_TXN_LOST (-306)  /* extension: SQLite rolled back the host's transaction
                                        (disk full, I/O error); writes are refused until
                                        QMFVDBCommit or QMFVDBRollback ends it */
#define QMFV_ERR_DETECT_FIRST (-414) /* -414 ... -401: finger detection failures, passed on */
#define QMFV_ERR_DETECT_LAST (-401)  /*   unchanged from DDetect */
#define QMFV_ERR_LOW_QUALITY (-440)  /* vein quality of the capture below the threshold (10) */

/* Parameter codes of QMFVSetParam and QMFVGetParam. */
#define QMFV_PARAM_VERIFY_THRESHOLD 1   /* default 60 */
#define QMFV_PARAM_IDENTIFY_ACCEPT 2    /* default 95 */
#define QMFV_PARAM_IDENTIFY_THRESHOLD 3 /* default 80 */
/* Extension (not part of the original interface): threads of the
   identification walks, default 1. See QMFVSetParam. */
#define QMFV_PARAM_IDENTIFY_THREADS 101
#define QMFV_MAX_IDENTIFY_THREADS 1024
#define QMFV_PARAM_DB_BUSY_TIMEOUT_MS 100 /* extension: how long a database call waits for
                                             another connection's lock, in milliseconds;
                                             default 5000 */

/*
** Extension: sensor profile (parameter codes 102 to 107). A profile makes the
** engine usable with captures from other sensors: a housing around the
** finger that lights the border rows, a black level above 0, fingers placed
** further along their length between captures. It is opt-in; after
** QMFVInit the profile is "default", under which every function behaves
** exactly as without this extension (byte-identical templates and scores).
** Templates keep their format whatever the profile, and templates made under
** different profiles compare with one another.
**
**   QMFV_PARAM_SENSOR_PROFILE (102)  QMFV_PROFILE_DEFAULT (0): every setting
**        below 0. QMFV_PROFILE_AUTO (1): housing rows and black level
**        estimated from each image (QMFV_ESTIMATE), no housing columns,
**        axial shift 15 %. QMFV_PROFILE_CUSTOM (2): the settings as they
**        are. Setting 0 or 1 loads that preset; setting any code below
**        makes the profile QMFV_PROFILE_CUSTOM.
**   QMFV_PARAM_HOUSING_TOP (103), QMFV_PARAM_HOUSING_BOTTOM (104)  rows at
**        the top / bottom border that belong to the sensor's housing, 0 to
**        255 (used up to a quarter of the image height), or QMFV_ESTIMATE.
**   QMFV_PARAM_HOUSING_COLUMNS (105)  columns at the left and at the right
**        border that belong to the housing, 0 to 255 (used up to a quarter
**        of the image width); never estimated.
**   QMFV_PARAM_BLACK_LEVEL (106)  the sensor's black level, 0 to 255, or
**        QMFV_ESTIMATE.
**   QMFV_PARAM_AXIAL_SHIFT (107)  how far the matcher searches along the
**        finger, in percent of its length each way, 0 to 50.
**
** Extraction under a profile with a housing or a black level works on a
** copy of the sensor image (the caller's image is left unchanged, even where
** the detector stretches a dark image): the housing rows and columns are
** replaced by the black level, and the detector's side test counts only the
** brightness of the twenty border rows above the black level (the side sum
** less 20 x black level). All other tests, the normalisation and the
** feature extraction are the engine's own, on that copy.
** The estimate (QMFV_ESTIMATE): the row profile (row means over the
** detector's search columns, smoothed over five rows) is walked from its
** brightest row in the middle half of the image outward to each border. The
** darkest row passed before the profile rises again by more than 8 grey
** levels (a rise counts only after a row of grey 40 or darker, outside the
** finger) is the gap between finger and housing; the rows beyond it belong
** to the housing. The black level is the darker of the two gap rows, at
** most 40. A side whose walk reaches the border without such a rise has no
** housing, unless its ten border rows are lit (their profile values above
** the black level sum to more than half the detector's side threshold of
** 210) while the other side's are not (a finger touching that border): then
** 20 rows there are ignored, so that the edge search, which starts at row
** 17, finds a clean level edge where the finger leaves the image.
** Axial shift: a non-zero share makes the Gabor comparison search column
** shifts for every plain score up to 90 (the default searches only plain
** scores of 1 to 90, so a finger shifted far enough to score 0 or less was
** never searched), by max(2, ceil(share x grid columns)) columns each way
** (2 for 15 % of 9 columns; at most 8); and the vein matcher searches x
** shifts up to max(15, ceil(share x 55 block columns)) (15 for shares up to
** 27 %). Cost: up to 2 x that many more Gabor comparisons per capture pair
** (4 at 15 %), and a vein comparison that grows with the searched width.
** QMFVSetParam returns the value stored, or -100 for a value out of range
** (nothing changes); QMFVGetParam returns the stored value (-1 for
** QMFV_ESTIMATE).
** The command-line tool maps "--sensor-profile NAME" to
** QMFVSetSensorProfile(handle, NAME); the language layers do the same.
*/
#define QMFV_PARAM_SENSOR_PROFILE 102
#define QMFV_PARAM_HOUSING_TOP 103
#define QMFV_PARAM_HOUSING_BOTTOM 104
#define QMFV_PARAM_HOUSING_COLUMNS 105
#define QMFV_PARAM_BLACK_LEVEL 106
#define QMFV_PARAM_AXIAL_SHIFT 107
#define QMFV_PROFILE_DEFAULT 0
#define QMFV_PROFILE_AUTO 1
#define QMFV_PROFILE_CUSTOM 2
#define QMFV_ESTIMATE (-1)           /* housing rows or black level: estimate from each image */

/* Sizes of the engine template record with the engine's settings. */
#define QMFV_TEMPLATE_HEADER_SIZE 20
#define QMFV_TEMPLATE_SIZE 701       /* single-capture template */
#define QMFV_MAX_USER_ID 39          /* longest id that identification reports */

/*
** QMFVInit -- create an engine handle.
**   width, height  sensor image size in pixels; a value below 1 means 320
**                  (width) or 240 (height)
**   dbPath         database file, or NULL: then the environment variable
**                  FACE_DB_PATH when it is set, else "qmfv.db" in the working
**                  directory
** Returns the new handle, or NULL when memory runs out. The handle's settings
** are fixed here (templates of 701 bytes, thresholds 60/95/80, quality
** threshold 10); only the parameters of QMFVSetParam change afterwards.
** The database is opened, its table created when missing and its users
** loaded; a database that cannot be opened does not make QMFVInit fail (the
** database functions then return -3).
**
** Decisions:
**   - Sensor sizes. The detector works with 81 to 32768 columns and 181 to 512
**     rows. A handle for another size is still created (templates, cache and
**     database work as usual), but every function that extracts from an image
**     (QMFVExtract, QMFVExtractFromFile, QMFVDetect, the cache and video
**     functions that take images) returns QMFV_ERR_IMAGE_SIZE (-8).
**   - A database path of 256 bytes or more (from dbPath or FACE_DB_PATH), or
**     an empty one, is refused: the handle has no database, nothing is
**     opened or created, and the database functions return -3. It never
**     falls back to another path.
**   - The word-weight table (one weight per Gabor grid point, all 11) is one
**     constant process-wide table; nothing writes it, so it needs no lock.
** QMFVInit and QMFVFinal must not overlap other work of the library: they
** (re)build process-wide tables.
*/
QMFV_API QMFVEngine *QMFVInit(int width, int height, const char *dbPath);

/*
** QMFVFinal -- release an engine handle and everything it owns (database
** connection and index, cache, detector, Gabor context). NULL does nothing.
*/
QMFV_API void QMFVFinal(QMFVEngine *handle);

/*
** QMFVSetParam -- set one of the three matching parameters.
**   code  QMFV_PARAM_VERIFY_THRESHOLD (1): QMFVVerify keeps a fused score only
**         above value / 8; cache and video identification keep candidates
**         from value / 3 upward.
**         QMFV_PARAM_IDENTIFY_ACCEPT (2): cache and video identification stop
**         at the first user scoring at least this.
**         QMFV_PARAM_IDENTIFY_THRESHOLD (3): cache and video identification
**         keep a capture score only above value / 8; video identification
**         reports a user only from this score upward.
**         QMFV_PARAM_DB_BUSY_TIMEOUT_MS (100, extension): how long a
**         database statement waits for another connection's lock, in
**         milliseconds (0: no wait); default 3000. A negative value is
**         refused with -100.
** Returns the value now stored (any value is stored unchanged, no range is
** checked, except the busy timeout and the thread count below); -100 for an
** unknown code (nothing changes); -3 for a NULL handle.
**
** Extension (not part of the original interface):
**   code  QMFV_PARAM_IDENTIFY_THREADS (101): how many threads the
**         identification walks may use -- QMFVCacheIdentify (and
**         QMFVCacheIdentifyByImage), QMFVDBIdentify and
**         QMFVIdentifyInCacheWithScoreInternal -- 1 to
**         QMFV_MAX_IDENTIFY_THREADS (1024); default 1, which walks on the
**         caller's thread exactly as without this parameter. With more, the
**         list is split by position into stretches of at least 256 users,
**         one per thread, started and joined within the call; the result
**         is the serial walk's for every input: the best score and the
**         earliest position among equal scores (or the ranked candidates in
**         the serial order), and the first user in position order that
**         reaches the accept score ends the walk. A value below 1 or above
**         the maximum is refused with -100 and nothing changes. The handle
**         must still not be used by two calls at once; the threads only
**         read it and the list.
*/
QMFV_API int QMFVSetParam(QMFVEngine *handle, int code, int value);

/*
** QMFVGetParam -- read one of the three parameters, or the thread count of
** the extension code 101 (codes as QMFVSetParam).
** Returns the stored value; -100 for an unknown code; -3 for a NULL handle.
*/
QMFV_API int QMFVGetParam(QMFVEngine *handle, int code);

/*
** QMFVSetSensorProfile -- extension: choose a sensor profile by name.
**   name  "default" (QMFV_PROFILE_DEFAULT) or "auto" (QMFV_PROFILE_AUTO);
**         case-sensitive. A custom profile is made with the parameter codes
**         103 to 107 of QMFVSetParam.
** Returns the profile code now in force; -100 for an unknown name (nothing
** changes); -3 for a NULL handle or name. See QMFV_PARAM_SENSOR_PROFILE.
*/
QMFV_API int QMFVSetSensorProfile(QMFVEngine *handle, const char *name);

/*
** QMFVVersion -- the version of the engine.
**   major, minor, build  OUT (each may be NULL): 2, 1 and 16
** Returns the static string "2.1.16.Apr 19 2018" (do not free it).
*/
QMFV_API const char *QMFVVersion(int *major, int *minor, int *build);

/*
** QMFVGetTemplateSize -- size in bytes of a template.
**   tmpl  a template, or NULL
** Returns 701 (the size of a single-capture template) for NULL, otherwise
** 20 + n x 681 where n is the template's capture count (header byte 15);
** nothing else of the template is examined. -3 for a NULL handle.
**
** The template record. A 20-byte header -- "QFV", version 1, first Gabor
** scale 12 and 13, six zero bytes, 16 orientations, 9 grid columns, 8 grid
** rows, the capture count n, then the Gabor section size (288) and the LBP
** section size (0) as little-endian 16-bit numbers -- followed by n captures
** of 681 bytes: the 288-byte Gabor section, then the 393-byte vein section
** whose byte 2 is the vein quality. Extraction gives single-capture templates
** (n = 1, 701 bytes); a video enrolment gives registration templates of up
** to 15 captures. Two templates are comparable when their first 19 bytes
** equal the engine's header (so both have n = 1).
*/
QMFV_API int QMFVGetTemplateSize(QMFVEngine *handle, const unsigned char *tmpl);

/*
** QMFVTemplateQlt -- vein quality of a template's first capture: the byte at
** offset 20 + 288 + 2 = 310, 0..255. The template's header is not examined.
** -3 for a NULL handle or template.
*/
QMFV_API int QMFVTemplateQlt(QMFVEngine *handle, const unsigned char *tmpl);

/*
** QMFVExtract -- make a template from one sensor image.
**   image   width x height bytes of the handle's sensor size, top row first.
**           The detector stretches a dark image in place, so the buffer may
**           change.
**   region  OUT (may be NULL): the 28-byte finger region record of the
**           detection; cleared first
**   tmpl    OUT (may be NULL): at least 701 bytes
** Returns 701 with a complete template in tmpl; 0 when tmpl is NULL and a
** finger was found; a detection code -401 ... -414 (nothing written to tmpl);
** -440 when the vein quality is below 10 (the sections are written from byte
** 20 on, the header is not: the buffer does not hold a template); -415
** (QMFV_ERR_DETECT_REGION, an extension) when the normaliser cannot cut out
** the finger the detector accepted; -4 when working memory runs out (in the
** engine, or as reported by the normaliser or the Gabor and vein
** extractors); -8 for a handle whose sensor size is not
** supported; -3 for a NULL handle or image. The vein quality of the capture
** (QMFVTemplateQlt of the new template) is kept in the handle.
** Progress lines go to standard output ("qmfv_extract[255]: 0", ...). Debug
** pictures ("template/nor-0.bmp" and those of the detector, normaliser and
** vein extractor) are written only under QMFV_DEBUG_DIR.
*/
QMFV_API int QMFVExtract(QMFVEngine *handle, unsigned char *image, FingerRegion *region,
                         unsigned char *tmpl);

/*
** QMFVExtractFromFile -- QMFVExtract on an 8-bit grey bitmap file.
** Returns as QMFVExtract; -1 when the file cannot be read; 0 when it is not
** an uncompressed 8-bit bitmap with 256 palette entries (or is shorter than
** its rows); the file's pixel count (width x height) without extracting when
** its size differs from the sensor size, except that a count equal to the
** template size (701) is reported as -8 so that it cannot be taken for
** success; -3 for a NULL handle or path.
*/
QMFV_API int QMFVExtractFromFile(QMFVEngine *handle, const char *path, FingerRegion *region,
                                 unsigned char *tmpl);

/*
** QMFVDetect -- watch a stream of frames for a finger being placed and
** settling (DVideoDetect of the handle's detector).
**   restart  non-zero: forget the frames seen so far
** Returns 1 when a placed finger has settled, else 0; -8 for a handle whose
** sensor size is not supported; -3 for a NULL handle or image; -4 when a
** sensor profile needs a copy of the image and memory runs out. Prints
** nothing and writes no picture. Under a sensor profile with a housing or a
** black level (extension, QMFV_PARAM_SENSOR_PROFILE) it watches the image as
** the extraction's detector sees it: housing hidden, side test above the
** black level.
*/
QMFV_API int QMFVDetect(QMFVEngine *handle, const unsigned char *image, int restart);

/* END SECTION engine_core */

/* ---- Verification ---- */
/* BEGIN SECTION engine_match */
/*
** QMFVVerify -- compare two single-capture templates 1:1.
**   templateA  the registered template (701 bytes)
**   templateB  the probe (701 bytes)
** Returns a score from 0 to 100; -1 when the first 19 header bytes of either
** template differ from the engine's (wrong magic, version, Gabor geometry or
** a capture count other than 1); -3 for a NULL handle or template.
**
** The Gabor sections are compared first (185 for identical sections), with a
** search over grid-column shifts of -2 to 2 when the plain score lies in
** 1..90; when the Gabor score lies in 31..119 the vein sections are matched
** too and the two are fused 23 : 77. A fused score of verify_threshold / 8 or
** less (7 by default) gives 0, and scores above 100 are reported as 100. The
** order matters: the vein matcher shifts A's pattern against B's. A vein
** section whose block counts do not fit its 393 bytes (a damaged or forged
** template) is never read past; a capture that needs it scores 0.
** Decision: templates with an LBP section (never made by QMFVInit's handles)
** are compared on their Gabor and vein sections only; the LBP section takes
** no part in the score.
*/
QMFV_API int QMFVVerify(QMFVEngine *handle, const unsigned char *templateA,
                        const unsigned char *templateB);

/* END SECTION engine_match */

/* ---- Template cache and identification ---- */
/* BEGIN SECTION engine_cache */
/*
** The template cache: the handle's in-memory register of users, a string list
** in which each entry's name is a user id and its value an engine template
** (single-capture or registration). The list is created by the first
** QMFVCacheSet, QMFVCacheLoadFromFile or QMFVCacheSort; until then the reading
** functions behave as for an empty cache. A user's position is its index in
** the list's current order (storing order, or the sorted order after
** QMFVCacheSort until the next change). The cache file is the string list's
** raw file (slstSaveToRawFile); templates are stored byte for byte, so a file
** written on one host loads and compares identically on another.
**
** Decision (extension): the cache gives back the memory of deleted and
** replaced users. Once their bytes pass half of the list's pool (and 64 KiB)
** the pool is rebuilt from the live users, and QMFVCacheSaveToFile does the
** same before it writes, so memory and the saved file stay the size of the
** users however many replacements ran (1,000,000 replacements on 10 users
** keep a pool of 128 KiB and a file of 23.5 kB). Positions, the order, the
** sorted view, lookups and every template read stay the same; the saved
** file holds the same users (it no longer carries replaced templates).
**
** User ids are zero-terminated strings without "=". Identification reads ids
** into 40-byte buffers, so ids of 40 characters or more are stored and found
** by id but never reported by an identification; QMFVCacheForAll skips ids of
** 80 characters or more. An empty id is never stored, but a cache file
** written by an older program may hold one: QMFVCacheGet, the verifications,
** QMFVCacheLearn, QMFVCacheDel and QMFVVideoPrepareForVerify reach that user
** by "" like any other, while the walks skip it.
**
** Lookups by id always read the entry the id names, also while the cache is
** viewed in sorted order.
**
** Every stored template that is read (QMFVCacheGet, the verifications, the
** identification walks, QMFVCacheForAll) is first checked to hold all the
** captures its byte 15 promises; a value that does not (a corrupt or hostile
** cache file) is skipped by the walks and refused with -6 by the functions
** that read one user.
*/

/*
** Callback of QMFVCacheForAll and QMFVDBForAll: called for each user in list
** order with the handle, the user's position, its id (valid during the call),
** its template, the handle's single-capture template size (701) and the
** caller's context. A negative result stops the walk and is not added.
*/
typedef int (*QMFVCacheCallback)(QMFVEngine *handle, int position, const char *userId,
                                 const unsigned char *tmpl, int templateSize, void *context);

/*
** QMFVCacheSet -- store a template under a user id, replacing the user's
** previous template (or keeping it when the bytes are the same).
** Returns the number of users afterwards; -1 when memory runs out;
** QMFV_ERR_CACHE_FULL (-10, extension) when the users would need more than
** the list's 2 GiB (nothing stored); -3 for a NULL handle, id or template.
** Decisions (the sound form of what a plain store would do):
**   - An empty id or an id containing "=" is refused with -5 and nothing is
**     stored (such an entry could never be found again).
**   - The template's capture count (byte 15) decides how many bytes are read
**     from tmpl (20 + n x 681). Counts the engine does not produce -- 0, or
**     more than a video enrolment gathers (15) -- are refused with -6 and
**     nothing is read beyond the header. Nothing else of the template is
**     checked.
*/
QMFV_API int QMFVCacheSet(QMFVEngine *handle, const char *userId, const unsigned char *tmpl);

/*
** QMFVCacheGet -- copy a user's template.
**   out      OUT: the template
**   outSize  bytes available in out
** Returns the template's size (701 for a single capture, 20 + n x 681 for n);
** 0 when there is no cache or no such user (an id with "=" is never a user);
** -4 when the template is longer than outSize; -3 when out (or the handle or
** id) is NULL; -6 when the stored value is shorter than its capture count.
*/
QMFV_API int QMFVCacheGet(QMFVEngine *handle, const char *userId, unsigned char *out,
                          int outSize);

/*
** QMFVCacheDel -- remove a user.
** Returns the number of users left; -1 when there is no such user; 0 when
** there is no cache; -3 for a NULL handle or id.
*/
QMFV_API int QMFVCacheDel(QMFVEngine *handle, const char *userId);

/*
** QMFVCacheReset -- empty the cache. Returns 0; -3 for a NULL handle.
*/
QMFV_API int QMFVCacheReset(QMFVEngine *handle);

/*
** QMFVCacheCount -- number of users; 0 when there is no cache; -3 for NULL.
*/
QMFV_API int QMFVCacheCount(QMFVEngine *handle);

/*
** QMFVCacheForAll -- call `callback` for every user in list order (see
** QMFVCacheCallback). Entries without a value, with an empty id or an id of
** 80 characters or more, stored templates shorter than their capture count,
** and stored values shorter than the 701 bytes the callback is told (a
** capture count of 0, which only a damaged file holds) are skipped. Returns the sum of the callback results up to the first
** negative one; 0 when there is no cache; -3 for a NULL handle or callback.
*/
QMFV_API int QMFVCacheForAll(QMFVEngine *handle, QMFVCacheCallback callback, void *context);

/*
** QMFVCacheSaveToFile -- write the cache to a file (the string list's raw
** file: separator, hash heads, entry offsets, then the entries' bytes;
** integers little-endian). Returns the number of pool bytes written, -1 when
** the file cannot be created or written, 0 when there is no cache; -3 for a
** NULL handle or path. The file is replaced as a whole (see
** slstSaveToRawFile): a crash or a full disk during the save leaves the
** previous file loadable.
*/
QMFV_API int QMFVCacheSaveToFile(QMFVEngine *handle, const char *path);

/*
** QMFVCacheLoadFromFile -- replace the cache by the users of a cache file.
** Returns the number of users loaded (0 for a valid file of no users, which
** empties the cache); -1 when the file cannot be opened or read, or memory
** runs out; QMFV_ERR_DAMAGED (-9, extension) when it is not a complete cache
** file: zero-length, shorter than its header, or with offsets that do not fit
** it (see slstLoadFromRawFile); -3 for a NULL handle or path. On every
** failure the cache is unchanged. A truncated or damaged file never makes the engine read outside its
** buffers: what the loader keeps stays usable, and templates that do not
** hold their captures are skipped by every reader.
*/
QMFV_API int QMFVCacheLoadFromFile(QMFVEngine *handle, const char *path);

/*
** QMFVCacheSort -- order the users by their entry text, descending when order
** is -1, ascending otherwise, until the next change of the cache. Creates an
** empty cache when there is none. Returns the number of users; -1 when memory
** runs out; -3 for a NULL handle.
*/
QMFV_API int QMFVCacheSort(QMFVEngine *handle, int order);

/*
** QMFVCacheLearn -- changes nothing. Returns 0 when the user is in the cache
** or there is no cache; -200 when the user is absent; -3 for a NULL handle or
** id. The third argument is not used.
*/
QMFV_API int QMFVCacheLearn(QMFVEngine *handle, const char *userId, const unsigned char *unused);

/*
** QMFVCacheVerify -- QMFVVerify of a user's template against a probe.
** Returns 0..100; -1 on a header mismatch (also for registration templates,
** whose capture count differs); -200 when the user is absent; 0 when there is
** no cache; -6 for a stored value shorter than its capture count; -3 for a
** NULL handle, id or probe.
*/
QMFV_API int QMFVCacheVerify(QMFVEngine *handle, const char *userId, const unsigned char *probe);

/*
** QMFVCacheIdentify -- find the best user for a probe.
**   probe       a template; only its first capture (bytes 20..700) is read,
**               its header is not examined
**   userIdOut   OUT (may be NULL): the best user's id
**   userIdSize  bytes of userIdOut
** Every user's captures are scored against the probe (registration templates
** take part fully); users scoring at least verify_threshold / 3 (20) qualify,
** the highest wins (the earlier in list order on ties), and the walk stops at
** the first user reaching identify_accept (95). Returns the best score minus
** 20, limited to 0..100; 0 when no user qualifies or there is no cache
** (userIdOut untouched); -3 for a NULL handle or probe.
** Decision: the id is always terminated within userIdSize bytes (cut to
** userIdSize - 1 characters when longer); nothing is written when userIdSize
** is below 1 or userIdOut is NULL.
*/
QMFV_API int QMFVCacheIdentify(QMFVEngine *handle, const unsigned char *probe, char *userIdOut,
                               int userIdSize);

/*
** QMFVCacheVerifyByImage -- extract a probe from a sensor image (as
** QMFVExtract, but region is not cleared first) and score it against a user's
** captures with the verification thresholds. The headers are not compared.
** Returns 0..100; an extraction failure code (-401 ... -414, -440, -4, -8);
** -200 when the user is absent; 0 when there is no cache; -6 for a stored
** value shorter than its capture count; -3 for a NULL handle, id or image.
*/
QMFV_API int QMFVCacheVerifyByImage(QMFVEngine *handle, const char *userId, unsigned char *image,
                                    FingerRegion *region);

/*
** QMFVCacheIdentifyByImage -- QMFVExtract, then QMFVCacheIdentify.
** Returns as QMFVCacheIdentify; an extraction failure code; 0 when there is
** no cache (nothing is extracted); -3 for a NULL handle or image.
*/
QMFV_API int QMFVCacheIdentifyByImage(QMFVEngine *handle, unsigned char *image,
                                      FingerRegion *region, char *userIdOut, int userIdSize);

/*
** QMFVIdentifyInCacheWithScoreInternal -- ranked search over any list of
** templates (the cache, or the database index).
**   list       the string list to search (NULL gives 0)
**   probe      single-capture template, compared as the first template
**   threshold  candidates must score above this
**   accept     a candidate scoring at least this ends the walk
**   positions, scores  OUT: at least min(maxCount, 40) entries
** Every entry with a value is compared with the verification core (header
** check, verification thresholds, score not capped at 100); entries whose
** header differs score -1. Returns the number of candidates written, best
** first (equal scores in list order), at most min(maxCount, 40).
** Decision: a maxCount below 1 writes nothing and returns 0 (no walk).
** -3 for a NULL handle, probe, positions or scores.
*/
QMFV_API int QMFVIdentifyInCacheWithScoreInternal(QMFVEngine *handle, const StringList *list,
                                                  const unsigned char *probe, int threshold,
                                                  int accept, int *positions, int *scores,
                                                  int maxCount);

/* END SECTION engine_cache */

/* ---- Template database ---- */
/* BEGIN SECTION engine_db */
/*
** Template database. Registered users are kept across runs in the SQLite
** file the engine was created with (table fv_templates: user id, class,
** template1 ... template20, last_modified). The ids and classes are also
** held in memory, so that identification orders all users by their class
** without reading the file and reads only the best candidates' captures.
** The in-memory index equals the table at every step: after every call
** below, and after a transaction is committed or rolled back.
**
** Result codes of this family (beside counts and scores):
**   -1    the captures are not consistent enough to merge, a template's
**         header differs from the engine's, or the index could not grow
**   -2    a query could not be prepared or did not run (a locked or damaged
**         file)
**   -3    null handle or required argument, an id that cannot be stored, or
**         no connection can be had (the file cannot be opened)
**   -4    working memory could not be had
**   -100  a template count below 1
**   -300  the user is not in the database
**   -301  the insert statement could not be prepared (SQLite's message is
**         printed)
**   -302  a write did not complete (read-only, locked, full or damaged file)
**   -304  the caller's buffer cannot hold one template
** No statement is ever built from outside text: ids and templates are bound
** as parameters, so ids with quotes, semicolons or SQL words are ordinary
** ids. Every call that needs the file opens it when the handle has no
** connection yet (and then reads the index from it), except QMFVDBCommit and
** QMFVDBRollback, which only use an open one.
**
** Decisions (extensions; the sound behaviour for a file several programs
** share and that may be locked or damaged):
**   - Not loaded. When the users cannot all be read (the file is locked
**     beyond the busy timeout, a page is damaged, a read fails), the handle
**     is "not loaded": no call answers from a partial index. Every call that
**     needs the index (QMFVDBSet, QMFVDBDel, QMFVDBReset, QMFVDBCount,
**     QMFVDBCountByID, QMFVDBGet, QMFVDBVerify, QMFVDBIdentify,
**     QMFVDBLearning, QMFVDBTestLearning, QMFVDBForAll, QMFVDBBegin) first
**     reads the users again and returns QMFV_ERR_DB_NOT_LOADED (-305) until
**     that succeeds; nothing is written meanwhile.
**   - Busy timeout. A statement that meets another connection's lock waits
**     up to QMFV_PARAM_DB_BUSY_TIMEOUT_MS (default 3000 ms, see
**     QMFVSetParam) before it fails, so writers of several processes take
**     turns. A store takes the write lock at its start (BEGIN IMMEDIATE)
**     outside a host transaction.
**   - Other connections. Before a call answers from the index it checks
**     PRAGMA data_version; when another connection committed since the index
**     was read, the index is read again, so users stored or deleted by
**     another process are seen at the next call. A version that cannot be
**     read (locked file) leaves the index as complete as it last was.
**   - Lost transactions. When SQLite itself rolls back a transaction opened
**     with QMFVDBBegin (disk full, I/O error), the index is read again and
**     QMFVDBSet, QMFVDBDel, QMFVDBReset and QMFVDBBegin return
**     QMFV_ERR_DB_TXN_LOST (-306) without writing, until the host ends the
**     transaction: QMFVDBCommit then returns -306 (nothing of the
**     transaction was stored), QMFVDBRollback returns 0.
*/

/*
** QMFVDBSet -- register a user: store the class and the captures.
**   handle     the engine
**   userId     the user id: 1 to 39 characters, no "="
**   templates  count pointers to single-capture templates of the engine
**   count      number of templates, at least 1
** The class is QMFVMerge of all count templates; it is stored with the first
** twenty templates (template1 ... template20, the rest NULL) and the local
** time as "%Y-%m-%d %H:%M:%S" in last_modified. An existing row of the id is
** replaced. The delete of the old row and the insert of the new one are one
** step (a savepoint): outside a transaction they are committed together, and
** inside one opened with QMFVDBBegin they become part of it. The in-memory
** index receives the class only after the row is written. After each
** successful insert the file-system buffers are flushed (sync).
** Returns 1 when the user is new, 0 when an existing user was replaced.
** On every failure nothing changes, neither in the file nor in the index:
** -1 when the merge is refused ("too low consistency, merge failed."
** printed), when a template's header (its first 19 bytes) differs from the
** engine's (a line naming it printed), or when memory for the index runs
** out; -3 for a null handle, id or array, a null pointer among the first
** count entries, an empty id, an id holding "=" or an id of 40 characters or
** more (identification reads ids back into 40-byte buffers), or when no
** connection can be had; -100 for a count below 1; -301 when the insert
** cannot be prepared (SQLite's message printed); -302 when the delete, the
** insert or its commit does not complete, or the write lock cannot be had
** within the busy timeout. When SQLite itself rolls back a
** host's transaction because a write failed (disk full, I/O error), the
** index is read again from the file and -306 is returned (see above); -305
** when the users cannot be read.
*/
QMFV_API int QMFVDBSet(QMFVEngine *handle, const char *userId, const unsigned char **templates,
                       int count);

/*
** QMFVDBDel -- remove a user.
** Deletes the user's row and, when that statement completed, removes the id
** from the index. Returns 1 when the id was in the index, 0 when it was not
** (a row of that id that the index did not hold, say one with a class of
** the wrong size, is deleted all the same). Returns -302 when the delete
** does not complete (read-only, locked or damaged file): the user then stays
** both in the file and in the index. -3 for a null handle or id, or without
** connection.
*/
QMFV_API int QMFVDBDel(QMFVEngine *handle, const char *userId);

/*
** QMFVDBReset -- remove every user.
** Executes "delete from fv_templates where 0<1" and empties the index when
** it completed. Returns 0; -302 when the delete does not complete (nothing
** changes); -3 for a null handle or without connection.
*/
QMFV_API int QMFVDBReset(QMFVEngine *handle);

/*
** QMFVDBCount -- number of users in the index (0 when there is none).
** -3 for a null handle; -305 when the users cannot be read.
*/
QMFV_API int QMFVDBCount(QMFVEngine *handle);

/*
** QMFVDBCountByID -- number of stored templates of a user, 0 to 20.
** Counts the template columns of the user's row from template1 on while a
** column is neither NULL nor an empty text. 0 when the user has no row; -2,
** after "ERROR: <SQLite's message>" and a newline, when the row cannot be
** read; -3 for a null handle or id, or without connection.
*/
QMFV_API int QMFVDBCountByID(QMFVEngine *handle, const char *userId);

/*
** QMFVDBGet -- copy a user's stored templates.
**   out      OUT: the templates back to back, template size bytes apart
**   outSize  bytes at out
** Copies at most outSize / template size (and at most 20) templates, in
** column order, stopping at the first NULL column. A stored value whose
** length is not the template size is skipped with "<id>-<column>: error of
** size: <length>, expect <size>" and a newline. Returns the number copied (0
** when the user has no row); -304 when outSize is smaller than one template
** (nothing written); -2 when the row cannot be read (locked or damaged
** file); -3 for a null handle, id or out, or without connection.
*/
QMFV_API int QMFVDBGet(QMFVEngine *handle, const char *userId, unsigned char *out, int outSize);

/*
** QMFVDBVerify -- verify a probe against one registered user.
**   probe   a single-capture template
** The probe is first compared with the user's class (QMFVVerify with the
** probe first); a class score below 2 is returned as it is (0, 1 or -1 for a
** header mismatch). Otherwise the user's stored templates are read and the
** best QMFVVerify of the probe against them is returned, 0 to 100 (a class
** score of 2 or more with templates all scoring 0 gives 0). Returns -300
** when the user is not in the index (the file is not read); -2 when the
** stored templates cannot be read; -3 for a null handle, probe or id, or
** without connection; -4 when the work buffer cannot be had.
*/
QMFV_API int QMFVDBVerify(QMFVEngine *handle, const unsigned char *probe, const char *userId);

/*
** QMFVDBIdentify -- identify a probe among the registered users.
**   probe      a single-capture template
**   userIdOut  OUT: at least 40 bytes; receives the best user's id when that
**              user scored above 0, otherwise it is left untouched
**   threshold  users whose class scores above threshold - 40 are candidates
**   accept     a candidate scoring at least accept ends the search
** All users are first ordered by the verification score of the probe
** against their class (QMFVIdentifyInCacheWithScoreInternal over the index,
** stopping early at a class scoring accept + 20); the best candidates, as
** many as the environment variable ZIRARO_MAX_RET says, have their stored
** templates read and scored. The result is the best user's score, lowered by
** (second - 50) / 2 when the best is below accept and the runner-up above
** 50, then moved by (best - 70) / 2, and limited to 0..100: with accept 95 a
** best of 90 alone gives 100, 80 with a runner-up of 60 gives 80, 60 alone
** gives 55, 40 alone 25. Returns 0 when no user is a candidate (an empty
** database included); -3 for a null handle, probe or userIdOut, or without
** connection; -4 when the work buffer cannot be had; -2 when the stored
** templates of a candidate cannot be read (a failed read is never "no
** match"); -305 when the users cannot be read.
** ZIRARO_MAX_RET: decimal digits only; values below 3 count as 3 and values
** above 40 (the most the candidate list holds) as 40; anything else (empty,
** a sign, spaces, other characters) counts as unset, which examines 39
** candidates. threshold - 40 and accept + 20 saturate at the int limits.
*/
QMFV_API int QMFVDBIdentify(QMFVEngine *handle, const unsigned char *probe, char *userIdOut,
                            int threshold, int accept);

/*
** QMFVDBLearning -- update a registered user with a new capture.
** Reads the user's stored templates, orders them with QMFVLearning (the new
** template first, then the stored ones in learning order) and registers the
** user again with QMFVDBSet from that list: the class is merged from all of
** them and the first twenty are stored, so with twenty stored templates the
** least useful one drops out. Returns the number of templates the list
** held (stored ones + 1); -300 when the user has no stored template (nothing
** is written); -11 when newTemplate is null; a negative QMFVDBSet result (the
** user's row and class are then unchanged, see QMFVDBSet); -2 or -3 as
** QMFVDBGet.
*/
QMFV_API int QMFVDBLearning(QMFVEngine *handle, const char *userId,
                            const unsigned char *newTemplate);

/*
** QMFVDBTestLearning -- compute a user's learning order without storing it.
** Builds the agreement matrix of the user's stored templates, printing
** "   -" (no newline) once for each diagonal position, computes the learning
** order and discards it. Returns 1 when the user has stored templates,
** otherwise the result of QMFVDBGet (0, or a negative code).
*/
QMFV_API int QMFVDBTestLearning(QMFVEngine *handle, const char *userId);

/*
** QMFVDBForAll -- call `callback` for every user of the index, in index
** order, with the user's class as the template (see QMFVCacheCallback and
** QMFVCacheForAll). Returns the sum of the callback results up to the first
** negative one (which stops the walk and is not added); 0 when there is no
** index; -3 for a null handle or callback.
*/
QMFV_API int QMFVDBForAll(QMFVEngine *handle, QMFVCacheCallback callback, void *context);

/*
** QMFVDBBegin, QMFVDBCommit, QMFVDBRollback -- the host's transactions.
** Execute "BEGIN TRANSACTION", "COMMIT" and "ROLLBACK" and return SQLite's
** result code (0 on success; 1, SQLITE_ERROR, for a commit or rollback
** without a transaction or a begin inside one). QMFVDBSet, QMFVDBDel and
** QMFVDBReset between them are committed together. After a rollback, and
** after a commit that failed and ended the transaction, the index is read
** again from the file, so users stored in the transaction are gone from
** identification and users deleted in it are back. -3 for a null handle;
** QMFVDBCommit and QMFVDBRollback also give -3 when the handle has no open
** connection (they never open one). After SQLite rolled the transaction back
** by itself, QMFVDBCommit returns -306 and QMFVDBRollback 0 (see the
** decisions above); QMFVDBBegin returns -306 while such a lost transaction
** has not been ended.
*/
QMFV_API int QMFVDBBegin(QMFVEngine *handle);
QMFV_API int QMFVDBCommit(QMFVEngine *handle);
QMFV_API int QMFVDBRollback(QMFVEngine *handle);

/* END SECTION engine_db */

/* ---- Enrolment, merge and learning ---- */
/* BEGIN SECTION engine_enrol */
/*
** Enrolment. Several single-capture templates of one finger become the data
** the engine registers: QMFVMerge fuses them into one class template,
** QMFVSortTemplates orders captures by how well each agrees with the others,
** and QMFVLearning prepares the update of a registered user with a new
** capture (QMFVDBLearning stores the result). Template sets are arrays of
** pointers to single-capture templates of QMFVGetTemplateSize() bytes each,
** except the input of QMFVLearning, which is one block of templates back to
** back.
*/

/*
** QMFVMerge -- merge captures of one finger into a class template.
**   handle     the engine
**   templates  count pointers to single-capture templates of the engine's size
**   count      number of templates, at least 1
**   out        OUT: the class template, at least QMFVGetTemplateSize() bytes
** The class takes the 20-byte header of templates[0]. Its Gabor section is a
** bit vote: a bit is set when it is set in at least count / 2 (truncating)
** of the templates and in at least one, so with two or three templates a bit
** set in any of them is kept, with four or five one set in two, and a single
** template is copied. Its vein section is the one of the capture whose vein
** scores (fvtmatch of it against each other capture) add up to the most,
** the later capture on equal sums; a sum must be at least 0 to count. No LBP
** section is written.
** Returns the template size (701 with the engine's settings) with the class
** in out. Returns -1, after printing "too low consistency, merge failed." and
** a newline, when the best sum is below 40 x (count - 1): out then holds a
** header and a Gabor section but no valid template. Returns -3 for a null
** handle, templates array, out, or a null pointer among the first count
** entries, and -100 for a count below 1 (nothing to merge); out is then
** untouched. The headers of the templates are not compared with each other
** or with the engine's (QMFVDBSet does that before it merges). The work grows
** with count x count vein comparisons.
*/
QMFV_API int QMFVMerge(QMFVEngine *handle, const unsigned char **templates, int count,
                       unsigned char *out);

/*
** QMFVSortTemplates -- order captures by agreement, in place.
**   templates  count pointers, reordered
** For each of the first n = min(count, 50) templates the sum of QMFVVerify
** of it against each of the others is taken; templates[0 .. n-1] are
** rewritten highest sum first, equal sums in their earlier order. Returns n
** (0 for a count below 1); the first negative QMFVVerify result (-1 for a
** header that differs from the engine's), with the array unchanged; -3 for
** a null handle or array or a null pointer among the first n.
*/
QMFV_API int QMFVSortTemplates(QMFVEngine *handle, const unsigned char **templates, int count);

/*
** QMFVLearning -- prepare the update of a registered user.
**   stored       count templates back to back, template size bytes apart
**   count        at least 1; at most the first 30 take part
**   result       OUT: maxResult pointers
**   maxResult    at least 1
**   newTemplate  the new capture
** Builds the agreement matrix of the stored templates (entry (i, j) is
** QMFVVerify of template i against template j, the diagonal 0) and orders
** them: first the one that agrees best with all others, then each time the
** one that agrees best with those still left while differing from those
** already chosen. result[0] is newTemplate, followed by the stored templates
** in that order, as many as fit. Returns the number of pointers written.
** -100 when maxResult or count is below 1; -11 when newTemplate is null
** (checked in that order: maxResult, newTemplate, count); -3 for a null
** handle, stored or result.
** Decision: a verification that fails (-1, a header that differs from the
** engine's) counts as 0 agreement in the matrix.
*/
QMFV_API int QMFVLearning(QMFVEngine *handle, const unsigned char *stored, int count,
                          const unsigned char **result, int maxResult,
                          const unsigned char *newTemplate);

/* END SECTION engine_enrol */

/* ---- Video mode ---- */
/* BEGIN SECTION engine_video */
/*
** Video mode. The host streams sensor frames and the engine decides when it
** has seen enough. A sequence is one enrolment, verification or
** identification: a prepare call, one QMFVVideoOnImage call per frame, and
** the final call of its kind, which delivers the outcome. Enrolment gathers
** up to fifteen good captures into one registration template and stores it
** in the cache; verification and identification score every good frame
** against the cache and stop early on a sure match.
**
** Sequence rules. A prepare call that succeeds starts a new sequence and
** abandons any other (the kinds share one work area and one set of score
** rows); a prepare call that fails changes nothing. The final calls read the
** sequence but do not end it: further frames continue it and the final call
** may be repeated. A final call of another kind than the prepared sequence
** returns -7 and changes nothing (a verification or identification is never
** stored as an enrolment, and an enrolment never read as a score).
**
** What the sequence keeps. Everything lives in the handle, so nothing the
** caller passed is needed after the call returns: the enrolment's user id is
** copied at prepare time; a verification copies the user's template at
** prepare time and scores every frame against that copy, so cache changes
** during the sequence (QMFVCacheSet, QMFVCacheDel, QMFVCacheReset, a reload)
** do not affect it -- even a user deleted after the prepare call is still
** verified against the template it had then; an identification notes, for
** every frame it counts, the id of that frame's best candidate.
**
** Frame results of QMFVVideoOnImage:
**    0  nothing usable in this frame: the detector reported -404 ... -400
**       (finger not clear, too wide, too narrow), or the frame gave no score
**       (verification) or no candidate (identification); keep sending
**    1  frame taken; keep sending frames
**    2  sure match (verification, identification); call the final function
**    3  the sequence is full: the enrolment has no room for another capture,
**       the verification has scored ten frames, the identification has
**       filled its five rows; call the final function
**   -7  no sequence of a known kind is prepared
**   other negative codes: the extraction's (-405, -410 ... -414 from the
**       detector, -440 low vein quality, -4 out of memory, -8 unsupported
**       sensor size); the frame does not count
*/

/*
** QMFVVideoPrepareForEnroll -- start a video enrolment of a new user.
**   userId  the new user's id; copied, so the caller may free or reuse the
**           string as soon as the call returns
** Clears the work area, puts the engine's template header in front and
** starts gathering captures. Returns 0; -200 when the cache already holds
** userId; -5 when userId is empty, contains "=" or is longer than 39
** characters; -3 for a NULL handle or userId. On any failure the current
** sequence is left as it was.
** Decision: ids that do not fit the sequence's 40-byte copy are refused here,
** before any frame, rather than cut (a cut id would register the user under
** another name); 39 characters is also the longest id an identification can
** report.
*/
QMFV_API int QMFVVideoPrepareForEnroll(QMFVEngine *handle, const char *userId);

/*
** QMFVVideoPrepareForVerify -- start a video verification of a cached user.
**   userId  the user to verify
** Copies the user's template (single-capture or registration) into the
** handle; every frame of the sequence is scored against that copy. Returns 0;
** -200 when the cache does not hold userId; 0 without any change when there
** is no cache at all (the frames then continue the previous sequence, or
** give -7 when there is none); -6 when the user's stored template is shorter
** than its capture count promises; -4 when the copy cannot be allocated;
** -3 for a NULL handle or userId. On any failure the current sequence is left
** as it was. Ids of any length that the cache holds can be verified.
*/
QMFV_API int QMFVVideoPrepareForVerify(QMFVEngine *handle, const char *userId);

/*
** QMFVVideoPrepareForIdentify -- start a video identification against the
** cache. Returns 0; -200 when there is no cache; -3 for a NULL handle.
*/
QMFV_API int QMFVVideoPrepareForIdentify(QMFVEngine *handle);

/*
** QMFVVideoOnImage -- hand one sensor frame to the prepared sequence.
**   image   the frame, image_width x image_height bytes (the sensor size the
**           handle was made for); the detector may stretch it in place
**   region  OUT (may be NULL): the finger region record of the frame's
**           detection; not cleared first
** Runs the extraction on the frame and then:
**   enrolment: keeps the capture after those gathered so far; returns 1, or
**     3 when no further capture would fit (the fifteenth with the engine's
**     sizes);
**   verification: scores the frame against the user's captures (cut
**     verify_threshold, accept verify_accept); a score above 0 joins the ten
**     best scores of the sequence; returns 2 when the best reaches
**     verify_accept (80), else 1 while fewer than ten frames are scored, else
**     3;
**   identification: scores the frame against every cached user with an id of
**     1 to 39 characters (cut identify_threshold, accept identify_accept);
**     users from verify_threshold / 3 (20) upward fill the frame's row of ten
**     best candidates, and a user reaching identify_accept (95) ends the walk
**     with result 2; otherwise returns 1 while fewer than five frames have
**     candidates, else 3; a frame without candidates gives 0 and does not
**     count.
** Results are listed above the family (0, 1, 2, 3, -7, extraction codes);
** -3 for a NULL handle or image. Progress lines of the extraction go to
** standard output.
** Decision: a frame that arrives after the enrolment has no room for another
** capture, or after the identification has filled its five rows, returns 3
** at once: nothing is extracted, written or changed. A verification with ten
** scored frames goes on scoring frames (its list keeps the ten best), so a
** later sure match still returns 2.
*/
QMFV_API int QMFVVideoOnImage(QMFVEngine *handle, unsigned char *image, FingerRegion *region);

/*
** QMFVVideoFinalEnroll -- store the captures gathered by a video enrolment.
** Writes the capture count n into the registration template and stores it in
** the cache under the enrolment's user id (creating the cache when needed,
** replacing an entry of that id stored meanwhile). Returns the template's
** size 20 + n x 681 (10,235 for fifteen captures); -1 without any capture
** (nothing stored); -7 when the prepared sequence is not an enrolment
** (nothing stored); -3 for a NULL handle.
** Decision: when the cache refuses the template (memory runs out) its code
** (-1) is returned instead of the size: the enrolment was not stored.
*/
QMFV_API int QMFVVideoFinalEnroll(QMFVEngine *handle);

/*
** QMFVVideoFinalVerify -- the outcome of a video verification: the best
** frame score minus 20, limited to 0..100; 0 when no frame was scored; -7
** when the prepared sequence is not a verification; -3 for a NULL handle.
*/
QMFV_API int QMFVVideoFinalVerify(QMFVEngine *handle);

/*
** QMFVVideoFinalIdentify -- the outcome of a video identification.
**   userIdOut   OUT (may be NULL): the identified user's id
**   userIdSize  bytes of userIdOut
** The best first entry over the counted frames (the earlier frame on ties)
** names the user. Returns its score minus 20, limited to 0..100, with the id
** in userIdOut; 0 when no frame had a candidate or the best score is below
** identify_threshold (80), userIdOut untouched; -7 when the prepared
** sequence is not an identification; -3 for a NULL handle.
** Decisions: the id is always terminated within userIdSize bytes (cut to
** userIdSize - 1 characters when longer; nothing written when userIdSize is
** below 1). The cache may change between the frames and this call: the user
** reported is the one that matched the frame, found again by id, not
** whatever now sits at the position it had; when that user is no longer in
** the cache (deleted, cache reset, a reload without it) the result is 0 and
** userIdOut is untouched.
*/
QMFV_API int QMFVVideoFinalIdentify(QMFVEngine *handle, char *userIdOut, int userIdSize);

/* END SECTION engine_video */


/* ======================================================================
** Simplified facade
** The short QMFVBIO entry points for the common path.
** ====================================================================== */
/* BEGIN SECTION facade */
/*
** The QMFVBIO functions cover the common path of a host under short names:
** create the engine, extract, verify, register a user in the database,
** identify against the database, release the engine. Each forwards to one
** QMFV function with the same arguments and returns its result unchanged, so
** every result and error code is that function's (see its comment). Four of
** them take a selector in second position that is accepted and not used.
** Handles of QMFVBIOInit and QMFVInit are the same kind: either works with
** every QMFV and QMFVBIO function, and QMFVBIOFinal and QMFVFinal release
** either.
*/

/* QMFVBIOInit -- QMFVInit(width, height, dbPath): a new handle, or NULL. */
QMFV_API QMFVEngine *QMFVBIOInit(int width, int height, const char *dbPath);

/* QMFVBIOExtract -- QMFVExtract(handle, image, region, tmpl); selector unused. */
QMFV_API int QMFVBIOExtract(QMFVEngine *handle, int selector, unsigned char *image,
                            FingerRegion *region, unsigned char *tmpl);

/* QMFVBIOExtractFromFile -- QMFVExtractFromFile(handle, path, region, tmpl). */
QMFV_API int QMFVBIOExtractFromFile(QMFVEngine *handle, const char *path, FingerRegion *region,
                                    unsigned char *tmpl);

/* QMFVBIOVerify -- QMFVVerify(handle, templateA, templateB); selector unused. */
QMFV_API int QMFVBIOVerify(QMFVEngine *handle, int selector, const unsigned char *templateA,
                           const unsigned char *templateB);

/* QMFVBIODBSet -- QMFVDBSet(handle, userId, templates, count); selector unused. */
QMFV_API int QMFVBIODBSet(QMFVEngine *handle, int selector, const char *userId,
                          const unsigned char **templates, int count);

/*
** QMFVBIODBIdentify -- QMFVDBIdentify(handle, probe, userIdOut, threshold,
** accept); selector unused. userIdOut must hold at least 40 bytes.
*/
QMFV_API int QMFVBIODBIdentify(QMFVEngine *handle, int selector, const unsigned char *probe,
                               char *userIdOut, int threshold, int accept);

/* QMFVBIOFinal -- QMFVFinal(handle); a NULL handle does nothing. */
QMFV_API void QMFVBIOFinal(QMFVEngine *handle);

/* END SECTION facade */

/* ======================================================================
** Extensions: diagnostics sink and result texts
** Not part of the original interface. Without calling these, every function
** above behaves as documented where it is declared.
** ====================================================================== */
/* BEGIN SECTION extensions_diagnostics */
/*
** Detection result codes, as DDetect, QMFVExtract and the façade return them.
** (QMFV_ERR_DETECT_FIRST and QMFV_ERR_DETECT_LAST bound the range.)
*/
#define QMFV_ERR_DETECT_EDGES (-401)       /* finger edges not clear */
#define QMFV_ERR_DETECT_TOO_WIDE (-402)    /* finger band too wide */
#define QMFV_ERR_DETECT_TOO_NARROW (-403)  /* finger band too narrow */
#define QMFV_ERR_DETECT_SLOPES (-405)      /* the two edges are not parallel */
#define QMFV_ERR_DETECT_BRIGHT (-410)      /* image too bright */
#define QMFV_ERR_DETECT_DARK (-411)        /* image too dark */
#define QMFV_ERR_DETECT_FLAT (-412)        /* too little contrast */
#define QMFV_ERR_DETECT_HARSH (-413)       /* contrast too strong */
#define QMFV_ERR_DETECT_NO_FINGER (-414)   /* border rows lit: no finger on the sensor */
/*
** QMFV_ERR_DETECT_REGION: the detector accepted the image but the finger it
** found does not lie inside the image far enough for the normaliser to cut
** it out (a rare edge case of odd images). QMFVExtract and the functions
** built on it return it instead of -4; ask for another capture as for a
** detection code. Not in the range QMFV_ERR_DETECT_FIRST ... _LAST.
*/
#define QMFV_ERR_DETECT_REGION (-415)

/*
** QMFVErrorText -- a short constant English text for a result code.
**   code  any value a QMFV function returned
** Returns a static, zero-terminated text that is never NULL and never
** freed: "ok" for 0, a text for every code listed above (for -4, which
** means both "out of memory" and "buffer too small", a text naming both),
** "success (non-negative result)" for other non-negative values and
** "unknown result code" for anything else. Several building-block families
** (Gabor, string list, detector records) give some small negative numbers
** their own meaning; their declarations say so, and this text is the
** engine's meaning. Safe from any thread. (Extension.)
*/
QMFV_API const char *QMFVErrorText(int code);

/*
** Diagnostics. The engine prints progress and error lines (the extraction's
** "qmfv_extract[...]" lines, detector refusals, database messages, ...). By
** default they go to standard output exactly as each function's
** documentation gives them. A host chooses where they go:
**   QMFV_DIAGNOSTICS_STDOUT       standard output (the default)
**   QMFV_DIAGNOSTICS_OFF          nowhere
**   QMFV_DIAGNOSTICS_STDERR       standard error, flushed after each write
**   QMFV_DIAGNOSTICS_CALLBACK     the host's callback, one whole line at a
**                                 time (without the line ending; "\r\n" and
**                                 "\n" both end a line; text without a final
**                                 newline waits, per thread, for the rest of
**                                 its line)
**   QMFV_DIAGNOSTICS_ENVIRONMENT  back to what the environment variable
**                                 QMFV_DIAGNOSTICS says (read again)
** Until a host calls QMFVSetDiagnostics, the environment variable
** QMFV_DIAGNOSTICS decides: "off" (or "none", "0") silences, "stderr" sends
** to standard error, "stdout" or anything else keeps standard output. It is
** read once, at the first line.
** The callback receives the level (QMFV_DIAG_INFO for progress,
** QMFV_DIAG_WARNING for a refused capture or merge, QMFV_DIAG_ERROR for a
** failure), the subsystem
** ("engine", "detect", "gabor", "lbp", "imgproc", "database",
** "cache", "enrol") and the line; the line is valid only during the call.
** The callback may run on any thread that calls into the engine, so it must
** be safe to call from several threads at once; it must not call back into
** the engine. The setting is process-wide; change it before the engine
** runs on other threads.
** QMFVSetDiagnostics returns 0, QMFV_ERR_PARAM for an unknown mode, or
** QMFV_ERR_NULL for QMFV_DIAGNOSTICS_CALLBACK without a callback (the
** setting is then unchanged). The log file "log.txt" of logMsg is not
** affected. (Extension.)
*/
#define QMFV_DIAGNOSTICS_STDOUT 0
#define QMFV_DIAGNOSTICS_OFF 1
#define QMFV_DIAGNOSTICS_STDERR 2
#define QMFV_DIAGNOSTICS_CALLBACK 3
#define QMFV_DIAGNOSTICS_ENVIRONMENT 4
#define QMFV_DIAG_INFO 0
#define QMFV_DIAG_WARNING 1
#define QMFV_DIAG_ERROR 2
typedef void (*QMFVDiagnosticsCallback)(void *context, int level, const char *subsystem,
                                        const char *line);
QMFV_API int QMFVSetDiagnostics(int mode, QMFVDiagnosticsCallback callback /* may be NULL */,
                                void *context /* handed to the callback */);

/* END SECTION extensions_diagnostics */


#ifdef __cplusplus
} /* extern "C" */
#endif

#endif /* QMFV_H */
