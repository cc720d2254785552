// The saved form of parameters: one "P1" record per parameter, and the
// "PAR2" block (or the older "PARM" one) holding a whole set.
//
// Readers fail cleanly on everything a damaged or hostile stream can hold:
// a stream that ends inside a field, a negative count or length, a length
// longer than the stream, an enumeration range that is reversed or too large
// to name. No count or length from the stream is trusted with an allocation
// before the stream has delivered the bytes it promises.
#include <cstring>
#include <istream>
#include <ostream>

#include "contract/Parameter.h"
#include "kit/Services.h"
#include "kit/StreamIO.h"

namespace {

using namespace hxkit;

constexpr uint8_t kRecordVersion = 5;
constexpr uint8_t kSetVersion = 1;
constexpr uint8_t kLeadIn = 0xCE;
// The name count of an enumeration is stored in 16 bits.
constexpr int64_t kMaxEnumNames = 65535;

uint32_t LowWord(const ParameterValue& slot) {
    uint32_t bits;
    std::memcpy(&bits, &slot, 4);
    return bits;
}

// Reads four bytes into the first four bytes of a value slot; the rest of
// the slot stays as it was.
bool ReadSlot(std::istream& in, ParameterValue& slot) {
    uint32_t bits;
    if (!ReadU32(in, bits)) return false;
    std::memcpy(&slot, &bits, 4);
    return true;
}

void FreeDescription(char*& description) {
    if (description && gServices && gServices->FreeMemory) gServices->FreeMemory(description);
    description = nullptr;
}

void ReportError(const char* text) {
    if (gServices && gServices->ReportError) gServices->ReportError(0, text);
}

}  // namespace

bool Parameter::Save(std::ostream& out) const {
    WriteBytes(out, "P1", 2);
    WriteU8(out, kRecordVersion);
    WriteU32(out, LowWord(value));
    WriteU32(out, LowWord(minimum));
    WriteU32(out, LowWord(maximum));
    WriteI32(out, type);
    WriteU32(out, scaleFlags);
    WriteBytes(out, name, sizeof(name));
    if (description) {
        const uint32_t length = static_cast<uint32_t>(std::strlen(description)) + 1;
        WriteU32(out, length);
        WriteBytes(out, description, length);
    } else {
        WriteU32(out, 0);
    }
    WriteU32(out, options);
    if (type == ParameterType::Enumeration) {
        WriteU16(out, static_cast<uint16_t>(enumNames.size()));
        for (const EnumName& entry : enumNames) WriteBytes(out, entry.text, sizeof(entry.text));
    }
    return true;
}

bool Parameter::Load(std::istream& in) {
    char marker[2];
    if (!ReadBytes(in, marker, 2) || marker[0] != 'P' || marker[1] != '1') return false;
    uint8_t version;
    if (!ReadU8(in, version)) return false;
    if (!ReadSlot(in, value) || !ReadSlot(in, minimum) || !ReadSlot(in, maximum)) return false;
    if (version < 4) {
        uint32_t discarded;
        if (!ReadU32(in, discarded)) return false;
    }
    if (!ReadI32(in, type) || !ReadU32(in, scaleFlags)) return false;
    if (!ReadBytes(in, name, sizeof(name))) return false;
    // The name is the key of every lookup: keep it a terminated text even
    // when all 32 stored bytes are characters.
    if (!std::memchr(name, 0, sizeof(name))) name[sizeof(name) - 1] = '\0';
    if (type == ParameterType::Valueless) std::memset(&value, 0, sizeof(value));

    if (version >= 5) {
        int32_t length;
        if (!ReadI32(in, length) || length < 0) return false;
        char* text = nullptr;
        if (length != 0) {
            text = ReadHostBlock(in, static_cast<uint32_t>(length));
            if (!text) return false;
            // The host and every copy take the description as a terminated
            // text; a stored one that lacks its zero loses its last byte.
            text[length - 1] = '\0';
        }
        FreeDescription(description);
        description = text;
    }
    if (version >= 3 && !ReadU32(in, options)) return false;

    if (version >= 2 && type == ParameterType::Enumeration) {
        const int64_t count = static_cast<int64_t>(maximum.i) - minimum.i + 1;
        if (count < 1 || count > kMaxEnumNames) return false;
        uint16_t storedCount;
        if (!ReadU16(in, storedCount)) return false;
        if (storedCount != count) ReportError("ERROR IN ENUM VS NAME SIZE!");
        // One entry per value of the range, read by the range whatever the
        // stored count said; the list grows only as names arrive.
        std::vector<EnumName> names;
        for (int64_t i = 0; i < count; ++i) {
            char raw[sizeof(EnumName::text)];
            if (!ReadBytes(in, raw, sizeof(raw))) return false;
            EnumName entry{};
            std::size_t length = 0;
            while (length < sizeof(raw) - 1 && raw[length] != '\0') ++length;
            std::memcpy(entry.text, raw, length);
            names.push_back(entry);
        }
        enumNames = std::move(names);
    }
    return true;
}

bool ParameterSet::Save(std::ostream& out) const {
    WriteU8(out, kLeadIn);
    WriteU8(out, 0xFF);
    WriteBytes(out, "PAR2", 4);
    WriteU8(out, kSetVersion);
    WriteI32(out, Count());
    for (const Parameter& parameter : list) parameter.Save(out);
    return true;
}

bool ParameterSet::Load(std::istream& in) {
    uint8_t first;
    if (!ReadU8(in, first)) return false;
    if (first == kLeadIn) {
        uint8_t skipped;
        if (!ReadU8(in, skipped)) return false;
    }
    char tag[4];
    if (!ReadBytes(in, tag, 4)) return false;
    if (std::memcmp(tag, "PAR2", 4) == 0) {
        uint8_t setVersion;
        if (!ReadU8(in, setVersion)) return false;
    } else if (std::memcmp(tag, "PARM", 4) != 0) {
        return false;
    }

    if (rebuildOnLoad) list.clear();
    int32_t count;
    if (!ReadI32(in, count) || count < 0) return false;
    // No room is reserved on the count's word: the list grows with the
    // records that really arrive.
    for (int32_t i = 0; i < count; ++i) {
        Parameter loaded;
        if (!loaded.Load(in)) return false;
        if (rebuildOnLoad) {
            list.push_back(loaded);
        } else {
            ApplyByName(loaded);
        }
    }
    return true;
}
