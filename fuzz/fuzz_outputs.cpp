// Outputs form ("DSES" with "OUTY"/"OUTN" entries) read by a device with two
// output ports. Packets come from the host's packet classes. An accepted
// form saves to bytes that read back and save to the very same bytes.
#include "contract/HXPacket.h"
#include "devices/Inverter.h"
#include "fuzz_support.h"

namespace {
// The identifier the seeds carry, so that most inputs reach the entries.
constexpr int32_t kDeviceId = 7;

struct TwoOutputs : Inverter {
    TwoOutputs() {
        SetupPorts(1, 2, PacketHeightfield);
        deviceId = kDeviceId;
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzzing::Prepare();
    fuzzing::LeakGuard guard;
    TwoOutputs device;
    const bool accepted = fuzzing::LoadOutputs(device, fuzzing::AsString(data, size));
    std::ostringstream first;
    HX_FUZZ_REQUIRE(device.SaveOutputs(first));
    if (accepted) {
        TwoOutputs again;
        HX_FUZZ_REQUIRE(fuzzing::LoadOutputs(again, first.str()));
        std::ostringstream second;
        again.SaveOutputs(second);
        HX_FUZZ_REQUIRE(second.str() == first.str());
    }
    return 0;
}
