// What a library file says about itself, read from its bytes without loading
// it: ELF files (.so) and PE images (.dll), 32- and 64-bit, little-endian.
// It tells the file's width and machine, its sections, the parts the
// system's loader maps into memory, the functions it exports, the libraries
// it needs and, for PE images, its resources.
//
// Every offset, size and count read from the file is checked against the
// file before it is used, so a damaged or truncated file gives an error,
// never a read out of bounds or a loop over a made-up count.
//
// Usage:
//   host::runtime::LibraryFile file;
//   if (!file.Open(path)) report(file.Error());
//   std::string problem;
//   if (!file.MappedPartsFit(problem)) ...    // truncated: do not load it
//   std::vector<host::runtime::LibraryExport> exports;
//   if (file.Exports(exports)) ...             // names, and whether code
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace host::runtime {

enum class LibraryFormat { Elf, Pe };

// A section of the file: an ELF section or a PE section.
struct LibrarySection {
    std::string name;
    uint32_t type = 0;        // ELF section type (kElfNobits, ...); 0 in a PE image
    uint64_t flags = 0;       // ELF section flags; PE section characteristics
    uint64_t offset = 0;      // where its bytes start in the file
    uint64_t size = 0;        // its bytes in the file (0 for an ELF section without any)
    uint64_t address = 0;     // ELF address; PE address relative to the image base
    uint64_t memorySize = 0;  // its size once mapped
    uint32_t link = 0;        // ELF: index of the section it refers to
    uint64_t entrySize = 0;   // ELF: size of one entry of a table section
};

// A part of the file that the system's loader maps into memory: an ELF
// loadable segment; the headers or a section of a PE image.
struct LibraryMapping {
    std::string what;         // "segment 2", "section .text", "headers"
    uint64_t offset = 0;      // first byte in the file
    uint64_t fileSize = 0;    // bytes taken from the file
    uint64_t address = 0;     // where it goes, relative to the load address
    uint64_t memorySize = 0;  // bytes it takes in memory
};

// An exported entry point. An ELF export is a dynamic symbol that is
// defined, global or weak, and of default visibility; a PE export is an
// entry of the export address table, named when the name table names it.
struct LibraryExport {
    std::string name;       // empty for a PE export by ordinal only
    bool function = false;  // ELF: a function symbol; PE: lies in executable code
};

// A resource of a PE image: type, name (a text, or a number when `name` is
// empty) and language, with its bytes.
struct LibraryResource {
    uint32_t type = 0;  // 2: bitmap
    std::string name;
    uint32_t id = 0;
    uint32_t language = 0;
    std::vector<uint8_t> bytes;
};

// ELF section types and symbol fields the callers look at.
constexpr uint32_t kElfNobits = 8;
constexpr uint32_t kElfDynsym = 11;
// PE: the bitmap resource type and US English.
constexpr uint32_t kPeBitmapResource = 2;
constexpr uint32_t kPeLanguageUsEnglish = 0x0409;

class LibraryFile {
public:
    // Reads and parses the file at `path`; false with Error() naming the
    // file and the reason.
    bool Open(const std::string& path);
    // Parses the bytes of a library file; false with the reason in Error()
    // when they are not a well-formed ELF file or PE image.
    bool Parse(std::vector<uint8_t> bytes);
    const std::string& Error() const { return error_; }

    LibraryFormat Format() const { return format_; }
    // 32 or 64.
    int Bits() const { return bits_; }
    // ELF e_machine (62 x86-64, 3 x86) or PE machine (0x8664, 0x14C).
    uint32_t Machine() const { return machine_; }
    uint64_t FileSize() const { return bytes_.size(); }

    const std::vector<LibrarySection>& Sections() const { return sections_; }
    // The first section of that name, or null.
    const LibrarySection* FindSection(const std::string& name) const;
    // A section's bytes; false when it has none in the file.
    bool SectionBytes(const LibrarySection& section, std::vector<uint8_t>& out) const;

    // The parts the system's loader maps.
    const std::vector<LibraryMapping>& Mappings() const { return mappings_; }
    // Whether every mapped part lies inside the file; false with a text
    // naming the first part that does not (a truncated file: loading it
    // would map pages that are not there).
    bool MappedPartsFit(std::string& problem) const;

    // The exported entry points, in table order.
    bool Exports(std::vector<LibraryExport>& out) const;
    // The libraries it needs: ELF DT_NEEDED entries, the DLLs a PE image
    // imports from.
    bool NeededLibraries(std::vector<std::string>& out) const;
    // Every resource of a PE image (none for ELF).
    bool Resources(std::vector<LibraryResource>& out) const;
    // The toolbar bitmap as a host finds it (a BITMAPINFOHEADER and pixels):
    // the ".toolbar_gfx" section of an ELF file, the bitmap resource
    // "IDB_TOOLBAR_GFX" in US English of a PE image. False with the reason
    // in Error() when there is none.
    bool ToolbarBitmap(std::vector<uint8_t>& out) const;

private:
    bool Fail(const std::string& why) const;
    bool Fits(uint64_t offset, uint64_t size) const;
    uint16_t Read16(uint64_t at) const;
    uint32_t Read32(uint64_t at) const;
    uint64_t Read64(uint64_t at) const;
    // The NUL-terminated text starting `offset` bytes into [start, start + size).
    bool Text(uint64_t start, uint64_t size, uint64_t offset, std::string& out) const;

    bool ParseElf();
    bool ElfSymbols(std::vector<LibraryExport>& out) const;
    bool ElfNeeded(std::vector<std::string>& out) const;

    bool ParsePe();
    // The file offset of `size` bytes at a relative address; false when they
    // do not lie inside one section's bytes in the file.
    bool PeOffset(uint64_t rva, uint64_t size, uint64_t& offset) const;
    bool PeText(uint64_t rva, std::string& out) const;
    bool PeDirectory(uint32_t index, uint32_t& rva, uint32_t& size) const;
    bool PeExports(std::vector<LibraryExport>& out) const;
    bool PeImports(std::vector<std::string>& out) const;
    bool PeResources(uint32_t base, uint32_t table, int depth, LibraryResource& path,
                     std::vector<LibraryResource>& out) const;

    std::vector<uint8_t> bytes_;
    LibraryFormat format_ = LibraryFormat::Elf;
    int bits_ = 0;
    uint32_t machine_ = 0;
    std::vector<LibrarySection> sections_;
    std::vector<LibraryMapping> mappings_;
    std::vector<std::pair<uint32_t, uint32_t>> directories_;  // PE: address and size
    mutable std::string error_;
};

}  // namespace host::runtime
