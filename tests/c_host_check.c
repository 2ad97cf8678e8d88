/* A host in plain C, through the seven exports only: every header variant and
 * depth written and read back through the default streams, then every corpus
 * file as its manifest's expect_all column says (pixels against the reference
 * pictures). It needs no C++ runtime, so it is also what tests a build against
 * a C library that Debian has no C++ library for (musl).
 *   c_host_check WORK_DIR [CORPUS_DIR]    exit status 0 when all held */
#include <iff.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

/* Each check writes its message through fail() and goes on where it can, so one run lists several
   faults, and main turns this count into the exit status. A round trip writes a file through one
   handle, closes it, and reads it back through a second, with sampleAt() giving both the samples
   to write and the ones to expect. A corpus row opens its file once and lends the open handle to
   compareImage(), which reads from the line where the handle stands. checkCorpusSet() keeps the
   handle and closes it at the end of the row. */
static int failures = 0;

static void fail(const char* what, const char* file) {
    fprintf(stderr, "FAILED: %s: %s\n", file, what);
    ++failures;
}

/* The sample a pixel of the round trips holds, below 2^bits (24 bits: a channel). */
static unsigned char sampleAt(int x, int y, int bits) {
    /* The product term shifts a line's samples by an amount that grows with x, so neighbouring
       lines are not plain shifted copies. For x = 7, y = 2 the sum is 49 + 6 + 1 * 2 = 57: stored
       as 57 at 8 bits, 57 % 16 = 9 at 4 bits and 1 at 1 bit. */
    const unsigned v = (unsigned)(x * 7 + y * 3 + (x / 5) * (y % 3));
    return (unsigned char)(bits >= 8 ? v & 0xFF : v % (1u << bits));
}

/* The description fields that differ between round trips. SHAPES fills them by position, so their
   order matters. */
struct Shape {
    int16_t colourClass, bits, compression;
};

static void roundTrip(const char* path, int16_t headerKind, struct Shape s) {
    /* With 37 pixels no depth ends a line on a four-byte boundary: 1, 4, 8 and 24 bits need 5, 19,
       37 and 111 bytes, so the padding of BMP rows is exercised too. */
    enum { WIDTH = 37, HEIGHT = 9 };
    const int channels = s.colourClass == IFF_CLASS_RGB ? 3 : 1;
    unsigned char line[3 * WIDTH];
    IffImageDescription d;
    memset(&d, 0, sizeof d);
    d.width = WIDTH;
    d.height = HEIGHT;
    d.colourClass = s.colourClass;
    d.bitsPerSample = s.bits;
    d.compression = s.compression;
    int16_t h = IFFOPEN(path, IFF_MODE_WRITE, &d);
    /* The order matters: a refused handle must not reach IFFCONTROL, and the header kind has to be
       chosen before the first line, which writes the headers. */
    if (h < 0 || IFFCONTROL(h, IFFC_LAYOUT, IFF_LAYOUT_INDEX, 0, NULL) != IFF_OK ||
        IFFCONTROL(h, IFFC_BMPHEADER, headerKind, 0, NULL) != IFF_OK) {
        fail("opening for writing", path);
        if (h >= 0) IFFCLOSE(h);
        return;
    }
    for (int y = 0; y < HEIGHT; ++y) {
        /* For RGB, x counts channels and not pixels, up to 111 samples, so the three channels of a
           pixel differ: 0, 7 and 14 for the first one. */
        for (int x = 0; x < channels * WIDTH; ++x) line[x] = sampleAt(x, y, s.bits);
        if (IFFPUTLINE(h, 1, line, 0) != IFF_OK) fail("writing a line", path);
    }
    /* The result counts here, since the file is only finished by the close. */
    if (IFFCLOSE(h) != IFF_OK) fail("finishing the file", path);

    IffImageDescription r;
    memset(&r, 0, sizeof r);
    h = IFFOPEN(path, IFF_MODE_READ, &r);
    if (h < 0 || IFFCONTROL(h, IFFC_LAYOUT, IFF_LAYOUT_INDEX, 0, NULL) != IFF_OK) {
        fail("opening what was written", path);
        if (h >= 0) IFFCLOSE(h);
        return;
    }
    int16_t kind = 0;
    /* A reading handle reports its kind through the last argument. Starting from 0 makes an answer
       that was never filled in show up as a mismatch. */
    if (IFFCONTROL(h, IFFC_BMPHEADER, 0, 0, &kind) != IFF_OK || kind != headerKind) {
        fail("reading back another header kind", path);
    }
    if (r.width != WIDTH || r.height != HEIGHT) fail("reading back another size", path);
    for (int y = 0; y < HEIGHT; ++y) {
        if (IFFGETLINE(h, 1, line, 0) != IFF_OK) {
            fail("reading back a line", path);
            break;
        }
        for (int x = 0; x < channels * WIDTH; ++x) {
            if (line[x] != sampleAt(x, y, s.bits)) {
                fail("reading back other samples", path);
                /* The break leaves only the inner loop; moving y to the end stops the outer one as
                   well, so a bad file is reported once and not for each sample. */
                y = HEIGHT;
                break;
            }
        }
    }
    if (IFFCLOSE(h) != IFF_OK) fail("closing after reading", path);
}

