// A small reader for ELF files (32- and 64-bit, little-endian), enough to
// look at a built library's section headers and dynamic symbol table. Every
// offset and size read from the file is checked against the file's size, so
// a damaged file gives an error, never a read out of bounds.
#pragma once

#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace elf {

struct Section {
    std::string name;
    uint32_t type = 0;
    uint64_t flags = 0;
    uint64_t offset = 0;
    uint64_t size = 0;
    uint32_t link = 0;
    uint64_t entrySize = 0;
};

struct Symbol {
    std::string name;
    uint8_t binding = 0;        // 0 local, 1 global, 2 weak
    uint8_t type = 0;           // 1 object, 2 function
    uint8_t visibility = 0;     // 0 default, 2 hidden
    uint16_t sectionIndex = 0;  // 0: undefined
};

constexpr uint32_t kSectionNobits = 8;
constexpr uint32_t kSectionDynsym = 11;
constexpr uint8_t kBindGlobal = 1;
constexpr uint8_t kBindWeak = 2;
constexpr uint8_t kTypeFunction = 2;

class Image {
public:
    // Parses the bytes of an ELF file; false with a reason in Error() when
    // they are not a well-formed little-endian ELF file.
    bool Parse(std::vector<uint8_t> bytes) {
        bytes_ = std::move(bytes);
        sections_.clear();
        return ParseHeaders();
    }
    // Reads and parses the file at `path`.
    bool Open(const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        if (!in) return Fail("cannot open " + path);
        return Parse(std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()));
    }

    bool Is64() const { return is64_; }
    const std::string& Error() const { return error_; }
    const std::vector<Section>& Sections() const { return sections_; }

    const Section* FindSection(const std::string& name) const {
        for (const Section& s : sections_)
            if (s.name == name) return &s;
        return nullptr;
    }

    // The bytes of a section that occupies file space; false when it does
    // not fit in the file.
    bool SectionBytes(const Section& s, std::vector<uint8_t>& out) const {
        if (s.type == kSectionNobits || !Fits(s.offset, s.size)) return false;
        out.assign(bytes_.begin() + static_cast<std::ptrdiff_t>(s.offset),
                   bytes_.begin() + static_cast<std::ptrdiff_t>(s.offset + s.size));
        return true;
    }

    // Every entry of the dynamic symbol table, named through the string
    // table it links to.
    bool DynamicSymbols(std::vector<Symbol>& out) {
        out.clear();
        const Section* table = nullptr;
        for (const Section& s : sections_)
            if (s.type == kSectionDynsym) table = &s;
        if (!table) return Fail("no dynamic symbol table");
        const uint64_t entry = is64_ ? 24 : 16;
        if (table->entrySize != entry || !Fits(table->offset, table->size) || table->size % entry != 0)
            return Fail("malformed dynamic symbol table");
        if (table->link >= sections_.size()) return Fail("symbol string table index out of range");
        const Section& strings = sections_[table->link];
        for (uint64_t at = table->offset; at < table->offset + table->size; at += entry) {
            Symbol sym;
            const uint8_t info = is64_ ? bytes_[at + 4] : bytes_[at + 12];
            sym.visibility = static_cast<uint8_t>((is64_ ? bytes_[at + 5] : bytes_[at + 13]) & 3);
            sym.sectionIndex = Read16(is64_ ? at + 6 : at + 14);
            sym.binding = static_cast<uint8_t>(info >> 4);
            sym.type = static_cast<uint8_t>(info & 15);
            if (!String(strings, Read32(at), sym.name)) return Fail("symbol name out of range");
            out.push_back(sym);
        }
        return true;
    }

private:
    bool Fail(const std::string& why) {
        error_ = why;
        return false;
    }
    bool Fits(uint64_t offset, uint64_t size) const {
        return offset <= bytes_.size() && size <= bytes_.size() - offset;
    }
    uint16_t Read16(uint64_t at) const { return static_cast<uint16_t>(bytes_[at] | bytes_[at + 1] << 8); }
    uint32_t Read32(uint64_t at) const {
        return static_cast<uint32_t>(Read16(at)) | static_cast<uint32_t>(Read16(at + 2)) << 16;
    }
    uint64_t Read64(uint64_t at) const {
        return static_cast<uint64_t>(Read32(at)) | static_cast<uint64_t>(Read32(at + 4)) << 32;
    }

    // The NUL-terminated text at `offset` inside string section `s`.
    bool String(const Section& s, uint64_t offset, std::string& out) const {
        if (!Fits(s.offset, s.size) || offset >= s.size) return false;
        const char* begin = reinterpret_cast<const char*>(bytes_.data() + s.offset + offset);
        const void* end = std::memchr(begin, 0, static_cast<std::size_t>(s.size - offset));
        if (!end) return false;
        out.assign(begin, static_cast<const char*>(end));
        return true;
    }

    bool ParseHeaders() {
        if (bytes_.size() < 16 || std::memcmp(bytes_.data(), "\x7f" "ELF", 4) != 0)
            return Fail("not an ELF file");
        if (bytes_[4] != 1 && bytes_[4] != 2) return Fail("unknown ELF class");
        if (bytes_[5] != 1) return Fail("not a little-endian ELF file");
        is64_ = bytes_[4] == 2;
        if (bytes_.size() < (is64_ ? 64u : 52u)) return Fail("truncated ELF header");
        const uint64_t headersAt = is64_ ? Read64(0x28) : Read32(0x20);
        const uint16_t entrySize = Read16(is64_ ? 0x3A : 0x2E);
        const uint16_t count = Read16(is64_ ? 0x3C : 0x30);
        const uint16_t namesIndex = Read16(is64_ ? 0x3E : 0x32);
        if (count == 0) return Fail("no section headers");
        if (entrySize != (is64_ ? 64 : 40)) return Fail("unexpected section header size");
        if (!Fits(headersAt, static_cast<uint64_t>(count) * entrySize)) return Fail("section headers out of range");
        if (namesIndex >= count) return Fail("section name table index out of range");
        std::vector<uint32_t> nameOffsets;
        for (uint16_t i = 0; i < count; ++i) {
            const uint64_t at = headersAt + static_cast<uint64_t>(i) * entrySize;
            Section s;
            nameOffsets.push_back(Read32(at));
            s.type = Read32(at + 4);
            if (is64_) {
                s.flags = Read64(at + 8);
                s.offset = Read64(at + 24);
                s.size = Read64(at + 32);
                s.link = Read32(at + 40);
                s.entrySize = Read64(at + 56);
            } else {
                s.flags = Read32(at + 8);
                s.offset = Read32(at + 16);
                s.size = Read32(at + 20);
                s.link = Read32(at + 24);
                s.entrySize = Read32(at + 36);
            }
            sections_.push_back(s);
        }
        for (std::size_t i = 0; i < sections_.size(); ++i)
            if (!String(sections_[namesIndex], nameOffsets[i], sections_[i].name))
                return Fail("section name out of range");
        return true;
    }

    std::vector<uint8_t> bytes_;
    bool is64_ = false;
    std::string error_;
    std::vector<Section> sections_;
};

}  // namespace elf
