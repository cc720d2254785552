#include "host/paging/PageFiles.h"
#include "host/runtime/PluginLibrary.h"

#include "host/platform/System.h"

#include "host/runtime/LibraryFile.h"

#include <cstring>
#include <fstream>
#include <filesystem>

#include "host/runtime/HostServices.h"
#include "host/runtime/LibraryFile.h"

#if defined(_WIN32)
#include "host/platform/WindowsApi.h"
#else
#include <dlfcn.h>
#include <sys/stat.h>
#endif

namespace host::runtime {

namespace {

// ---- the platform's dynamic loader ------------------------------------
// Three small calls, so that another platform needs only another branch here.
#if defined(_WIN32)
std::string SystemMessage(DWORD code) {
    char* text = nullptr;
    DWORD length = FormatMessageA(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, code, 0, reinterpret_cast<char*>(&text), 0, nullptr);
    std::string message = length ? std::string(text, length) : "error " + std::to_string(code);
    if (text) LocalFree(text);
    while (!message.empty() && (message.back() == '\n' || message.back() == '\r' ||
                                message.back() == ' ' || message.back() == '.'))
        message.pop_back();
    return message;
}

void* OpenLibrary(const std::string& path, std::string& error) {
    // The full path, so that the libraries the plug-in itself needs are
    // looked for in its own folder first.
    char full[MAX_PATH * 4];
    DWORD length = GetFullPathNameA(path.c_str(), sizeof full, full, nullptr);
    if (length == 0 || length >= sizeof full) {
        error = SystemMessage(GetLastError());
        return nullptr;
    }
    // A file that is no library gives an error code, not a message box.
    UINT previous = SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX);
    HMODULE module = LoadLibraryExA(full, nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
    DWORD code = GetLastError();
    SetErrorMode(previous);
    if (!module) error = SystemMessage(code);
    return reinterpret_cast<void*>(module);
}

void* FindSymbol(void* handle, const char* name) {
    FARPROC proc = GetProcAddress(static_cast<HMODULE>(handle), name);
    void* symbol = nullptr;
    static_assert(sizeof proc == sizeof symbol, "function and object pointers differ in size");
    std::memcpy(&symbol, &proc, sizeof symbol);
    return symbol;
}

void CloseLibrary(void* handle) { FreeLibrary(static_cast<HMODULE>(handle)); }

bool IsRegularFile(const std::string& path) {
    DWORD attributes = GetFileAttributesA(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES &&
           (attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_DEVICE)) == 0;
}
#else
void* OpenLibrary(const std::string& path, std::string& error) {
    // A bare file name would make dlopen search the library path; the host
    // means a file, so name it relative to the working folder.
    std::string file = path.find('/') == std::string::npos ? "./" + path : path;
    dlerror();
    void* handle = dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        const char* reason = dlerror();
        error = reason ? reason : "unknown reason";
    }
    return handle;
}

void* FindSymbol(void* handle, const char* name) {
    dlerror();
    return dlsym(handle, name);
}

void CloseLibrary(void* handle) { dlclose(handle); }

bool IsRegularFile(const std::string& path) {
    struct stat info {};
    return stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}
#endif

// Whether the file starts as an ELF file or a PE image does.
bool LooksLikeLibrary(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    char head[4] = {};
    in.read(head, 4);
    return (in.gcount() >= 4 && std::memcmp(head, "\x7f" "ELF", 4) == 0) ||
           (in.gcount() >= 2 && head[0] == 'M' && head[1] == 'Z');
}

// Why this program cannot load the library file at `path`, read from the
// file itself: a library of the other width, or of the other system's
// format, or one damaged or cut short. Empty when the file gives no such reason (or is no library file
// at all: the system's loader then says what it is).
std::string MismatchOf(const std::string& path) {
    LibraryFile file;
    if (!file.Open(path)) return LooksLikeLibrary(path) ? "damaged or cut short: " + file.Error() : "";
    const int bits = static_cast<int>(sizeof(void*) * 8);
#if defined(_WIN32)
    const LibraryFormat native = LibraryFormat::Pe;
    const char* nativeKind = "Windows libraries (PE images)";
#else
    const LibraryFormat native = LibraryFormat::Elf;
    const char* nativeKind = "Linux libraries (ELF files)";
#endif
    if (file.Format() != native)
        return std::string("a ") + (file.Format() == LibraryFormat::Pe ? "Windows library (PE image)" : "Linux library (ELF file)") +
               "; this program loads " + nativeKind;
    if (file.Bits() != bits)
        return "a " + std::to_string(file.Bits()) + "-bit library; this program is " + std::to_string(bits) + "-bit";
    // A file cut short would have the system's loader map pages the file
    // does not hold (a bus error at their first touch).
    std::string problem;
    if (!file.MappedPartsFit(problem)) return "damaged or cut short: " + problem;
    return "";
}

template <class Fn>
Fn SymbolAs(void* symbol) {
    Fn fn;
    static_assert(sizeof fn == sizeof symbol, "function and object pointers differ in size");
    std::memcpy(&fn, &symbol, sizeof fn);
    return fn;
}

}  // namespace

