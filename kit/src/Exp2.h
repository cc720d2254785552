// A power of two of the kit's own: the same bits on every build and
// platform, unlike the C library's exp2 and pow. Internal: only the
// exponential scale of float parameters uses it; devices get scaled values
// through the kit's parameter accessors.
#pragma once

namespace hxkit {
// 2^t, correctly rounded or within one unit in the last place. NaN gives
// NaN; large t gives +inf, very negative t gives 0.
double Exp2(double t);
}  // namespace hxkit
