// Simple Noise Generator: a generator with two parameters, one of them an
// enumeration with named values and both with help texts. It shows the path
// every generator takes: read the parameters, ask the host for a fresh
// heightfield of the size being built, check that it is one, fill it row by
// row while reporting progress, and store it on output 0.
//
// The noise comes from a small linear congruential generator seeded anew on
// every build, so equal sizes give equal maps. Because each draw depends on
// the one before, the samples are drawn in eight independent lanes instead:
// the generator is jumped ahead eight steps at a time, which gives exactly
// the same sequence of draws, only several at once (four at a time with
// SSE2, where the target has it). Each block of rows starts from the state
// its first draw follows, jumped to from the seed, so blocks of rows may be
// filled by several threads and the map stays the same.
#include "devices/SimpleGenerator.h"

#if defined(__SSE2__) || defined(_M_X64) || (defined(_M_IX86_FP) && _M_IX86_FP >= 2)
#include <emmintrin.h>
#endif

#include "contract/BuildContext.h"
#include "contract/HXPacket.h"
#include "kit/Heightfields.h"
#include "kit/ParallelLoop.h"

namespace {

// s := s * 214013 + 2531011 (mod 2^32); a draw is (s >> 16) & 0x7FFF.
constexpr uint32_t kMultiplier = 214013u;
constexpr uint32_t kIncrement = 2531011u;
constexpr uint32_t kSeed = 12121u;

// k steps at once: s(n + k) = a * s(n) + c (mod 2^32).
struct Jump {
    uint32_t a;
    uint32_t c;
};
constexpr Jump JumpAhead(int steps) {
    Jump jump{1u, 0u};
    for (int i = 0; i < steps; ++i) {
        jump.a *= kMultiplier;
        jump.c = jump.c * kMultiplier + kIncrement;
    }
    return jump;
}

// `steps` steps at once for any count, by squaring: the maps of powers of
// one map commute, so they compose in any order.
Jump JumpBy(uint64_t steps) {
    Jump result{1u, 0u};
    Jump power{kMultiplier, kIncrement};
    for (; steps != 0; steps >>= 1) {
        if (steps & 1u) result = Jump{power.a * result.a, power.a * result.c + power.c};
        power = Jump{power.a * power.a, power.a * power.c + power.c};
    }
    return result;
}

constexpr int kLanes = 8;
constexpr Jump kLaneJump = JumpAhead(kLanes);

inline uint32_t Step(uint32_t state) { return state * kMultiplier + kIncrement; }

// The sample of one draw: multiply first, then divide (the divisor is
// 65535, so a map lies in [0, roughness * 32767 / 65535]), then clamp into
// [0, 1] as ClampToUnit does: below 0 becomes 0, then above 1 becomes 1.
inline float Sample(uint32_t state, float roughness) {
    const int32_t draw = static_cast<int32_t>((state >> 16) & 0x7FFFu);
    float value = static_cast<float>(draw) * roughness / 65535.0f;
    value = value < 0.0f ? 0.0f : value;
    value = value > 1.0f ? 1.0f : value;
    return value;
}

#if defined(__SSE2__) || defined(_M_X64) || (defined(_M_IX86_FP) && _M_IX86_FP >= 2)
// One group of eight lanes as two vectors of four: the same integer and
// single-precision operations as Sample, four at a time.
struct LaneGroup {
    __m128i low, high;  // states of the next eight draws
};

inline __m128i MultiplyLow32(__m128i a, __m128i b) {
    const __m128i even = _mm_mul_epu32(a, b);
    const __m128i odd = _mm_mul_epu32(_mm_srli_epi64(a, 32), _mm_srli_epi64(b, 32));
    return _mm_unpacklo_epi32(_mm_shuffle_epi32(even, _MM_SHUFFLE(0, 0, 2, 0)),
                              _mm_shuffle_epi32(odd, _MM_SHUFFLE(0, 0, 2, 0)));
}

inline __m128 SampleFour(__m128i state, __m128 roughness) {
    const __m128i draw = _mm_and_si128(_mm_srli_epi32(state, 16), _mm_set1_epi32(0x7FFF));
    __m128 value = _mm_div_ps(_mm_mul_ps(_mm_cvtepi32_ps(draw), roughness), _mm_set1_ps(65535.0f));
    value = _mm_max_ps(_mm_setzero_ps(), value);  // v < 0 ? 0 : v (NaN stays)
    return _mm_min_ps(_mm_set1_ps(1.0f), value);  // v > 1 ? 1 : v (NaN stays)
}

// Writes the draws of kLanes lanes per step for `steps` steps.
inline void FillLanes(float* row, int32_t steps, const uint32_t (&lane)[kLanes], float roughness) {
    __m128i low = _mm_loadu_si128(reinterpret_cast<const __m128i*>(lane));
    __m128i high = _mm_loadu_si128(reinterpret_cast<const __m128i*>(lane + 4));
    const __m128i a = _mm_set1_epi32(static_cast<int32_t>(kLaneJump.a));
    const __m128i c = _mm_set1_epi32(static_cast<int32_t>(kLaneJump.c));
    const __m128 r = _mm_set1_ps(roughness);
    for (int32_t step = 0; step < steps; ++step) {
        _mm_storeu_ps(row + step * kLanes, SampleFour(low, r));
        _mm_storeu_ps(row + step * kLanes + 4, SampleFour(high, r));
        low = _mm_add_epi32(MultiplyLow32(low, a), c);
        high = _mm_add_epi32(MultiplyLow32(high, a), c);
    }
}
#else
inline void FillLanes(float* row, int32_t steps, const uint32_t (&start)[kLanes], float roughness) {
    uint32_t lane[kLanes];
    for (int k = 0; k < kLanes; ++k) lane[k] = start[k];
    for (int32_t step = 0; step < steps; ++step)
        for (int k = 0; k < kLanes; ++k) {
            row[step * kLanes + k] = Sample(lane[k], roughness);
            lane[k] = lane[k] * kLaneJump.a + kLaneJump.c;
        }
}
#endif

// Fills `count` samples with the draws that follow `state`; returns the
// state of the last draw.
uint32_t FillRow(float* row, int32_t count, uint32_t state, float roughness) {
    const int32_t steps = count / kLanes;
    if (steps > 0) {
        // lane[k] holds the state of draw k + 1; after `steps` steps of
        // kLanes draws, the last one drawn is draw steps * kLanes.
        uint32_t lane[kLanes];
        for (int k = 0; k < kLanes; ++k) lane[k] = state = Step(state);
        FillLanes(row, steps, lane, roughness);
        state = lane[kLanes - 1];
        for (int32_t step = 1; step < steps; ++step) state = state * kLaneJump.a + kLaneJump.c;
    }
    for (int32_t c = steps * kLanes; c < count; ++c) {
        state = Step(state);
        row[c] = Sample(state, roughness);
    }
    return state;
}

}  // namespace

