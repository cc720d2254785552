/*
 * Keeps the run's page files from creation to removal, keyed by path: the packet each was written
 * for, its length and CRC-32, and whether it was read back. A writer calls Create, sends the bytes
 * through a SummingBuffer, then calls Track with the sum, or Abandon if the write failed. A reader
 * sums in the same way and hands the result to CheckRead. Untrack and Drop clear a path's entries
 * together, while RunFiles holds its own claim on the file until Release.
 */
#include "host/paging/PageFiles.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <system_error>

#include <zlib.h>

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
    // The terminator counts too: a field of N bytes takes N - 1 characters, separator included.
    // The check precedes every change, so a refusal keeps the old folder, and the copies into the
    // table need no check of their own.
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
    // Kept without the separator that SetFolder adds to folder_: with it, parent_path() in Create
    // would give this folder itself and not the temporary folder above it.
    ownedFolder_ = folder;
    RunFiles::Instance().AdoptFolder(folder);
    return true;
}

std::string PageFiles::PathOf(const HXPacket* packet) const {
    // The length is bounded by the field, so a name that fills it without a terminator is not read
    // past.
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
    // Readable by the owner only: a page file holds results of the run.
    if (files.Create(folder_, platform::kPageFilePrefix, true, path, reason, true) != NewFile::Created) {
        NoteFailure("cannot write a page file in " + folder_ + " (" + reason + ")");
        return false;
    }
    name = std::filesystem::path(path).filename().string();
    // The maps are keyed by path and PathOf rebuilds it as folder_ plus name, so both spellings
    // must be equal or the file would not be found again.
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

void PageFiles::Track(const std::string& path, HXPacket* packet, const PageSum& sum) {
    tracked_[path] = packet;
    sums_[path] = sum;
    read_.erase(path);
}

bool PageFiles::CheckRead(const std::string& path, const PageSum& read, std::string& why) {
    const auto written = sums_.find(path);
    // A path with no recorded sum passes, as there is nothing to compare it with.
    if (written != sums_.end() && !(written->second == read)) {
        char text[160];
        // Two counts of up to 20 digits and two CRCs of 8 make at most 135 characters, so the
        // message fits.
        std::snprintf(text, sizeof text,
                      "it changed after it was written: %llu bytes with CRC-32 %08x written, %llu bytes with %08x read",
                      static_cast<unsigned long long>(written->second.bytes), written->second.crc,
                      static_cast<unsigned long long>(read.bytes), read.crc);
        why = text;
        return false;
    }
    // insert reports true on the first read alone, so reading a file again leaves readBack_ as it
    // is.
    if (tracked_.count(path) && read_.insert(path).second) ++readBack_;
    return true;
}

// Adds the tracked files still unread to those dropped unread: 2 dropped, and 3 tracked of which 1
// was read, give 4.
int64_t PageFiles::NeverRead() const {
    int64_t waiting = 0;
    for (const auto& [path, packet] : tracked_) waiting += read_.count(path) ? 0 : 1;
    return droppedUnread_ + waiting;
}

void PageFiles::Untrack(const std::string& path, bool remove) {
    if (remove) std::remove(path.c_str());
    RunFiles::Instance().Release(path);
    // Must come before the erases below, which take away what it tests.
    if (remove && !read_.count(path) && tracked_.count(path)) ++droppedUnread_;
    tracked_.erase(path);
    sums_.erase(path);
    read_.erase(path);
}

void PageFiles::Drop(const std::string& path) {
    const bool removed = std::remove(path.c_str()) == 0 || errno == ENOENT;
    // The text is taken at once, since later calls may change errno.
    const std::string failure = removed ? std::string() : std::strerror(errno);
    if (tracked_.count(path) && !read_.count(path)) ++droppedUnread_;
    tracked_.erase(path);
    sums_.erase(path);
    read_.erase(path);
    // A file that would not go stays listed in RunFiles, whose RemoveAll tries it again when the
    // run ends.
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

void SummingBuffer::Add(const char* data, size_t count) {
    // Continues from the sum so far, which starts at 0, so the result is the same however the
    // bytes are split into calls.
    sum_.crc = static_cast<uint32_t>(crc32_z(sum_.crc, reinterpret_cast<const Bytef*>(data), count));
    sum_.bytes += count;
}

// No put area is set, so single characters arrive here one by one. An eof argument carries no
// character and just reports success.
SummingBuffer::int_type SummingBuffer::overflow(int_type c) {
    if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
    const char byte = traits_type::to_char_type(c);
    if (file_->sputc(byte) == traits_type::eof()) return traits_type::eof();
    Add(&byte, 1);
    return c;
}

std::streamsize SummingBuffer::xsputn(const char* data, std::streamsize count) {
    const std::streamsize wrote = file_->sputn(data, count);
    // After a short write only the bytes the file took are summed.
    if (wrote > 0) Add(data, static_cast<size_t>(wrote));
    return wrote;
}

int SummingBuffer::sync() { return file_->pubsync(); }

SummingBuffer::int_type SummingBuffer::underflow() {
    const std::streamsize got = file_->sgetn(in_, sizeof in_);
    if (got <= 0) return traits_type::eof();
    // The whole block is summed as it is fetched, even if the reader then uses just a part of it.
    Add(in_, static_cast<size_t>(got));
    setg(in_, in_, in_ + got);
    // A 0xFF byte becomes 255 here; returned as a plain signed char it could pass for eof.
    return traits_type::to_int_type(in_[0]);
}

// Calls underflow until the file gives nothing more. Bytes behind the packet's own data are summed
// too, so a file that grew no longer matches its written sum.
void SummingBuffer::ReadRest() {
    setg(in_, in_, in_);  // what was taken is summed already
    while (!traits_type::eq_int_type(underflow(), traits_type::eof())) setg(in_, in_, in_);
}

}  // namespace host::paging
