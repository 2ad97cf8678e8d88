// Binary PPM (P6) pictures, the form test suites give reference pixels in.
#pragma once

#include <cstdint>
#include <memory>

#include "input.h"
#include "rows.h"

namespace bmpline::tool {

std::unique_ptr<RowReader> openPpm(const Input& input, std::uint64_t maxPixels);

}  // namespace bmpline::tool
