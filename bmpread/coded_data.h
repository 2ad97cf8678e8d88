// What the run-length and Huffman line decoders share: the held bytes of the
// coded data and how a line ends. Private to bmpread/.
#pragma once

#include <cstdint>

#include "core/record.h"

namespace bmpline {

// bareEndOfBitmap: the end of the bitmap came before any of the line's data.
// damaged: the data hold no valid code; the line is not delivered.
enum class LineEnd { endOfLine, endOfBitmap, bareEndOfBitmap, deltaDown, outOfData, damaged };

// Moves the unread bytes (from decoder.cursor) to the front and reads up to the
// buffer's end after them; a short read is the normal end of the data.
void refillCodedBytes(HandleRecord& record);

// One line of OS/2 Huffman 1D data into a slot of at least the line's bytes;
// `started` is set once the line's own codes begin.
LineEnd decodeHuffmanLine(HandleRecord& record, std::uint8_t* slot, int slotBytes, bool& started);

}  // namespace bmpline
