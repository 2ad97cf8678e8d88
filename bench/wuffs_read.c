/* wuffs' BMP decoder from memory, for the bench: the release's single C file
 * is compiled here, given by BMPLINE_WUFFS_C, with only the modules it needs. */
#define WUFFS_IMPLEMENTATION
#define WUFFS_CONFIG__MODULES
#define WUFFS_CONFIG__MODULE__BASE
#define WUFFS_CONFIG__MODULE__BMP
#include BMPLINE_WUFFS_C

#include <stdlib.h>

#include "wuffs_read.h"

/* Returns an initialized decoder that the caller must free, or NULL if either allocation or
   initialization fails. Flags of 0 let wuffs clear the memory itself, so malloc is enough. */
static wuffs_bmp__decoder* newDecoder(void) {
    wuffs_bmp__decoder* d = (wuffs_bmp__decoder*)malloc(sizeof__wuffs_bmp__decoder());
    if (d != NULL &&
        wuffs_bmp__decoder__initialize(d, sizeof__wuffs_bmp__decoder(), WUFFS_VERSION, 0).repr !=
            NULL) {
        free(d);
        d = NULL;
    }
    return d;
}

/* The decoder is made and freed on every call, as a host reading one file does. */
size_t wuffsDecode(const unsigned char* file, size_t fileSize, enum WuffsTarget target,
                   unsigned char* out, size_t outSize) {
    wuffs_bmp__decoder* d = newDecoder();
    if (d == NULL) {
        return 0;
    }
    size_t produced = 0;
    /* The reader takes a non-const pointer, hence the cast. The final true marks the input as
       complete, so a truncated file ends in an error instead of a request for more data. */
    wuffs_base__io_buffer src =
        wuffs_base__ptr_u8__reader((unsigned char*)file, fileSize, true);
    wuffs_base__image_config config;
    /* The configuration must be decoded before the frame: it yields the dimensions and moves src
       on past what was read. */
    if (wuffs_bmp__decoder__decode_image_config(d, &config, &src).repr == NULL) {
        const uint32_t w = wuffs_base__pixel_config__width(&config.pixcfg);
        const uint32_t h = wuffs_base__pixel_config__height(&config.pixcfg);
        uint32_t format = WUFFS_BASE__PIXEL_FORMAT__RGB;
        if (target == WUFFS_TO_INDICES) {
            format = WUFFS_BASE__PIXEL_FORMAT__INDEXED__BGRA_BINARY;
        } else if (target == WUFFS_TO_BGRA) {
            format = WUFFS_BASE__PIXEL_FORMAT__BGRA_NONPREMUL;
        }
        /* Replaces the file's own pixel format with the requested one, keeping the size, so that
           decode_frame converts while it decodes. */
        wuffs_base__pixel_config__set(&config.pixcfg, format,
                                      WUFFS_BASE__PIXEL_SUBSAMPLING__NONE, w, h);
        wuffs_base__pixel_buffer pixels;
        const uint64_t work = wuffs_bmp__decoder__workbuf_len(d).max_incl;
        unsigned char* workBuffer = work > 0 ? (unsigned char*)malloc((size_t)work) : NULL;
        /* Each step relies on the one before it, and && stops at the first failure. Binding the
           pixel buffer fails when outSize is too small for the format, so nothing is decoded then. */
        const int ok =
            (work == 0 || workBuffer != NULL) &&
            wuffs_base__pixel_buffer__set_from_slice(&pixels, &config.pixcfg,
                                                     wuffs_base__make_slice_u8(out, outSize))
                    .repr == NULL &&
            wuffs_bmp__decoder__decode_frame(d, &pixels, &src, WUFFS_BASE__PIXEL_BLEND__SRC,
                                             wuffs_base__make_slice_u8(workBuffer, (size_t)work),
                                             NULL)
                    .repr == NULL;
        if (ok) {
            /* For 100 x 50 pixels, BGRA gives 5000 * 32 / 8 = 20000 bytes; indices give 5000,
               leaving out the palette in front of them. */
            produced = (size_t)w * h *
                       (wuffs_base__pixel_format__bits_per_pixel(
                            &(wuffs_base__pixel_format){format}) / 8);
        }
        free(workBuffer);
    }
    free(d);
    return produced;
}

