// The gdk-pixbuf loader module from the build tree on an OS/2 array holding
// one plain bitmap, against gdk-pixbuf's own BMP loader on the plain file with
// the same pixels: from memory as GdkPixbufLoader drives a module (begin, one
// increment of the whole file, stop), and from the tmpfs file as
// gdk_pixbuf_new_from_file does (the module's load on a FILE; gdk-pixbuf's
// BMP loader, which has none, is fed the file incrementally).
#include "bench_support.h"

#ifdef BMPLINE_BENCH_PIXBUF_LOADER
#include <benchmark/benchmark.h>
#include <dlfcn.h>

#define GDK_PIXBUF_ENABLE_BACKEND
#include <gdk-pixbuf/gdk-pixbuf-io.h>
#include <gdk-pixbuf/gdk-pixbuf.h>

#include <cstdio>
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

std::string arrayPath(const std::string& name) { return benchPath("array-of-" + name + ".bmp"); }

// The array's bytes, also kept at arrayPath: the bench picture written with the array header.
const std::vector<std::uint8_t>& arrayFile(const std::string& name) {
    static std::map<std::string, std::vector<std::uint8_t>> built;
    if (auto found = built.find(name); found != built.end()) return found->second;
    const std::string path = arrayPath(name);
    if (!writePicture(path.c_str(), 0, image(name).picture, 0, IFF_HEADER_ARRAY)) {
        throw std::runtime_error("the module could not write the array of " + name);
    }
    std::vector<std::uint8_t> bytes;
    if (FILE* file = std::fopen(path.c_str(), "rb"); file != nullptr) {
        std::uint8_t chunk[65536];
        for (std::size_t got; (got = std::fread(chunk, 1, sizeof chunk, file)) > 0;) {
            bytes.insert(bytes.end(), chunk, chunk + got);
        }
        std::fclose(file);
    }
    return built.emplace(name, std::move(bytes)).first->second;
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

GdkPixbuf* loadArrayFile(const std::string& name) {
    FILE* file = std::fopen(arrayPath(name).c_str(), "rb");
    if (file == nullptr) return nullptr;
    GError* error = nullptr;
    GdkPixbuf* pixbuf = loaderModule().load(file, &error);
    std::fclose(file);
    if (error != nullptr) g_error_free(error);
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

// Loads one picture, null when it fails.
using Load = GdkPixbuf* (*)(const std::string& name);

GdkPixbuf* arrayFromMemory(const std::string& name) { return loadArray(arrayFile(name)); }

GdkPixbuf* plainFromFile(const std::string& name) {
    return gdk_pixbuf_new_from_file(image(name).path.c_str(), nullptr);
}

// Times `load`; its pixels are first checked against gdk-pixbuf's on the plain file.
void timeLoad(benchmark::State& state, const std::string& name, Load load) {
    (void)arrayFile(name);
    GdkPixbuf* first = load(name);
    GdkPixbuf* plain = loadPlain(image(name).file);
    const bool same = first != nullptr && plain != nullptr && samePixels(first, plain);
    if (first != nullptr) g_object_unref(first);
    if (plain != nullptr) g_object_unref(plain);
    if (!same) {
        state.SkipWithError("the pixels differ from gdk-pixbuf's on the plain file");
        return;
    }
    std::size_t produced = 0;
    for (auto _ : state) {
        GdkPixbuf* pixbuf = load(name);
        if (pixbuf == nullptr) {
            state.SkipWithError("loading failed");
            break;
        }
        produced = static_cast<std::size_t>(gdk_pixbuf_get_byte_length(pixbuf));
        benchmark::DoNotOptimize(gdk_pixbuf_read_pixels(pixbuf));
        g_object_unref(pixbuf);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * produced));
}

void registerLoad(const std::string& caseName, const std::string& name, Load load) {
    benchmark::RegisterBenchmark(caseName.c_str(), timeLoad, name, load)
        ->UseRealTime()
        ->Unit(benchmark::kMillisecond);
}

}  // namespace

void registerLoaderBenchmarks() {
    for (const std::string& name : LOADED) {
        // From memory; the peer's case is the read bench's, its BMP loader fed the plain file.
        const std::string memory = "loader/gdk-pixbuf/memory/array-of-" + name;
        registerLoad(memory, name, arrayFromMemory);
        addPeer({"peer/gdk-pixbuf/" + name, memory});
        const std::string file = "loader/gdk-pixbuf/file/array-of-" + name;
        const std::string peer = "peer/gdk-pixbuf-file/" + name;
        registerLoad(file, name, loadArrayFile);
        registerLoad(peer, name, plainFromFile);
        addPeer({peer, file});
    }
}

}  // namespace bench

#else

namespace bench {
void registerLoaderBenchmarks() {}
}  // namespace bench

#endif
