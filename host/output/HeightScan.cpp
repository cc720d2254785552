#include "host/output/HeightScan.h"

#include <algorithm>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "kit/ParallelLoop.h"

namespace host::output {

namespace {

struct RowScan {
    float lo = INFINITY, hi = -INFINITY;  // of the finite heights
    size_t bad = 0;                       // heights that are not
};

// One row without a branch per sample: a height that is not finite counts
// as bad and, for the range, as the infinity that leaves it as it is. Four
// samples at a time where the machine has vectors.
RowScan ScanRow(const float* row, int32_t width) {
    RowScan scan;
    int32_t x = 0;
#if defined(__SSE2__)
    __m128 lo = _mm_set1_ps(INFINITY), hi = _mm_set1_ps(-INFINITY);
    __m128i bad = _mm_setzero_si128();
    const __m128i exponent = _mm_set1_epi32(0x7F800000);
    for (; x + 4 <= width; x += 4) {
        const __m128 v = _mm_loadu_ps(row + x);
        // All exponent bits set: infinite or not a number.
        const __m128i notFinite = _mm_cmpeq_epi32(_mm_and_si128(_mm_castps_si128(v), exponent), exponent);
        const __m128 keep = _mm_castsi128_ps(notFinite);
        lo = _mm_min_ps(lo, _mm_or_ps(_mm_and_ps(keep, _mm_set1_ps(INFINITY)), _mm_andnot_ps(keep, v)));
        hi = _mm_max_ps(hi, _mm_or_ps(_mm_and_ps(keep, _mm_set1_ps(-INFINITY)), _mm_andnot_ps(keep, v)));
        bad = _mm_sub_epi32(bad, notFinite);
    }
    alignas(16) float los[4], his[4];
    alignas(16) uint32_t bads[4];
    _mm_store_ps(los, lo);
    _mm_store_ps(his, hi);
    _mm_store_si128(reinterpret_cast<__m128i*>(bads), bad);
    for (int k = 0; k < 4; ++k) {
        scan.lo = std::min(scan.lo, los[k]);
        scan.hi = std::max(scan.hi, his[k]);
        scan.bad += bads[k];
    }
#endif
    for (; x < width; ++x) {
        const float v = row[x];
        if (!std::isfinite(v)) {
            ++scan.bad;
            continue;
        }
        scan.lo = std::min(scan.lo, v);
        scan.hi = std::max(scan.hi, v);
    }
    return scan;
}

}  // namespace

HeightScan ScanHeights(const HeightView& view) {
    HeightScan total;
    if (view.width <= 0 || view.height <= 0 || !view.samples) return total;
    const int64_t rowsPerBlock = std::max<int64_t>(1, (int64_t{1} << 16) / view.width);
    std::vector<HeightScan> blocks(static_cast<size_t>((view.height + rowsPerBlock - 1) / rowsPerBlock));
    hxkit::ParallelFor(view.height, rowsPerBlock, rowsPerBlock, [&](int64_t begin, int64_t end) {
        // Counted in locals and stored once: the blocks' results lie side by
        // side, and writing them sample by sample would make the threads
        // fight over their cache lines.
        HeightScan block;
        float lo = INFINITY, hi = -INFINITY;
        size_t bad = 0;
        for (int64_t y = begin; y < end; ++y) {
            const float* row = view.samples + static_cast<size_t>(y) * static_cast<size_t>(view.stride);
            const RowScan scan = ScanRow(row, view.width);
            lo = std::min(lo, scan.lo);
            hi = std::max(hi, scan.hi);
            if (scan.bad && bad == 0) {
                for (int32_t x = 0; x < view.width; ++x)
                    if (!std::isfinite(row[x])) {
                        block.row = static_cast<int32_t>(y);
                        block.column = x;
                        break;
                    }
            }
            bad += scan.bad;
        }
        // Taken one at a time, the first of two equal heights is kept: only
        // 0 and -0 are equal and tell apart, so where the range ends at
        // zero it takes the sign of the first zero.
        if (lo == 0.0f || hi == 0.0f) {
            bool loSet = lo != 0.0f, hiSet = hi != 0.0f;
            for (int64_t y = begin; y < end && !(loSet && hiSet); ++y) {
                const float* row = view.samples + static_cast<size_t>(y) * static_cast<size_t>(view.stride);
                for (int32_t x = 0; x < view.width; ++x) {
                    if (row[x] != 0.0f) continue;
                    if (!loSet) lo = row[x];
                    if (!hiSet) hi = row[x];
                    loSet = hiSet = true;
                    break;
                }
            }
        }
        block.bad = bad;
        block.lo = lo;
        block.hi = hi;
        blocks[static_cast<size_t>(begin / rowsPerBlock)] = block;
    });
    for (const HeightScan& block : blocks) {
        total.lo = std::min(total.lo, block.lo);
        total.hi = std::max(total.hi, block.hi);
        if (block.bad && total.bad == 0) {
            total.row = block.row;
            total.column = block.column;
        }
        total.bad += block.bad;
    }
    return total;
}

}  // namespace host::output
