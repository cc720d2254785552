#include "host/paging/PageFiles.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "contract/HXPacket.h"
#include "host/platform/RunFiles.h"

namespace host::paging {

using platform::NewFile;
using platform::RunFiles;

PageFiles& PageFiles::Instance() {
    static PageFiles files;
    return files;
}

void PageFiles::ShowIn(GlobalAccess& table) {
    shownIn_ = &table;
    std::memcpy(table.pagingFolder, folder_.c_str(), folder_.size() + 1);
}

bool PageFiles::SetFolder(const std::string& folder) {
    std::string text = folder;
    if (!text.empty() && text.back() != '/' && text.back() != '\\') text += '/';
    if (text.size() + 1 > sizeof(GlobalAccess::pagingFolder)) return false;
    // The folder used so far is left: this run's marker there goes now.
    if (text != folder_) RunFiles::Instance().ForgetFolder(folder_);
    folder_ = text;
    if (shownIn_) std::memcpy(shownIn_->pagingFolder, folder_.c_str(), folder_.size() + 1);
    return true;
}

bool PageFiles::EnsureFolder() {
    if (!folder_.empty()) return true;
    // Only the name is chosen now; the folder is made by the first page-out
    // that needs it, and removed with the run's other temporary files.
    std::error_code failed;
    std::filesystem::path base = std::filesystem::temp_directory_path(failed);
    if (failed) {
        // Not a folder (yet): named anyway, so that a failed page-out says
        // which folder it could not use.
        const char* named = std::getenv("TMPDIR");
        base = named && *named ? named : "/tmp";
    }
    const std::string folder = (base / (platform::kPagingFolderPrefix + RunFiles::Instance().Id())).string();
    if (!SetFolder(folder)) return false;
    ownedFolder_ = folder;
    RunFiles::Instance().AdoptFolder(folder);
    return true;
}

std::string PageFiles::PathOf(const HXPacket* packet) const {
    return folder_ + std::string(packet->pageFile, strnlen(packet->pageFile, sizeof(packet->pageFile)));
}

bool PageFiles::Create(std::string& path, std::string& name) {
    // A name another process holds is skipped (the file is created
    // exclusively), and every name is this run's own, short enough for the
    // packet's field.
    std::string reason;
    RunFiles& files = RunFiles::Instance();
    if (!ownedFolder_.empty() && !OnDisk(ownedFolder_)) {
        // The run's own folder in the temporary folder: marked there, so that
        // a later run removes it if this one is killed.
        if (!files.ClaimFolder(std::filesystem::path(ownedFolder_).parent_path().string(), reason)) {
            NoteFailure("cannot make the paging folder " + ownedFolder_ + " (" + reason + ")");
            return false;
        }
    }
    if (files.Create(folder_, platform::kPageFilePrefix, true, path, reason) != NewFile::Created) {
        NoteFailure("cannot write a page file in " + folder_ + " (" + reason + ")");
        return false;
    }
    name = std::filesystem::path(path).filename().string();
    if (name.size() + 1 > sizeof(HXPacket::pageFile) || path != folder_ + name) {
        Abandon(path, "its name does not fit the packet");
        return false;
    }
    return true;
}

void PageFiles::Abandon(const std::string& path, const std::string& reason) {
    std::remove(path.c_str());
    RunFiles::Instance().Release(path);
    NoteFailure("cannot write the page file " + path + " (" + reason + ")");
}

void PageFiles::Track(const std::string& path, HXPacket* packet) { tracked_[path] = packet; }

void PageFiles::Untrack(const std::string& path, bool remove) {
    if (remove) std::remove(path.c_str());
    RunFiles::Instance().Release(path);
    tracked_.erase(path);
}

void PageFiles::Drop(const std::string& path) {
    const bool removed = std::remove(path.c_str()) == 0 || errno == ENOENT;
    const std::string failure = removed ? std::string() : std::strerror(errno);
    tracked_.erase(path);
    if (removed) RunFiles::Instance().Release(path);
    else NoteFailure("cannot delete the page file " + path + " (" + failure + ")");
}

void PageFiles::NoteReadFailure(const std::string& path, const std::string& reason) {
    readFailures_.push_back("page file " + path + ": cannot be read back (" + reason + ")");
}

bool PageFiles::OnDisk(const std::string& path) {
    std::error_code error;
    return std::filesystem::exists(path, error);
}

std::string PageFiles::WhyUnreadable(const std::string& path) {
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (!file) return std::strerror(errno);
    std::fclose(file);
    return "its contents are damaged or cut short";
}

}  // namespace host::paging
