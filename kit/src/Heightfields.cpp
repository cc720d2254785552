#include "kit/Heightfields.h"

#include "contract/BuildContext.h"
#include "contract/HXPacket.h"
#include "kit/Services.h"

namespace hxkit {

HXPacket* CreateHeightfield(BuildContext* context) {
    const HeightfieldGeometry geometry{context->width,   context->height, context->extentX,
                                       context->extentY, context->extra0, context->extra1};
    HXPacket* packet = gServices->CreatePacket(PacketHeightfield);
    if (!packet) return nullptr;
    if (packet->GetType() != PacketHeightfield) {
        HXPacket::Release(packet);
        return nullptr;
    }
    packet->SetGeometry(geometry);
    const HeightfieldPayload* field = packet->Heightfield();
    const int64_t count = static_cast<int64_t>(geometry.width) * geometry.height;
    if (count > 0 && (!field->samples || count > int64_t{UINT32_MAX / sizeof(float)} ||
                      !field->rowStride || *field->rowStride != geometry.width)) {
        HXPacket::Release(packet);
        return nullptr;
    }
    return packet;
}

}  // namespace hxkit
