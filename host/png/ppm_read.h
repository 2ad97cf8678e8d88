// Binary PPM (P6) and PAM (P7) pictures, the forms test suites give reference
// pixels in, PAM with alpha.
#pragma once

#include <cstdint>
#include <memory>

#include "host/files/input.h"
#include "host/image/rows.h"

namespace bmpline::host {

std::unique_ptr<RowReader> openPpm(const Input& input, std::uint64_t maxPixels);

}  // namespace bmpline::host
