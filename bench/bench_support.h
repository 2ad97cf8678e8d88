// Pictures, files, host streams and the ratio table shared by the benchmarks.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "iff.h"

namespace bench {

constexpr int SIDE = 4096;

// Whole-image buffers: 64-byte aligned and touched once, so no case pays
// for page faults the others do not.
struct AlignedBuffer {
    std::uint8_t* bytes = nullptr;
    std::size_t size = 0;
    explicit AlignedBuffer(std::size_t n);
    AlignedBuffer(const AlignedBuffer&) = delete;
    AlignedBuffer& operator=(const AlignedBuffer&) = delete;
    ~AlignedBuffer();
};

// A picture as the host holds it: indices (layout 1) or red, green, blue,
// SIDE lines in stored order.
struct Picture {
    int bits = 8;         // 1, 4, 8 or 24 (also for the 32-bit file: the host sees RGB)
    int compression = 0;  // 0, 1 for RLE8 / RLE4, or 3 for Huffman 1D
    int hostLineBytes = 0;
    std::vector<std::uint8_t> lines;
};

struct BenchImage {
    std::string name;  // "8bit", "rle4-noise", ...
    Picture picture;
    std::vector<std::uint8_t> file;  // the module's own encoding of the picture
    std::string path;                // the same bytes on tmpfs
};

// The read and write subjects: 8bit 24bit 4bit 1bit rle8-scene rle8-noise
// rle4-scene rle4-noise. Built on first use, then kept.
const std::vector<std::string>& imageNames();
// Read only, for the module does not write them: 32bit, the 24-bit picture as
// 32-bit pixels with the default masks (blue, green, red, a spare byte),
// 16bit-555 (default masks) and 16bit-565 (stored masks) of its top bits, and
// huffman-dither and huffman-text, OS/2 Huffman 1D pages (from the tests' encoder).
const std::vector<std::string>& readOnlyImageNames();
const BenchImage& image(const std::string& name);

// What the module must deliver for a picture in a layout, worked out here
// from the format rather than taken from the module.
std::vector<std::uint8_t> expectedHostLines(const Picture& picture, int layout);
int hostLineBytesFor(int bits, int layout);

// Where the bench keeps its files: a fresh directory on tmpfs, removed at exit.
const std::string& benchDirectory();
std::string benchPath(const std::string& leaf);
void removeBenchDirectory();

// Writes a picture through the module; the name is a path, or a MemoryStream.
// With `warmLines` the host hands over only its first lines, again and again,
// from a buffer that stays in cache. `headerKind` 0 keeps the module's default.
bool writePicture(const void* name, std::uint16_t flags, const Picture& picture, int warmLines = 0,
                  int headerKind = 0);

// A host stream table over memory: reads from `source`, writes into `sink`
// (capacity reserved once, so writing costs no reallocation).
struct MemoryStream {
    IffStreamProcs procs;  // first: the module hands this address to openProc
    const std::uint8_t* source = nullptr;
    std::size_t sourceSize = 0;
    std::vector<std::uint8_t> sink;
    std::size_t sinkSize = 0;
    std::size_t position = 0;
    MemoryStream();
    const void* name() const { return &procs; }
};

// Ratios printed after the run. The case's time is divided by the sum of
// the limit cases' times; a target of 0 means "reported only".
struct RatioRow {
    std::string group;
    std::string subject;
    std::vector<std::string> limits;
    double target;
    std::string limitLabel;
};
void addRatio(RatioRow row);
const std::vector<RatioRow>& ratios();

// A peer must be slower than the module on the same image.
struct PeerRow {
    std::string peer;
    std::string module;
};
void addPeer(PeerRow row);
const std::vector<PeerRow>& peers();

// Per-call targets in nanoseconds.
struct PerCallRow {
    std::string subject;
    double maxNanoseconds;
};
void addPerCall(PerCallRow row);
const std::vector<PerCallRow>& perCalls();

// Names of the limit cases.
std::string readLimitName(const std::string& image);
std::string writeLimitName(const std::string& image);
std::string memcpyLimitName(std::size_t bytes);

void registerReadBenchmarks();
void registerWriteBenchmarks();
void registerLoaderBenchmarks();  // a no-op without the gdk-pixbuf loader

}  // namespace bench
