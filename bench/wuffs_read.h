/* wuffs' BMP decoder from memory (bench/wuffs_read.c), built only when
 * BMPLINE_WUFFS_C names its release file. */
#pragma once

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

enum WuffsTarget {
    WUFFS_TO_INDICES, /* a byte a pixel, after the 1024-byte palette */
    WUFFS_TO_RGB,
    WUFFS_TO_BGRA
};

/* Decodes the whole file into `out` (for indices: the 1024-byte palette
 * first, then a byte a pixel), top line first. Returns the pixel bytes
 * written, 0 on failure. */
size_t wuffsDecode(const unsigned char* file, size_t fileSize, enum WuffsTarget target,
                   unsigned char* out, size_t outSize);

#ifdef __cplusplus
}
#endif
