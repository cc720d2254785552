// The two computing kinds of device.
#include "kit/Kinds.h"

#include "contract/HXPacket.h"

Filter::~Filter() = default;
int32_t Filter::GetColor() { return 0xD5935E; }
int32_t Filter::GetKind() { return KindFilter; }

Generator::~Generator() = default;
int32_t Generator::GetColor() { return 0x68B12C; }
int32_t Generator::GetKind() { return KindGenerator; }
bool Generator::Flag37() { return coordinateMode != 1; }
bool Generator::Flag39() { return true; }
bool Generator::Flag40() { return true; }

void Generator::ApplyMask(HXPacket* result, int32_t /*output*/, int32_t mode) {
    if (!result) return;
    HXPacket* base = result->Clone();
    if (!base) return;
    base->Clear();
    // The mask waiting on its port serves as it is, as in Device::ApplyMask.
    if (HXPacket* mask = maskInput ? maskInput->FetchSlot(mode, false) : nullptr) BlendWithMask(result, base, mask);
    HXPacket::Release(base);
}
