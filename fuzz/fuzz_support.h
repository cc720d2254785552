// Shared checks of the fuzz targets. Every input, accepted or not, must
// leave no host block and no packet behind and every text a device hands
// out terminated; an accepted settings form must save and read back to the
// same bytes.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>

#include "contract/Device.h"
#include "contract/HXPacket.h"
#include "contract/Parameter.h"
#include "host/runtime/HostPackets.h"
#include "host/runtime/HostServices.h"
#include "host/runtime/PluginReports.h"
#include "host/runtime/SampleBlocks.h"
#include "host/runtime/TestSwitches.h"
#include "kit/Services.h"

namespace fuzzing {

// A fault the sanitizers cannot see: stop the run so the input is kept.
#define HX_FUZZ_REQUIRE(condition)                                              \
    do {                                                                        \
        if (!(condition)) {                                                     \
            std::fprintf(stderr, "fuzz check failed: %s (%s:%d)\n", #condition, \
                         __FILE__, __LINE__);                                   \
            std::abort();                                                       \
        }                                                                       \
    } while (0)

inline void Prepare() {
    host::runtime::HostServices& services = host::runtime::HostServices::Instance();
    hxkit::gServices = services.Table();
    host::runtime::Switches().printPluginErrors = false;
    host::runtime::PluginReports::Instance().ClearErrors();
    // Packets read from fuzzed bytes may claim any size; keep them small so
    // a run stays fast (above this, Read throws as when memory runs out).
    host::runtime::Switches().maxSampleBytes = 1 << 20;
}

// LoadOutputs of the device from the bytes; a packet claiming more than the
// host lets it have throws as when memory runs out, which counts as refused.
inline bool LoadOutputs(Device& device, const std::string& bytes) {
    std::istringstream in(bytes);
    try {
        return device.LoadOutputs(in);
    } catch (const HXException&) {
        return false;
    }
}

inline std::string AsString(const uint8_t* data, size_t size) {
    return std::string(reinterpret_cast<const char*>(data), size);
}

inline bool Terminated(const char* text, size_t width) { return std::memchr(text, 0, width) != nullptr; }

inline void RequireSoundTexts(const ParameterSet& set) {
    for (const Parameter& p : set.list) {
        HX_FUZZ_REQUIRE(Terminated(p.name, sizeof(p.name)));
        for (const EnumName& n : p.enumNames) HX_FUZZ_REQUIRE(Terminated(n.text, sizeof(n.text)));
        if (p.description) HX_FUZZ_REQUIRE(std::strlen(p.description) < 0x7FFFFFFF);
    }
}

// What must hold around one input: nothing allocated survives it.
class LeakGuard {
public:
    LeakGuard()
        : blocks_(host::runtime::SampleBlocks::Instance().LiveBlocks()), packets_(host::runtime::Counters().live) {}
    ~LeakGuard() {
        HX_FUZZ_REQUIRE(host::runtime::SampleBlocks::Instance().LiveBlocks() == blocks_);
        HX_FUZZ_REQUIRE(host::runtime::Counters().live == packets_);
    }

private:
    int64_t blocks_;
    int64_t packets_;
};

// Settings through a sample device's own Load: texts stay terminated, and
// an accepted form saves to bytes that read back to the very same bytes.
template <class D>
int FuzzSettings(const uint8_t* data, size_t size) {
    Prepare();
    LeakGuard guard;
    D device;
    std::istringstream in(AsString(data, size));
    const bool accepted = device.Load(in);
    HX_FUZZ_REQUIRE(Terminated(device.label, sizeof(device.label)));
    RequireSoundTexts(device.parameters);
    std::ostringstream first;
    HX_FUZZ_REQUIRE(device.Save(first));
    if (accepted) {
        D again;
        again.deviceId = device.deviceId + 1;
        std::istringstream reread(first.str());
        HX_FUZZ_REQUIRE(again.Load(reread));
        std::ostringstream second;
        again.Save(second);
        HX_FUZZ_REQUIRE(second.str() == first.str());
    }
    return 0;
}

}  // namespace fuzzing
