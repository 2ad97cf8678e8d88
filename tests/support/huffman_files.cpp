/*
 * Wraps Huffman 1D data in a two-colour OS/2 2.x bitmap, and reads such a file back through the
 * module from a MemoryHost, line by line, as palette indexes.
 */
#include "huffman_files.h"

#include <gtest/gtest.h>

#include <utility>

#include "api/handles.h"
#include "bmp_builder.h"
#include "memory_host.h"
#include "open_handle.h"

namespace bmpline::test {

std::vector<std::uint8_t> huffmanFile(std::int32_t width, std::int32_t height,
                                      std::vector<std::uint8_t> data) {
    return buildBmp({.headerKind = 64,
                     .width = width,
                     .height = height,
                     .bitCount = 1,
                     .compression = 3,
                     .paletteBgr = {255, 255, 255, 0, 0, 0},
                     .pixelData = std::move(data)});
}

IndexLines readIndexLines(const std::vector<std::uint8_t>& file, int most, std::uint8_t untouched) {
    MemoryHost host(file);
    IndexLines read;
    OpenHandle h(host, 0, read.description);
    EXPECT_GE(h, 0);
    // A failed open leaves `lines` empty and `stop` at IFF_OK, so `stop` alone does not tell it
    // from a full read.
    if (h < 0) {
        return read;
    }
    EXPECT_EQ(IFFCONTROL(h, IFFC_LAYOUT, IFF_LAYOUT_INDEX, 0, nullptr), IFF_OK);
    for (int i = 0; i < most; ++i) {
        // Each line starts fresh, filled with `untouched`, so samples the decoder skips show up
        // instead of the line before.
        std::vector<std::uint8_t> line(static_cast<std::size_t>(read.description.width), untouched);
        read.stop = IFFGETLINE(h, 1, line.data(), 0);
        if (read.stop != IFF_OK) {
            EXPECT_EQ(h.record().lastError, read.stop);
            break;
        }
        read.lines.push_back(std::move(line));
    }
    return read;
}

}  // namespace bmpline::test
