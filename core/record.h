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

// Where the decoder of coded data (RLE, Huffman) stands beyond its held bytes.
constexpr std::int16_t DECODER_RUNNING = 0;
constexpr std::int16_t DECODER_AT_END_OF_BITMAP = 1;  // the rest of the image is lines of 0
constexpr std::int16_t DECODER_OUT_OF_DATA = 2;       // the stream ended without end of bitmap
// The stream ended inside the last line decoded, which fails when delivered.
constexpr std::int16_t DECODER_LINE_CUT = 3;

// How far a writer has come with the current image.
constexpr std::int16_t WRITER_HEADERS_PENDING = 0;  // nothing of it is written yet
constexpr std::int16_t WRITER_TAKING_LINES = 1;     // headers written, or an icon collecting
constexpr std::int16_t WRITER_STOPPED = 2;          // its start failed: nothing more is written

// Where the alpha of an image delivered as RGBA comes from.
constexpr std::int16_t ALPHA_NONE = 0;       // delivered as stored
constexpr std::int16_t ALPHA_CHANNEL = 1;    // 16- and 32-bit bit fields with an alpha mask
constexpr std::int16_t ALPHA_ICON_MASK = 2;  // "CI", "CP": a colour bitmap through its mask
constexpr std::int16_t ALPHA_MONO_ICON = 3;  // "IC", "PT": the mask bitmap alone

// Reading: the file's structure around the image selected.
struct ReadState {
    bool imageReady;  // false after a failed selection: lines wait for a good one
    std::int16_t imageCount;
    std::int16_t headerBytes;  // the headers read for one image, up to its palette
    // The array element selected last and the file offset of its headers
    // (0, 0: the first), where the walk to a later one goes on from.
    std::int16_t chainElement;
    std::int32_t chainOffset;
    // Bitmap arrays: where the first element's pixel data start, kept from the
    // open. Arrays that store every header before any pixels have them right
    // after the last element's palette.
    std::uint32_t arrayPixelsOffset;
    // 16- and 32-bit pixels: the bits of each channel, from the header or the
    // defaults; 24-bit ones whose bytes are not blue, green, red: the byte of
    // each (0 otherwise). The alpha mask is kept but not delivered as RGB.
    std::uint32_t redMask;
    std::uint32_t greenMask;
    std::uint32_t blueMask;
    std::uint32_t alphaMask;
};

// Reading coded data (RLE8, RLE4, RLE24, Huffman 1D): the bytes held and the
// block of lines decoded from them.
struct DecoderState {
    std::uint8_t* buffer;  // the module's own RLE_BUFFER_BYTES of coded bytes
    // Where the held bytes begin: the buffer, or the window a stream lends from
    // its own buffer (streams.slideReadProc); the next unread one; how many.
    const std::uint8_t* start;
    std::uint8_t* cursor;
    std::int16_t heldBytes;
    // Huffman data need not end a line on a byte: the bits of the byte at the
    // cursor already taken.
    std::int16_t codeBitsTaken;
    // What a delta or the end of the data left for the lines still to come.
    std::int16_t state;              // DECODER_
    std::int16_t deltaLinesPending;  // whole lines of 0 a delta passed over
    std::int16_t deltaColumn;        // where the line after a downward delta starts
    std::uint8_t* block;             // linesPerBlock stored lines; linesInBlock decoded
    std::int16_t linesPerBlock;
    std::int16_t linesInBlock;
    std::int16_t blockLine;  // the next one to deliver
};

// Writing: the stage of the current image and the buffers its lines pass.
struct WriteState {
    std::int16_t stage;        // WRITER_
    std::int16_t colourClass;  // as the host's description gave it
    // RLE: stored lines wait in the block (blockLines of linesPerBlock, the
    // next one built at blockCursor) and are encoded a block at a time.
    std::uint8_t* block;
    std::uint8_t* blockCursor;
    std::int16_t linesPerBlock;
    std::int16_t blockLines;
    std::uint8_t* encoded;  // a block's encoding and any end of bitmap
    // Arrays: where the current element's array header starts.
    std::int32_t elementStart;
    // The palette came from IFFC_PALETTE (1) or is the default (0); the entries
    // placed so far in a palette made from RGBA lines.
    std::int16_t paletteGiven;
    std::int16_t paletteColours;
};

