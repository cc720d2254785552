// Outputs form of an output device ("OSES" with one "OUTY"/"OUTN" entry)
// read by a Simple Output. Packets come from the host's packet classes. An
// accepted form that filed a packet saves to bytes that read back and save
// to the very same bytes.
#include "contract/HXPacket.h"
#include "devices/SimpleOutput.h"
#include "fuzz_support.h"

namespace {
// The identifier the seeds carry, so that most inputs reach the entry.
constexpr int32_t kDeviceId = 1;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzzing::Prepare();
    fuzzing::LeakGuard guard;
    SimpleOutput device;
    device.deviceId = kDeviceId;
    const bool accepted = fuzzing::LoadOutputs(device, fuzzing::AsString(data, size));
    // A refused form leaves the fresh device as it was.
    HX_FUZZ_REQUIRE(accepted || (!device.IsBuilt(0) && !device.GetOutputData(0)));
    std::ostringstream first;
    HX_FUZZ_REQUIRE(device.SaveOutputs(first));
    if (accepted) {
        SimpleOutput again;
        again.deviceId = kDeviceId;
        HX_FUZZ_REQUIRE(fuzzing::LoadOutputs(again, first.str()));
        HX_FUZZ_REQUIRE(again.IsBuilt(0) == device.IsBuilt(0));
        std::ostringstream second;
        again.SaveOutputs(second);
        HX_FUZZ_REQUIRE(second.str() == first.str());
    }
    return 0;
}