/* A binary PPM (P6, maxval 255) into a new buffer of width * height * 3 bytes. */
static unsigned char* readPpm(const char* path, int* width, int* height) {
    FILE* in = fopen(path, "rb");
    int maxval = 0;
    if (in == NULL) return NULL;
    /* The fgetc takes exactly the one whitespace byte that ends the header. A trailing space in
       the format would go on to swallow pixel bytes that happen to look like whitespace. */
    if (fscanf(in, "P6 %d %d %d", width, height, &maxval) != 3 || maxval != 255 || *width <= 0 ||
        *height <= 0 || fgetc(in) == EOF) {
        fclose(in);
        return NULL;
    }
    /* Widening before the multiplication keeps the product out of int arithmetic. */
    const size_t bytes = (size_t)*width * (size_t)*height * 3;
    unsigned char* rgb = malloc(bytes);
    /* A file that ends early gives NULL, like one that cannot be opened. Otherwise the caller owns
       the buffer and must free it. */
    if (rgb != NULL && fread(rgb, 1, bytes, in) != bytes) {
        free(rgb);
        rgb = NULL;
    }
    fclose(in);
    return rgb;
}

/* The image the handle stands at, top-down R, G, B, against the reference. */
static void compareImage(int16_t h, const IffImageDescription* d, const char* path,
                         const char* reference) {
    int width = 0, height = 0;
    unsigned char* want = readPpm(reference, &width, &height);
    const int rgb = d->colourClass == IFF_CLASS_RGB;
    const int lines = abs(d->height);
    /* Room for 256 entries, so any index byte stays inside. A 4-bit image fills only the first 48
       bytes in the index layout; the rest stay zero. */
    unsigned char palette[768] = {0};
    /* Three bytes a pixel cover RGB lines, and indexed lines need just one. The extra byte avoids
       malloc(0), which may return NULL and would look like a failure. */
    unsigned char* line = malloc(3 * (size_t)d->width + 1);
    if (want == NULL || line == NULL) {
        fail("cannot read the reference", reference);
    } else if (width != d->width || height != lines) {
        fail("the reference has another size", path);
    } else if (IFFCONTROL(h, IFFC_LAYOUT, IFF_LAYOUT_INDEX, 0, NULL) != IFF_OK ||
               (!rgb && IFFCONTROL(h, IFFC_PALETTE, 0, 0, palette) != IFF_OK)) {
        fail("the layout or palette was refused", path);
    } else {
        for (int stored = 0; stored < lines; ++stored) {
            if (IFFGETLINE(h, 1, line, 0) != IFF_OK) {
                fail("a line failed", path);
                break;
            }
            /* A positive height stores the bottom line first. */
            const int row = d->height > 0 ? lines - 1 - stored : stored;
            const unsigned char* out = want + (size_t)row * (size_t)width * 3;
            int same = 1;
            for (int x = 0; x < width; ++x) {
                /* In the index layout a sample is a palette position. Palette and RGB lines both
                   arrive in red, green, blue order, as in the PPM, so no swap is needed. */
                const unsigned char* sample = rgb ? line + 3 * x : palette + 3 * line[x];
                same = same && memcmp(sample, out + 3 * x, 3) == 0;
            }
            if (!same) {
                fail("pixels differ from the reference", path);
                break;
            }
        }
    }
    free(line);
    free(want);
}

/* Field `column` (0-based) of a tab-separated row, copied into `out`. */
static void field(const char* row, int column, char* out, size_t room) {
    for (; column > 0 && row != NULL; --column) {
        row = strchr(row, '\t');
        row = row != NULL ? row + 1 : NULL;
    }
    /* Stopping at \r and \n too keeps the line end out of the last column. A row with too few
       columns gives an empty field. */
    size_t n = row != NULL ? strcspn(row, "\t\r\n") : 0;
    /* A long field is cut to fit with its terminator; room must be at least 1, or the subtraction
       wraps. */
    n = n < room - 1 ? n : room - 1;
    memcpy(out, row != NULL ? row : "", n);
    out[n] = '\0';
}

/* For a header of "file", tab, "type", the name "type" gives 1. Columns past the end read as empty
   strings, so the loop simply runs out. */
static int columnOf(const char* header, const char* name) {
    char value[64];
    for (int c = 0; c < 32; ++c) {
        field(header, c, value, sizeof value);
        if (strcmp(value, name) == 0) return c;
    }
    return -1;
}

