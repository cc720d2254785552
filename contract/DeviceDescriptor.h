// What GetDevPlugin tells the host about one catalogue entry, and the three
// exports of the plug-in library.
#pragma once

#include "contract/Abi.h"

// Creates a new device of one type on the plug-in's heap; null only when
// memory runs out.
using DeviceFactory = Device*(HX_CALL*)();
// Destroys a device made by a factory (virtual destructor, plug-in heap);
// does nothing for null.
using DeviceDeleter = void(HX_CALL*)(Device* device);

// Kind codes, as GetKind and DeviceDescriptor::kind give them.
enum DeviceKind : int32_t {
    KindGenerator = 1,
    KindOutput = 2,
    KindFilter = 4,
};

// One device type of a plug-in, as GetDevPlugin describes it to the host.
struct DeviceDescriptor {
    char tag[8];           // four letters and a NUL, then padding
    DeviceFactory factory; // makes a device of the type
    DeviceDeleter deleter; // deletes one made by the factory
    char name[64];         // GetName(), NUL-terminated
    int32_t kind;          // DeviceKind
    int32_t spareInt;      // not written by the catalogue
    char spareText[64];    // empty text
    void* sparePointer;    // not written by the catalogue
};

HX_ASSERT_OFFSET(DeviceDescriptor, tag, 0, 0);
HX_ASSERT_OFFSET(DeviceDescriptor, factory, 8, 8);
HX_ASSERT_OFFSET(DeviceDescriptor, deleter, 16, 12);
HX_ASSERT_OFFSET(DeviceDescriptor, name, 24, 16);
HX_ASSERT_OFFSET(DeviceDescriptor, kind, 88, 80);
HX_ASSERT_OFFSET(DeviceDescriptor, spareInt, 92, 84);
HX_ASSERT_OFFSET(DeviceDescriptor, spareText, 96, 88);
HX_ASSERT_OFFSET(DeviceDescriptor, sparePointer, 160, 152);
HX_ASSERT_SIZE(DeviceDescriptor, 168, 156);

// The plug-in's exports, found by name. The host calls SetupGlobalAccess
// first, then GetHeaderVersion, then GetDevPlugin for 0, 1, 2, ... until it
// answers false.
using SetupGlobalAccessFn = void(HX_CALL*)(GlobalAccess* table);
using GetHeaderVersionFn = int32_t(HX_CALL*)();
using GetDevPluginFn = bool(HX_CALL*)(int32_t index, DeviceDescriptor* out);

extern "C" {
// Stores the services pointer; neither tests nor dereferences it.
HX_EXPORT void HX_CALL SetupGlobalAccess(GlobalAccess* table);
// Always kHeaderVersion (contract/Abi.h).
HX_EXPORT int32_t HX_CALL GetHeaderVersion();
// Fills *out for catalogue entry `index`; false (out untouched) for a null
// out or an index outside the catalogue.
HX_EXPORT bool HX_CALL GetDevPlugin(int32_t index, DeviceDescriptor* out);
}
