// The host services table: one record of function pointers and host data
// that the host hands to SetupGlobalAccess before it asks for any device.
// The host owns it; a plug-in keeps one process-wide pointer to it and calls
// the host only through it.
//
// Entry i is a function pointer at byte offset i * sizeof(void*). Only the
// named entries are used by the kit; the others belong to the host.
#pragma once

#include "contract/Abi.h"

using HXAllocMemoryFn = void*(HX_CALL*)(uint32_t size);
using HXFreeMemoryFn = void(HX_CALL*)(void* block);
using HXCreatePacketFn = HXPacket*(HX_CALL*)(int32_t type);
using HXNewDeviceIdFn = int32_t(HX_CALL*)();
using HXDeviceChangedFn = void(HX_CALL*)(Device* device);
using HXReportErrorFn = void(HX_CALL*)(int32_t zero, const char* text);
using HXEditDeviceParametersFn = int32_t(HX_CALL*)(Device* device);
using HXDeviceActionFn = void(HX_CALL*)(Device* device);
using HXHostEntryFn = void(HX_CALL*)();

// The host services table: the entries a plug-in calls, by position, the
// host's own data and the paging folder. SetupGlobalAccess hands it over.
struct GlobalAccess {
    // 0: a block of `size` bytes from the host's heap, for every buffer the
    // host may free or replace (parameter texts, packet samples).
    HXAllocMemoryFn AllocMemory;
    // 1: frees a block from AllocMemory; the kit passes only non-null blocks.
    HXFreeMemoryFn FreeMemory;
    HXHostEntryFn hostEntry2;  // 2: the host's own, never called by the kit
    HXHostEntryFn hostEntry3;  // 3: the host's own, never called by the kit
    HXHostEntryFn hostEntry4;  // 4: the host's own, never called by the kit
    // 5: a new packet of the type code with one reference for the caller, or
    // null for a type the host does not know.
    HXCreatePacketFn CreatePacket;
    HXHostEntryFn hostEntry6;  // 6: the host's own, never called by the kit
    HXHostEntryFn hostEntry7;  // 7: the host's own, never called by the kit
    // 8: a fresh device identifier (settings of format versions 5 to 8).
    HXNewDeviceIdFn NewDeviceId;
    HXHostEntryFn hostEntry9;  // 9: the host's own, never called by the kit
    HXHostEntryFn hostEntry10;  // 10: the host's own, never called by the kit
    HXHostEntryFn hostEntry11;  // 11: the host's own, never called by the kit
    HXHostEntryFn hostEntry12;  // 12: the host's own, never called by the kit
    HXHostEntryFn hostEntry13;  // 13: the host's own, never called by the kit
    // 14: told after a device's parameters changed and its preview results
    // were dropped.
    HXDeviceChangedFn DeviceChanged;
    HXHostEntryFn hostEntry15;  // 15: the host's own, never called by the kit
    HXHostEntryFn hostEntry16;  // 16: the host's own, never called by the kit
    HXHostEntryFn hostEntry17;  // 17: the host's own, never called by the kit
    HXHostEntryFn hostEntry18;  // 18: the host's own, never called by the kit
    HXHostEntryFn hostEntry19;  // 19: the host's own, never called by the kit
    // 20: shows an error text to the user; the first argument is always 0.
    HXReportErrorFn ReportError;
    HXHostEntryFn hostEntry21;  // 21: the host's own, never called by the kit
    // 22: may be null. The host's parameter editor: 1 accepted, -1
    // cancelled, anything else nothing to do.
    HXEditDeviceParametersFn EditDeviceParameters;
    HXHostEntryFn hostEntry23;  // 23: the host's own, never called by the kit
    // 24: may be null. A host-side action on the device.
    HXDeviceActionFn DeviceAction;
    HXHostEntryFn hostEntry25;  // 25: the host's own, never called by the kit
    HXHostEntryFn hostEntry26;  // 26: the host's own, never called by the kit
    HXHostEntryFn hostEntry27;  // 27: the host's own, never called by the kit
    HXHostEntryFn hostEntry28;  // 28: the host's own, never called by the kit
    HXHostEntryFn hostEntry29;  // 29: the host's own, never called by the kit
    HXHostEntryFn hostEntry30;  // 30: the host's own, never called by the kit
    // The host's own data between the entries and the paging folder.
    unsigned char hostData[10240];
    // Folder of paged-out packet files, NUL-terminated, with its trailing
    // separator: the page file name is appended with nothing in between.
    char pagingFolder[260];
};

HX_ASSERT_OFFSET(GlobalAccess, AllocMemory, 0, 0);
HX_ASSERT_OFFSET(GlobalAccess, FreeMemory, 8, 4);
HX_ASSERT_OFFSET(GlobalAccess, CreatePacket, 40, 20);
HX_ASSERT_OFFSET(GlobalAccess, NewDeviceId, 64, 32);
HX_ASSERT_OFFSET(GlobalAccess, DeviceChanged, 112, 56);
HX_ASSERT_OFFSET(GlobalAccess, ReportError, 160, 80);
HX_ASSERT_OFFSET(GlobalAccess, EditDeviceParameters, 176, 88);
HX_ASSERT_OFFSET(GlobalAccess, DeviceAction, 192, 96);
HX_ASSERT_OFFSET(GlobalAccess, hostData, 248, 124);  // 31 entries come first
HX_ASSERT_OFFSET(GlobalAccess, pagingFolder, 10488, 10364);
HX_ASSERT_SIZE(GlobalAccess, 10752, 10624);
