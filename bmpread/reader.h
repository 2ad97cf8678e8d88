// The BMP reader: recognising files, reading headers and palettes, decoding lines.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/record.h"

namespace bmpline {

[[nodiscard]] std::int16_t readerOpen(const void* name, HandleRecord& record);
// Reads the headers and palette of the image whose headers start at file
// offset `start`, where the stream stands.
[[nodiscard]] std::int16_t readInfoHeader(HandleRecord& record, std::int32_t start);

// Follows a bitmap-array chain from element `elements`, whose headers start at
// file offset `reached` (0 and 0: the first), on to element `steps` (a
// negative one walks to the end), and leaves the stream at the element
// reached. `elements` then counts the elements from the first to it, and
// `reached` is its offset. Cycles, offsets past the end of the file and
// over-long chains give IFF_BADFORMAT; a seek that lands elsewhere gives
// IFF_SEEKFAILED.
[[nodiscard]] std::int16_t walkArrayChain(HandleRecord& record, std::int32_t steps,
                                          std::int16_t& elements, std::int32_t& reached);

std::int16_t pixelsPerMetreToDpi(std::int32_t pixelsPerMetre);

// Of the coded bytes held, those the decoders have taken (a partly taken byte
// counts); 0 for plain images.
std::size_t codedBytesTaken(const HandleRecord& record);
// Decodes up to maxLines lines into block; gives the number decoded.
std::int16_t decodeRleBlock(HandleRecord& record, std::uint8_t* block, std::int16_t maxLines);
// The same into slots of slotBytes each (at least the line's pixel bytes),
// such as the host's own lines.
std::int16_t decodeRleLines(HandleRecord& record, std::uint8_t* lines, std::int32_t slotBytes,
                            std::int16_t maxLines);

// Plain pixels that their channel masks take apart: 16 and 32 bits, and
// 24-bit bit fields whose bytes are not blue, green, red.
constexpr bool takenApartByMasks(const HandleRecord& record) {
    return record.storedBitCount == 16 || record.storedBitCount == 32 ||
           (record.storedBitCount == 24 && record.read.redMask != 0);
}

[[nodiscard]] std::int16_t getLines(HandleRecord& record, std::uint16_t count,
                                    std::uint8_t* buffer);

// RGBA delivery of the image read, on or off; the setting outlives selection.
// Turning it on gives IFF_UNSUPPORTED for an image without transparency this
// module delivers and IFF_BADFORMAT for an icon whose mask does not fit it;
// both change nothing. A change of form starts the lines again from the first.
[[nodiscard]] std::int16_t setAlphaDelivery(HandleRecord& record, bool on);
// After another image's headers were read: RGBA delivery as the setting says.
[[nodiscard]] std::int16_t applyAlphaSetting(HandleRecord& record);
// Lines of an icon or pointer delivered as RGBA, from its colour and mask lines.
[[nodiscard]] std::int16_t getIconLines(HandleRecord& record, std::uint16_t count,
                                        std::uint8_t* buffer);

}  // namespace bmpline
