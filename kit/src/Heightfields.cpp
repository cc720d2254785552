/*
 * Creates heightfield packets sized from a build context and gives checked access to their
 * samples, holding both to the kMaxSamples limit.
 */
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
    // Checked before Heightfield() is used, since the payload is only meaningful for this type.
    if (packet->GetType() != PacketHeightfield) {
        HXPacket::Release(packet);
        return nullptr;
    }
    packet->SetGeometry(geometry);
    const HeightfieldPayload* field = packet->Heightfield();
    const int64_t count = static_cast<int64_t>(geometry.width) * geometry.height;
    // An empty field passes without samples. Otherwise the row stride must equal the width, so
    // rows lie without gaps; the 64-bit count cannot wrap before the comparison.
    if (count > 0 && (!field->samples || count > kMaxSamples ||
                      !field->rowStride || *field->rowStride != geometry.width)) {
        HXPacket::Release(packet);
        return nullptr;
    }
    return packet;
}

// True can still come with null samples and count 0, so callers must handle an empty field.
// Unsigned multiplication avoids undefined signed overflow.
bool HeightfieldSamples(HXPacket* packet, float*& samples, int32_t& count) {
    const HeightfieldPayload* field = packet->Heightfield();
    const int32_t product =
        static_cast<int32_t>(static_cast<uint32_t>(field->width) * static_cast<uint32_t>(field->height));
    samples = nullptr;
    count = 0;
    if (product > kMaxSamples) return false;
    if (product > 0 && field->samples) {
        samples = field->samples;
        count = product;
    }
    return true;
}

}  // namespace hxkit