std::unique_ptr<PluginLibrary> PluginLibrary::Open(const std::string& path, std::string& error) {
    error.clear();
    const std::string what = "plug-in '" + path + "'";
    if (path.empty()) {
        error = "no plug-in file given";
        return nullptr;
    }
    if (!IsRegularFile(path)) {
        const std::string why = platform::NotARegularFile(path);
        error = what + (why.empty() ? ": cannot be read" : why) + (why[0] == ' ' ? ", not a plug-in file" : "");
        return nullptr;
    }

    const std::string mismatch = MismatchOf(path);
    if (!mismatch.empty()) {
        error = what + " is " + mismatch;
        return nullptr;
    }
    std::string reason;
    void* handle = OpenLibrary(path, reason);
    if (!handle) {
        error = what + " is not a loadable library: " + reason;
        return nullptr;
    }

    std::unique_ptr<PluginLibrary> library(new PluginLibrary());
    library->path_ = path;
    library->handle_ = handle;
    library->threadsAtLoad_ = platform::ThreadCount();

    const char* names[] = {"SetupGlobalAccess", "GetHeaderVersion", "GetDevPlugin"};
    void* symbols[3] = {};
    for (int i = 0; i < 3; ++i) {
        symbols[i] = FindSymbol(handle, names[i]);
        if (!symbols[i]) {
            error = what + " is not a plug-in: it does not export " + names[i];
            return nullptr;
        }
    }
    library->setupGlobalAccess_ = SymbolAs<SetupGlobalAccessFn>(symbols[0]);
    library->getHeaderVersion_ = SymbolAs<GetHeaderVersionFn>(symbols[1]);
    library->getDevPlugin_ = SymbolAs<GetDevPluginFn>(symbols[2]);
    return library;
}

std::unique_ptr<PluginLibrary> PluginLibrary::Load(const std::string& path, std::string& error) {
    std::unique_ptr<PluginLibrary> library = Open(path, error);
    if (!library) return nullptr;
    const std::string what = "plug-in '" + path + "'";

    // The services table must be in place before the first device is made:
    // constructing one may already allocate through it.
    HostServices& services = HostServices::Instance();
    if (!paging::PageFiles::Instance().EnsureFolder()) {
        error = "the system's temporary folder has too long a path for the paging folder of " + what;
        return nullptr;
    }
    library->setupGlobalAccess_(services.Table());

    library->headerVersion_ = library->getHeaderVersion_();
    if (library->headerVersion_ != kHeaderVersion) {
        error = what + " is built for interface version " + std::to_string(library->headerVersion_) +
                "; this host needs version " + std::to_string(kHeaderVersion);
        return nullptr;
    }

    for (int32_t index = 0;; ++index) {
        if (index == kMaxCatalogue) {
            error = what + " lists more than " + std::to_string(kMaxCatalogue) + " device types";
            return nullptr;
        }
        DeviceDescriptor descriptor;
        std::memset(&descriptor, 0, sizeof descriptor);
        if (!library->getDevPlugin_(index, &descriptor)) break;
        // Keep the texts terminated whatever the plug-in wrote.
        descriptor.tag[sizeof descriptor.tag - 1] = '\0';
        descriptor.name[sizeof descriptor.name - 1] = '\0';
        descriptor.spareText[sizeof descriptor.spareText - 1] = '\0';
        library->catalogue_.push_back(descriptor);
    }
    return library;
}

PluginLibrary::~PluginLibrary() {
    // A thread the plug-in left running would run unmapped code: while the
    // process has more threads than when the library was loaded, it stays
    // loaded (the program's end tells of such threads).
    if (handle_ && (threadsAtLoad_ < 0 || platform::ThreadCountSettled(threadsAtLoad_) <= threadsAtLoad_))
        CloseLibrary(handle_);
}

const DeviceDescriptor* PluginLibrary::FindByTag(const std::string& tag) const {
    for (const DeviceDescriptor& d : catalogue_)
        if (tag == d.tag) return &d;
    return nullptr;
}

const DeviceDescriptor* PluginLibrary::FindByName(const std::string& name) const {
    for (const DeviceDescriptor& d : catalogue_)
        if (name == d.name) return &d;
    return nullptr;
}

std::string KindName(int32_t kind) {
    switch (kind) {
        case KindGenerator: return "generator";
        case KindOutput: return "output";
        case KindFilter: return "filter";
        default: return std::to_string(kind);
    }
}

}  // namespace host::runtime
