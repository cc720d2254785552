// What the plug-in told the host through the services table: the errors it
// reported (ReportError, also printed to standard error unless the test
// switches say otherwise) and how often it said a device changed
// (DeviceChanged). A command that finds new errors here cannot trust what
// it made. One record per process, under HostLock().
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace host::runtime {

class PluginReports {
public:
    static PluginReports& Instance();

    void ReportError(const char* text);
    void DeviceChanged();

    const std::vector<std::string>& Errors() const { return errors_; }
    void ClearErrors() { errors_.clear(); }
    int64_t DeviceChangedCalls() const { return deviceChanged_; }

private:
    PluginReports() = default;
    std::vector<std::string> errors_;
    int64_t deviceChanged_ = 0;
};

}  // namespace host::runtime
