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
** return -1 and change nothing, the lookups find nothing. Names have no
** length limit.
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
** string ends inside the list even when an entry has no terminator.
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
** included. Returns the new count, or -1 as slstSetBufferValue.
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
*/
QMFV_API int slstSaveToRawFile(const StringList *list, const char *path);

/*
** slstLoadFromRawFile -- replace the list by the contents of a raw file: its
** separator and its entries in the stored list order, with adding numbers
** 0 to count - 1. Returns the new count; 0 for an empty file, which leaves
** the list as it was; -1 when the file cannot be opened (read-only files are
** fine) or is not a complete raw file: shorter than its header, a separator
** field without terminator or empty, a count whose offsets do not fit the
** file, an entry offset past the pool, or more than 2^31 - 2 pool bytes. The
** whole file is checked before the list is touched: on -1 (also when memory
** runs out) the list is unchanged. The stored heads and the offsets of the
** adding numbers are read and not used: the indexes are rebuilt, and each
** entry runs from its offset to the next offset of a listed entry (or the end
** of the pool), so an entry followed in the pool by deleted ones carries
** their bytes after its own (its text still ends at its first zero byte).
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
