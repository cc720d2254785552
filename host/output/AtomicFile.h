// Writes a file so that readers only ever see the old file or the complete
// new one: the bytes go to a temporary file beside the target, which is
// renamed over the target on Commit. A file that is never committed (an
// error, an exception, an early return) is removed again. A target that is
// a symbolic link is written through it: the link stays a link. A target
// that is not a regular file (a character device such as /dev/null, a
// named pipe, an open descriptor such as /dev/stdout) is written into, as
// it stands: it is never replaced.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace host::output {

class AtomicFile {
public:
    AtomicFile() = default;
    ~AtomicFile();
    AtomicFile(const AtomicFile&) = delete;
    AtomicFile& operator=(const AtomicFile&) = delete;

    // Creates the temporary file beside `target`. False (with Error() set)
    // when the folder cannot be written.
    bool Open(const std::string& target);
    // The open temporary file; null before Open or after Commit/Abandon.
    std::FILE* Stream() const { return file_; }
    // Appends bytes; false (and Error() set) when the write fails.
    bool Write(const void* data, size_t size);
    // One run of bytes of several that WriteGather appends in order.
    struct Piece {
        const void* data;
        size_t size;
    };
    // Appends the pieces one after the other, straight from where they lie
    // (one system call for many of them where the system gathers writes),
    // so that a caller need not copy them together first. The same bytes as
    // Write of each piece in turn.
    bool WriteGather(const Piece* pieces, size_t count);
    // Tells that the next `size` bytes are about to be appended: where the
    // system can, the room for them on disk is taken now, in one step, which
    // makes the writes that follow cheaper than finding room as they come.
    // A hint only: the file's size and bytes are what is written, whatever
    // it does.
    void Reserve(uint64_t size);
    // Flushes, closes and renames over the target. False (with Error() set)
    // when anything fails; the temporary file is then removed and the target
    // left as it was.
    bool Commit();
    // Closes and removes the temporary file.
    void Abandon();
    // Moves the file this one is to replace (through links; never what is
    // written in place) out of the way, to a temporary name of the run, for
    // a side file whose data file is renamed in first: a reader then finds
    // the old pair, the old data alone or the new data alone, never new data
    // beside an old side file. Without a Commit the old file is moved back
    // (and a killed run's is removed by the next run, as its other
    // temporary files are). False (with Error() set) when it is there and
    // cannot be moved.
    bool MoveOldAside();

    const std::string& Target() const { return target_; }
    const std::string& Error() const { return error_; }
    // Records a failure found by the caller (the temporary file is removed
    // when the object goes).
    void Fail(const std::string& message);

private:
    std::string target_;
    std::string written_;  // target_ with symbolic links followed
    std::string temp_;
    std::string aside_;  // the older target, moved out of the way
    std::string error_;
    std::FILE* file_ = nullptr;
    bool into_ = false;  // written into the target itself, nothing renamed
};

// Files that commits are about to replace, held open meanwhile (Linux): the
// system frees a replaced file's pages when the last reference to it goes,
// which for a large file takes a while; held here, the files replaced by
// several commits are let go together, each on a thread of its own, instead
// of one after the other inside the renames.
class ReplacedFiles {
public:
    ReplacedFiles() = default;
    ReplacedFiles(const ReplacedFiles&) = delete;
    ReplacedFiles& operator=(const ReplacedFiles&) = delete;
    ~ReplacedFiles() { LetGo(); }
    // Holds the regular file at `path`, through links, if there is one.
    void Hold(const std::string& path);
    // Lets all of them go and waits until the system has.
    void LetGo();

private:
    std::vector<int> held_;
};

// AtomicFile::Reserve for a stream of any kind: where the system can, the
// room for the next `size` bytes of `file` is taken now, out of its size.
void ReserveRoom(std::FILE* file, uint64_t size);

// The test switch stopAfterRename (TestSwitches.h): the process ends at once
// (SIGKILL, TerminateProcess) after the N-th rename or move of a target it
// makes, as a kill at that moment would end it. Called after each.
void RenameStep();

// Whether `path` names something that is written into rather than replaced:
// an existing node that is not a regular file or a folder (a device, a
// named pipe, a socket), or an open descriptor of the process reached
// through /dev/fd, /dev/stdout and the like.
bool WrittenInPlace(const std::string& path);

// Writes `size` bytes to `target` through an AtomicFile. On failure returns
// false and puts a message naming the file into `error`.
bool WriteFileAtomically(const std::string& target, const void* data, size_t size,
                         std::string& error);

}  // namespace host::output
