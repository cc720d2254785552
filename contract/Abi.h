// Boundary conventions shared by the plug-in and every host that loads it.
//
// HX_CALL is the calling convention of every free function that crosses the
// library boundary (the three exports, the factories and deleter, and the
// entries of the host services table): __cdecl on 32-bit Windows, nothing
// elsewhere. HX_EXPORT marks the three exports; everything else is hidden.
#pragma once

#include <cstddef>
#include <cstdint>

#if defined(_WIN32) && !defined(_WIN64)
#define HX_CALL __cdecl
#else
#define HX_CALL
#endif

#if defined(_WIN32)
#define HX_EXPORT __declspec(dllexport)
#elif defined(__GNUC__)
#define HX_EXPORT __attribute__((visibility("default")))
#else
#define HX_EXPORT
#endif

// The version of the plug-in interface (device virtual layout, descriptor,
// services table) that these declarations describe: GetHeaderVersion
// answers it, a host refuses a plug-in of another one, and the installed
// kit package carries it as its own version.
constexpr int32_t kHeaderVersion = 4;

// True when pointers are 8 bytes wide; selects the 64-bit column of the
// offset tables asserted next to each shared declaration.
#define HX_PTR64 (UINTPTR_MAX > 0xFFFFFFFFu)

// Picks the expected offset for this build: HX_OFF(offset64, offset32).
#define HX_OFF(o64, o32) (HX_PTR64 ? (o64) : (o32))

// offsetof on the polymorphic interface classes: every compiler we support
// lays them out as asserted, but GCC and Clang warn that the standard only
// promises offsetof for standard-layout types.
#if defined(__GNUC__) || defined(__clang__)
#define HX_LAYOUT_BEGIN \
    _Pragma("GCC diagnostic push") _Pragma("GCC diagnostic ignored \"-Winvalid-offsetof\"")
#define HX_LAYOUT_END _Pragma("GCC diagnostic pop")
#else
#define HX_LAYOUT_BEGIN
#define HX_LAYOUT_END
#endif

#define HX_ASSERT_OFFSET(type, member, o64, o32)                      \
    static_assert(offsetof(type, member) == HX_OFF(o64, o32),         \
                  #type "::" #member " is at the wrong offset")
#define HX_ASSERT_SIZE(type, s64, s32) \
    static_assert(sizeof(type) == HX_OFF(s64, s32), "sizeof(" #type ") is wrong")

class Device;
class Port;
class OutputPort;
class HXPacket;
class BuildContext;
struct Parameter;
struct ParameterSet;
struct GlobalAccess;
struct DeviceDescriptor;

// A point in the plane and in space, as the coordinate helpers pass them.
struct Float2 {
    float x;  // first coordinate (east)
    float y;  // second coordinate (north)
};
// A point in space: x, y as in Float2, z the height.
struct Float3 {
    float x;  // first coordinate
    float y;  // second coordinate
    float z;  // height
};