SimpleGenerator::SimpleGenerator() : DeviceType("EXSG") {
    SetupPorts(0, 1, PacketHeightfield);

    // region: parameters
    Parameter roughness("Roughness", 0.1f, 0.0f, 1.0f, 0);
    AddParameter(roughness, 0);

    // An enumeration keeps the range it was made with (-1) and names each
    // value.
    Parameter type("Type", 0, 0, 1, 0);
    type.MakeEnumeration(-1);
    type.SetEnumName(0, "Simple");
    type.SetEnumName(1, "Blank");
    AddParameter(type, 0);

    // Descriptions go to the device's own copies, not to the temporaries.
    parameters.Get(0)->SetDescription("Roughness controls the amount of noise added to the terrain");
    parameters.Get(1)->SetDescription("Choose from Simple Noise or a Blank Map!");
    // end region
}

const char* SimpleGenerator::GetDescription() { return "Generates some random noise on the terrain!"; }

const char* SimpleGenerator::GetName() { return "Simple Noise Generator"; }

bool SimpleGenerator::Flag39() { return false; }

bool SimpleGenerator::Compute(BuildContext* context) {
    // The accessors refresh each value from its port, if one drives it.
    const float roughness = GetFloatParameter("Roughness")->value.f;
    const int32_t choice = GetIntParameter("Type")->value.i;

    // A fresh plane of the size the host asks for; none means nothing to store.
    HXPacket* packet = hxkit::CreateHeightfield(context);
    if (!packet) return false;
    HeightfieldPayload* field = packet->Heightfield();

    if (choice != 0) {
        // "Blank" (and any other value a port may send): no draws, no
        // progress reports.
        packet->Clear();
        packet->ClampToUnit();
    } else {
        // Each sample is clamped as it is written, as ClampToUnit would.
        const int32_t width = field->width;
        float* samples = field->samples;
        const int64_t stride = *field->rowStride;
        hxkit::ParallelRows(
            field->height, width, int64_t{1} << 16, hxkit::ReportRow::Before,
            [=](int64_t begin, int64_t end) {
                if (width <= 0) return;
                const Jump skip = JumpBy(static_cast<uint64_t>(begin) * static_cast<uint64_t>(width));
                uint32_t state = kSeed * skip.a + skip.c;
                for (int64_t r = begin; r < end; ++r) state = FillRow(samples + r * stride, width, state, roughness);
            },
            [&](int32_t r) { context->ReportProgress(this, r, field->height); });
    }

    StoreData(packet, 0, context);
    return true;
}