/* Every row of one set's MANIFEST.tsv; the number of files checked. */
static int checkCorpusSet(const char* corpus, const char* set) {
    char path[4096], reference[4096], row[4096], file[1024], type[8], expect[16], elements[16];
    snprintf(path, sizeof path, "%s/%s/MANIFEST.tsv", corpus, set);
    FILE* manifest = fopen(path, "r");
    if (manifest == NULL || fgets(row, sizeof row, manifest) == NULL) {
        fail("no manifest", path);
        if (manifest != NULL) fclose(manifest);
        return 0;
    }
    /* The positions are taken now because the loop below reads the following rows into the same
       buffer. */
    const int fileAt = columnOf(row, "file"), typeAt = columnOf(row, "type"),
              expectAt = columnOf(row, "expect_all"), elementsAt = columnOf(row, "elements");
    int checked = 0;
    while (fgets(row, sizeof row, manifest) != NULL) {
        field(row, fileAt, file, sizeof file);
        field(row, typeAt, type, sizeof type);
        field(row, expectAt, expect, sizeof expect);
        field(row, elementsAt, elements, sizeof elements);
        snprintf(path, sizeof path, "%s/%s/%s", corpus, set, file);
        IffImageDescription d;
        memset(&d, 0, sizeof d);
        const int16_t h = IFFOPEN(path, IFF_MODE_READ, &d);
        ++checked;
        if (strcmp(expect, "refuse") == 0) {
            if (h >= 0) fail("opened a file it must refuse", path);
        } else if (strcmp(expect, "match") == 0) {
            if (h < 0) {
                fail("refused a file it must read", path);
                /* Skipping the close at the end of the loop is right here, as no handle was
                   opened. */
                continue;
            }
            const int images = atoi(elements), array = strcmp(type, "BA") == 0;
            for (int k = 0; k < images; ++k) {
                if (array && IFFCONTROL(h, IFFC_SELECTIMAGE, 0, k, NULL) != IFF_OK) {
                    fail("an image could not be selected", path);
                    break;
                }
                if (array) {
                    snprintf(reference, sizeof reference, "%s/%s/ref/%s.%d.ppm", corpus, set, file,
                             k);
                } else {
                    snprintf(reference, sizeof reference, "%s/%s/ref/%s.ppm", corpus, set, file);
                }
                /* Selecting an image rewrites d, the description given at open, so the size and
                   class compared are those of image k. */
                compareImage(h, &d, path, reference);
            }
        } else if (strcmp(expect, "nocrash") == 0) { /* any codes, but the calls return */
            unsigned char* line = malloc(3 * (size_t)(d.width > 0 ? d.width : 1));
            /* Two reads beyond the last line are made on purpose. The zeroed description keeps the
               bounds defined when the open was refused. */
            for (int y = 0; h >= 0 && line != NULL && y < abs(d.height) + 2; ++y) {
                IFFGETLINE(h, 1, line, 0);
            }
            free(line);
        } else {
            fail("the manifest expects something unknown", path);
        }
        if (h >= 0) IFFCLOSE(h);
    }
    fclose(manifest);
    return checked;
}

int main(int argc, char** argv) {
    if (argc < 2 || argc > 3) {
        fprintf(stderr, "usage: c_host_check WORK_DIR [CORPUS_DIR]\n");
        return 2;
    }
    /* The 4-bit and 8-bit shapes come both plain and compressed; six shapes times four header
       kinds make 24 round trips, each overwriting the same file. */
    static const struct Shape SHAPES[] = {
        {IFF_CLASS_BILEVEL, 1, 0}, {IFF_CLASS_GRAY, 4, 0},    {IFF_CLASS_GRAY, 4, 1},
        {IFF_CLASS_PALETTE, 8, 0}, {IFF_CLASS_PALETTE, 8, 1}, {IFF_CLASS_RGB, 8, 0},
    };
    static const int16_t KINDS[] = {IFF_HEADER_WINDOWS, IFF_HEADER_OS2, IFF_HEADER_OS2V2,
                                    IFF_HEADER_ARRAY};
    char path[4096];
    snprintf(path, sizeof path, "%s/c-host-check.bmp", argv[1]);
    for (size_t k = 0; k < sizeof KINDS / sizeof KINDS[0]; ++k) {
        for (size_t s = 0; s < sizeof SHAPES / sizeof SHAPES[0]; ++s) {
            roundTrip(path, KINDS[k], SHAPES[s]);
        }
    }
    remove(path);
    int files = 0;
    if (argc == 3) {
        files = checkCorpusSet(argv[2], "bmpsuite") + checkCorpusSet(argv[2], "os2");
    }
    printf("%d round trips, %d corpus files: %d failures\n",
           (int)(sizeof KINDS / sizeof KINDS[0] * sizeof SHAPES / sizeof SHAPES[0]), files,
           failures);
    return failures == 0 ? 0 : 1;
}
