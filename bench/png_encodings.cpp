// The PNG encoder's choices side by side: every filter, zlib levels and
// strategies, strip sizes and thread counts, on the pictures of BMP files.
// Prints a Markdown table of time (median of the runs) and size.
//
//   bmpline_png_encodings RUNS FILE.bmp...
#include <sys/stat.h>
#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "host/bmp/bmp_io.h"
#include "host/png/png_io.h"

using namespace bmpline::host;

namespace {

// The enum's value is the index, so the order of NAMES must follow the order of PngFilter, and a
// new filter needs its name added here.
const char* filterName(PngFilter f) {
    static const char* const NAMES[] = {"none", "sub", "up", "average", "paeth", "adaptive", "entropy"};
    return NAMES[static_cast<int>(f)];
}

// One row of the table. `chosen` changes nothing in the encoding; it just puts the bold mark in
// front of the row.
struct Trial {
    PngEncoding encoding;
    int threads;
    bool chosen;  // the tool's own choice for the picture
};

// Gives flat and varied strips the same method and leaves stripBytes at PngEncoding's default, so
// trials built here differ in method alone.
PngEncoding uniform(PngFilter filter, int level, int strategy) {
    PngEncoding e;
    e.flat = e.varied = {filter, level, strategy, {}};
    return e;
}

// Gives, for example, "sub or up 6 filtered" when an alternative filter is set and "sub 6
// filtered" when not. A strategy other than Z_FILTERED and Z_RLE reads as "default".
std::string methodText(const PngMethod& m) {
    const char* strategy = m.strategy == Z_FILTERED ? "filtered"
                           : m.strategy == Z_RLE    ? "rle"
                                                    : "default";
    return std::string(filterName(m.filter)) +
           (m.alternative ? std::string(" or ") + filterName(*m.alternative) : "") + " " +
           std::to_string(m.level) + " " + strategy;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: bmpline_png_encodings RUNS FILE.bmp...\n");
        return 2;
    }
    const int runs = std::atoi(argv[1]);
    // hardware_concurrency() may return 0 when the count is unknown; the trials then run with one
    // thread.
    const int cores = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
    std::vector<Trial> trials;
    // Six filters by three levels plus one Z_RLE run make 24 trials; the two loops below add 6 and
    // 18, so 48 are shared by the files.
    for (PngFilter f : {PngFilter::none, PngFilter::sub, PngFilter::up, PngFilter::average,
                        PngFilter::paeth, PngFilter::adaptive}) {
        for (int level : {1, 6, 9})
            trials.push_back({uniform(f, level, Z_DEFAULT_STRATEGY), cores, false});
        trials.push_back({uniform(f, 6, Z_RLE), cores, false});
    }
    for (PngFilter f : {PngFilter::none, PngFilter::adaptive}) {
        for (int level : {3, 7})
            trials.push_back({uniform(f, level, Z_DEFAULT_STRATEGY), cores, false});
        trials.push_back({uniform(f, 6, Z_FILTERED), cores, false});
    }
    for (PngFilter f : {PngFilter::average, PngFilter::adaptive, PngFilter::entropy}) {
        for (int level : {6, 7, 9})
            trials.push_back({uniform(f, level, Z_DEFAULT_STRATEGY), cores, false});
        for (int level : {6, 7, 9})
            trials.push_back({uniform(f, level, Z_FILTERED), cores, false});
    }
    // A path on tmpfs keeps the disk's speed out of the times. Each run writes over the file of
    // the one before.
    const char* out = "/dev/shm/bmpline-png-encodings.png";
    std::printf("| file | flat strips | varied strips | strip KiB | threads | ms | bytes |\n");
    std::printf("|---|---|---|---:|---:|---:|---:|\n");
    for (int i = 2; i < argc; ++i) {
        // The whole picture is decoded into memory and the reader is gone before a clock starts,
        // so BMP reading is in none of the times.
        Image image;
        {
            BmpReader reader(argv[i], argv[i]);
            auto rows = reader.rows({});
            image = readAllRows(*rows);
            reader.close();
        }
        // A copy for each file: the trials added below depend on this picture's format and must
        // not carry over to the next.
        std::vector<Trial> all = trials;
        const PngEncoding chosen = defaultPngEncoding(image.format);
        all.push_back({chosen, cores, true});
        // Only the strip size departs from the chosen encoding here, and only the thread count in
        // the loop after it, so those rows compare directly with the bold one.
        for (std::size_t strip : {std::size_t{64} << 10, std::size_t{1} << 20}) {
            PngEncoding e = chosen;
            e.stripBytes = strip;
            all.push_back({e, cores, false});
        }
        for (int threads : {1, 4}) all.push_back({chosen, threads, false});
        for (const Trial& t : all) {
            std::vector<double> ms;
            for (int r = 0; r < runs; ++r) {
                // Made anew for each run, before the clock starts, so setting up the rows is not
                // timed.
                ImageRows rows(image);
                const auto start = std::chrono::steady_clock::now();
                writePng(out, out, rows, t.threads, t.encoding);
                ms.push_back(std::chrono::duration<double, std::milli>(
                                 std::chrono::steady_clock::now() - start)
                                 .count());
            }
            // Sorting puts the median at ms.size() / 2; for an even count that is the upper of the
            // middle two, such as the third of 4 runs.
            std::sort(ms.begin(), ms.end());
            struct stat status {};
            // Taken once after the runs, so the size in the row is that of the last file written.
            stat(out, &status);
            std::printf("| %s | %s%s | %s | %zu | %d | %.1f | %lld |\n", argv[i],
                        t.chosen ? "**chosen:** " : "", methodText(t.encoding.flat).c_str(),
                        methodText(t.encoding.varied).c_str(), t.encoding.stripBytes >> 10,
                        t.threads, ms[ms.size() / 2], static_cast<long long>(status.st_size));
            std::fflush(stdout);
        }
    }
    std::remove(out);
    return 0;
}
