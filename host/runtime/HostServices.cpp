/*
 * Fills the table of plain function pointers through which plugins and the host's own kit copy
 * call the host. Each entry is a static function that forwards to a process-wide object, such as
 * the pager, the sample blocks or the plugin reports. The two device callbacks stay null in the
 * table until a handler is installed, so a caller can test the entry first.
 */
#include "host/runtime/HostServices.h"

#include <mutex>

#include "host/paging/PageFiles.h"
#include "host/paging/Pager.h"
#include "host/runtime/DeviceIds.h"
#include "host/runtime/HostLock.h"
#include "host/runtime/HostPackets.h"
#include "host/runtime/PluginReports.h"
#include "host/runtime/SampleBlocks.h"
#include "host/runtime/TestSwitches.h"
#include "kit/Services.h"

namespace host::runtime {

HostServices& HostServices::Instance() {
    static HostServices services;
    return services;
}

HostServices::HostServices() {
    table_.AllocMemory = &AllocMemory;
    table_.FreeMemory = &FreeMemory;
    table_.CreatePacket = &CreatePacket;
    table_.NewDeviceId = &NewDeviceId;
    table_.DeviceChanged = &DeviceChanged;
    table_.ReportError = &ReportError;
    table_.EditDeviceParameters = nullptr;
    table_.DeviceAction = nullptr;
    paging::PageFiles::Instance().ShowIn(table_);
    // The host's own copy of the kit calls the host through this table too.
    if (!hxkit::gServices) hxkit::gServices = &table_;
}

void* HX_CALL HostServices::AllocMemory(uint32_t size) {
    // One hold spans both calls, so no other thread taking this lock can use up the room just
    // made.
    std::lock_guard<std::recursive_mutex> hold(HostLock());
    paging::Pager::Instance().MakeRoom(size);
    return SampleBlocks::Instance().Allocate(size);
}

void HX_CALL HostServices::FreeMemory(void* block) { SampleBlocks::Instance().Free(block); }

HXPacket* HX_CALL HostServices::CreatePacket(int32_t type) {
    // The lock is recursive, so a factory may call AllocMemory on this thread without deadlocking.
    std::lock_guard<std::recursive_mutex> hold(HostLock());
    HXPacket* (*factory)(int32_t) = Switches().packetFactory;
    return factory ? factory(type) : MakePacket(type);
}

int32_t HX_CALL HostServices::NewDeviceId() { return DeviceIds::Instance().Next(); }

void HX_CALL HostServices::DeviceChanged(Device*) { PluginReports::Instance().DeviceChanged(); }

void HX_CALL HostServices::ReportError(int32_t, const char* text) { PluginReports::Instance().ReportError(text); }

int32_t HX_CALL HostServices::EditDeviceParameters(Device* device) {
    HostServices& self = Instance();
    // A pointer copied from the table outlives a cleared editor; such a call returns 0.
    return self.editor_ ? self.editor_(device) : 0;
}

void HX_CALL HostServices::DeviceAction(Device* device) {
    HostServices& self = Instance();
    if (self.action_) self.action_(device);
}

void HostServices::SetEditor(std::function<int32_t(Device*)> editor) {
    editor_ = std::move(editor);
    // Tests the member, since the parameter has been moved from; an empty function puts the entry
    // back to null.
    table_.EditDeviceParameters = editor_ ? &EditDeviceParameters : nullptr;
}

void HostServices::SetDeviceAction(std::function<void(Device*)> action) {
    action_ = std::move(action);
    table_.DeviceAction = action_ ? &DeviceAction : nullptr;
}

}  // namespace host::runtime
