// Loading a plug-in library by path, as the host application does: resolve
// the three exports by name, hand over the services table, check the header
// version and read the catalogue.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "contract/DeviceDescriptor.h"

namespace host::runtime {

class PluginLibrary {
public:
    // Loads the library at `path`, calls SetupGlobalAccess with
    // HostServices::Instance().Table() (giving it a fresh paging folder when
    // it has none yet), checks GetHeaderVersion and enumerates GetDevPlugin
    // 0, 1, 2, ... until it answers false. On failure returns null and puts
    // a message naming the file and the reason in `error`.
    static std::unique_ptr<PluginLibrary> Load(const std::string& path, std::string& error);
    // Only the first step of Load: loads the library and resolves the three
    // exports, without calling any of them (Catalogue() stays empty).
    static std::unique_ptr<PluginLibrary> Open(const std::string& path, std::string& error);

    // Unloads the library. Every device made by its factories must be
    // destroyed through its deleter first.
    ~PluginLibrary();
    PluginLibrary(const PluginLibrary&) = delete;
    PluginLibrary& operator=(const PluginLibrary&) = delete;

    const std::string& Path() const { return path_; }
    int32_t HeaderVersion() const { return headerVersion_; }
    // The catalogue as read at load time, in index order.
    const std::vector<DeviceDescriptor>& Catalogue() const { return catalogue_; }
    // The entry whose tag is `tag` (four letters), or null.
    const DeviceDescriptor* FindByTag(const std::string& tag) const;
    // The entry whose name is `name`, or null.
    const DeviceDescriptor* FindByName(const std::string& name) const;

    // The resolved exports, for callers that drive the boundary directly.
    SetupGlobalAccessFn SetupGlobalAccess() const { return setupGlobalAccess_; }
    GetHeaderVersionFn GetHeaderVersion() const { return getHeaderVersion_; }
    GetDevPluginFn GetDevPlugin() const { return getDevPlugin_; }

    // The host's highest accepted catalogue length; a plug-in answering true
    // beyond it is refused rather than enumerated for ever.
    static constexpr int32_t kMaxCatalogue = 4096;

private:
    PluginLibrary() = default;

    std::string path_;
    void* handle_ = nullptr;
    int threadsAtLoad_ = -1;  // the process's threads when it was loaded (-1: not known)
    SetupGlobalAccessFn setupGlobalAccess_ = nullptr;
    GetHeaderVersionFn getHeaderVersion_ = nullptr;
    GetDevPluginFn getDevPlugin_ = nullptr;
    int32_t headerVersion_ = 0;
    std::vector<DeviceDescriptor> catalogue_;
};

// The kind code as a word: "generator", "output", "filter", or the number.
std::string KindName(int32_t kind);

}  // namespace host::runtime
