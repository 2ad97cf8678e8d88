// A gdk-pixbuf loader module for OS/2 bitmap arrays, icons and pointers,
// which gdk-pixbuf's own BMP loader does not read. It shows the largest image
// of a file, decoded through the bmpline module's exported functions: RGB, or
// RGBA where the module delivers transparency.
#define GDK_PIXBUF_ENABLE_BACKEND
#include <gdk-pixbuf/gdk-pixbuf-io.h>
#include <gdk-pixbuf/gdk-pixbuf.h>
#if __has_include(<sys/mman.h>)
#include <sys/mman.h>
#endif

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <memory>
#include <new>
#include <optional>
#include <string>

#include "host/bmp/bmp_io.h"
#include "host/bmp/largest_image.h"
#include "host/image/scale.h"
#include "host_streams.h"

namespace {

using bmpline::desktop::HostStream;
using bmpline::host::BmpReader;
using bmpline::host::BmpRows;
using bmpline::host::Rgb8Rows;
using bmpline::host::Scaler;
using bmpline::host::Size;
using bmpline::host::FileError;

// The name failures are reported under.
const std::string SHOWN = "OS/2 bitmap";

// The module's file offsets are 32-bit.
constexpr guint LARGEST_FILE = G_MAXINT32;

// An incremental load keeps the bytes and decodes them when they are all
// there: the module reads by seeking, and which image of an array is the
// largest is known only once every element's header has arrived.
struct IncrementalLoad {
    GdkPixbufModuleSizeFunc sizeFunc;
    GdkPixbufModulePreparedFunc preparedFunc;
    GdkPixbufModuleUpdatedFunc updatedFunc;
    gpointer userData;
    guint8* bytes;  // g_malloc'd, `room` long
    std::size_t size;
    std::size_t room;
};

struct PixbufUnref {
    void operator()(GdkPixbuf* pixbuf) const { g_object_unref(pixbuf); }
};
using Pixbuf = std::unique_ptr<GdkPixbuf, PixbufUnref>;

// What IFFOPEN reads: a FILE through a stream table, or bytes held in memory,
// which the module reads in place.
struct Source {
    const void* name;
    std::uint16_t openFlags;
};

// The source's largest image selected.
std::unique_ptr<BmpReader> openLargest(const Source& source) {
    auto reader = std::make_unique<BmpReader>(source.name, source.openFlags, SHOWN);
    bmpline::host::selectLargestImage(*reader);
    return reader;
}

// Large buffers this loader fills at once are faulted in 2 MiB pages where
// the system offers them: 4 KiB faults cost more than the copy into them.
// Only the whole 2 MiB pages inside [data, data + size) are advised.
void adviseLargePages([[maybe_unused]] void* data, [[maybe_unused]] std::size_t size) {
#ifdef MADV_HUGEPAGE
    constexpr std::uintptr_t LARGE_PAGE = std::uintptr_t{1} << 21;
    const auto start = reinterpret_cast<std::uintptr_t>(data);
    const std::uintptr_t first = (start + LARGE_PAGE - 1) & ~(LARGE_PAGE - 1);
    const std::uintptr_t end = (start + size) & ~(LARGE_PAGE - 1);
    if (end > first) {
        (void)madvise(reinterpret_cast<void*>(first), end - first, MADV_HUGEPAGE);  // advice only
    }
#endif
}

void setNumberOption(GdkPixbuf* pixbuf, const char* key, int value) {
    gdk_pixbuf_set_option(pixbuf, key, std::to_string(value).c_str());
}

// Refuses what the tool refuses, before a byte is allocated for it: a header
// of a hundred bytes may claim a gigapixel.
void checkSize(int width, int height) {
    const std::uint64_t pixels =
        static_cast<std::uint64_t>(width) * static_cast<std::uint64_t>(height);
    if (pixels > bmpline::host::DEFAULT_MAX_PIXELS) {
        throw FileError(SHOWN,
                        std::to_string(width) + " x " + std::to_string(height) + " is " +
                            std::to_string(pixels) + " pixels, more than the limit of " +
                            std::to_string(bmpline::host::DEFAULT_MAX_PIXELS),
                        IFF_NOMEMORY);
    }
}

// The rows into the pixbuf, averaged down when it is the smaller. They come
// as stored, so that RLE data are never decoded whole: a bottom-up file fills
// the pixbuf from its last row up. Lines the module delivers in the pixbuf's
// own form are read straight into it. When a row cannot be read, the rows not
// yet written are cleared, so that a damaged file shows black (transparent)
// there rather than whatever memory held.
void fillPixbuf(BmpRows& rows, bool bottomUp, bool alpha, GdkPixbuf* pixbuf) {
    const bmpline::host::ImageFormat& format = rows.format();
    const Size size{gdk_pixbuf_get_width(pixbuf), gdk_pixbuf_get_height(pixbuf)};
    std::ptrdiff_t step = gdk_pixbuf_get_rowstride(pixbuf);
    guchar* first = gdk_pixbuf_get_pixels(pixbuf);
    if (bottomUp) {
        first += (size.height - 1) * step;
        step = -step;
    }
    std::optional<Scaler> shrinker;
    std::optional<Rgb8Rows> converter;
    if (size.width != format.width || size.height != format.height) {
        shrinker.emplace(format, alpha, size, first, step);
    } else {
        converter.emplace(format, alpha);
    }
    int written = 0;
    try {
        for (int y = 0; y < format.height; ++y) {
            if (shrinker) {
                shrinker->addRow(rows.nextRow());
                written = shrinker->rowsWritten();
                continue;
            }
            if (converter->copies()) {
                rows.readNextRow(first + y * step);
            } else {
                converter->convert(rows.nextRow(), first + y * step);
            }
            written = y + 1;
        }
    } catch (...) {
        const std::size_t rowBytes = static_cast<std::size_t>(size.width) * (alpha ? 4 : 3);
        for (int y = written; y < size.height; ++y) std::memset(first + y * step, 0, rowBytes);
        throw;
    }
}

// The picture, or null when the size callback asked for none
// (gdk_pixbuf_get_file_info does that). `load` is null for whole-file
// loading, which has no callbacks. A size callback that asks for less than
// the picture gets it shrunk while it is read; gdk-pixbuf enlarges what is
// asked larger. Throws FileError.
Pixbuf decode(const Source& source, const IncrementalLoad* load) {
    std::unique_ptr<BmpReader> reader = openLargest(source);
    const int width = reader->facts().width;
    const int height = std::abs(reader->facts().height);
    const bool alpha = reader->alpha();
    const int imageCount = reader->imageCount();
    const int imageIndex = reader->selected();
    if (load != nullptr) {
        // The callbacks may load other pictures: no handle is held while they run.
        reader->close();
        reader.reset();
    }
    Size size{width, height};
    if (load != nullptr && load->sizeFunc != nullptr) {
        int wantedWidth = width, wantedHeight = height;
        load->sizeFunc(&wantedWidth, &wantedHeight, load->userData);
        if (wantedWidth <= 0 || wantedHeight <= 0) return nullptr;  // only the size was wanted
        size = {std::min(wantedWidth, width), std::min(wantedHeight, height)};
    }
    checkSize(width, height);
    Pixbuf pixbuf(gdk_pixbuf_new(GDK_COLORSPACE_RGB, alpha, 8, size.width, size.height));
    if (pixbuf == nullptr) {
        throw FileError(SHOWN,
                        "no memory for a picture of " + std::to_string(size.width) + " x " +
                            std::to_string(size.height) + " pixels",
                        IFF_NOMEMORY);
    }
    adviseLargePages(gdk_pixbuf_get_pixels(pixbuf.get()),
                     gdk_pixbuf_get_byte_length(pixbuf.get()));
    setNumberOption(pixbuf.get(), "image-count", imageCount);
    setNumberOption(pixbuf.get(), "image-index", imageIndex);
    if (load != nullptr && load->preparedFunc != nullptr) {
        load->preparedFunc(pixbuf.get(), nullptr, load->userData);
    }
    if (reader == nullptr) reader = openLargest(source);
    const auto rows = reader->rows(
        {.maxPixels = bmpline::host::DEFAULT_MAX_PIXELS, .partial = false, .storedOrder = true});
    const bmpline::host::ImageFormat& format = rows->format();
    // The same bytes give the same image; the pixbuf's size bounds the writes all the same.
    if (format.width != width || format.height != height || reader->alpha() != alpha) {
        throw FileError(SHOWN, "the image changed while it was read", IFF_BADFORMAT);
    }
    fillPixbuf(*rows, reader->facts().height > 0, alpha, pixbuf.get());
    reader->close();
    if (load != nullptr && load->updatedFunc != nullptr) {
        load->updatedFunc(pixbuf.get(), 0, 0, size.width, size.height, load->userData);
    }
    return pixbuf;
}

void setError(GError** error, GdkPixbufError kind, const char* problem) {
    g_set_error(error, GDK_PIXBUF_ERROR, kind, "%s: %s", SHOWN.c_str(), problem);
}

// decode, with every failure a GError: no exception leaves the module.
GdkPixbuf* decodeOrFail(const Source& source, const IncrementalLoad* load, GError** error) {
    try {
        return decode(source, load).release();
    } catch (const FileError& failure) {
        GdkPixbufError kind = GDK_PIXBUF_ERROR_CORRUPT_IMAGE;
        if (failure.resultCode == IFF_NOMEMORY) kind = GDK_PIXBUF_ERROR_INSUFFICIENT_MEMORY;
        if (failure.resultCode == IFF_BADFORMAT) kind = GDK_PIXBUF_ERROR_UNKNOWN_TYPE;
        setError(error, kind, failure.what());
    } catch (const std::bad_alloc&) {
        setError(error, GDK_PIXBUF_ERROR_INSUFFICIENT_MEMORY, "out of memory");
    } catch (const std::exception& failure) {
        setError(error, GDK_PIXBUF_ERROR_FAILED, failure.what());
    }
    return nullptr;
}

GdkPixbuf* loadFile(FILE* file, GError** error) {
    HostStream stream = bmpline::desktop::fileStream(file);
    return decodeOrFail({&stream.procs, IFF_OPEN_HOSTSTREAMS}, nullptr, error);
}

gpointer beginLoad(GdkPixbufModuleSizeFunc sizeFunc, GdkPixbufModulePreparedFunc preparedFunc,
                   GdkPixbufModuleUpdatedFunc updatedFunc, gpointer userData, GError**) {
    auto* load = g_new0(IncrementalLoad, 1);
    *load = {sizeFunc, preparedFunc, updatedFunc, userData, nullptr, 0, 0};
    return load;
}

gboolean loadIncrement(gpointer context, const guchar* bytes, guint size, GError** error) {
    auto* load = static_cast<IncrementalLoad*>(context);
    if (size > LARGEST_FILE - load->size) {
        g_set_error(error, GDK_PIXBUF_ERROR, GDK_PIXBUF_ERROR_CORRUPT_IMAGE,
                    "OS/2 bitmap: the data go beyond 2 GiB, further than a bitmap reaches");
        return FALSE;
    }
    if (size > load->room - load->size) {
        // Twice the room, advised before anything is copied into it.
        const std::size_t room = std::min<std::size_t>(
            std::max<std::size_t>(load->size + size, 2 * load->room), LARGEST_FILE);
        auto* grown = static_cast<guint8*>(g_try_malloc(room));
        if (grown == nullptr) {
            setError(error, GDK_PIXBUF_ERROR_INSUFFICIENT_MEMORY, "out of memory");
            return FALSE;
        }
        adviseLargePages(grown, room);
        if (load->size > 0) std::memcpy(grown, load->bytes, load->size);
        g_free(load->bytes);
        load->bytes = grown;
        load->room = room;
    }
    if (size > 0) std::memcpy(load->bytes + load->size, bytes, size);
    load->size += size;
    return TRUE;
}

gboolean stopLoad(gpointer context, GError** error) {
    auto* load = static_cast<IncrementalLoad*>(context);
    const IffMemory memory{load->bytes, load->size};
    GError* problem = nullptr;
    GdkPixbuf* pixbuf = decodeOrFail({&memory, IFF_OPEN_MEMORY}, load, &problem);
    if (pixbuf != nullptr) g_object_unref(pixbuf);  // the prepared callback took its own
    g_free(load->bytes);
    g_free(load);
    if (problem != nullptr) {
        g_propagate_error(error, problem);
        return FALSE;
    }
    return TRUE;
}

char BA[] = "BA", CI[] = "CI", CP[] = "CP", IC[] = "IC", PT[] = "PT";
GdkPixbufModulePattern SIGNATURE[] = {
    {BA, nullptr, 100}, {CI, nullptr, 100}, {CP, nullptr, 100},
    {IC, nullptr, 100}, {PT, nullptr, 100}, {nullptr, nullptr, 0},
};
char ARRAY_TYPE[] = "image/x-os2-bitmap-array", ICON_TYPE[] = "image/x-os2-icon";
gchar* MIME_TYPES[] = {ARRAY_TYPE, ICON_TYPE, nullptr};
// OS/2 software names arrays and icons .ico, pointers .ptr, and bitmap
// arrays .bmp; the signature tells them from Windows icons and BMP files.
char ICO[] = "ico", PTR[] = "ptr", BMP[] = "bmp";
gchar* EXTENSIONS[] = {ICO, PTR, BMP, nullptr};
char NAME[] = "os2-bitmap", DESCRIPTION[] = "OS/2 bitmap array, icon and pointer", LICENSE[] = "MIT";

}  // namespace

extern "C" {

G_MODULE_EXPORT void fill_vtable(GdkPixbufModule* module) {
    module->load = loadFile;
    module->begin_load = beginLoad;
    module->stop_load = stopLoad;
    module->load_increment = loadIncrement;
}

G_MODULE_EXPORT void fill_info(GdkPixbufFormat* info) {
    info->name = NAME;
    info->signature = SIGNATURE;
    info->description = DESCRIPTION;
    info->license = LICENSE;
    info->mime_types = MIME_TYPES;
    info->extensions = EXTENSIONS;
    // The module takes separate handles on separate threads at once, and no
    // handle outlives a call from gdk-pixbuf.
    info->flags = GDK_PIXBUF_FORMAT_THREADSAFE;
}
}
