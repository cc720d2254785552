// Typed, named device parameters and the ordered set every device embeds.
// The host reads and edits these records in place, so the member order and
// widths are shared with it. Descriptions live on the host's heap
// (AllocMemory / FreeMemory); everything else on the plug-in's.
#pragma once

#include <iosfwd>
#include <vector>

#include "contract/Abi.h"

// Parameter type codes (Parameter::type).
namespace ParameterType {
enum : int32_t {
    Integer = 0,
    Float = 1,
    Reserved2 = 2,
    Valueless = 3,
    Enumeration = 4,
    WholeRecord = 5,
};
}

// Parameter::scaleFlags bits.
enum : uint32_t { ExponentialScale = 1 };
// Parameter::options bits.
enum : uint32_t { KeepOnLoad = 2, AbsoluteInput = 4 };

// A pointer-wide value slot; both views use the first four bytes.
union ParameterValue {
    int32_t i;  // an integer or enumeration value
    float f;    // a float value
    void* p;    // the slot's whole width
};

// One enumeration name: 32 bytes, zero-filled.
struct EnumName {
    char text[32];  // the name, zero-terminated
};

// One parameter of a device: an integer, a float or an enumeration with its
// range, name and options. Its description lives on the host's heap.
struct Parameter {
    // Name "UNINIT-PARAM", everything else zero: the target a saved record
    // is read into.
    Parameter();
    // Integer parameter.
    Parameter(const char* name, int32_t value, int32_t minimum, int32_t maximum,
              uint32_t scaleFlags);
    // Float parameter.
    Parameter(const char* name, float value, float minimum, float maximum, uint32_t scaleFlags);
    // A copy; the description is copied onto the host's heap.
    Parameter(const Parameter& other);
    // The same, replacing this one's description.
    Parameter& operator=(const Parameter& other);
    ~Parameter();

    // Makes this an Enumeration. count != -1 sets the range to 0..count-1;
    // then enumNames is resized to maximum - minimum + 1 zeroed entries.
    void MakeEnumeration(int32_t count);
    // Names one value of an enumeration; false for a non-enumeration or a
    // value outside the range.
    bool SetEnumName(int32_t forValue, const char* text);
    // Replaces the description with a host-allocated copy of text.
    void SetDescription(const char* text);
    // What loading-by-name does to this existing parameter; see the rules in
    // Parameter.cpp.
    bool TakeSavedValue(const Parameter& loaded);

    // One "P1" record (version 5); always true.
    bool Save(std::ostream& out) const;
    // Reads one record into a default-constructed parameter.
    bool Load(std::istream& in);

    ParameterValue value;             // the value the user set
    ParameterValue minimum;           // the smallest value
    ParameterValue maximum;           // the largest value
    int32_t type;                     // ParameterType
    uint32_t scaleFlags;              // ExponentialScale
    char name[32];                    // the name, zero-terminated; it finds the parameter
    uint32_t options;                 // KeepOnLoad, AbsoluteInput
    std::vector<EnumName> enumNames;  // an enumeration's names, from minimum on
    char* description;  // host heap, or null
};

// Entries of the two lists the host may use; the kit copies them with the set.
struct AuxName {
    char text[32];  // zero-terminated
};
// An entry of the host's second list.
struct AuxRecord {
    unsigned char bytes[40];  // the host's own
};

// A device's parameters, in the order they were added, and the host's two
// lists that go with them.
struct ParameterSet {
    ParameterSet();

    // Appends a copy.
    void Add(const Parameter& parameter);
    // The parameter at index, or null when index is negative or too large.
    Parameter* Get(int32_t index);
    // Index of the first parameter named exactly `name`, or -1.
    int32_t Find(const char* name) const;
    // TakeSavedValue on the first parameter with the loaded record's name;
    // false when none matches.
    bool ApplyByName(const Parameter& loaded);
    // How many parameters there are.
    int32_t Count() const { return static_cast<int32_t>(list.size()); }

    // The "PAR2" block; always true.
    bool Save(std::ostream& out) const;
    // Reads a "PAR2" or "PARM" block, by name or rebuilding.
    bool Load(std::istream& in);

    bool rebuildOnLoad;                // Load replaces the list instead of matching by name
    Device* owner;                     // the device the set belongs to
    std::vector<Parameter> list;       // the parameters
    std::vector<AuxName> auxNames;     // the host's first list
    std::vector<AuxRecord> auxRecords; // the host's second list
};

static_assert(sizeof(std::vector<int>) == 3 * sizeof(void*), "a vector is three pointers");
static_assert(sizeof(ParameterValue) == sizeof(void*), "value slots are pointer-wide");
HX_LAYOUT_BEGIN
HX_ASSERT_OFFSET(Parameter, value, 0, 0);
HX_ASSERT_OFFSET(Parameter, minimum, 8, 4);
HX_ASSERT_OFFSET(Parameter, maximum, 16, 8);
HX_ASSERT_OFFSET(Parameter, type, 24, 12);
HX_ASSERT_OFFSET(Parameter, scaleFlags, 28, 16);
HX_ASSERT_OFFSET(Parameter, name, 32, 20);
HX_ASSERT_OFFSET(Parameter, options, 64, 52);
HX_ASSERT_OFFSET(Parameter, enumNames, 72, 56);
HX_ASSERT_OFFSET(Parameter, description, 96, 68);
HX_ASSERT_SIZE(Parameter, 104, 72);
HX_ASSERT_OFFSET(ParameterSet, rebuildOnLoad, 0, 0);
HX_ASSERT_OFFSET(ParameterSet, owner, 8, 4);
HX_ASSERT_OFFSET(ParameterSet, list, 16, 8);
HX_ASSERT_OFFSET(ParameterSet, auxNames, 40, 20);
HX_ASSERT_OFFSET(ParameterSet, auxRecords, 64, 32);
HX_LAYOUT_END
HX_ASSERT_SIZE(ParameterSet, 88, 44);
static_assert(sizeof(EnumName) == 32 && sizeof(AuxName) == 32 && sizeof(AuxRecord) == 40,
              "list entry sizes");
