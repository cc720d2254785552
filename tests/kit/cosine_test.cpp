// The kit's cosine against long double cosl: within one ulp of the exact
// value over a dense sweep of small arguments, around the zeros of the
// cosine (where the range reduction cancels most), and over random arguments
// across the whole float range; the scalar, inline and array forms (the
// array's wider form where the processor has it, and its portable one) agree
// bit for bit; and a fixed set of results is the same on every build.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <vector>

#include "kit/Cosine.h"
#include "tests/support/FloatBits.h"

#if defined(__MINGW32__)
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
#endif

namespace {

using hxtest::Bits;

float FromBits(uint32_t bits) {
    float f;
    std::memcpy(&f, &bits, sizeof f);
    return f;
}

#if defined(__MINGW32__)
// MinGW's own cos and cosl run the x87 fcos instruction, which loses its
// accuracy for large arguments; the C run-time DLL's cos reduces its
// argument exactly, and a double is accurate enough to judge a float.
long double ReferenceCos(float x) {
    using CosFn = double (*)(double);
    static const CosFn crt = [] {
        FARPROC proc = GetProcAddress(LoadLibraryA("msvcrt.dll"), "cos");
        CosFn fn = nullptr;
        std::memcpy(&fn, &proc, sizeof fn);
        return fn;
    }();
    return crt(static_cast<double>(x));
}
#else
long double ReferenceCos(float x) { return cosl(static_cast<long double>(x)); }
#endif

// |result - cos(x)| in units of the last place of the exact value.
long double UlpError(float x, float result) {
    const long double exact = ReferenceCos(x);
    int exponent;
    frexpl(exact, &exponent);
    long double ulp = ldexpl(1.0L, exponent - 24);
    if (ulp < ldexpl(1.0L, -149)) ulp = ldexpl(1.0L, -149);
    return fabsl(static_cast<long double>(result) - exact) / ulp;
}

// Checks every argument against cosl and the three forms against each other.
void ExpectAccurate(const std::vector<float>& arguments) {
    std::vector<float> array(arguments.size()), portable(arguments.size());
    hxkit::CosArray(arguments.data(), array.data(), static_cast<int32_t>(arguments.size()));
    hxkit::cosine_detail::CosArrayPortable(arguments.data(), portable.data(), static_cast<int32_t>(arguments.size()));
    long double worst = 0;
    float worstAt = 0;
    size_t mismatches = 0;
    for (size_t i = 0; i < arguments.size(); ++i) {
        const float x = arguments[i];
        const float c = hxkit::Cos(x);
        if (Bits(c) != Bits(array[i]) || Bits(c) != Bits(portable[i])) ++mismatches;
        if (std::fabs(x) < 0x1p27f && Bits(c) != Bits(hxkit::CosFast(x))) ++mismatches;
        const long double error = UlpError(x, c);
        if (!(error <= worst)) {
            worst = error;
            worstAt = x;
        }
    }
    EXPECT_LT(worst, 1.0L) << "at " << worstAt;
    EXPECT_EQ(mismatches, 0u);
}

uint32_t NextRandom(uint64_t& state) {
    state = state * 6364136223846793005ull + 1442695040888963407ull;
    return static_cast<uint32_t>(state >> 32);
}

TEST(Cosine, DenseSweepOfSmallArguments) {
    // Every 256th float from 0 to 64 and their negatives (about 2^23 values
    // in all).
    std::vector<float> arguments;
    for (uint32_t bits = 0; bits <= Bits(64.0f); bits += 256) {
        arguments.push_back(FromBits(bits));
        arguments.push_back(-FromBits(bits));
    }
    ExpectAccurate(arguments);
}

TEST(Cosine, ArgumentsNextToZerosOfTheCosine) {
    // The 64 floats on either side of odd multiples of pi/2 up to 2^24.
    std::vector<float> arguments;
    for (double k = 1; k < 2.0e7; k = k * 1.01 + 2) {
        const double odd = 2 * std::floor(k / 2) + 1;
        const float centre = static_cast<float>(odd * 1.5707963267948966);
        for (int step = -64; step <= 64; ++step)
            arguments.push_back(FromBits(Bits(centre) + static_cast<uint32_t>(step)));
    }
    // Hard cases for the reduction of huge arguments.
    for (uint32_t bits : {0x5922AA80u, 0x4C800001u, 0x7F7FFFFFu, 0x60000001u, 0x4D000000u,
                          0x4CFFFFFFu, 0x7E123456u, 0x5E7B9566u})
        arguments.push_back(FromBits(bits));
    ExpectAccurate(arguments);
}

TEST(Cosine, RandomArgumentsOverTheWholeRange) {
    std::vector<float> arguments;
    uint64_t state = 2024;
    while (arguments.size() < (1u << 20)) {
        const uint32_t bits = NextRandom(state);
        if ((bits & 0x7F800000u) != 0x7F800000u) arguments.push_back(FromBits(bits));
    }
    ExpectAccurate(arguments);
}

TEST(Cosine, NonFiniteArgumentsGiveNaN) {
    const float inf = std::numeric_limits<float>::infinity();
    const std::vector<float> arguments = {inf, -inf, std::numeric_limits<float>::quiet_NaN(),
                                          -std::numeric_limits<float>::quiet_NaN(), 1.0f};
    std::vector<float> array(arguments.size());
    hxkit::CosArray(arguments.data(), array.data(), static_cast<int32_t>(arguments.size()));
    for (size_t i = 0; i < 4; ++i) {
        EXPECT_TRUE(std::isnan(hxkit::Cos(arguments[i])));
        EXPECT_TRUE(std::isnan(array[i]));
    }
    EXPECT_EQ(Bits(array[4]), Bits(hxkit::Cos(1.0f)));
}

TEST(Cosine, ArrayWorksInPlaceWithMixedLanesAndAnyLength) {
    // Lengths that leave remainders, a huge value and a NaN among small ones.
    for (int32_t length : {0, 1, 3, 4, 5, 11}) {
        std::vector<float> data(length);
        for (int32_t i = 0; i < length; ++i) data[i] = 0.37f * static_cast<float>(i);
        if (length > 2) data[2] = 3.0e30f;
        if (length > 5) data[5] = std::numeric_limits<float>::quiet_NaN();
        std::vector<float> expected(length);
        for (int32_t i = 0; i < length; ++i) expected[i] = hxkit::Cos(data[i]);
        hxkit::CosArray(data.data(), data.data(), length);
        for (int32_t i = 0; i < length; ++i) EXPECT_EQ(Bits(data[i]), Bits(expected[i])) << i;
    }
}

TEST(Cosine, SameBitsOnEveryBuild) {
    // Arguments whose exact cosine lies so close to the midpoint between two
    // floats that the slightest change in the double-precision steps (a fused
    // multiply-add, excess precision, another operation order) changes the
    // rounded result; the results are those of the 64-bit build.
    const uint32_t nearMidpoints[][2] = {
        {0x3A66C15Cu, 0x3F7FFFF9u}, {0x43224D54u, 0x3EF9F718u}, {0x3D63E0C6u, 0x3F7F9A9Au},
        {0x4BE5CCCDu, 0x3F752B38u}, {0x416E4B3Du, 0xBF2FA867u}, {0x419CC99Cu, 0x3F3B81B0u},
        {0x4171A067u, 0xBF525EE6u}, {0x444A0ECEu, 0xBF2A7C9Bu}, {0x429FBD95u, 0xBE73BDAEu},
        {0x3A400002u, 0x3F7FFFFBu}, {0x480AD750u, 0xBF63B8D0u}, {0x3980000Bu, 0x3F7FFFFFu},
        {0x3FC53EEDu, 0x3CF43225u}, {0x442D9D47u, 0xBF7C80B8u}, {0x469E9F73u, 0xBF6CE6E9u},
        {0x3ABD5088u, 0x3F7FFFEFu}, {0x3D1E082Eu, 0x3F7FCF3Bu}, {0x3FD0DBE3u, 0xBD79598Du},
        {0x41559986u, 0x3F3557B6u}, {0x3C6683AEu, 0x3F7FF984u}, {0x3CAB3EE2u, 0x3F7FF1AEu},
        {0x43A5864Du, 0xBEC2168Fu}, {0x3980000Au, 0x3F800000u}, {0x3D556EA5u, 0x3F7FA70Cu},
        {0x440A7A5Eu, 0x3F0C1AD4u}, {0x47565652u, 0x3F3D91BAu}, {0x4C26B28Du, 0xBF7D887Bu},
        {0x4C7A6D42u, 0xBF49C840u}, {0x3DA4D031u, 0x3F7F2BE6u}, {0x43EA6E81u, 0xBF387ED0u},
        {0x474DFF92u, 0x3F3315AEu}, {0x4A41B37Bu, 0x3F6690AEu}, {0x469EB07Cu, 0x3E8AF9C9u},
        {0x485AF5B0u, 0x3F40DA2Du}, {0x3B2A1517u, 0x3F7FFFC7u}, {0x3F8626A5u, 0x3EFF9EB8u},
        {0x464591AFu, 0xBF61EEFDu}, {0x49D6611Bu, 0x3EE88A1Eu}, {0x3B926C96u, 0x3F7FFF59u},
        {0x44A89A4Bu, 0xBEF20A09u}, {0x435FB065u, 0xBF4DF3BBu}, {0x4C1F1C49u, 0xBF49F470u},
        {0x3FC8BC8Du, 0x3B269B38u}, {0x4604983Cu, 0xBF50D28Au}, {0x48606CA1u, 0xBF7DE304u},
        {0x3CA40A11u, 0x3F7FF2DCu}, {0x4550B3EAu, 0xBF76D63Eu}, {0x39DDB3DDu, 0x3F7FFFFFu},
        {0x3D1FE02Fu, 0x3F7FCE16u}, {0x3F44A58Au, 0x3F381D45u}, {0x48437A35u, 0x3F214025u},
        {0x498EF3B8u, 0xBF79E09Fu}, {0x4B0B19CAu, 0xBEFB4B8Du}, {0x4B1BE8DAu, 0x3F2FCE8Cu},
        {0x4BB41F57u, 0x3F7FCB40u}, {0x4134CCC1u, 0x3E9976D1u}, {0x45FB1D5Au, 0x3F5D83D1u},
        {0x39800001u, 0x3F800000u}, {0x3B3CA325u, 0x3F7FFFBBu}, {0x3E4B6F69u, 0x3F7AF6F1u},
        {0x42871790u, 0x3AE91B09u}, {0x46F6A79Au, 0x3EB6F422u}, {0x4AE8CFB0u, 0x3F27ACD8u},
        {0x4EC97CEFu, 0xBF7C6B3Eu}, {0x531A5CEDu, 0xBF163894u}, {0x586EF66Eu, 0x3F505110u},
        {0x5C8E73A8u, 0xBF304B97u}, {0x6191FDA9u, 0x3F2A9390u}, {0x667F3B69u, 0xBF56262Bu},
        {0x6BA11B42u, 0xBEAFBDF9u}, {0x71651F01u, 0xBF566A0Cu}, {0x754536E2u, 0x3F76AACBu},
        {0x79D0B5E4u, 0xBF7BA795u}, {0x7DA08C4Cu, 0xBF61CF7Bu},
    };
    for (const auto& row : nearMidpoints) {
        const float x = FromBits(row[0]);
        EXPECT_EQ(Bits(hxkit::Cos(x)), row[1]) << std::hex << row[0];
        EXPECT_EQ(Bits(hxkit::Cos(-x)), row[1]) << std::hex << row[0];
        float array[4] = {x, -x, x, -x};
        hxkit::CosArray(array, array, 4);
        EXPECT_EQ(Bits(array[3]), row[1]) << std::hex << row[0];
    }
    // And a hash of the results for every 65537th bit pattern (all signs and
    // exponents).
    uint64_t hash = 1469598103934665603ull;
    for (uint64_t bits = 0; bits <= 0xFFFFFFFFull; bits += 65537) {
        hash ^= Bits(hxkit::Cos(FromBits(static_cast<uint32_t>(bits))));
        hash *= 1099511628211ull;
    }
    EXPECT_EQ(hash, 14658423030418984483ull);
    EXPECT_EQ(Bits(hxkit::Cos(0.0f)), Bits(1.0f));
}

}  // namespace
