// Feeds arbitrary bytes to the "OSES" reader of an output device. Besides
// not crashing, every input must leave no packet or host block behind, and
// a form the reader accepted must save and read back to the same bytes.
#include <cstdint>
#include <cstdlib>
#include <sstream>
#include <string>

#include "devices/SimpleOutput.h"
#include "host/packets/HostPackets.h"
#include "host/services/HostServices.h"
#include "plugin/GlobalAccess.h"

namespace {
// The identifier the seeds carry, so that most inputs reach the entry.
constexpr int32_t kDeviceId = 1;

void Check(bool condition) {
    if (!condition) std::abort();
}

void Run(const uint8_t* data, size_t size) {
    SimpleOutput device;
    device.deviceId = kDeviceId;
    std::istringstream in(std::string(reinterpret_cast<const char*>(data), size));
    if (!device.LoadOutputs(in) || !device.GetOutputData(0)) return;
    std::ostringstream first;
    device.SaveOutputs(first);
    SimpleOutput again;
    again.deviceId = kDeviceId;
    std::istringstream reread(first.str());
    Check(again.LoadOutputs(reread));
    std::ostringstream second;
    again.SaveOutputs(second);
    Check(second.str() == first.str());
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    host::HostServices& services = host::HostServices::Instance();
    hxkit::gServices = services.Table();
    services.SetPrintErrors(false);
    // Large sample counts make the host run out of memory while reading, so
    // that path is taken too without allocating much.
    host::SetMaxSampleBytes(1 << 20);
    const int64_t blocks = services.LiveBlocks();
    const int64_t packets = host::Counters().live;
    try {
        Run(data, size);
    } catch (const HXException&) {
        // The host's out-of-memory signal passes through the reader.
    }
    Check(services.LiveBlocks() == blocks);
    Check(host::Counters().live == packets);
    return 0;
}
