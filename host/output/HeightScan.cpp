#include "host/output/HeightScan.h"

#include <algorithm>
#include <vector>

#include "kit/ParallelLoop.h"

namespace host::output {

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
            for (int32_t x = 0; x < view.width; ++x) {
                const float v = row[x];
                if (!std::isfinite(v)) {
                    if (bad++ == 0) {
                        block.row = static_cast<int32_t>(y);
                        block.column = x;
                    }
                    continue;
                }
                lo = std::min(lo, v);
                hi = std::max(hi, v);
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
