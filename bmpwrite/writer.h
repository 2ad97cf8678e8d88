// The BMP writer: set-up at open, headers on the first line, lines, finishing.
#pragma once

#include <cstdint>

#include "core/record.h"

namespace bmpline {

[[nodiscard]] std::int16_t openWriter(const void* name, HandleRecord& record);
// The palette of a new image: grey steps for 1, 4 and 8 bits, none for 24.
[[nodiscard]] std::int16_t setUpDefaultPalette(HandleRecord& record);
// Whether the type, header kind, RGBA setting and description go together.
bool writerFormFits(const HandleRecord& record);
[[nodiscard]] std::int16_t writeHeaders(HandleRecord& record);
[[nodiscard]] std::int16_t writePalette(HandleRecord& record);
std::int32_t dpiToPixelsPerMetre(std::uint16_t dpi);

// Header pieces, written where the stream stands. The file header carries the
// record's type, and an icon's or pointer's hotspot.
struct BitmapShape {
    std::int32_t width;
    std::int32_t height;
    std::int16_t bitCount;
    std::uint32_t imageBytes;
};
[[nodiscard]] std::int16_t writeOrFail(HandleRecord& record, const std::uint8_t* bytes, int count);
[[nodiscard]] std::int16_t writeArrayHeader(HandleRecord& record);
[[nodiscard]] std::int16_t writeFileHeader(HandleRecord& record, std::uint32_t size,
                                           std::int32_t bitsOffset);
int infoHeaderBytes(const HandleRecord& record);
[[nodiscard]] std::int16_t writeInfoHeader(HandleRecord& record, const BitmapShape& shape);
// Entries of blue, green, red; wide headers add a reserved byte to each.
[[nodiscard]] std::int16_t writePaletteEntries(HandleRecord& record, const std::uint8_t* entries,
                                               int count);

// Icons and pointers are collected in memory from their first line on and
// written whole when they are finished.
[[nodiscard]] std::int16_t startIcon(HandleRecord& record);
[[nodiscard]] std::int16_t putIconLines(HandleRecord& record, std::uint16_t count,
                                        const std::uint8_t* lines);
[[nodiscard]] std::int16_t writeIcon(HandleRecord& record);

// Encodes lineCount stored lines of the block; gives the bytes placed in output.
std::uint16_t encodeRleBlock(const HandleRecord& record, std::uint8_t* output,
                             const std::uint8_t* block, std::int16_t lineCount);

[[nodiscard]] std::int16_t putLines(HandleRecord& record, std::uint16_t count,
                                    const std::uint8_t* lines);

// Run by IFFCLOSE before the handle is released. keepOpen is set when an RLE
// block could not be written while finishing: the handle then stays open.
[[nodiscard]] std::int16_t finishFile(HandleRecord& record, bool& keepOpen);

// An array writer's next element (IFFC_BMPNEXTIMAGE).
[[nodiscard]] std::int16_t startNextElement(HandleRecord& record, IffImageDescription* description);

}  // namespace bmpline
