// One pass over a heightfield's samples that finds what the writers need to
// know before they start: how many heights are not finite numbers (and where
// the first is), and the range of the finite ones.
#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>

#include "host/output/Pictures.h"

namespace host::output {

struct HeightScan {
    size_t bad = 0;               // heights that are NaN or infinite
    int32_t row = 0, column = 0;  // the first of them, in the samples' own row order
    float lo = INFINITY;          // the finite heights' range; lo > hi when there is none
    float hi = -INFINITY;
};

// Blocks of rows are scanned on the threads HX_THREADS allows; the answer
// does not depend on how many.
HeightScan ScanHeights(const HeightView& view);

}  // namespace host::output
