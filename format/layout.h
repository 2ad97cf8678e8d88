// Where the fields of the BMP headers sit and what their values mean; the
// reader, the writer and hosts inspecting files share them.
#pragma once

#include <cstdint>

namespace bmpline {

// File header, 14 bytes, at the start of a plain file or of an array element's bitmap.
constexpr int FILE_HEADER_BYTES = 14;
constexpr int TYPE_AT = 0;
constexpr int FILE_SIZE_AT = 2;
constexpr int BITS_OFFSET_AT = 10;
// Icons and pointers store their hotspot where a plain file has reserved bytes.
constexpr int HOTSPOT_X_AT = 6;
constexpr int HOTSPOT_Y_AT = 8;

// Bitmap-array element header, 14 bytes, before the element's file header.
constexpr int ARRAY_HEADER_BYTES = 14;
constexpr int ARRAY_SIZE_AT = 2;
constexpr int NEXT_ELEMENT_AT = 6;
constexpr int DISPLAY_WIDTH_AT = 10;
constexpr int DISPLAY_HEIGHT_AT = 12;

// Info header, counted from its own start.
constexpr int INFO_SIZE_AT = 0;
constexpr int CORE_WIDTH_AT = 4;  // core form: 16-bit fields
constexpr int CORE_HEIGHT_AT = 6;
constexpr int CORE_PLANES_AT = 8;
constexpr int CORE_BIT_COUNT_AT = 10;
constexpr int WIDTH_AT = 4;  // wide forms: 32-bit dimensions
constexpr int HEIGHT_AT = 8;
constexpr int PLANES_AT = 12;
constexpr int BIT_COUNT_AT = 14;
constexpr int COMPRESSION_AT = 16;
constexpr int IMAGE_SIZE_AT = 20;
constexpr int X_PELS_PER_METRE_AT = 24;
constexpr int Y_PELS_PER_METRE_AT = 28;
// Windows headers from 52 bytes on hold the bit-field masks; a 40-byte header
// with bit fields is followed by them.
constexpr int RED_MASK_AT = 40;
constexpr int GREEN_MASK_AT = 44;
constexpr int BLUE_MASK_AT = 48;
constexpr int ALPHA_MASK_AT = 52;
constexpr int MASKS_END_AT = 56;
constexpr int COLOUR_SPACE_AT = 56;                      // V4 and V5
constexpr int INTENT_AT = 108;                           // V5
constexpr std::uint32_t COLOUR_SPACE_SRGB = 0x73524742;  // "sRGB"
constexpr std::uint32_t INTENT_IMAGES = 4;

constexpr int CORE_INFO_BYTES = 12;
constexpr int WINDOWS_INFO_BYTES = 40;
constexpr int OS2V2_INFO_BYTES = 64;
constexpr int V5_INFO_BYTES = 124;
// Windows info header sizes beyond 40: with RGB masks, with alpha, V4 and V5.
constexpr int WINDOWS_LONGER_INFO_BYTES[] = {52, 56, 108, V5_INFO_BYTES};
// OS/2 2.x headers may be cut short, to any multiple of 4 from 16 bytes on.
constexpr int SHORTEST_OS2V2_INFO_BYTES = 16;
// The first element's file-header size field that marks a wide (OS/2 2.x) array.
constexpr std::uint32_t WIDE_ARRAY_MARK = FILE_HEADER_BYTES + OS2V2_INFO_BYTES;
// The longest headers before a palette: a plain file with a V5 header; an
// array element with the OS/2 2.x header.
constexpr int MAX_HEADER_BYTES = FILE_HEADER_BYTES + V5_INFO_BYTES;
static_assert(MAX_HEADER_BYTES >= ARRAY_HEADER_BYTES + FILE_HEADER_BYTES + OS2V2_INFO_BYTES);

constexpr std::int16_t KIND_WINDOWS = 16;
constexpr std::int16_t KIND_OS2 = 32;
constexpr std::int16_t KIND_OS2V2 = 64;
constexpr std::int16_t KIND_ARRAY = 65;

// Bytes of every header before the palette, for a kind and form.
constexpr std::int16_t headerBytesFor(std::int16_t headerKind, bool wideHeader) {
    switch (headerKind) {
        case KIND_ARRAY:
            return wideHeader ? ARRAY_HEADER_BYTES + FILE_HEADER_BYTES + OS2V2_INFO_BYTES
                              : ARRAY_HEADER_BYTES + FILE_HEADER_BYTES + CORE_INFO_BYTES;
        case KIND_OS2:
            return FILE_HEADER_BYTES + CORE_INFO_BYTES;
        case KIND_OS2V2:
            return FILE_HEADER_BYTES + OS2V2_INFO_BYTES;
        default:
            return FILE_HEADER_BYTES + WINDOWS_INFO_BYTES;
    }
}

constexpr int paletteEntryBytes(bool wideHeader) { return wideHeader ? 4 : 3; }

// Type letters as a little-endian 16-bit value, as imageType keeps them.
constexpr std::uint16_t typeCode(char first, char second) {
    return static_cast<std::uint16_t>(static_cast<std::uint8_t>(first) |
                                      static_cast<std::uint8_t>(second) << 8);
}
constexpr std::uint16_t TYPE_BITMAP = typeCode('B', 'M');
constexpr std::uint16_t TYPE_COLOUR_ICON = typeCode('C', 'I');
constexpr std::uint16_t TYPE_COLOUR_POINTER = typeCode('C', 'P');
constexpr std::uint16_t TYPE_ICON = typeCode('I', 'C');
constexpr std::uint16_t TYPE_POINTER = typeCode('P', 'T');

// Colour icons and pointers hold a mask bitmap and a colour bitmap; mono ones
// are their mask bitmap alone.
constexpr bool isColourIconType(std::uint16_t type) {
    return type == TYPE_COLOUR_ICON || type == TYPE_COLOUR_POINTER;
}
constexpr bool isMonoIconType(std::uint16_t type) {
    return type == TYPE_ICON || type == TYPE_POINTER;
}
constexpr bool isPointerType(std::uint16_t type) {
    return type == TYPE_COLOUR_POINTER || type == TYPE_POINTER;
}

// Compression field values; 3 and 4 mean different things in the two families.
constexpr std::int32_t COMPRESSION_NONE = 0;
constexpr std::int32_t COMPRESSION_RLE8 = 1;
constexpr std::int32_t COMPRESSION_RLE4 = 2;
constexpr std::int32_t COMPRESSION_BITFIELDS = 3;        // Windows
constexpr std::int32_t COMPRESSION_HUFFMAN_1D = 3;       // OS/2 2.x
constexpr std::int32_t COMPRESSION_RLE24 = 4;            // OS/2 2.x (JPEG in Windows)
constexpr std::int32_t COMPRESSION_PNG = 5;              // Windows
constexpr std::int32_t COMPRESSION_ALPHA_BITFIELDS = 6;  // Windows

// The bytes of width pixels of bitCount bits, in 32 bits so callers can
// range-check; stored lines are padded to 4 bytes.
constexpr std::int32_t packedLineBytes(std::int32_t width, std::int32_t bitCount) {
    return (width * bitCount + 7) >> 3;
}
constexpr std::int32_t paddedLineBytes(std::int32_t width, std::int32_t bitCount) {
    return (packedLineBytes(width, bitCount) + 3) & ~3;
}

// RLE escapes (first byte 0).
constexpr std::uint8_t RLE_END_OF_LINE = 0;
constexpr std::uint8_t RLE_END_OF_BITMAP = 1;
constexpr std::uint8_t RLE_DELTA = 2;

}  // namespace bmpline
