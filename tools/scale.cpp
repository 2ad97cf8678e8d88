#include "scale.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace bmpline::tool {
namespace {

// Shrinking n pixels to m, measured in units of 1/m old pixel: old pixel i
// covers [i m, (i + 1) m) and new pixel j covers [j n, (j + 1) n). As m <= n,
// an old pixel lies under one new pixel or is split between two neighbours.
struct Span {
    int first;             // the new pixel that covers its start
    std::uint64_t weight;  // the part under `first`
    std::uint64_t rest;    // the part under first + 1
};

Span spanOf(int i, int n, int m) {
    const std::int64_t start = std::int64_t{i} * m;
    const int first = static_cast<int>(start / n);
    const std::int64_t end = std::min(start + m, std::int64_t{first + 1} * n);
    const auto weight = static_cast<std::uint64_t>(end - start);
    return {first, weight, static_cast<std::uint64_t>(m) - weight};
}

std::vector<Span> spansOf(int n, int m) {
    std::vector<Span> spans(static_cast<std::size_t>(n));
    for (int i = 0; i < n; ++i) spans[static_cast<std::size_t>(i)] = spanOf(i, n, m);
    return spans;
}

std::uint8_t roundedQuotient(std::uint64_t sum, std::uint64_t divisor) {
    return static_cast<std::uint8_t>((sum + divisor / 2) / divisor);
}

}  // namespace

Size fitInto(int width, int height, int box) {
    if (width <= box && height <= box) return {width, height};
    auto part = [box](int side, int longest) {
        const std::int64_t scaled = (std::int64_t{side} * box * 2 + longest) / (2 * longest);
        return std::max(1, static_cast<int>(scaled));
    };
    if (width >= height) return {box, part(height, width)};
    return {part(width, height), box};
}

Image shrink(RowReader& rows, Size size) {
    const ImageFormat& source = rows.format();
    const bool alpha = hasAlpha(source);
    const int channels = alpha ? 4 : 3;
    const std::size_t rowValues = static_cast<std::size_t>(size.width) * channels;
    const std::vector<Span> columns = spansOf(source.width, size.width);

    Image out;
    out.format.width = size.width;
    out.format.height = size.height;
    out.format.kind = alpha ? PixelKind::rgba : PixelKind::rgb;
    out.format.depth = 8;
    out.pixels.append(out.rowBytes() * static_cast<std::size_t>(size.height));
    // Weighted sums of the new row being gathered and of the one after it,
    // colours premultiplied by alpha.
    std::vector<std::uint64_t> sums(2 * rowValues), row(rowValues);
    std::vector<std::uint8_t> line(static_cast<std::size_t>(source.width) * channels);
    // Every new pixel gathers weights that add up to the old picture's area.
    const std::uint64_t area =
        static_cast<std::uint64_t>(source.width) * static_cast<std::uint64_t>(source.height);
    int gathering = 0;
    auto finishRow = [&]() {
        std::uint8_t* target = out.row(gathering);
        for (std::size_t p = 0; p < rowValues; p += channels) {
            const std::uint64_t* sum = sums.data() + p;
            if (!alpha) {
                for (int c = 0; c < 3; ++c) target[p + c] = roundedQuotient(sum[c], area);
                continue;
            }
            const std::uint64_t opacity = sum[3];
            for (int c = 0; c < 3; ++c) {
                target[p + c] = opacity == 0 ? 0 : roundedQuotient(sum[c], opacity);
            }
            target[p + 3] = roundedQuotient(opacity, area);
        }
        std::copy(sums.begin() + static_cast<std::ptrdiff_t>(rowValues), sums.end(), sums.begin());
        std::fill(sums.begin() + static_cast<std::ptrdiff_t>(rowValues), sums.end(), 0);
        ++gathering;
    };

    for (int y = 0; y < source.height; ++y) {
        const Span span = spanOf(y, source.height, size.height);
        while (gathering < span.first) finishRow();
        toRgb8Row(source, rows.nextRow(), alpha, line.data());
        std::fill(row.begin(), row.end(), 0);
        const std::uint8_t* in = line.data();
        for (int x = 0; x < source.width; ++x, in += channels) {
            const Span& column = columns[static_cast<std::size_t>(x)];
            const std::uint64_t opacity = alpha ? in[3] : 1;
            std::uint64_t* first = row.data() + static_cast<std::size_t>(column.first) * channels;
            for (int c = 0; c < channels; ++c) {
                const std::uint64_t value = c == 3 ? in[3] : in[c] * opacity;
                first[c] += column.weight * value;
                if (column.rest != 0) first[channels + c] += column.rest * value;
            }
        }
        for (std::size_t v = 0; v < rowValues; ++v) {
            sums[v] += span.weight * row[v];
            sums[rowValues + v] += span.rest * row[v];
        }
    }
    while (gathering < size.height) finishRow();
    return out;
}

}  // namespace bmpline::tool
