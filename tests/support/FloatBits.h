// The bits of a floating-point value, for tests that compare results
// exactly: 0 and -0 differ there, and a NaN equals only the same NaN.
#pragma once

#include <cstdint>
#include <cstring>

namespace hxtest {

inline uint32_t Bits(float value) {
    uint32_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    return bits;
}

inline uint64_t Bits(double value) {
    uint64_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    return bits;
}

}  // namespace hxtest
