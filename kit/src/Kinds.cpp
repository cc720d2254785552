// The two computing kinds of device.
#include "kit/Kinds.h"

#include "contract/HXPacket.h"
#include "kit/src/Masking.h"

Filter::~Filter() = default;
int32_t Filter::GetColor() { return 0xD5935E; }
int32_t Filter::GetKind() { return KindFilter; }

Generator::~Generator() = default;
int32_t Generator::GetColor() { return 0x68B12C; }
int32_t Generator::GetKind() { return KindGenerator; }
// False only for coordinateMode 1; the 0 that Device::Load resets to gives true.
bool Generator::Flag37() { return coordinateMode != 1; }
bool Generator::Flag39() { return true; }
bool Generator::Flag40() { return true; }

// The blend target is a cleared clone of the result, so masking fades towards an empty packet. The
// clone is temporary and released here; result stays the caller's.
void Generator::ApplyMask(HXPacket* result, int32_t /*output*/, int32_t mode) {
    if (!result) return;
    HXPacket* base = result->Clone();
    if (!base) return;
    base->Clear();
    hxkit::detail::BlendWithWaitingMask(*this, result, base, mode);
    HXPacket::Release(base);
}
