// Parameter records and the ordered parameter set of a device (their saved
// forms live in ParameterIO.cpp). Descriptions are host-heap blocks
// (AllocMemory / FreeMemory), so the host may free or replace them.
#include "contract/Parameter.h"

#include <cstring>

#include "kit/Services.h"

namespace {

// Bounded copy with zero fill, the way the fixed-width texts are filled.
void CopyBounded(char* target, const char* text, size_t bound) {
    size_t i = 0;
    if (text) {
        for (; i < bound && text[i] != '\0'; ++i) target[i] = text[i];
    }
    for (; i < bound; ++i) target[i] = '\0';
}

// A host-heap copy of text with its terminating zero, or null.
char* HostCopy(const char* text) {
    if (!text) return nullptr;
    const size_t length = std::strlen(text);
    auto* block = static_cast<char*>(hxkit::gServices->AllocMemory(static_cast<uint32_t>(length + 1)));
    if (block) std::memcpy(block, text, length + 1);
    return block;
}

void HostFree(char*& text) {
    if (text) hxkit::gServices->FreeMemory(text);
    text = nullptr;
}

// A stored 32-byte name equals text exactly (a full 32-byte name has no zero).
bool NameEquals(const char (&stored)[32], const char* text) {
    const size_t length = strnlen(stored, sizeof(stored));
    return std::strlen(text) == length && std::memcmp(stored, text, length) == 0;
}

}  // namespace

Parameter::Parameter()
    : value{}, minimum{}, maximum{}, type(ParameterType::Integer), scaleFlags(0), name{},
      options(0), description(nullptr) {
    value.p = nullptr;
    minimum.p = nullptr;
    maximum.p = nullptr;
    CopyBounded(name, "UNINIT-PARAM", sizeof(name));
}

Parameter::Parameter(const char* parameterName, int32_t initial, int32_t low, int32_t high,
                     uint32_t flags)
    : Parameter() {
    CopyBounded(name, parameterName, sizeof(name));
    name[31] = '\0';
    value.i = initial;
    minimum.i = low;
    maximum.i = high;
    type = ParameterType::Integer;
    scaleFlags = flags;
}

Parameter::Parameter(const char* parameterName, float initial, float low, float high, uint32_t flags)
    : Parameter() {
    CopyBounded(name, parameterName, sizeof(name));
    name[31] = '\0';
    value.f = initial;
    minimum.f = low;
    maximum.f = high;
    type = ParameterType::Float;
    scaleFlags = flags;
}

Parameter::Parameter(const Parameter& other)
    : value(other.value), minimum(other.minimum), maximum(other.maximum), type(other.type),
      scaleFlags(other.scaleFlags), name{}, options(other.options),
      description(HostCopy(other.description)) {
    std::memcpy(name, other.name, sizeof(name));
    if (type == ParameterType::Enumeration) enumNames = other.enumNames;
}

Parameter& Parameter::operator=(const Parameter& other) {
    if (this == &other) return *this;
    std::memcpy(name, other.name, sizeof(name));
    value = other.value;
    minimum = other.minimum;
    maximum = other.maximum;
    type = other.type;
    scaleFlags = other.scaleFlags;
    options = other.options;
    HostFree(description);
    description = HostCopy(other.description);
    if (type == ParameterType::Enumeration) enumNames = other.enumNames;
    return *this;
}

Parameter::~Parameter() { HostFree(description); }

void Parameter::MakeEnumeration(int32_t count) {
    type = ParameterType::Enumeration;
    if (count != -1) {
        minimum.i = 0;
        maximum.i = count - 1;
    }
    const int64_t entries = static_cast<int64_t>(maximum.i) - static_cast<int64_t>(minimum.i) + 1;
    enumNames.resize(entries > 0 ? static_cast<size_t>(entries) : 0u, EnumName{});
}

bool Parameter::SetEnumName(int32_t forValue, const char* text) {
    if (type != ParameterType::Enumeration) return false;
    const int64_t index = static_cast<int64_t>(forValue) - static_cast<int64_t>(minimum.i);
    if (index < 0 || forValue > maximum.i) return false;
    // The range may have changed since MakeEnumeration; never write past the list.
    if (static_cast<uint64_t>(index) >= enumNames.size()) return false;
    CopyBounded(enumNames[static_cast<size_t>(index)].text, text, sizeof(EnumName::text));
    return true;
}

void Parameter::SetDescription(const char* text) {
    // Copy before freeing, so that a parameter can be given its own text.
    char* old = description;
    description = HostCopy(text);
    HostFree(old);
}

bool Parameter::TakeSavedValue(const Parameter& loaded) {
    if (type == ParameterType::Valueless) return true;
    if (type == ParameterType::WholeRecord) {
        *this = loaded;
        return true;
    }
    if (options & KeepOnLoad) return false;
    value = loaded.value;  // the slot's bits as they are, whatever the types
    return true;
}

ParameterSet::ParameterSet() : rebuildOnLoad(false), owner(nullptr) {}

void ParameterSet::Add(const Parameter& parameter) { list.push_back(parameter); }

Parameter* ParameterSet::Get(int32_t index) {
    if (index < 0 || index >= Count()) return nullptr;
    return &list[static_cast<size_t>(index)];
}

int32_t ParameterSet::Find(const char* parameterName) const {
    if (!parameterName) return -1;
    for (size_t i = 0; i < list.size(); ++i) {
        if (NameEquals(list[i].name, parameterName)) return static_cast<int32_t>(i);
    }
    return -1;
}

bool ParameterSet::ApplyByName(const Parameter& loaded) {
    char key[33];
    std::memcpy(key, loaded.name, 32);
    key[32] = '\0';
    const int32_t index = Find(key);
    if (index < 0) return false;
    return list[static_cast<size_t>(index)].TakeSavedValue(loaded);
}