// Icons and pointers, and RGBA lines.
struct IconState {
    // The hotspot: reading, the fields of the (first) file header as stored
    // (OS/2 counts y from the bottom); writing, the current image's.
    std::int16_t hotspotX;
    std::int16_t hotspotY;
    // Reading: the 1-bit mask bitmap of twice the icon's height, where its
    // pixels start and its size. For "IC" and "PT" it is the image itself.
    std::int32_t maskBitsOffset;
    std::int16_t maskWidth;
    std::int16_t maskHeight;
    std::int16_t maskBitCount;
    std::int32_t maskCompression;
    // RGBA lines (IFFC_BMPALPHA): what the host asked for, kept across
    // selections, and where the alpha of the image read comes from while its
    // lines are delivered so (ALPHA_NONE otherwise). Writing: RGBA lines are
    // taken (alphaRequested 1, alphaSource ALPHA_CHANNEL).
    std::int16_t alphaRequested;
    std::int16_t alphaSource;
    // Reading as RGBA: the XOR and the AND line of the line being delivered.
    std::uint8_t* maskLines;
    // Writing: the mask bitmap collected, and a scratch line (indices, or a
    // stored line and its RGBA) followed by the colour bitmap collected.
    std::uint8_t* maskBitmap;
    std::uint8_t* colourBitmap;
};

// All state of one open image: what every mode shares, then each role's own.
struct HandleRecord {
    std::int16_t file;                 // stream handle from openProc; -1 when none is open
    std::int16_t mode;                 // 0-3, flags removed
    StreamInterface streams;           // the host's callbacks or the default streams
    IffImageDescription* description;  // the host's; kept for image selection
    std::int16_t lastError;
    std::int16_t sampleLayout;
    std::int16_t width;
    std::int16_t height;
    // Bits per pixel of the lines in the host's index or RGB form (1, 4, 8, 24);
    // the palette has an entry for each index.
    std::int16_t hostBitCount;
    // Bits per pixel as the file stores them. Reading: 2-bit pixels reach the
    // host as 4-bit ones, 16- and 32-bit ones as red, green, blue. Writing:
    // hostBitCount, or 32 for RGBA lines once the headers are written.
    std::int16_t storedBitCount;
    // 0 plain lines (bit fields too), 1 RLE8, 2 RLE4, 3 OS/2 Huffman 1D, 4 OS/2 RLE24
    std::int32_t compression;
    std::int32_t bitsOffset;
    std::int32_t xResolution;  // dots per inch
    std::int32_t yResolution;
    std::int16_t headerKind;  // 16, 32, 64 or 65
    std::int16_t wideHeader;
    // The image's type letters as stored ("BM", "CI", "CP", "IC", "PT").
    std::uint16_t imageType;
    // An array element's display size: reading, the selected one's; writing,
    // the current one's.
    std::int16_t displayWidth;
    std::int16_t displayHeight;
    std::int16_t currentLine;
    std::uint16_t storedLineBytes;
    std::uint16_t hostLineBytes;
    std::uint8_t* palette;  // 2^hostBitCount entries of blue, green, red
    // One plain stored line: as read (with room to widen a 2-bit one to 4 bits),
    // or built to be written when the stream lends no room.
    std::uint8_t* storedLine;
    ReadState read;
    DecoderState decoder;
    WriteState write;
    IconState icon;
};
static_assert(std::is_trivially_copyable_v<HandleRecord>);

// Frees and nulls the palette and every role's buffers; safe to repeat.
void releaseHandleBuffers(HandleRecord& record);

// The height the host is told: a mono icon or pointer delivered as RGBA is
// half its mask bitmap, whose other half is the AND mask.
constexpr std::int16_t deliveredHeight(const HandleRecord& record) {
    return record.icon.alphaSource == ALPHA_MONO_ICON ? static_cast<std::int16_t>(record.height / 2)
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
