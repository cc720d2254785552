/*
 * Appends the plug-in's error texts to one process-wide list and counts its change notices, both
 * under the recursive HostLock(), so a thread already holding that lock can still report.
 */
#include "host/runtime/PluginReports.h"

#include <cstdio>
#include <mutex>

#include "host/runtime/HostLock.h"
#include "host/runtime/TestSwitches.h"

namespace host::runtime {

PluginReports& PluginReports::Instance() {
    static PluginReports reports;
    return reports;
}

void PluginReports::ReportError(const char* text) {
    std::lock_guard<std::recursive_mutex> hold(HostLock());
    // A null text is kept as an empty entry, so the error still counts.
    errors_.emplace_back(text ? text : "");
    if (Switches().printPluginErrors) std::fprintf(stderr, "plug-in error: %s\n", text ? text : "");
}

void PluginReports::DeviceChanged() {
    std::lock_guard<std::recursive_mutex> hold(HostLock());
    ++deviceChanged_;
}

}  // namespace host::runtime
