// Handing packets between devices: storing results on outputs, distributing
// clones to the connected inputs, and taking or peeking at what waits on an
// input. Every hand-over uses the slot of one build mode.
#include <cstdio>

#include "contract/BuildContext.h"
#include "contract/Device.h"
#include "contract/HXPacket.h"
#include "kit/BuildMode.h"

using hxkit::ValidMode;

// Moves packets along the links between devices, one mode at a time. StoreData labels and masks a
// result, and Distribute puts clones on the consumers and the original on the output. RetrieveData
// takes what waits on an input for the caller to change, while PeekInputData and GetOutputPacket
// lend a packet that stays in its slot. When the near end of a link holds nothing, these readers
// look at the far end.
HXPacket* Device::RetrieveData(int32_t input, BuildContext* context) {
    Port* port = GetInput(input);
    if (!port || !context || !port->GetConnectedDevice()) return nullptr;
    const int32_t mode = context->mode;
    if (!ValidMode(mode)) return nullptr;
    HXPacket* packet = port->FetchSlot(mode, true);
    if (!packet) {
        Port* source = port->GetConnection();
        HXPacket* held = source ? source->FetchSlot(mode, false) : nullptr;
        if (!held) return nullptr;
        // The source keeps its packet for other readers, so the caller gets a clone it may alter.
        packet = held->Clone();
        if (!packet) return nullptr;
    }
    packet->SetName("RetrievedData");
    if (mode == 0) packet->SetPageable(false);
    return packet;
}

void Device::StoreData(HXPacket* packet, int32_t output, BuildContext* context) {
    if (!packet || !context) return;
    const int32_t mode = context->mode;
    // A 32-byte buffer keeps exactly the first 31 characters of the text.
    char text[32];
    std::snprintf(text, sizeof(text), "%s: O%d : P%d", GetLabel(), static_cast<int>(output),
                  static_cast<int>(mode));
    packet->SetName(text);
    OutputPort* port = GetOutput(output);
    // Out-of-range outputs and modes store nothing; the caller keeps the packet.
    if (!port || !ValidMode(mode)) return;
    // The mask is applied before distribution, so that the consumers' clones and the output's own
    // packet carry the same blended data.
    if (!bypass && UsesMask() && maskInput && maskInput->GetConnectedDevice()) ApplyMask(packet, output, mode);
    // Any other value of keepOverride leaves the packet's own flag alone.
    if (keepOverride == 1)
        packet->keepFlag = 1;
    else if (keepOverride == 2)
        packet->keepFlag = 0;
    port->Distribute(mode, packet);
    // The output gives up its packet only when there are consumers to hold clones; without them
    // the result would be lost. Mode 1 results are kept in either case.
    if (mode != 1 && context->dropDistributed && !port->consumers.empty()) port->ReleaseSlots(mode);
}

HXPacket* Device::PeekInputData(int32_t input, int32_t mode) {
    Port* port = GetInput(input);
    if (!port || !port->GetConnectedDevice() || !ValidMode(mode)) return nullptr;
    HXPacket* packet = port->FetchSlot(mode, false);
    if (!packet) {
        Port* source = port->GetConnection();
        packet = source ? source->FetchSlot(mode, false) : nullptr;
        if (!packet) return nullptr;
    }
    if (mode == 0) packet->SetInUse(true);
    return packet;
}

// The packet remains in its slot and is marked in use, so the caller must not treat it as its own
// copy.
HXPacket* Device::GetOutputPacket(int32_t mode, int32_t output) {
    OutputPort* port = GetOutput(output);
    if (!port || !ValidMode(mode)) return nullptr;
    HXPacket* packet = port->FetchSlot(mode, false);
    if (!packet) {
        Port* consumer = port->GetConnection();
        if (!consumer) return nullptr;
        packet = consumer->FetchSlot(mode, false);
        if (!packet) return nullptr;
    }
    packet->SetInUse(true);
    return packet;
}

HXPacket* Device::GetParameterPortData(int32_t index) {
    if (!project) return nullptr;
    Port* port = GetParameterPort(index);
    if (!port || !port->GetConnectedDevice()) return nullptr;
    // Mode 1 is preferred, then 0, then 2; the first packet found is cloned, and the caller owns
    // the clone.
    static const int32_t order[3] = {1, 0, 2};
    for (int32_t mode : order) {
        if (HXPacket* packet = port->FetchSlot(mode, false)) return packet->Clone();
    }
    return nullptr;
}

// The original is stored last, after the clones have been made from it, and is marked in use
// meanwhile. A consumer whose clone fails is skipped and the others are still served.
void OutputPort::Distribute(int32_t mode, HXPacket* packet) {
    if (!packet || !ValidMode(mode)) return;
    packet->SetInUse(true);
    for (int32_t index = 0; static_cast<size_t>(index) < consumers.size(); ++index) {
        Port* consumer = GetConsumer(index);
        if (!consumer) continue;
        HXPacket* copy = packet->Clone();
        if (!copy) continue;
        copy->SetName("Distributed Data");
        consumer->StoreSlot(mode, copy);
    }
    StoreSlot(mode, packet);
    packet->SetInUse(false);
}

// Sends new clones of the packet an output still holds, and does nothing when the slot is empty.
// Mode -1 covers the three modes in turn.
void OutputPort::Redistribute(int32_t mode) {
    if (mode == -1) {
        Redistribute(0);
        Redistribute(1);
        Redistribute(2);
        return;
    }
    if (!ValidMode(mode)) return;
    HXPacket* packet = slots[mode];
    if (!packet) return;
    packet->SetInUse(true);
    for (int32_t index = 0; static_cast<size_t>(index) < consumers.size(); ++index) {
        Port* consumer = GetConsumer(index);
        if (!consumer) continue;
        if (HXPacket* copy = packet->Clone()) consumer->StoreSlot(mode, copy);
    }
    packet->SetInUse(false);
}
