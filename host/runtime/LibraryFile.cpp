/*
 * Turns the bytes of an ELF file or PE image into tables of sections, mapped parts and PE
 * directories, then answers queries from those tables and the same bytes. Open passes the file's
 * bytes to Parse, which picks the format by its magic and fills the shared state, so a query is
 * meaningful once Parse has returned true. The Read functions check nothing themselves; the code
 * around them first proves the range with a size test, Fits or PeOffset. Fail keeps the reason in
 * the mutable error_, which lets const queries report too.
 */
#include "host/runtime/LibraryFile.h"

#include <cstring>
#include <fstream>

namespace host::runtime {

namespace {

// These values belong to different fields, so equal numbers do not mean the same thing: kElfLoad
// is a program header type, kElfDynamic a section type, kElfNeeded a tag in the dynamic section,
// and the rest are parts of a symbol's info and visibility bytes.
constexpr uint32_t kElfLoad = 1;
constexpr uint32_t kElfDynamic = 6;
constexpr uint64_t kElfNeeded = 1;
constexpr uint8_t kBindGlobal = 1;
constexpr uint8_t kBindWeak = 2;
constexpr uint8_t kTypeFunction = 2;
constexpr uint8_t kVisibilityDefault = 0;
constexpr uint64_t kPeExecutable = 0x20000000;
// The resource tree of a PE image has three levels: type, name, language.
constexpr int kPeResourceLevels = 3;

}  // namespace

// Returns false so that callers can fail in one statement. A query that succeeds does not clear an
// older reason, so Error() is worth reading only after a false result.
bool LibraryFile::Fail(const std::string& why) const {
    error_ = why;
    return false;
}

// Subtracts instead of adding, because offset + size could wrap for 64-bit values taken from the
// file. With 100 bytes, offset 96 and size 8 fail since only 4 remain; offset 100 with size 0
// passes.
bool LibraryFile::Fits(uint64_t offset, uint64_t size) const {
    return offset <= bytes_.size() && size <= bytes_.size() - offset;
}

// Puts the low byte first whatever the host's byte order: 4C 01 gives 0x014C. The caller must have
// shown that both bytes exist.
uint16_t LibraryFile::Read16(uint64_t at) const {
    return static_cast<uint16_t>(bytes_[at] | bytes_[at + 1] << 8);
}
uint32_t LibraryFile::Read32(uint64_t at) const {
    return static_cast<uint32_t>(Read16(at)) | static_cast<uint32_t>(Read16(at + 2)) << 16;
}
uint64_t LibraryFile::Read64(uint64_t at) const {
    return static_cast<uint64_t>(Read32(at)) | static_cast<uint64_t>(Read32(at + 4)) << 32;
}

// The terminator has to lie inside the given range, so a text cut off by the end of its table is
// refused instead of running on into whatever follows. An empty range always fails, and `out` is
// changed only on success.
bool LibraryFile::Text(uint64_t start, uint64_t size, uint64_t offset, std::string& out) const {
    if (!Fits(start, size) || offset >= size) return false;
    const char* begin = reinterpret_cast<const char*>(bytes_.data() + start + offset);
    const void* end = std::memchr(begin, 0, static_cast<std::size_t>(size - offset));
    if (!end) return false;
    out.assign(begin, static_cast<const char*>(end));
    return true;
}

bool LibraryFile::Open(const std::string& path) {
    // Read in one piece: the loader asks before every load, and plug-in
    // files of sanitizer builds run to megabytes.
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    if (!in) return Fail("cannot open " + path);
    // The stream was opened at its end, so the position is the file size; seekg(0) must come
    // before the read. An empty file skips the read and is turned down by Parse.
    const std::streamoff size = in.tellg();
    if (size < 0) return Fail("cannot read " + path);
    std::vector<uint8_t> bytes(static_cast<size_t>(size));
    in.seekg(0);
    if (size > 0 && !in.read(reinterpret_cast<char*>(bytes.data()), size)) return Fail("cannot read " + path);
    if (Parse(std::move(bytes))) return true;
    return Fail(path + ": " + error_);
}

// Clears what an earlier parse left, so one object can serve several files. Pointers from
// FindSection point into sections_ and do not survive this call. After a failure the tables may be
// partly filled.
bool LibraryFile::Parse(std::vector<uint8_t> bytes) {
    bytes_ = std::move(bytes);
    sections_.clear();
    mappings_.clear();
    directories_.clear();
    error_.clear();
    bits_ = 0;
    machine_ = 0;
    // The literal is split because E is a hex digit and would otherwise be taken into the \x7f
    // escape.
    if (bytes_.size() >= 4 && std::memcmp(bytes_.data(), "\x7f" "ELF", 4) == 0) {
        format_ = LibraryFormat::Elf;
        return ParseElf();
    }
    if (bytes_.size() >= 2 && bytes_[0] == 'M' && bytes_[1] == 'Z') {
        format_ = LibraryFormat::Pe;
        return ParsePe();
    }
    return Fail("neither an ELF file nor a PE image");
}

const LibrarySection* LibraryFile::FindSection(const std::string& name) const {
    for (const LibrarySection& s : sections_)
        if (s.name == name) return &s;
    return nullptr;
}

// An ELF section of type kElfNobits was given size 0 by ParseElf, so it fails here even though it
// takes up memory.
bool LibraryFile::SectionBytes(const LibrarySection& s, std::vector<uint8_t>& out) const {
    if (s.size == 0 || !Fits(s.offset, s.size)) return false;
    out.assign(bytes_.begin() + static_cast<std::ptrdiff_t>(s.offset),
               bytes_.begin() + static_cast<std::ptrdiff_t>(s.offset + s.size));
    return true;
}

// Parsing records mapped parts without checking their extent, which leaves that judgement to this
// method. The reason goes to `problem`, not to Error(), and the end it prints is exclusive: offset
// 512 with 256 bytes reads "512 to 768".
bool LibraryFile::MappedPartsFit(std::string& problem) const {
    for (const LibraryMapping& m : mappings_) {
        if (Fits(m.offset, m.fileSize)) continue;
        problem = m.what + " needs bytes " + std::to_string(m.offset) + " to " +
                  std::to_string(m.offset + m.fileSize) + " but the file has " +
                  std::to_string(bytes_.size());
        return false;
    }
    return true;
}

bool LibraryFile::Exports(std::vector<LibraryExport>& out) const {
    out.clear();
    return format_ == LibraryFormat::Elf ? ElfSymbols(out) : PeExports(out);
}

bool LibraryFile::NeededLibraries(std::vector<std::string>& out) const {
    out.clear();
    return format_ == LibraryFormat::Elf ? ElfNeeded(out) : PeImports(out);
}

bool LibraryFile::Resources(std::vector<LibraryResource>& out) const {
    out.clear();
    if (format_ == LibraryFormat::Elf) return true;
    uint32_t base = 0, size = 0;
    // An image without a resource directory is not an error; it gives an empty list.
    if (!PeDirectory(2, base, size)) return true;
    // The root table sits at the base itself, and offsets inside the tree count from that base, so
    // it is passed both as base and as first table.
    LibraryResource path;
    return PeResources(base, base, 0, path, out);
}

bool LibraryFile::ToolbarBitmap(std::vector<uint8_t>& out) const {
    out.clear();
    if (format_ == LibraryFormat::Elf) {
        const LibrarySection* section = FindSection(".toolbar_gfx");
        if (!section) return Fail("no .toolbar_gfx section");
        if (!SectionBytes(*section, out)) return Fail("the .toolbar_gfx section has no bytes in the file");
        return true;
    }
    std::vector<LibraryResource> resources;
    if (!Resources(resources)) return false;
    // All three levels must match, since the same name may exist in several languages. The list is
    // local, so the bytes can be moved out of it.
    for (LibraryResource& r : resources)
        if (r.type == kPeBitmapResource && r.name == "IDB_TOOLBAR_GFX" && r.language == kPeLanguageUsEnglish) {
            out = std::move(r.bytes);
            return true;
        }
    return Fail("no bitmap resource IDB_TOOLBAR_GFX in language 0x0409");
}

// ---- ELF ---------------------------------------------------------------

bool LibraryFile::ParseElf() {
    // The first 16 bytes have the same layout in both widths. They must be checked first, because
    // the class byte among them decides how long the full header is: 52 bytes for 32-bit, 64 for
    // 64-bit.
    if (bytes_.size() < 16) return Fail("truncated ELF header");
    if (bytes_[4] != 1 && bytes_[4] != 2) return Fail("unknown ELF class");
    if (bytes_[5] != 1) return Fail("not a little-endian ELF file");
    const bool is64 = bytes_[4] == 2;
    bits_ = is64 ? 64 : 32;
    if (bytes_.size() < (is64 ? 64u : 52u)) return Fail("truncated ELF header");
    machine_ = Read16(18);

    // Program headers: the segments the loader maps.
    const uint64_t segmentsAt = is64 ? Read64(0x20) : Read32(0x1C);
    const uint16_t segmentEntry = Read16(is64 ? 0x36 : 0x2A);
    const uint16_t segmentCount = Read16(is64 ? 0x38 : 0x2C);
    // The entry size matters only when there are entries; a file with none passes and simply has
    // no mappings.
    if (segmentCount > 0) {
        if (segmentEntry != (is64 ? 56 : 32)) return Fail("unexpected program header size");
        if (!Fits(segmentsAt, static_cast<uint64_t>(segmentCount) * segmentEntry))
            return Fail("program headers out of range");
    }
    for (uint16_t i = 0; i < segmentCount; ++i) {
        const uint64_t at = segmentsAt + static_cast<uint64_t>(i) * segmentEntry;
        if (Read32(at) != kElfLoad) continue;
        LibraryMapping m;
        m.what = "segment " + std::to_string(i);
        // The two widths differ in field order as well as field size: the 64-bit entry has its
        // flags at byte 4, which moves the file offset to byte 8.
        m.offset = is64 ? Read64(at + 8) : Read32(at + 4);
        m.address = is64 ? Read64(at + 16) : Read32(at + 8);
        m.fileSize = is64 ? Read64(at + 32) : Read32(at + 16);
        m.memorySize = is64 ? Read64(at + 40) : Read32(at + 20);
        mappings_.push_back(m);
    }

    // Section headers, named through the section name table.
    const uint64_t headersAt = is64 ? Read64(0x28) : Read32(0x20);
    const uint16_t entrySize = Read16(is64 ? 0x3A : 0x2E);
    const uint16_t count = Read16(is64 ? 0x3C : 0x30);
    const uint16_t namesIndex = Read16(is64 ? 0x3E : 0x32);
    // Symbols, needed libraries and the toolbar are all found through sections, so a file without
    // section headers is refused here even if its segments could be mapped.
    if (count == 0) return Fail("no section headers");
    if (entrySize != (is64 ? 64 : 40)) return Fail("unexpected section header size");
    if (!Fits(headersAt, static_cast<uint64_t>(count) * entrySize)) return Fail("section headers out of range");
    if (namesIndex >= count) return Fail("section name table index out of range");
    // Name offsets are kept for a second pass, because the section holding the names can come
    // after the sections it names.
    std::vector<uint32_t> nameOffsets;
    for (uint16_t i = 0; i < count; ++i) {
        const uint64_t at = headersAt + static_cast<uint64_t>(i) * entrySize;
        LibrarySection s;
        nameOffsets.push_back(Read32(at));
        s.type = Read32(at + 4);
        if (is64) {
            s.flags = Read64(at + 8);
            s.address = Read64(at + 16);
            s.offset = Read64(at + 24);
            s.memorySize = Read64(at + 32);
            s.link = Read32(at + 40);
            s.entrySize = Read64(at + 56);
        } else {
            s.flags = Read32(at + 8);
            s.address = Read32(at + 12);
            s.offset = Read32(at + 16);
            s.memorySize = Read32(at + 20);
            s.link = Read32(at + 24);
            s.entrySize = Read32(at + 36);
        }
        // A kElfNobits section has a size in memory but no bytes in the file. Other sections keep
        // the stated size unchecked, so whoever reads their bytes must test the range first.
        s.size = s.type == kElfNobits ? 0 : s.memorySize;
        sections_.push_back(s);
    }
    const LibrarySection& names = sections_[namesIndex];
    for (std::size_t i = 0; i < sections_.size(); ++i)
        if (!Text(names.offset, names.size, nameOffsets[i], sections_[i].name))
            return Fail("section name out of range");
    return true;
}

bool LibraryFile::ElfSymbols(std::vector<LibraryExport>& out) const {
    const LibrarySection* table = nullptr;
    for (const LibrarySection& s : sections_)
        if (s.type == kElfDynsym) table = &s;
    if (!table) return Fail("no dynamic symbol table");
    const bool is64 = bits_ == 64;
    const uint64_t entry = is64 ? 24 : 16;
    // The entry size must match exactly because the field positions below are fixed, and the table
    // must hold whole entries or the last one would reach past the checked range.
    if (table->entrySize != entry || !Fits(table->offset, table->size) || table->size % entry != 0)
        return Fail("malformed dynamic symbol table");
    if (table->link >= sections_.size()) return Fail("symbol string table index out of range");
    // The link field of a symbol table gives the index of the section with its strings.
    const LibrarySection& strings = sections_[table->link];
    for (uint64_t at = table->offset; at < table->offset + table->size; at += entry) {
        // One byte holds two fields, binding above and type below: 0x12 is binding 1, global, and
        // type 2, function. The 64-bit entry has this byte at 4, the 32-bit one at 12.
        const uint8_t info = is64 ? bytes_[at + 4] : bytes_[at + 12];
        const uint8_t visibility = static_cast<uint8_t>((is64 ? bytes_[at + 5] : bytes_[at + 13]) & 3);
        const uint16_t sectionIndex = Read16(is64 ? at + 6 : at + 14);
        const uint8_t binding = static_cast<uint8_t>(info >> 4);
        LibraryExport e;
        // Names are read before symbols are filtered, so a bad name offset fails the whole query
        // even on a symbol that would be left out.
        if (!Text(strings.offset, strings.size, Read32(at), e.name)) return Fail("symbol name out of range");
        // Section index 0 marks a symbol that this file uses but expects another library to
        // define.
        const bool defined = sectionIndex != 0;
        const bool visible = (binding == kBindGlobal || binding == kBindWeak) && visibility == kVisibilityDefault;
        if (!defined || !visible) continue;
        e.function = (info & 15) == kTypeFunction;
        out.push_back(std::move(e));
    }
    return true;
}

bool LibraryFile::ElfNeeded(std::vector<std::string>& out) const {
    const LibrarySection* dynamic = nullptr;
    for (const LibrarySection& s : sections_)
        if (s.type == kElfDynamic) dynamic = &s;
    // A file without a dynamic section names no needed libraries, which counts as an empty answer.
    if (!dynamic) return true;
    const bool is64 = bits_ == 64;
    const uint64_t entry = is64 ? 16 : 8;
    if (!Fits(dynamic->offset, dynamic->size) || dynamic->link >= sections_.size())
        return Fail("malformed dynamic section");
    const LibrarySection& strings = sections_[dynamic->link];
    // The bound covers a whole entry, so a partial one at the end is ignored: with 8-byte entries,
    // a 20-byte section gives two and leaves 4 bytes unread. Tag 0 ends the list earlier.
    for (uint64_t at = dynamic->offset; at + entry <= dynamic->offset + dynamic->size; at += entry) {
        const uint64_t tag = is64 ? Read64(at) : Read32(at);
        const uint64_t value = is64 ? Read64(at + 8) : Read32(at + 4);
        if (tag == 0) break;
        if (tag != kElfNeeded) continue;
        std::string name;
        // For this tag the value is an offset into the linked string section, not an address.
        if (!Text(strings.offset, strings.size, value, name)) return Fail("needed library name out of range");
        out.push_back(name);
    }
    return true;
}

// ---- PE ----------------------------------------------------------------

bool LibraryFile::ParsePe() {
    if (bytes_.size() < 0x40) return Fail("truncated DOS header");
    const uint64_t pe = Read32(0x3C);
    // The 24 bytes are the 4-byte signature and the 20-byte file header after it; the range test
    // must come first, since `pe` is taken from the file.
    if (!Fits(pe, 24) || std::memcmp(bytes_.data() + pe, "PE\0\0", 4) != 0) return Fail("no PE signature");
    machine_ = Read16(pe + 4);
    const uint16_t sectionCount = Read16(pe + 6);
    const uint16_t optionalSize = Read16(pe + 20);
    const uint64_t optional = pe + 24;
    if (!Fits(optional, optionalSize) || optionalSize < 2) return Fail("truncated optional header");
    const uint16_t magic = Read16(optional);
    uint64_t directoriesAt = 0;
    // The magic decides the width and with it where the directory list starts, because the 64-bit
    // header has wider fields before it.
    if (magic == 0x20B) {
        bits_ = 64;
        directoriesAt = optional + 112;
    } else if (magic == 0x10B) {
        bits_ = 32;
        directoriesAt = optional + 96;
    } else {
        return Fail("unknown optional header magic");
    }
    if (directoriesAt > optional + optionalSize) return Fail("truncated optional header");
    // The count sits just before the list in both widths. It is checked against the rest of the
    // optional header: one of 240 bytes in a 64-bit image leaves 240 - 112 = 128 bytes, room for
    // 16 directories.
    const uint32_t directoryCount = Read32(directoriesAt - 4);
    if (static_cast<uint64_t>(directoryCount) * 8 > optional + optionalSize - directoriesAt)
        return Fail("data directories out of range");
    for (uint32_t i = 0; i < directoryCount; ++i)
        directories_.emplace_back(Read32(directoriesAt + 8 * i), Read32(directoriesAt + 8 * i + 4));

    // The loader maps the headers as well as the sections. Their offset and address both stay 0,
    // and the size field is at byte 60 in both widths.
    LibraryMapping headers;
    headers.what = "headers";
    headers.fileSize = headers.memorySize = Read32(optional + 60);
    mappings_.push_back(headers);

    // The section table starts after the optional header's declared size, not after the last
    // directory read.
    const uint64_t table = optional + optionalSize;
    if (!Fits(table, static_cast<uint64_t>(sectionCount) * 40)) return Fail("section table out of range");
    for (uint16_t i = 0; i < sectionCount; ++i) {
        const uint64_t at = table + 40 * static_cast<uint64_t>(i);
        LibrarySection s;
        const char* name = reinterpret_cast<const char*>(bytes_.data() + at);
        // A name that fills all 8 bytes has no terminator, so its length is capped.
        s.name.assign(name, strnlen(name, 8));
        s.memorySize = Read32(at + 8);
        s.address = Read32(at + 12);
        s.size = Read32(at + 16);
        s.offset = Read32(at + 20);
        s.flags = Read32(at + 36);
        sections_.push_back(s);
        // A section without file bytes stays in sections_ for address lookups but takes nothing
        // from the file, so it gets no mapping.
        if (s.size == 0) continue;
        LibraryMapping m;
        m.what = "section " + s.name;
        m.offset = s.offset;
        m.fileSize = s.size;
        m.address = s.address;
        m.memorySize = s.memorySize;
        mappings_.push_back(m);
    }
    return true;
}

// Finds the section holding the address and moves the distance into it over to the file. For a
// section at address 0x1000 with 0x200 bytes at file offset 0x400, address 0x1010 gives 0x410. If
// it takes 0x1000 bytes in memory, 0x1300 falls inside it but past its file bytes, so the lookup
// fails. Addresses in the headers belong to no section and fail too.
bool LibraryFile::PeOffset(uint64_t rva, uint64_t size, uint64_t& offset) const {
    for (const LibrarySection& s : sections_) {
        const uint64_t span = s.memorySize > s.size ? s.memorySize : s.size;
        if (rva < s.address || rva - s.address >= span) continue;
        const uint64_t into = rva - s.address;
        if (into > s.size || size > s.size - into || !Fits(s.offset + into, size)) return false;
        offset = s.offset + into;
        return true;
    }
    return false;
}

bool LibraryFile::PeText(uint64_t rva, std::string& out) const {
    uint64_t offset = 0;
    if (!PeOffset(rva, 1, offset)) return false;
    // Finds the section again to bound the search for the terminator by that section's file bytes,
    // so a text cannot run on into the next section.
    for (const LibrarySection& s : sections_)
        if (rva >= s.address && rva - s.address < s.size)
            return Text(s.offset, s.size, rva - s.address, out);
    return false;
}

// Index 0 is exports, 1 imports and 2 resources. A list too short for the index and an address of
// 0 both mean the directory is absent, and the outputs are then left alone.
bool LibraryFile::PeDirectory(uint32_t index, uint32_t& rva, uint32_t& size) const {
    if (index >= directories_.size() || directories_[index].first == 0) return false;
    rva = directories_[index].first;
    size = directories_[index].second;
    return true;
}

bool LibraryFile::PeExports(std::vector<LibraryExport>& out) const {
    uint32_t rva = 0, size = 0;
    if (!PeDirectory(0, rva, size)) return true;
    uint64_t at = 0;
    if (!PeOffset(rva, 40, at)) return Fail("export directory out of range");
    const uint32_t functions = Read32(at + 20);
    const uint32_t names = Read32(at + 24);
    uint64_t addresses = 0, nameTable = 0, ordinals = 0;
    // The counts come from the file, so each table must be shown to lie there in full before its
    // count drives a loop or an allocation.
    if (!PeOffset(Read32(at + 28), uint64_t(functions) * 4, addresses) ||
        !PeOffset(Read32(at + 32), uint64_t(names) * 4, nameTable) ||
        !PeOffset(Read32(at + 36), uint64_t(names) * 2, ordinals))
        return Fail("export tables out of range");
    std::vector<std::string> named(functions);
    for (uint32_t i = 0; i < names; ++i) {
        // Entry i of the name table pairs with entry i of the ordinal table, whose value is an
        // index into the address table: if ordinals[0] is 3, the first name belongs to functions
        // entry 3. Entries that no name points to keep an empty name.
        const uint16_t ordinal = Read16(ordinals + 2 * uint64_t(i));
        if (ordinal >= functions) return Fail("export ordinal out of range");
        if (!PeText(Read32(nameTable + 4 * uint64_t(i)), named[ordinal])) return Fail("export name out of range");
    }
    for (uint32_t i = 0; i < functions; ++i) {
        const uint32_t address = Read32(addresses + 4 * uint64_t(i));
        if (address == 0) continue;  // a gap in the ordinals
        LibraryExport e;
        e.name = named[i];
        // Whether an export is code follows from the flags of the section its address falls in;
        // outside every section it stays false.
        for (const LibrarySection& s : sections_)
            if (address >= s.address && address - s.address < s.memorySize) e.function = (s.flags & kPeExecutable) != 0;
        out.push_back(std::move(e));
    }
    return true;
}

bool LibraryFile::PeImports(std::vector<std::string>& out) const {
    uint32_t rva = 0, size = 0;
    if (!PeDirectory(1, rva, size)) return true;
    // The list ends at an entry whose name address is 0. The directory's size is not consulted;
    // instead each 20-byte entry is located anew, so a list without an end marker fails once it
    // leaves the file bytes of a section.
    for (uint64_t entry = rva;; entry += 20) {
        uint64_t at = 0;
        if (!PeOffset(entry, 20, at)) return Fail("import directory out of range");
        const uint32_t name = Read32(at + 12);
        if (name == 0) return true;
        std::string library;
        if (!PeText(name, library)) return Fail("imported library name out of range");
        out.push_back(library);
    }
}

// Walks one table and calls itself for the tables below. `path` collects the type, name and
// language on the way down and is shared by all levels, so each entry overwrites the value for its
// own depth.
bool LibraryFile::PeResources(uint32_t base, uint32_t table, int depth, LibraryResource& path,
                              std::vector<LibraryResource>& out) const {
    uint64_t at = 0;
    if (!PeOffset(table, 16, at)) return Fail("resource directory out of range");
    // Entries with names and entries with numbers are counted separately but stored in one list,
    // so the counts are added, in 32 bits to avoid wrapping.
    const uint32_t entries = uint32_t(Read16(at + 12)) + Read16(at + 14);
    uint64_t list = 0;
    if (!PeOffset(uint64_t(table) + 16, uint64_t(entries) * 8, list)) return Fail("resource entries out of range");
    for (uint32_t i = 0; i < entries; ++i) {
        const uint32_t key = Read32(list + 8 * uint64_t(i));
        const uint32_t target = Read32(list + 8 * uint64_t(i) + 4);
        std::string keyName;
        // The top bit says that the rest is an offset from the base of the tree: key 0x80000120
        // points to a name at base + 0x120. Without it the key is the number itself.
        if (key & 0x80000000u) {
            // A name: a count of UTF-16 units, then the units (ASCII kept).
            uint64_t text = 0;
            const uint64_t textRva = uint64_t(base) + (key & 0x7FFFFFFFu);
            if (!PeOffset(textRva, 2, text)) return Fail("resource name out of range");
            const uint16_t length = Read16(text);
            // The length had to be read before the range of the units could be checked, hence two
            // lookups.
            if (!PeOffset(textRva + 2, uint64_t(length) * 2, text)) return Fail("resource name out of range");
            for (uint16_t k = 0; k < length; ++k) {
                const uint16_t unit = Read16(text + 2 * uint64_t(k));
                keyName.push_back(unit < 0x80 ? static_cast<char>(unit) : '?');
            }
        }
        // A type given by name keeps its raw key with the top bit set, so it cannot equal a small
        // type number such as kPeBitmapResource.
        if (depth == 0) path.type = key;
        if (depth == 1) {
            // Both fields are set for every entry, so that nothing from the previous sibling
            // remains.
            path.name = keyName;
            path.id = (key & 0x80000000u) ? 0 : key;
        }
        if (depth == 2) path.language = key;
        const bool isTable = (target & 0x80000000u) != 0;
        // The first two levels must lead to tables and the third to data. This also bounds the
        // recursion at three levels, even if a table points back to itself.
        if (isTable != (depth + 1 < kPeResourceLevels)) return Fail("malformed resource directory");
        if (isTable) {
            if (!PeResources(base, base + (target & 0x7FFFFFFFu), depth + 1, path, out)) return false;
            continue;
        }
        uint64_t data = 0, blob = 0;
        if (!PeOffset(uint64_t(base) + target, 16, data)) return Fail("resource data entry out of range");
        const uint32_t size = Read32(data + 4);
        // Unlike the offsets in the tree, the address in a data entry is relative to the image, so
        // the base is not added.
        if (!PeOffset(Read32(data), size, blob)) return Fail("resource data out of range");
        // Copied, because `path` is still needed for the entries that follow.
        LibraryResource found = path;
        found.bytes.assign(bytes_.begin() + static_cast<std::ptrdiff_t>(blob),
                           bytes_.begin() + static_cast<std::ptrdiff_t>(blob + size));
        out.push_back(std::move(found));
    }
    return true;
}

}  // namespace host::runtime
