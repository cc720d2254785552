// Simple Output: the smallest useful output device. It shows the path every
// output device takes: take the heightfield waiting on the input, hand the
// set to WriteOutputSet (where a real device would write a file or send the
// data somewhere; this one delivers nothing), and file the set with
// StoreOutputSet so that the host can read it back and save it.
#include "devices/SimpleOutput.h"

#include <cstring>

#include "contract/BuildContext.h"
#include "contract/HXPacket.h"

SimpleOutput::SimpleOutput() : DeviceType("EXSO") {
    std::strcpy(outputText, "null");
    SetupPorts(1, 0, PacketHeightfield);
}

const char* SimpleOutput::GetDescription() { return "Demonstrates how to output things"; }

const char* SimpleOutput::GetName() { return "Simple Output"; }

bool SimpleOutput::Flag36() { return false; }

// region: compute
bool SimpleOutput::Compute(BuildContext* context) {
    // RetrieveData gives us one reference of our own.
    HXPacket* packet = RetrieveData(0, context);
    if (!packet) return false;
    if (packet->GetType() != PacketHeightfield) {
        HXPacket::Release(packet);
        return false;  // earlier results stay as they are
    }

    std::vector<HXPacket*> set{packet};
    // A preview never delivers; its answer does not change what is filed.
    if (context->mode != ModePreview) WriteOutputSet(set, 0);
    // A full build keeps the packet in outputSet with a reference of the
    // device's own; other modes keep nothing of it.
    StoreOutputSet(set, nullptr, context->mode);

    HXPacket::Release(packet);
    return true;
}
// end region

void SimpleOutput::CopyFrom(Device* other) {
    // Only the text travels: settings, label and results stay this device's.
    auto* source = dynamic_cast<SimpleOutput*>(other);
    if (!source || source == this) return;
    std::memcpy(outputText, source->outputText, sizeof(outputText));
    outputText[sizeof(outputText) - 1] = '\0';
}

bool SimpleOutput::WriteOutputSet(std::vector<HXPacket*>&, int32_t) { return false; }

bool SimpleOutput::Hook52(void*) { return false; }
