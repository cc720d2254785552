// Helpers of the saved-form tests: a byte builder for hand-made forms, the
// committed golden files, and a place to drop what a build wrote so that two
// builds' outputs can be compared.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>

#include "tests/support/Files.h"
#include "tests/support/FloatBits.h"

namespace hxtest {

// Little-endian bytes, appended field by field.
class Bytes {
public:
    Bytes& u8(uint32_t v) {
        data_.push_back(static_cast<char>(v & 0xFF));
        return *this;
    }
    Bytes& u16(uint32_t v) { return u8(v).u8(v >> 8); }
    Bytes& u32(uint32_t v) { return u16(v).u16(v >> 16); }
    Bytes& i32(int32_t v) { return u32(static_cast<uint32_t>(v)); }
    Bytes& f32(float v) {
        uint32_t bits;
        std::memcpy(&bits, &v, 4);
        return u32(bits);
    }
    Bytes& raw(const std::string& text) {
        data_ += text;
        return *this;
    }
    // A fixed field of `width` bytes: the text, then zeros.
    Bytes& fixed(const std::string& text, size_t width) {
        std::string field = text.substr(0, width);
        field.resize(width, '\0');
        data_ += field;
        return *this;
    }
    Bytes& name(const std::string& text) { return fixed(text, 32); }
    const std::string& str() const { return data_; }
    size_t size() const { return data_.size(); }

private:
    std::string data_;
};

// A "P1" record of any version, with only the fields that version carries.
struct Record {
    int version = 5;
    uint32_t value = 0, minimum = 0, maximum = 0;
    int32_t type = 0;
    uint32_t scaleFlags = 0;
    std::string name = "p";
    bool hasDescription = false;
    std::string description;  // written with its zero
    uint32_t options = 0;
    int32_t storedNameCount = -1;  // -1: the number of names given
    std::string names[4];
    int nameCount = 0;

    std::string Form() const {
        Bytes b;
        b.raw("P1").u8(static_cast<uint32_t>(version)).u32(value).u32(minimum).u32(maximum);
        if (version < 4) b.u32(0xDEADBEEF);
        b.i32(type).u32(scaleFlags).name(name);
        if (version >= 5) {
            if (hasDescription) {
                b.u32(static_cast<uint32_t>(description.size() + 1)).raw(description).u8(0);
            } else {
                b.u32(0);
            }
        }
        if (version >= 3) b.u32(options);
        if (version >= 2 && type == 4) {
            b.u16(static_cast<uint32_t>(storedNameCount < 0 ? nameCount : storedNameCount));
            for (int i = 0; i < nameCount; ++i) b.name(names[i]);
        }
        return b.str();
    }
};

// A "PAR2" block (or "PARM" after `leadIn` when it is not 0xCE) holding the
// given records.
inline std::string Block(const std::string& records, int32_t count, bool par2 = true,
                         uint32_t leadIn = 0xCE) {
    Bytes b;
    b.u8(leadIn);
    if (leadIn == 0xCE) b.u8(0xFF);
    b.raw(par2 ? "PAR2" : "PARM");
    if (par2) b.u8(1);
    b.i32(count).raw(records);
    return b.str();
}

// The folder holding the committed golden forms, found next to this file.
inline std::string DataPath(const std::string& file) {
    std::string here = __FILE__;
    const size_t slash = here.find_last_of('/');
    return here.substr(0, slash) + "/../data/saved/" + file;
}

// When HX_SAVED_FORMS_OUT names a folder, keeps what this build wrote there
// under `file`, so that the forms of two builds can be compared byte for
// byte.
inline void KeepProduced(const std::string& file, const std::string& bytes) {
    const char* folder = std::getenv("HX_SAVED_FORMS_OUT");
    if (!folder || !*folder) return;
    std::ofstream out(std::string(folder) + "/" + file, std::ios::binary);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

}  // namespace hxtest
