// The literal-only deflate encoder: zlib inflates what it writes back to the
// input, for inputs from empty to skewed enough to need the 15-bit limit;
// the size it predicts is the size it writes; non-final blocks join with each
// other and with zlib's own data into one stream; the code lengths stay
// within their limit and are optimal on small histograms.
#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "host/output/LiteralDeflate.h"

namespace {

using Bytes = std::vector<unsigned char>;
using host::output::DeflateLiterals;
using host::output::LimitedCodeLengths;
using host::output::LiteralDeflatedSize;

// Inflates a raw deflate stream that must end in a final block; false when
// zlib refuses it or it does not end where the data ends.
bool Inflate(const Bytes& packed, size_t expectedSize, Bytes& out) {
    z_stream z{};
    if (inflateInit2(&z, -15) != Z_OK) return false;
    out.assign(expectedSize + 16, 0);
    z.next_in = const_cast<Bytef*>(packed.data());
    z.avail_in = static_cast<uInt>(packed.size());
    z.next_out = out.data();
    z.avail_out = static_cast<uInt>(out.size());
    const int result = inflate(&z, Z_FINISH);
    const bool ok = result == Z_STREAM_END && z.avail_in == 0;
    out.resize(out.size() - z.avail_out);
    inflateEnd(&z);
    return ok;
}

Bytes Random(size_t size, uint32_t seed) {
    Bytes bytes(size);
    for (auto& b : bytes) {
        seed = seed * 1664525u + 1013904223u;
        b = static_cast<unsigned char>(seed >> 24);
    }
    return bytes;
}

// Byte v repeated Fibonacci(v + 1) times, v = 0 .. 24: the unlimited
// Huffman code would be 24 bits deep.
Bytes Fibonacci() {
    Bytes bytes;
    size_t a = 1, b = 1;
    for (int v = 0; v < 25; ++v) {
        bytes.insert(bytes.end(), a, static_cast<unsigned char>(v));
        const size_t next = a + b;
        a = b;
        b = next;
    }
    return bytes;
}

// Counts halving from 2^16 for bytes 0 .. 15 and 8 each for bytes 16 .. 55,
// arranged so that the data starts with eight runs of four codes that are 57
// bits together, one run at each bit offset: the most the bit buffer ever
// holds at once (7 bits kept back and 57 new ones).
Bytes LongCodesAtEveryOffset() {
    uint64_t counts[257] = {};
    for (int v = 0; v < 16; ++v) counts[v] = uint64_t(1) << (16 - v);
    for (int v = 16; v < 56; ++v) counts[v] = 8;
    counts[256] = 1;  // the end of the block, as the encoder counts it
    unsigned char lengths[257];
    LimitedCodeLengths(counts, 257, 15, lengths);
    int pick[4] = {-1, -1, -1, -1};
    for (int a = 0; a < 56 && pick[0] < 0; ++a)
        for (int b = a + 1; b < 56 && pick[0] < 0; ++b)
            for (int c = b + 1; c < 56 && pick[0] < 0; ++c)
                for (int d = c + 1; d < 56 && pick[0] < 0; ++d)
                    if (std::min({counts[a], counts[b], counts[c], counts[d]}) >= 8 &&
                        lengths[a] + lengths[b] + lengths[c] + lengths[d] == 57) {
                        pick[0] = a, pick[1] = b, pick[2] = c, pick[3] = d;
                    }
    EXPECT_GE(pick[0], 0) << "no four codes of 57 bits";
    // Whatever the header's length, each run of 57 bits moves the offset on
    // by one, so eight runs meet all eight offsets.
    Bytes data;
    for (int run = 0; run < 8 && pick[0] >= 0; ++run)
        for (int k : pick) data.push_back(static_cast<unsigned char>(k)), --counts[k];
    for (int v = 0; v < 56; ++v) data.insert(data.end(), counts[v], static_cast<unsigned char>(v));
    return data;
}

struct Case {
    const char* name;
    Bytes data;
};

std::vector<Case> Cases() {
    Bytes all(256);
    for (int v = 0; v < 256; ++v) all[static_cast<size_t>(v)] = static_cast<unsigned char>(v);
    return {
        {"empty", {}},
        {"one byte", {42}},
        {"1 MiB of one value", Bytes(size_t(1) << 20, 0xA5)},
        {"1 MiB random", Random(size_t(1) << 20, 1)},
        {"all 256 values", all},
        {"Fibonacci counts", Fibonacci()},
        {"four long codes at every bit offset", LongCodesAtEveryOffset()},
    };
}

TEST(LiteralDeflate, InflatesToTheInputAndHasThePredictedSize) {
    for (const Case& c : Cases()) {
        SCOPED_TRACE(c.name);
        for (const bool last : {true, false}) {
            // Appended after bytes that are already there, which stay.
            Bytes packed = {1, 2, 3};
            DeflateLiterals(c.data.data(), c.data.size(), last, packed);
            ASSERT_GE(packed.size(), 3u);
            EXPECT_EQ(packed[0], 1);
            EXPECT_EQ(packed[2], 3);
            const Bytes own(packed.begin() + 3, packed.end());
            if (last) {
                EXPECT_EQ(own.size(), LiteralDeflatedSize(c.data.data(), c.data.size()));
                Bytes inflated;
                ASSERT_TRUE(Inflate(own, c.data.size(), inflated));
                EXPECT_TRUE(inflated == c.data);
            } else {
                // The flush marker ends it, as after zlib's sync flush.
                ASSERT_GE(own.size(), 4u);
                EXPECT_EQ(Bytes(own.end() - 4, own.end()), (Bytes{0, 0, 0xFF, 0xFF}));
                EXPECT_LE(own.size(), LiteralDeflatedSize(c.data.data(), c.data.size()) + 5);
            }
        }
    }
}

TEST(LiteralDeflate, NonFinalBlocksJoinIntoOneStream) {
    const std::vector<Case> cases = Cases();
    Bytes packed, expected;
    for (const Case& c : cases) {
        DeflateLiterals(c.data.data(), c.data.size(), &c == &cases.back(), packed);
        expected.insert(expected.end(), c.data.begin(), c.data.end());
    }
    Bytes inflated;
    ASSERT_TRUE(Inflate(packed, expected.size(), inflated));
    EXPECT_TRUE(inflated == expected);
}

// zlib's raw deflate of `data`, ended with `flush`.
Bytes ZlibDeflate(const Bytes& data, int flush) {
    z_stream z{};
    EXPECT_EQ(deflateInit2(&z, 6, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY), Z_OK);
    Bytes packed(deflateBound(&z, static_cast<uLong>(data.size())) + 64);
    z.next_in = const_cast<Bytef*>(data.data());
    z.avail_in = static_cast<uInt>(data.size());
    z.next_out = packed.data();
    z.avail_out = static_cast<uInt>(packed.size());
    EXPECT_EQ(deflate(&z, flush), flush == Z_FINISH ? Z_STREAM_END : Z_OK);
    packed.resize(packed.size() - z.avail_out);
    deflateEnd(&z);
    return packed;
}

TEST(LiteralDeflate, JoinsWithZlibEitherWay) {
    const Bytes noise = Random(100000, 7);
    std::string text;
    for (int i = 0; i < 2000; ++i) text += "row " + std::to_string(i % 37) + " of the picture; ";
    const Bytes words(text.begin(), text.end());
    Bytes expected = noise;
    expected.insert(expected.end(), words.begin(), words.end());

    Bytes oursFirst;
    DeflateLiterals(noise.data(), noise.size(), false, oursFirst);
    const Bytes finished = ZlibDeflate(words, Z_FINISH);
    oursFirst.insert(oursFirst.end(), finished.begin(), finished.end());
    Bytes inflated;
    ASSERT_TRUE(Inflate(oursFirst, expected.size(), inflated));
    EXPECT_TRUE(inflated == expected);

    Bytes zlibFirst = ZlibDeflate(noise, Z_SYNC_FLUSH);
    DeflateLiterals(words.data(), words.size(), true, zlibFirst);
    ASSERT_TRUE(Inflate(zlibFirst, expected.size(), inflated));
    EXPECT_TRUE(inflated == expected);
}

TEST(LiteralDeflate, SameBytesOnEveryBuild) {
    // Ties in the counts (Fibonacci's two ones, the many unused values) are
    // where an order that depends on the build would show.
    const Bytes data = Fibonacci();
    Bytes packed;
    DeflateLiterals(data.data(), data.size(), true, packed);
    EXPECT_EQ(crc32(0L, packed.data(), static_cast<uInt>(packed.size())), 3029643527u);
}

// Sum of 2^-length over the codes, in units of 2^-limit: 2^limit for a
// complete code, more for one no decoder can take.
uint64_t Kraft(const std::vector<unsigned char>& lengths, int limit) {
    uint64_t sum = 0;
    for (const unsigned char length : lengths)
        if (length) sum += uint64_t(1) << (limit - length);
    return sum;
}

uint64_t Cost(const std::vector<uint64_t>& counts, const std::vector<unsigned char>& lengths) {
    uint64_t bits = 0;
    for (size_t i = 0; i < counts.size(); ++i) bits += counts[i] * lengths[i];
    return bits;
}

TEST(LimitedCodeLengths, CompleteAndWithinTheLimitOnFibonacciCounts) {
    struct Alphabet {
        int n, limit;
    };
    for (const Alphabet a : {Alphabet{19, 7}, Alphabet{257, 15}, Alphabet{286, 15}}) {
        SCOPED_TRACE(a.n);
        // Capped where they would overflow the sums: the rest tie.
        std::vector<uint64_t> counts(static_cast<size_t>(a.n));
        uint64_t x = 1, y = 1;
        for (auto& c : counts) {
            c = x;
            const uint64_t next = std::min(x + y, uint64_t(1) << 40);
            x = y;
            y = next;
        }
        std::vector<unsigned char> lengths(counts.size());
        LimitedCodeLengths(counts.data(), a.n, a.limit, lengths.data());
        for (const unsigned char length : lengths) {
            EXPECT_GE(length, 1);
            EXPECT_LE(length, a.limit);
        }
        EXPECT_EQ(Kraft(lengths, a.limit), uint64_t(1) << a.limit);
    }
}

TEST(LimitedCodeLengths, FewerThanTwoUsedSymbolsStillMakeTwoCodes) {
    struct Example {
        std::vector<uint64_t> counts;
        std::vector<unsigned char> lengths;
    };
    const Example examples[] = {
        {{0, 0, 0, 0}, {1, 1, 0, 0}},
        {{0, 0, 9, 0}, {1, 0, 1, 0}},
        {{5, 0, 0, 0}, {1, 1, 0, 0}},
    };
    for (const Example& e : examples) {
        std::vector<unsigned char> lengths(e.counts.size());
        LimitedCodeLengths(e.counts.data(), static_cast<int>(e.counts.size()), 7, lengths.data());
        EXPECT_EQ(lengths, e.lengths);
    }
}

// The cheapest lengths of 1 .. limit bits for all symbols that fit (the
// Kraft sum at most 1), by trying every one.
uint64_t BestCost(const std::vector<uint64_t>& counts, int limit) {
    std::vector<unsigned char> lengths(counts.size(), 1);
    uint64_t best = UINT64_MAX;
    for (;;) {
        if (Kraft(lengths, limit) <= (uint64_t(1) << limit)) best = std::min(best, Cost(counts, lengths));
        size_t i = 0;
        while (i < lengths.size() && lengths[i] == limit) lengths[i++] = 1;
        if (i == lengths.size()) return best;
        ++lengths[i];
    }
}

TEST(LimitedCodeLengths, OptimalOnSmallHistograms) {
    const std::vector<uint64_t> histograms[] = {
        {1, 1, 2, 3, 5, 8, 13, 21},  // unlimited depth 7
        {1, 1, 1, 1, 1, 1, 1, 1},
        {100, 1, 1, 50, 2, 2, 7},
        {3, 3, 3, 1000},
    };
    for (const auto& counts : histograms) {
        for (const int limit : {3, 4, 5}) {
            if (counts.size() > (size_t(1) << limit)) continue;
            SCOPED_TRACE(limit);
            std::vector<unsigned char> lengths(counts.size());
            LimitedCodeLengths(counts.data(), static_cast<int>(counts.size()), limit, lengths.data());
            EXPECT_LE(Kraft(lengths, limit), uint64_t(1) << limit);
            for (const unsigned char length : lengths) EXPECT_LE(length, limit);
            EXPECT_EQ(Cost(counts, lengths), BestCost(counts, limit));
        }
    }
}

}  // namespace
