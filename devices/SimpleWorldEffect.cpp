// Simple World Effect: a generator that works in world coordinates instead
// of sample positions. Every sample's height is taken from a wave of
// concentric rings around the device's reference point at that sample's
// place in the world, so the same place gets the same height whatever
// resolution or section of the world the host builds.
//
// It also shows how to keep results identical on every platform: all the
// arithmetic is single precision in a fixed order, and the cosine is the
// kit's own (hxkit::Cos), because the C library's differs between systems.
// The cosines of a row are taken together with hxkit::CosArray, which gives
// the same bits as hxkit::Cos value by value, only faster.
#include "devices/SimpleWorldEffect.h"

#include <cmath>
#include <vector>

#if defined(__SSE2__) || defined(_M_X64) || (defined(_M_IX86_FP) && _M_IX86_FP >= 2)
#define HX_RINGS_SSE2 1
#include <emmintrin.h>
#endif

#include "contract/BuildContext.h"
#include "contract/HXPacket.h"
#include "kit/Cosine.h"
#include "kit/Heightfields.h"
#include "kit/ParallelLoop.h"

SimpleWorldEffect::SimpleWorldEffect() : DeviceType("EXSW") {
    SetupPorts(0, 1, PacketHeightfield);

    Parameter spacing("Spacing", 1.0f, 0.1f, 10.0f, 0);
    AddParameter(spacing, 0);
}

const char* SimpleWorldEffect::GetDescription() { return "Generates a simple sine wave!"; }

const char* SimpleWorldEffect::GetName() { return "Simple World Effect"; }

namespace {

// row[c] = sqrt(dx2[c] + dy2) * 3.14159f * spacing, the argument of a row's
// cosines: the distance of each sample from the reference point, in that
// order of operations. Square roots, sums and products are exactly rounded,
// so four at a time give the same bits as one at a time.
void Distances(float* row, const float* dx2, int32_t width, float dy2, float spacing) {
    int32_t c = 0;
#if defined(HX_RINGS_SSE2)
    const __m128 y2 = _mm_set1_ps(dy2), pi = _mm_set1_ps(3.14159f), s = _mm_set1_ps(spacing);
    for (; c + 4 <= width; c += 4) {
        const __m128 d = _mm_sqrt_ps(_mm_add_ps(_mm_loadu_ps(dx2 + c), y2));
        _mm_storeu_ps(row + c, _mm_mul_ps(_mm_mul_ps(d, pi), s));
    }
#endif
    for (; c < width; ++c) row[c] = std::sqrt(dx2[c] + dy2) * 3.14159f * spacing;
}

}  // namespace

// region: compute
bool SimpleWorldEffect::Compute(BuildContext* context) {
    // A fresh plane of the size the host asks for; none means nothing to store.
    HXPacket* packet = hxkit::CreateHeightfield(context);
    if (!packet) return false;
    HeightfieldPayload* field = packet->Heightfield();

    const float spacing = GetFloatParameter("Spacing")->value.f;
    const Float2 centre = GetPosition();

    // PixelToWorld of sample (c, r), written out for the columns: x = c /
    // (width - 1) (0 for a single column), then, in world coordinates,
    // x * extentX + originX. A column's dx * dx is the same on every row, so
    // it is worked out once; the row's y comes from PixelToWorld itself.
    const int32_t width = field->width;
    const float spanX = static_cast<float>(width - 1);
    const bool world = coordinateMode != 1;
    std::vector<float> dx2(width > 0 ? static_cast<size_t>(width) : 0);
    for (int32_t c = 0; c < width; ++c) {
        float x = width > 1 ? static_cast<float>(c) / spanX : 0.0f;
        if (world) x = x * context->extentX + context->originX;
        const float dx = x - centre.x;
        dx2[static_cast<size_t>(c)] = dx * dx;
    }
    const float* columns = dx2.data();
    // Every sample on its own, so blocks of rows may go to several threads;
    // each row is reported after it is done, also when the rows are empty.
    float* samples = field->samples;
    hxkit::ParallelRows(
        field->height, width, int64_t{1} << 14, hxkit::ReportRow::After,
        [&](int64_t begin, int64_t end) {
            if (width <= 0) return;
            for (int64_t r = begin; r < end; ++r) {
                float* row = samples + r * width;
                const float y = PixelToWorld(context, Float2{0.0f, static_cast<float>(r)}).y;
                const float dy = y - centre.y;
                Distances(row, columns, width, dy * dy, spacing);
                hxkit::CosArray(row, row, width);
                for (int32_t c = 0; c < width; ++c) row[c] = row[c] * 0.5f + 0.5f;
            }
        },
        [&](int32_t r) { context->ReportProgress(this, r, field->height); });

    StoreData(packet, 0, context);
    return true;
}
// end region
