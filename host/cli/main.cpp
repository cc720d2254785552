// hxhost: the substitute host's command-line program.
//   hxhost list [plug-in file]   prints the plug-in's catalogue
#include <cstdio>
#include <cstring>
#include <string>

#include "host/loader/PluginLibrary.h"

namespace {

int Usage() {
    std::fprintf(stderr, "usage: hxhost list [plug-in file]\n");
    return 2;
}

int List(const std::string& path) {
    std::string error;
    auto library = host::PluginLibrary::Load(path, error);
    if (!library) {
        std::fprintf(stderr, "hxhost: %s\n", error.c_str());
        return 1;
    }
    const auto& catalogue = library->Catalogue();
    for (std::size_t i = 0; i < catalogue.size(); ++i) {
        const DeviceDescriptor& d = catalogue[i];
        std::printf("%zu\t%s\t%s\t%s\n", i, d.tag, d.name, host::KindName(d.kind).c_str());
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) return Usage();
    if (std::strcmp(argv[1], "list") == 0) {
        if (argc > 3) return Usage();
        return List(argc == 3 ? argv[2] : HX_PLUGIN_FILE_NAME);
    }
    return Usage();
}
