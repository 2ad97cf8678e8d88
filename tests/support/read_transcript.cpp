/*
 * Drives one handle through a full read and appends every result code, description and buffer to
 * one flat list of numbers. readTranscript opens the file and walks its images; for each it calls
 * noteImage once per layout, and once more with RGBA on when the module accepts that. The line
 * buffer is first set to fixed bytes, so whatever the module leaves alone still compares equal
 * between two runs.
 */
#include "read_transcript.h"

#include <algorithm>

#include "iff.h"

namespace bmpline::test {
namespace {

using Bytes = std::vector<std::uint8_t>;

constexpr int MAX_LINES = 2048;  // enough for every corpus file
constexpr int MAX_IMAGES = 16;

void note(Transcript& t, const std::uint8_t* bytes, std::size_t n) {
    t.insert(t.end(), bytes, bytes + n);
}

void noteDescription(Transcript& t, const IffImageDescription& d) {
    t.insert(t.end(),
             {d.width, d.height, d.colourClass, d.bitsPerSample, d.compression, d.accepted});
}

void noteImage(Transcript& t, std::int16_t h, const IffImageDescription& d, int layout) {
    t.push_back(IFFCONTROL(h, IFFC_LAYOUT, static_cast<std::int16_t>(layout), 0, nullptr));
    noteDescription(t, d);
    std::int16_t paletteBytes = 0;
    const std::int16_t queried = IFFCONTROL(h, IFFC_PALETTE | IFFC_QUERYSIZE, 0, 0, &paletteBytes);
    t.insert(t.end(), {queried, paletteBytes});
    if (queried == IFF_OK && paletteBytes > 0) {
        Bytes palette(static_cast<std::size_t>(paletteBytes));
        t.push_back(IFFCONTROL(h, IFFC_PALETTE, 0, 0, palette.data()));
        note(t, palette.data(), palette.size());
    }
    std::int16_t lineBytes = 0;
    t.push_back(IFFCONTROL(h, IFFC_LINESIZE, 0, 0, &lineBytes));
    // The line size comes back as a signed 16-bit value; going through uint16_t keeps 40000, seen
    // as -25536, from becoming a huge size.
    const auto hostLine = static_cast<std::size_t>(static_cast<std::uint16_t>(lineBytes));
    const int lines = std::clamp<int>(d.height, 0, MAX_LINES);
    // One line more than the single call reads: with 3 lines the fourth should keep its 0x5A, so a
    // write past the end shows. It also gives the one-line reads room when the height is 0.
    Bytes block(hostLine * static_cast<std::size_t>(lines + 1));
    t.push_back(IFFSEEK(h, 0));
    for (int y = 0; y <= lines; ++y) {  // one past the height: the stream goes on
        std::fill(block.begin(), block.begin() + static_cast<std::ptrdiff_t>(hostLine), 0xA5);
        const std::int16_t rc = IFFGETLINE(h, 1, block.data(), 0);
        t.push_back(rc);
        note(t, block.data(), hostLine);
        if (rc != IFF_OK) {
            break;
        }
    }
    t.push_back(IFFSEEK(h, 0));
    std::fill(block.begin(), block.end(), 0x5A);
    if (lines > 0) {
        t.push_back(IFFGETLINE(h, static_cast<std::uint16_t>(lines), block.data(), 0));
        note(t, block.data(), block.size());
    }
    t.push_back(IFFSEEK(h, static_cast<std::int16_t>(lines / 2)));
    t.push_back(IFFGETLINE(h, 1, block.data(), 0));
    note(t, block.data(), hostLine);
    t.push_back(IFFSEEK(h, static_cast<std::int16_t>(lines + 1)));
}

}  // namespace

Transcript readTranscript(const void* name, std::uint16_t mode) {
    Transcript t;
    IffImageDescription d{};
    const std::int16_t h = IFFOPEN(name, mode, &d);
    // Slots can differ between runs and threads, so success is noted as 0; a failed open gives a
    // one-entry transcript.
    t.push_back(h < 0 ? h : 0);
    if (h < 0) {
        return t;
    }
    std::int16_t images = 1;
    t.push_back(IFFCONTROL(h, IFFC_IMAGECOUNT, 0, 0, &images));
    for (int image = 0; image < std::clamp<int>(images, 1, MAX_IMAGES); ++image) {
        t.push_back(IFFCONTROL(h, IFFC_SELECTIMAGE, 0, image, nullptr));
        std::int16_t hotspot[2] = {};
        t.push_back(IFFCONTROL(h, IFFC_BMPHOTSPOT, 0, 0, hotspot));
        t.insert(t.end(), {hotspot[0], hotspot[1]});
        for (int layout : {IFF_LAYOUT_SCALED, IFF_LAYOUT_PACKED}) {
            noteImage(t, h, d, layout);
        }
        const std::int16_t rgba = IFFCONTROL(h, IFFC_BMPALPHA, 1, 0, nullptr);
        t.push_back(rgba);
        if (rgba == IFF_OK) {
            noteImage(t, h, d, IFF_LAYOUT_SCALED);
        }
        // RGBA stays on across a selection, so it must be off again before the next image, whose
        // first two passes show the lines as stored.
        t.push_back(IFFCONTROL(h, IFFC_BMPALPHA, 0, 0, nullptr));
    }
    t.push_back(IFFCLOSE(h));
    return t;
}

}  // namespace bmpline::test
