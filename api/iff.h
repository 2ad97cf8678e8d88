/* bmpline: a BMP file-format module that reads and writes Windows and OS/2
 * bitmap files one line at a time.
 *
 * A host opens a file with IFFOPEN and gets a handle 0-3 (or a negated result
 * code), moves lines with IFFGETLINE / IFFPUTLINE, adjusts settings with
 * IFFCONTROL, positions a reading handle with IFFSEEK and ends with IFFCLOSE.
 * Lines travel in stored order: for BMP the bottom line of the picture first.
 * The module prints nothing; every outcome is a result code.
 */
#ifndef BMPLINE_IFF_H
#define BMPLINE_IFF_H

/* The version of this header and of the module built with it; the build takes
 * the project's version from these three lines. */
#define BMPLINE_VERSION_MAJOR 1
#define BMPLINE_VERSION_MINOR 0
#define BMPLINE_VERSION_PATCH 0

#include <stddef.h>
#include <stdint.h>

/* IFF_API marks the seven exports. On Windows the module is bmpline.dll,
 * exporting them by name; hosts import them (through the import library).
 * Elsewhere they are the library's only symbols of default visibility. */
#if defined(_WIN32) || defined(__CYGWIN__)
#if defined(BMPLINE_BUILDING)
#define IFF_API __declspec(dllexport)
#else
#define IFF_API __declspec(dllimport)
#endif
#elif defined(__GNUC__)
#define IFF_API __attribute__((visibility("default")))
#else
#define IFF_API
#endif

/* IFF_CALL is the calling convention of the exports and of a host's stream
 * callbacks: __cdecl on 32-bit Windows, whatever the host compiles with by
 * default; elsewhere (x86-64, ARM, s390x) the platform has one convention. */
#if defined(_WIN32) && !defined(_WIN64)
#define IFF_CALL __cdecl
#else
#define IFF_CALL
#endif

