// Where the fields of the BMP headers sit; the writer produces the same layout.
#pragma once

#include <cstdint>

namespace bmpline {

// File header, 14 bytes, at the start of a plain file or of an array element's bitmap.
constexpr int FILE_HEADER_BYTES = 14;
constexpr int TYPE_AT = 0;
constexpr int FILE_SIZE_AT = 2;
constexpr int BITS_OFFSET_AT = 10;

// Bitmap-array element header, 14 bytes, before the element's file header.
constexpr int ARRAY_HEADER_BYTES = 14;
constexpr int ARRAY_SIZE_AT = 2;
constexpr int NEXT_ELEMENT_AT = 6;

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

constexpr int CORE_INFO_BYTES = 12;
constexpr int WINDOWS_INFO_BYTES = 40;
constexpr int OS2V2_INFO_BYTES = 64;
// The first element's file-header size field that marks a wide (OS/2 2.x) array.
constexpr std::uint32_t WIDE_ARRAY_MARK = FILE_HEADER_BYTES + OS2V2_INFO_BYTES;
constexpr int MAX_HEADER_BYTES = ARRAY_HEADER_BYTES + FILE_HEADER_BYTES + OS2V2_INFO_BYTES;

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

constexpr bool typeIs(const std::uint8_t* p, char first, char second) {
    return p[0] == static_cast<std::uint8_t>(first) && p[1] == static_cast<std::uint8_t>(second);
}

// RLE buffers: the byte buffer and the block of decoded or pending lines.
constexpr std::uint16_t RLE_BUFFER_BYTES = 12000;

// RLE escapes (first byte 0).
constexpr std::uint8_t RLE_END_OF_LINE = 0;
constexpr std::uint8_t RLE_END_OF_BITMAP = 1;
constexpr std::uint8_t RLE_DELTA = 2;

}  // namespace bmpline
