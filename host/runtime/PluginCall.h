// Marks the calls the host makes into a plug-in, so that the program's exit
// handler can tell that the process is being ended from inside one (a
// device calling exit() in its Build) and say so, instead of ending as if
// the command had done its work.
//
// Usage:
//   {
//       host::runtime::PluginCall call("the Load of device \"noise\"");
//       device->Load(stream);
//   }
//   const std::string what = host::runtime::PluginCall::Current();  // in the exit handler
#pragma once

#include <string>

class Device;

namespace host::runtime {

class PluginCall {
public:
    // `what` names the call and the device ("Build of device ...").
    explicit PluginCall(std::string what);
    ~PluginCall();
    PluginCall(const PluginCall&) = delete;
    PluginCall& operator=(const PluginCall&) = delete;

    // The call in progress that began last (on any thread; the validator
    // builds on two at once), or empty when there is none.
    static std::string Current();

    // "device \"LABEL\" (NAME, TAG)" from what the device answers.
    static std::string DeviceTitle(Device* device);

private:
    std::string what_;
};

}  // namespace host::runtime
