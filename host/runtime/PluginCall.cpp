/*
 * Keeps a process-wide list of calls into plug-ins: each PluginCall registers itself for its
 * lifetime, and Current reads the newest under the same mutex.
 */
#include "host/runtime/PluginCall.h"

#include <algorithm>
#include <cstring>
#include <mutex>
#include <vector>

#include "contract/Device.h"
#include "host/platform/System.h"

namespace host::runtime {

namespace {
std::mutex gMutex;
std::vector<const PluginCall*> gCalls;  // in progress, in the order they began
}  // namespace

PluginCall::PluginCall(std::string what) : what_(std::move(what)) {
    std::lock_guard<std::mutex> lock(gMutex);
    gCalls.push_back(this);
}

PluginCall::~PluginCall() {
    std::lock_guard<std::mutex> lock(gMutex);
    // Searches instead of popping the last, since calls on different threads can end in any order.
    gCalls.erase(std::find(gCalls.begin(), gCalls.end(), this));
}

std::string PluginCall::Current() {
    std::lock_guard<std::mutex> lock(gMutex);
    return gCalls.empty() ? std::string() : gCalls.back()->what_;
}
std::string PluginCall::DeviceTitle(Device* device) {
    const char* label = device->GetLabel();
    const char* name = device->GetName();
    // Null answers become empty texts, and the tag is read up to 4 characters because it may lack
    // a terminator.
    std::string title = "device \"" + platform::Printable(label ? label : "") + "\" (" +
                        platform::Printable(name ? name : "") + ", " +
                        platform::Printable(std::string(device->tag, strnlen(device->tag, 4))) + ")";
    return title;
}

}  // namespace host::runtime
