#include "host/output/GeoTiffLibrary.h"

#if HX_HAVE_GEOTIFF

#include <dlfcn.h>

#include "host/runtime/TestSwitches.h"

namespace host::output {

namespace {

struct Loaded {
    GeoTiffFunctions functions{};
    std::string error;  // empty: loaded
};

// Finds `name` in the library into `function`; false with the loader's
// reason in `error`.
template <typename Function>
bool Find(void* library, const char* name, Function& function, std::string& error) {
    dlerror();
    function = reinterpret_cast<Function>(dlsym(library, name));
    if (function) return true;
    const char* why = dlerror();
    error = why ? why : std::string(name) + ": not found";
    return false;
}

Loaded Load() {
    Loaded loaded;
    const std::string& replacement = runtime::Switches().geoTiffLibrary;
    const std::string name = replacement.empty() ? HX_GEOTIFF_SONAME : replacement;
    // Bound lazily, as the system's loader binds the program's own
    // libraries; the functions called here are found at once below. Never
    // closed: libtiff keeps libgeotiff's tag extender once a file has been
    // opened through it.
    void* library = dlopen(name.c_str(), RTLD_LAZY | RTLD_LOCAL);
    if (!library) {
        const char* why = dlerror();
        loaded.error = std::string("libgeotiff cannot be loaded: ") + (why ? why : name.c_str());
        return loaded;
    }
    GeoTiffFunctions& f = loaded.functions;
    std::string why;
    if (!Find(library, "XTIFFOpen", f.xtiffOpen, why) || !Find(library, "XTIFFClientOpen", f.xtiffClientOpen, why) ||
        !Find(library, "XTIFFClose", f.xtiffClose, why) || !Find(library, "GTIFNew", f.gtifNew, why) ||
        !Find(library, "GTIFKeySet", f.gtifKeySet, why) || !Find(library, "GTIFWriteKeys", f.gtifWriteKeys, why) ||
        !Find(library, "GTIFFree", f.gtifFree, why))
        loaded.error = "libgeotiff cannot be used: " + why;
    return loaded;
}

}  // namespace

const GeoTiffFunctions* GeoTiffLibrary(std::string& error) {
    // Loaded once, by the first thread to get here; the others wait for it.
    static const Loaded loaded = Load();
    if (!loaded.error.empty()) {
        error = loaded.error;
        return nullptr;
    }
    return &loaded.functions;
}

}  // namespace host::output

#endif
