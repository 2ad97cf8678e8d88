// A gdk-pixbuf loader module for OS/2 bitmap arrays, icons and pointers,
// which gdk-pixbuf's own BMP loader does not read. It shows the largest image
// of a file, decoded through the bmpline module's exported functions: RGB, or
// RGBA where the module delivers transparency.
#define GDK_PIXBUF_ENABLE_BACKEND
#include <gdk-pixbuf/gdk-pixbuf-io.h>
#include <gdk-pixbuf/gdk-pixbuf.h>

#include <cstdint>
#include <cstdio>
#include <string>

#include "host_streams.h"
#include "largest_image.h"
#include "result_names.h"

namespace {

using bmpline::tool::HostStream;
using bmpline::tool::LargestImage;

// The module has four handles and must never be entered concurrently, while
// gdk-pixbuf loads in several threads at once. So a picture is decoded from
// open to close inside one call from gdk-pixbuf, under this lock, and no
// handle outlives the call. Recursive, because the size and prepared
// callbacks run under it and may load another picture.
GRecMutex moduleLock;

struct ModuleLock {
    ModuleLock() { g_rec_mutex_lock(&moduleLock); }
    ~ModuleLock() { g_rec_mutex_unlock(&moduleLock); }
    ModuleLock(const ModuleLock&) = delete;
    ModuleLock& operator=(const ModuleLock&) = delete;
};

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
    GByteArray* bytes;
};

void setError(GError** error, int code, const std::string& doing) {
    GdkPixbufError kind = GDK_PIXBUF_ERROR_CORRUPT_IMAGE;
    if (code == IFF_NOMEMORY) kind = GDK_PIXBUF_ERROR_INSUFFICIENT_MEMORY;
    if (code == IFF_BADFORMAT) kind = GDK_PIXBUF_ERROR_UNKNOWN_TYPE;
    g_set_error(error, GDK_PIXBUF_ERROR, kind, "OS/2 bitmap: %s: %s", doing.c_str(),
                bmpline::tool::describeResult(code).c_str());
}

void setNumberOption(GdkPixbuf* pixbuf, const char* key, int value) {
    gdk_pixbuf_set_option(pixbuf, key, std::to_string(value).c_str());
}

// The picture, or null: with `error` set on failure, without when the size
// callback asked for no picture (gdk_pixbuf_get_file_info does that).
// `load` is null for whole-file loading, which has no callbacks.
GdkPixbuf* decode(HostStream& stream, const IncrementalLoad* load, GError** error) {
    const ModuleLock lock;
    LargestImage image;
    if (const int rc = openLargestImage(image, &stream.procs, IFF_OPEN_HOSTSTREAMS); rc != IFF_OK) {
        setError(error, rc, "opening");
        return nullptr;
    }
    if (load != nullptr && load->sizeFunc != nullptr) {
        int width = image.width, height = image.height;
        load->sizeFunc(&width, &height, load->userData);
        if (width <= 0 || height <= 0) {
            (void)closeLargestImage(image);  // only the size was wanted
            return nullptr;
        }
    }
    GdkPixbuf* pixbuf =
        gdk_pixbuf_new(GDK_COLORSPACE_RGB, image.channels == 4, 8, image.width, image.height);
    if (pixbuf == nullptr) {
        (void)closeLargestImage(image);
        setError(error, IFF_NOMEMORY,
                 "a picture of " + std::to_string(image.width) + " x " +
                     std::to_string(image.height) + " pixels");
        return nullptr;
    }
    gdk_pixbuf_fill(pixbuf, 0);  // what a damaged file never reaches stays black
    setNumberOption(pixbuf, "image-count", image.imageCount);
    setNumberOption(pixbuf, "image-index", image.imageIndex);
    if (load != nullptr && load->preparedFunc != nullptr) {
        load->preparedFunc(pixbuf, nullptr, load->userData);
    }
    int rc = readLargestImage(image, gdk_pixbuf_get_pixels(pixbuf),
                              static_cast<std::size_t>(gdk_pixbuf_get_rowstride(pixbuf)));
    const int closed = closeLargestImage(image);
    if (rc == IFF_OK) rc = closed;
    if (rc != IFF_OK) {
        setError(error, rc, "reading image " + std::to_string(image.imageIndex));
        g_object_unref(pixbuf);
        return nullptr;
    }
    if (load != nullptr && load->updatedFunc != nullptr) {
        load->updatedFunc(pixbuf, 0, 0, image.width, image.height, load->userData);
    }
    return pixbuf;
}

GdkPixbuf* loadFile(FILE* file, GError** error) {
    HostStream stream = bmpline::tool::fileStream(file);
    return decode(stream, nullptr, error);
}

gpointer beginLoad(GdkPixbufModuleSizeFunc sizeFunc, GdkPixbufModulePreparedFunc preparedFunc,
                   GdkPixbufModuleUpdatedFunc updatedFunc, gpointer userData, GError**) {
    auto* load = g_new0(IncrementalLoad, 1);
    *load = {sizeFunc, preparedFunc, updatedFunc, userData, g_byte_array_new()};
    return load;
}

gboolean loadIncrement(gpointer context, const guchar* bytes, guint size, GError** error) {
    auto* load = static_cast<IncrementalLoad*>(context);
    if (size > LARGEST_FILE - load->bytes->len) {
        g_set_error(error, GDK_PIXBUF_ERROR, GDK_PIXBUF_ERROR_CORRUPT_IMAGE,
                    "OS/2 bitmap: the data go beyond 2 GiB, further than a bitmap reaches");
        return FALSE;
    }
    g_byte_array_append(load->bytes, bytes, size);
    return TRUE;
}

gboolean stopLoad(gpointer context, GError** error) {
    auto* load = static_cast<IncrementalLoad*>(context);
    HostStream stream = bmpline::tool::memoryStream(load->bytes->data, load->bytes->len);
    GError* problem = nullptr;
    GdkPixbuf* pixbuf = decode(stream, load, &problem);
    if (pixbuf != nullptr) g_object_unref(pixbuf);  // the prepared callback took its own
    g_byte_array_unref(load->bytes);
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
char NAME[] = "os2-bitmap", DESCRIPTION[] = "OS/2 bitmap array, icon and pointer";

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
    info->mime_types = MIME_TYPES;
    info->extensions = EXTENSIONS;
    info->flags = GDK_PIXBUF_FORMAT_THREADSAFE;  // ModuleLock
}
}