#ifdef __cplusplus
#define IFF_NOEXCEPT noexcept
extern "C" {
#else
#define IFF_NOEXCEPT
#endif

/* Result codes. IFFOPEN returns the handle or the negated code. */
enum {
    IFF_OK = 0,            /* success */
    IFF_NOHANDLE = 1,      /* IFFOPEN: all four handles are in use */
    IFF_INVALID = 2,       /* handle not open; writing: description not acceptable; bad mode */
    IFF_UNSUPPORTED = 3,   /* unknown control code; resolution on a header without it;
                              RGBA delivery of an image without transparency */
    IFF_BADVALUE = 4,      /* control value refused; seek not possible; wrong direction of use;
                              writing: lines past the height, or from a null buffer */
    IFF_NOMEMORY = 5,      /* no memory for the handle, palette or buffers */
    IFF_BADFORMAT = 7,     /* not a BMP variant this module reads */
    IFF_OPENFAILED = 8,    /* the open callback failed */
    IFF_CLOSEFAILED = 9,   /* the close callback failed */
    IFF_READFAILED = 10,   /* fewer bytes read than needed, or the data ended */
    IFF_WRITEFAILED = 11,  /* fewer bytes written than given */
    IFF_SEEKFAILED = 12    /* the seek callback reported another position */
};

/* Open modes; the flags may be added to the mode number. */
enum {
    IFF_MODE_READ = 0,          /* read; palette/resolution codes report */
    IFF_MODE_WRITE = 1,         /* write; IFFCLOSE finishes the file */
    IFF_MODE_WRITE_RAW = 2,     /* write; IFFCLOSE does not patch the size fields */
    IFF_MODE_READ_SET = 3,      /* read; palette/resolution codes set the values */
    IFF_OPEN_MEMORY = 0x40,       /* reading; name points to an IffMemory (below) */
    IFF_OPEN_HOSTSTREAMS = 0x80,  /* name points to an IffStreamProcs table */
    IFF_OPEN_NOEFFECT = 0x8000    /* accepted and ignored */
};

/* Control codes for IFFCONTROL. */
enum {
    IFFC_LINESIZE = 1,       /* data: uint16_t <- bytes of one host line (up to 65535) */
    IFFC_PALETTE = 2,        /* data: red, green, blue entries (48 or 768 bytes) */
    IFFC_LAYOUT = 3,         /* value: sample layout code */
    IFFC_RESOLUTION = 7,     /* value: bit 1 horizontal, bit 2 vertical; data: int32_t slots, dpi
                                (setting: low 16 bits, 0..32767, before the first line) */
    IFFC_IMAGECOUNT = 10,    /* data: int16_t <- images in an OS/2 bitmap array */
    IFFC_SELECTIMAGE = 11,   /* longValue: index of the bitmap-array image to read */
    IFFC_BMPHEADER = 0x4401, /* value: header kind 16, 32, 64 or 65 (mode 1 sets, others report) */
    IFFC_BMPALPHA = 0x4402,  /* value 1: RGBA lines, 0: as stored (below) */
    IFFC_BMPHOTSPOT = 0x4403,     /* data: int16_t[2] {x, y}: an icon's or pointer's hotspot */
    IFFC_BMPTYPE = 0x4404,        /* value / data int16_t <-: the image's type (IFF_TYPE_...) */
    IFFC_BMPDISPLAYSIZE = 0x4405, /* data: int16_t[2] {cx, cy}: an array element's display size */
    IFFC_BMPNEXTIMAGE = 0x4406,   /* data: IffImageDescription*: an array's next element */
    IFFC_BMPPOSITION = 0x4407,    /* data: size_t <-: where reading stopped (IffMemory, below) */
    IFFC_QUERYSIZE = 0x8000  /* with IFFC_PALETTE: data int16_t <- transfer size in bytes */
};

/* IFFC_BMPALPHA, on reading handles (data is unused). Value 1 turns RGBA
 * delivery on, 0 off. While it is on, images that
 * carry transparency come as red, green, blue, alpha, 4 bytes a pixel, in every
 * layout but IFF_LAYOUT_PACKED (whose next IFFGETLINE gives IFF_BADVALUE);
 * IFFC_LINESIZE reports 4 x width and the palette travels as for the image's
 * own depth. Transparency comes from:
 *   - 16- and 32-bit bit fields with an alpha mask, scaled like the colours;
 *   - colour icons and pointers ("CI", "CP"): the colour bitmap, through the mask;
 *   - mono icons and pointers ("IC", "PT"): the XOR mask through the bitmap's
 *     two colours, at half the stored height.
 * The mask bitmap is twice the icon's height: in picture order its top half is
 * the AND mask, its bottom half the XOR mask. AND 0: opaque, the colour; AND 1,
 * XOR 0: transparent (0, 0, 0, 0); AND 1, XOR 1: opaque black.
 * Results: IFF_OK; IFF_UNSUPPORTED for an image without transparency the module
 * delivers (no alpha mask, or an icon stored compressed), which then comes as
 * stored; IFF_BADFORMAT for an icon whose mask does not fit it (not 1 bit,
 * another width, not twice the height) or an RGBA line over 65535 bytes;
 * IFF_BADVALUE for a value other than 0 and 1. Refusals change nothing.
 * Turning it on or off fills the description again, as selection does (class
 * RGB, 8 bits, the icon's own height), and when the form of the lines changes
 * they start again from the first. The setting is kept across IFFC_SELECTIMAGE,
 * which then fails with IFF_BADFORMAT for an icon whose mask does not fit.
 * Lines past an icon's height give IFF_READFAILED. */

/* IFFC_BMPALPHA on writing handles (data is unused): value 1 makes the
 * host lines red, green, blue, alpha, 4 bytes a pixel in every layout
 * (IFFC_LINESIZE reports 4 x width); 0 turns it off. Set it before the image's
 * first line, after IFFC_BMPHEADER and IFFC_BMPTYPE; a combination below not
 * listed gives IFF_BADVALUE and changes nothing. Alpha 128 and above is
 * opaque, below 128 transparent.
 *   - Type "BM", header kind 16, class RGB: a 32-bit image with a V5 header
 *     and bit fields red 0x00FF0000, green 0x0000FF00, blue 0x000000FF,
 *     alpha 0xFF000000; alpha is kept whole.
 *   - Colour icons and pointers ("CI", "CP"): opaque pixels get AND 0 and their
 *     colour, transparent ones AND 1, XOR 0 and index 0 (black at 24 bits).
 *     The colour bitmap has the description's depth (1, 4, 8 or 24 bits); a
 *     palette set with IFFC_PALETTE maps each colour to its nearest entry;
 *     without one the palette is made from the opaque colours in the order
 *     they come (unused entries black), and a line bringing one colour more
 *     than the depth holds gives IFF_BADVALUE and writes nothing.
 *   - Mono icons and pointers ("IC", "PT"), any description: opaque pixels
 *     with luma (299 R + 587 G + 114 B) / 1000 below 128 are black (AND 0,
 *     XOR 0), other opaque ones white (AND 0, XOR 1), transparent ones AND 1,
 *     XOR 0.
 * Without RGBA lines an icon or pointer is opaque everywhere and takes lines
 * as a plain bitmap of its description would; "IC" and "PT" make each pixel
 * black or white by the luma of its colour (through the palette).
 *
 * Icons, pointers and arrays (writing, mode 1). Types of IFFC_BMPTYPE are the
 * two type letters read as a little-endian 16-bit value:
 *   IFF_TYPE_BITMAP "BM" (the default), IFF_TYPE_COLOURICON "CI",
 *   IFF_TYPE_COLOURPOINTER "CP", IFF_TYPE_ICON "IC", IFF_TYPE_POINTER "PT".
 * With header kind 32 or 64 an icon type makes the file one icon or pointer
 * whose bitmaps have that info header; with kind 65 it is the type of the
 * current array element, whose headers have the 64-byte OS/2 2.x form, or
 * the 12-byte core form when IFFC_BMPHEADER 65 comes with longValue 12 (0 or
 * 64: the 2.x form; others IFF_BADVALUE); the header kind is set once, before
 * the first element's first line. Icons and pointers take no
 * compression. An icon's file is the mask bitmap's file and info header
 * (header size in the size field; 1 bit, twice the height:
 * in picture order the AND mask above the XOR mask) with its palette of black
 * and white, for "CI" and "CP" the colour bitmap's file and info header and
 * palette, then the mask bits and the colour bits. Icons are collected in
 * memory and written when they are finished: the mask bitmap, and the
 * colour bitmap with a line of width bytes, may take 65535 bytes each
 * (255 x 255 at 8 bits, 147 x 147 at 24); more, a compressed description,
 * header kind 16 or a setting after the first line: IFF_BADVALUE. Reading
 * handles report the selected image's type (data int16_t).
 *
 * IFFC_BMPHOTSPOT on writing handles: data int16_t[2] {x, y} as the file
 * stores them (reading: below): the current icon's or pointer's hotspot,
 * before its first line; written in the file header of icon types only
 * (default 0, 0); a null data pointer gives IFF_BADVALUE.
 * IFFC_BMPDISPLAYSIZE: data int16_t[2] {cx, cy}. Writing, kind 65 only: the
 * current element's display size fields (default 0, 0), before its first
 * line. Reading: the selected array element's (0, 0 outside arrays).
 * IFFC_BMPNEXTIMAGE (kind 65, mode 1): ends the current element, which must
 * have all its lines, and starts the next one with the description given
 * (width, height, class, bits, compression, accepted filled as at IFFOPEN);
 * its lines, palette, type ("BM"), RGBA setting (off), hotspot and display
 * size start again at their defaults; layout and resolution are kept. Lines
 * missing, another header kind, mode 2 or a description not accepted:
 * IFF_BADVALUE, and the current element goes on. A failure finishing the
 * current element gives its code and ends the writing (kept in lastError).
 * IFFCLOSE finishes the last element (missing lines as index 0) and the
 * chain.
 * Settings refused for being out of order are not kept in lastError. */
enum {
    IFF_TYPE_BITMAP = 0x4D42,
    IFF_TYPE_COLOURICON = 0x4943,
    IFF_TYPE_COLOURPOINTER = 0x5043,
    IFF_TYPE_ICON = 0x4349,
    IFF_TYPE_POINTER = 0x5450
};

/* IFFC_BMPHOTSPOT, on reading handles: data receives two int16_t, x then y,
 * the hotspot fields of the selected image's "CI", "CP", "IC" or "PT" file
 * header (a single file's, or an array element's first) as stored: x from
 * the left, y from the bottom line, OS/2's way, of the icon's own height (half
 * a mono icon's stored bitmap). Results: IFF_OK; IFF_UNSUPPORTED for an image
 * that has none (a "BM" bitmap, alone or in an array); IFF_BADVALUE for a
 * null data pointer. value and longValue are unused. */

/* Sample layouts: how one line looks on the host side. 24-bit pixels are
 * always red, green, blue. */
enum {
    IFF_LAYOUT_PACKED = 0,      /* samples packed as stored */
    IFF_LAYOUT_INDEX = 1,       /* a byte per pixel: the sample value */
    IFF_LAYOUT_LEFT = 2,        /* a byte per pixel: the sample in the top bits */
    IFF_LAYOUT_SCALED = 3,      /* a byte per pixel: the sample scaled to 0..255 (default) */
    IFF_LAYOUT_INVERTED = 4096  /* added to the above: samples complemented */
};

/* Header kinds for IFFC_BMPHEADER. */
enum {
    IFF_HEADER_WINDOWS = 16,   /* "BM" with the 40-byte info header */
    IFF_HEADER_OS2 = 32,       /* "BM" with the 12-byte OS/2 core header */
    IFF_HEADER_OS2V2 = 64,     /* "BM" with the 64-byte OS/2 2.x header */
    IFF_HEADER_ARRAY = 65      /* OS/2 bitmap array ("BA"); writing: 64-byte-header elements,
                                  or 12-byte ones with longValue 12 */
};

/* Colour classes. */
enum { IFF_CLASS_BILEVEL = 0, IFF_CLASS_GRAY = 1, IFF_CLASS_PALETTE = 2, IFF_CLASS_RGB = 3 };

typedef struct IffImageDescription {
    uint8_t hostData[4]; /* never read or written by the module */
    int16_t width, height, colourClass, bitsPerSample, compression, accepted;
} IffImageDescription; /* 16 bytes */

typedef int16_t(IFF_CALL* IffOpenProc)(const void* name, int16_t flags, int16_t permission);
typedef int16_t(IFF_CALL* IffCloseProc)(int16_t stream);
typedef uint16_t(IFF_CALL* IffReadProc)(int16_t stream, void* buffer, uint16_t count);
typedef uint16_t(IFF_CALL* IffWriteProc)(int16_t stream, const void* buffer, uint16_t count);
typedef int32_t(IFF_CALL* IffSeekProc)(int16_t stream, int32_t offset, int16_t origin);

/* A host's stream table (open flag IFF_OPEN_HOSTSTREAMS). The module copies the
 * five pointers at open and hands the table's own address to openProc as the
 * name, so a host may keep its data right after them. */
typedef struct IffStreamProcs {
    IffOpenProc openProc;
    IffCloseProc closeProc;
    IffReadProc readProc;
    IffWriteProc writeProc;
    IffSeekProc seekProc;
} IffStreamProcs;

/* Reading straight from a host's bytes: open flag IFF_OPEN_MEMORY with mode 0
 * or 3, name pointing to an IffMemory, which the module copies at open. It
 * reads the image from the bytes in place, never writes to them and never
 * reads past `size`; they must stay unchanged until IFFCLOSE. Every read works
 * as on a file of those bytes (a size of 0 reads as an empty file); bytes past
 * what a stream offset holds (2^31 - 1) are read in order as a file's are, and
 * seeks there fail. IFF_INVALID, nothing opened: with a writing mode, with
 * IFF_OPEN_HOSTSTREAMS, for a null name, or null data of a size other than 0. */
typedef struct IffMemory {
    const void* data;
    size_t size; /* bytes at data */
} IffMemory;

/* IFFC_BMPPOSITION on a handle opened with IFF_OPEN_MEMORY: data (size_t) gets
 * where reading stopped, the offset from IffMemory.data just past the last
 * byte the module has taken so far: headers, palette, the lines delivered or
 * passed over by seeks, and coded data as far as it has decoded them (a byte
 * of Huffman data counts once a bit of it is). A host that gave over a part of
 * a file of its own can leave that file there. IFF_UNSUPPORTED on other
 * handles (a host's own streams know their position); IFF_BADVALUE for null data. */

IFF_API int16_t IFF_CALL IFFOPEN(const void* name, uint16_t mode,
                                 IffImageDescription* description) IFF_NOEXCEPT;
IFF_API int16_t IFF_CALL IFFCLOSE(int16_t handle) IFF_NOEXCEPT;
/* IFFPUTLINE takes `count` lines of IFFC_LINESIZE bytes each, a size known from
 * the open on; its first call writes the headers. Lines past the height are a
 * writing rule: a call that would pass it, or that passes lines from a null
 * buffer, writes nothing and gives IFF_BADVALUE, and the file is still finished
 * at close. In mode 1 a file closed short of lines, or before any, gets the
 * missing ones as index 0. Reading has no such rule: IFFGETLINE goes on in the
 * stream past the height (IFF_READFAILED where the data end), and a null
 * buffer passes lines over. */
IFF_API int16_t IFF_CALL IFFGETLINE(int16_t handle, uint16_t count, void* buffer,
                                    int16_t reserved) IFF_NOEXCEPT;
IFF_API int16_t IFF_CALL IFFPUTLINE(int16_t handle, uint16_t count, const void* buffer,
                                    int16_t reserved) IFF_NOEXCEPT;
IFF_API int16_t IFF_CALL IFFSEEK(int16_t handle, int16_t line) IFF_NOEXCEPT;
IFF_API int16_t IFF_CALL IFFCONTROL(int16_t handle, uint16_t code, int16_t value, int32_t longValue,
                                    void* data) IFF_NOEXCEPT;
IFF_API int16_t IFF_CALL WEP(int16_t reserved) IFF_NOEXCEPT; /* exit procedure: returns 1 */

#ifdef __cplusplus
}
#endif

#endif
