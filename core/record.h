// The handle record: all state of one open image, and the helpers every
// subsystem shares to use it.
#pragma once

#include <cstdint>
#include <type_traits>

#include "api/iff.h"
#include "core/line_layout.h"
#include "platform/streams.h"

namespace bmpline {

// Stream open words in the bit layout of open(): reading, and create +
// truncate + read-write for writing; permission octal 666.
constexpr std::int16_t OPEN_FOR_READING = static_cast<std::int16_t>(0x8000);
constexpr std::int16_t OPEN_FOR_WRITING = static_cast<std::int16_t>(0x8302);
constexpr std::int16_t OPEN_PERMISSION = 0x1B6;

constexpr std::int16_t SEEK_FROM_START = 0;
constexpr std::int16_t SEEK_FROM_CURRENT = 1;
constexpr std::int16_t SEEK_FROM_END = 2;

// Where the RLE decoder stands beyond its byte buffer (rleState).
constexpr std::int16_t RLE_DECODING = 0;
constexpr std::int16_t RLE_AT_END_OF_BITMAP = 1;  // the rest of the image is lines of 0
constexpr std::int16_t RLE_OUT_OF_DATA = 2;       // the stream ended without end of bitmap
// The stream ended inside the last line decoded, which fails when delivered.
constexpr std::int16_t RLE_LINE_CUT = 3;

// Where the alpha of an image delivered as RGBA comes from.
constexpr std::int16_t ALPHA_NONE = 0;       // delivered as stored
constexpr std::int16_t ALPHA_CHANNEL = 1;    // 16- and 32-bit bit fields with an alpha mask
constexpr std::int16_t ALPHA_ICON_MASK = 2;  // "CI", "CP": a colour bitmap through its mask
constexpr std::int16_t ALPHA_MONO_ICON = 3;  // "IC", "PT": the mask bitmap alone

struct HandleRecord {
    std::int16_t file;  // stream handle from openProc; -1 when none is open
    std::int16_t mode;  // 0-3, flags removed
    std::int16_t colourClass;
    std::int16_t width;
    std::int16_t height;
    std::int16_t sampleLayout;
    StreamInterface streams;           // the host's callbacks or the default streams
    IffImageDescription* description;  // the host's; kept for image selection
    std::int16_t lastError;
    std::int16_t bitCount;  // of the lines the host sees (1, 4, 8, 24); writing: as stored
    // 0 plain lines (bit fields too), 1 RLE8, 2 RLE4, 3 OS/2 Huffman 1D, 4 OS/2 RLE24
    std::int32_t compression;
    std::int32_t bitsOffset;
    std::int32_t xResolution;  // dots per inch
    std::int32_t yResolution;
    std::int16_t headerKind;  // 16, 32, 64 or 65
    std::int16_t currentLine;
    std::uint16_t storedLineBytes;
    std::uint8_t* palette;  // 2^bitCount entries of blue, green, red
    std::uint16_t hostLineBytes;
    std::uint8_t* lineBuffer;  // one stored line, or the RLE byte buffer
    std::uint8_t* rleCursor;
    std::int16_t rleBytes;
    std::int16_t linesPerBlock;
    std::int16_t linesInBlock;
    std::int16_t blockLine;
    std::uint8_t* blockBuffer;
    std::uint8_t* blockCursor;
    std::int16_t headerPending;
    std::int16_t wideHeader;
    std::int16_t imageCount;
    // The array element selected last and the file offset of its headers
    // (0, 0: the first), where the walk to a later one goes on from.
    std::int16_t chainElement;
    std::int32_t chainOffset;
    std::int16_t headerBytes;
    // RLE reading state that outlives one block: what a delta or the end of
    // the data left for the lines still to come.
    std::int16_t rleState;
    std::int16_t deltaLinesPending;  // whole lines of 0 a delta passed over
    std::int16_t deltaColumn;        // where the line after a downward delta starts
    // Where the held RLE bytes begin: the RLE byte buffer, or the window a
    // stream lends from its own buffer (streams.slideReadProc).
    const std::uint8_t* rleStart;
    // Huffman data need not end a line on a byte: the bits of the byte at
    // rleCursor already taken.
    std::int16_t codeBitsTaken;
    // Reading: bits per pixel as the file stores them. 2-bit pixels are
    // delivered as 4-bit ones and 16- and 32-bit pixels as red, green, blue.
    std::int16_t storedBitCount;
    // 16- and 32-bit pixels: the bits of each channel, from the header or the
    // defaults; 24-bit ones whose bytes are not blue, green, red: the byte of
    // each (0 otherwise). The alpha mask is kept but not delivered.
    std::uint32_t redMask;
    std::uint32_t greenMask;
    std::uint32_t blueMask;
    std::uint32_t alphaMask;
    // The image's type letters as stored ("BM", "CI", "CP", "IC", "PT"). Icons
    // and pointers have a 1-bit mask bitmap of twice the icon's height: where
    // its pixels start, and its size. For "IC" and "PT" it is the image itself.
    std::uint16_t imageType;
    // Icons and pointers: the hotspot fields of their (first) file header, as
    // stored; OS/2 counts y from the bottom.
    std::int16_t hotspotX;
    std::int16_t hotspotY;
    std::int32_t maskBitsOffset;
    std::int16_t maskWidth;
    std::int16_t maskHeight;
    std::int16_t maskBitCount;
    std::int32_t maskCompression;
    // RGBA delivery (IFFC_BMPALPHA): what the host asked for, kept across
    // selections, and where the alpha of the image read comes from while its
    // lines are delivered so (ALPHA_NONE otherwise). Writing: RGBA lines are
    // taken (alphaRequested 1, alphaSource ALPHA_CHANNEL).
    std::int16_t alphaRequested;
    std::int16_t alphaSource;
    // Icons and pointers delivered as RGBA: the XOR and the AND line of the
    // line being delivered, one mask line each. Writing icons and pointers:
    // the mask bitmap collected (lineBuffer: a line of indices, then the
    // colour bitmap).
    std::uint8_t* maskBuffer;
    // Bitmap arrays: where the first element's pixel data start, kept from the
    // open. Arrays that store every header before any pixels have them right
    // after the last element's palette.
    std::uint32_t arrayPixelsOffset;
    // An array element's display size: reading, the selected one's; writing,
    // the current one's (and hotspotX, hotspotY above: the current image's).
    std::int16_t displayWidth;
    std::int16_t displayHeight;
    // Writing arrays: where the current element's array header starts.
    std::int32_t elementStart;
    // Writing: the palette came from IFFC_PALETTE (1) or is the default (0);
    // the entries placed so far in a palette made from RGBA lines.
    std::int16_t paletteGiven;
    std::int16_t paletteColours;
};
static_assert(std::is_trivially_copyable_v<HandleRecord>);

// Frees and nulls the palette and the buffers; safe to repeat.
void releaseHandleBuffers(HandleRecord& record);

// The height the host is told: a mono icon or pointer delivered as RGBA is
// half its mask bitmap, whose other half is the AND mask.
constexpr std::int16_t deliveredHeight(const HandleRecord& record) {
    return record.alphaSource == ALPHA_MONO_ICON ? static_cast<std::int16_t>(record.height / 2)
                                                 : record.height;
}

void computeHostLineBytes(HandleRecord& record);

inline std::int16_t recordFailure(HandleRecord& record, std::int16_t code) {
    record.lastError = code;
    return code;
}

constexpr bool isReadingMode(std::int16_t mode) { return mode == 0 || mode == 3; }

// Stream transfers that must move exactly the bytes asked for.
[[nodiscard]] bool readExactly(HandleRecord& record, void* buffer, std::uint16_t count);
[[nodiscard]] bool writeExactly(HandleRecord& record, const void* buffer, std::uint16_t count);
[[nodiscard]] bool seekTo(HandleRecord& record, std::int32_t offset);  // from the start

}  // namespace bmpline
