// The gdk-pixbuf loader module from the build tree, driven as GdkPixbufLoader
// drives it (begin, one increment of the whole file, stop), on an OS/2 array
// holding one plain bitmap, against gdk-pixbuf's own BMP loader on the plain
// file with the same pixels.
#include "bench_support.h"

#ifdef BMPLINE_BENCH_PIXBUF_LOADER
#include <benchmark/benchmark.h>
#include <dlfcn.h>

#define GDK_PIXBUF_ENABLE_BACKEND
#include <gdk-pixbuf/gdk-pixbuf-io.h>
#include <gdk-pixbuf/gdk-pixbuf.h>

#include <cstring>
#include <map>
#include <stdexcept>

namespace bench {
namespace {

const std::vector<std::string> LOADED = {"8bit", "4bit", "1bit", "24bit"};

const GdkPixbufModule& loaderModule() {
    static const GdkPixbufModule module = [] {
        void* library = ::dlopen(BMPLINE_BENCH_PIXBUF_LOADER, RTLD_NOW | RTLD_LOCAL);
        if (library == nullptr) throw std::runtime_error(std::string("dlopen: ") + ::dlerror());
        using Fill = void (*)(GdkPixbufModule*);
        auto fill = reinterpret_cast<Fill>(::dlsym(library, "fill_vtable"));
        if (fill == nullptr) throw std::runtime_error("the loader has no fill_vtable");
        GdkPixbufModule filled{};
        fill(&filled);
        return filled;
    }();
    return module;
}

// The array's bytes: the bench picture written with the array header.
const std::vector<std::uint8_t>& arrayFile(const std::string& name) {
    static std::map<std::string, std::vector<std::uint8_t>> built;
    if (auto found = built.find(name); found != built.end()) return found->second;
    MemoryStream sink;
    if (!writePicture(sink.name(), IFF_OPEN_HOSTSTREAMS, image(name).picture, 0,
                      IFF_HEADER_ARRAY)) {
        throw std::runtime_error("the module could not write the array of " + name);
    }
    return built
        .emplace(name, std::vector<std::uint8_t>(
                           sink.sink.begin(),
                           sink.sink.begin() + static_cast<std::ptrdiff_t>(sink.sinkSize)))
        .first->second;
}

void takePrepared(GdkPixbuf* pixbuf, GdkPixbufAnimation*, gpointer user) {
    *static_cast<GdkPixbuf**>(user) = GDK_PIXBUF(g_object_ref(pixbuf));
}

// The picture through the loader module; null when it fails.
GdkPixbuf* loadArray(const std::vector<std::uint8_t>& file) {
    const GdkPixbufModule& module = loaderModule();
    GdkPixbuf* pixbuf = nullptr;
    GError* error = nullptr;
    gpointer context = module.begin_load(nullptr, takePrepared, nullptr, &pixbuf, &error);
    const bool ok = context != nullptr &&
                    module.load_increment(context, file.data(), static_cast<guint>(file.size()),
                                          &error) &&
                    module.stop_load(context, &error);
    if (error != nullptr) g_error_free(error);
    if (!ok && pixbuf != nullptr) {
        g_object_unref(pixbuf);
        pixbuf = nullptr;
    }
    return pixbuf;
}

GdkPixbuf* loadPlain(const std::vector<std::uint8_t>& file) {
    GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type("bmp", nullptr);
    if (loader == nullptr) return nullptr;
    GdkPixbuf* pixbuf = nullptr;
    if (gdk_pixbuf_loader_write(loader, file.data(), file.size(), nullptr) &&
        gdk_pixbuf_loader_close(loader, nullptr)) {
        pixbuf = gdk_pixbuf_loader_get_pixbuf(loader);
        if (pixbuf != nullptr) g_object_ref(pixbuf);
    }
    g_object_unref(loader);
    return pixbuf;
}

bool samePixels(GdkPixbuf* a, GdkPixbuf* b) {
    const int width = gdk_pixbuf_get_width(a), height = gdk_pixbuf_get_height(a);
    const int channels = gdk_pixbuf_get_n_channels(a);
    if (width != gdk_pixbuf_get_width(b) || height != gdk_pixbuf_get_height(b) ||
        channels != gdk_pixbuf_get_n_channels(b)) {
        return false;
    }
    const guint8* pa = gdk_pixbuf_read_pixels(a);
    const guint8* pb = gdk_pixbuf_read_pixels(b);
    const int sa = gdk_pixbuf_get_rowstride(a), sb = gdk_pixbuf_get_rowstride(b);
    for (int y = 0; y < height; ++y) {
        if (std::memcmp(pa + static_cast<std::ptrdiff_t>(y) * sa,
                        pb + static_cast<std::ptrdiff_t>(y) * sb,
                        static_cast<std::size_t>(width) * channels) != 0) {
            return false;
        }
    }
    return true;
}

void loaderRead(benchmark::State& state, const std::string& name) {
    const std::vector<std::uint8_t>& file = arrayFile(name);
    GdkPixbuf* first = loadArray(file);
    GdkPixbuf* plain = loadPlain(image(name).file);
    const bool same = first != nullptr && plain != nullptr && samePixels(first, plain);
    if (first != nullptr) g_object_unref(first);
    if (plain != nullptr) g_object_unref(plain);
    if (!same) {
        state.SkipWithError("the loader's pixels differ from gdk-pixbuf's on the plain file");
        return;
    }
    std::size_t produced = 0;
    for (auto _ : state) {
        GdkPixbuf* pixbuf = loadArray(file);
        if (pixbuf == nullptr) {
            state.SkipWithError("the loader failed");
            break;
        }
        produced = static_cast<std::size_t>(gdk_pixbuf_get_byte_length(pixbuf));
        benchmark::DoNotOptimize(gdk_pixbuf_read_pixels(pixbuf));
        g_object_unref(pixbuf);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * produced));
}

}  // namespace

void registerLoaderBenchmarks() {
    for (const std::string& name : LOADED) {
        const std::string subject = "loader/gdk-pixbuf/array-of-" + name;
        benchmark::RegisterBenchmark(subject.c_str(), loaderRead, name)
            ->UseRealTime()
            ->Unit(benchmark::kMillisecond);
        // The peer's case is the read bench's: its BMP loader on the plain file.
        addPeer({"peer/gdk-pixbuf/" + name, subject});
    }
}

}  // namespace bench

#else

namespace bench {
void registerLoaderBenchmarks() {}
}  // namespace bench

#endif
