// The BMP writer: set-up at open, headers on the first line, lines, finishing.
#pragma once

#include <cstdint>

#include "core/record.h"

namespace bmpline {

[[nodiscard]] std::int16_t openWriter(const void* name, HandleRecord& record);
[[nodiscard]] std::int16_t writeHeaders(HandleRecord& record);
[[nodiscard]] std::int16_t writePalette(HandleRecord& record);
std::int32_t dpiToPixelsPerMetre(std::uint16_t dpi);

// Encodes lineCount stored lines of the block; gives the bytes placed in output.
std::uint16_t encodeRleBlock(const HandleRecord& record, std::uint8_t* output,
                             const std::uint8_t* block, std::int16_t lineCount);

[[nodiscard]] std::int16_t putLines(HandleRecord& record, std::uint16_t count,
                                    const std::uint8_t* lines);

// Run by IFFCLOSE before the handle is released. keepOpen is set when an RLE
// block could not be written while finishing: the handle then stays open.
[[nodiscard]] std::int16_t finishFile(HandleRecord& record, bool& keepOpen);

}  // namespace bmpline
