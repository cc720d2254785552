#include "host/output/LiteralDeflate.h"

#include <algorithm>
#include <cstring>

namespace host::output {

namespace {

constexpr int kLiterals = 257;       // the 256 byte values and the end of the block
constexpr int kEndOfBlock = 256;
constexpr int kDistances = 2;        // never used; two codes of one bit keep every inflater content
constexpr int kLengthCodes = 19;     // the alphabet the code lengths are coded in
constexpr int kMaxBits = 15;         // longest literal code
constexpr int kMaxLengthBits = 7;    // longest code of the code-length alphabet
constexpr int kMaxSymbols = 288;     // the largest alphabet LimitedCodeLengths takes

// The order in which the code-length code's own lengths are sent.
constexpr unsigned char kLengthOrder[kLengthCodes] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};

// Extra bits after symbols 16 (repeat the previous length 3-6 times), 17
// (3-10 zeros) and 18 (11-138 zeros).
unsigned ExtraBits(unsigned symbol) { return symbol == 16 ? 2 : symbol == 17 ? 3 : symbol == 18 ? 7 : 0; }

// Counts of the 256 byte values, added to `totals`. Four tables, each byte of
// a word going to its own, so that runs of one value do not wait on the
// previous increment of the same counter.
void CountBytes(const unsigned char* data, size_t size, uint64_t* totals) {
    uint32_t counts[4][256];
    while (size) {
        // A chunk never overflows a 32-bit counter.
        const size_t chunk = std::min(size, size_t(1) << 30);
        std::memset(counts, 0, sizeof counts);
        size_t i = 0;
        for (; i + 8 <= chunk; i += 8) {
            uint32_t a, b;
            std::memcpy(&a, data + i, 4);
            std::memcpy(&b, data + i + 4, 4);
            ++counts[0][a & 255];
            ++counts[1][(a >> 8) & 255];
            ++counts[2][(a >> 16) & 255];
            ++counts[3][a >> 24];
            ++counts[0][b & 255];
            ++counts[1][(b >> 8) & 255];
            ++counts[2][(b >> 16) & 255];
            ++counts[3][b >> 24];
        }
        for (; i < chunk; ++i) ++counts[0][data[i]];
        for (int v = 0; v < 256; ++v)
            totals[v] += uint64_t(counts[0][v]) + counts[1][v] + counts[2][v] + counts[3][v];
        data += chunk;
        size -= chunk;
    }
}

// Canonical codes for `lengths`, bit-reversed: deflate sends a Huffman code
// most significant bit first into a stream that is otherwise filled from the
// least significant bit.
void CanonicalCodes(const unsigned char* lengths, int n, uint16_t* codes) {
    unsigned perLength[kMaxBits + 1] = {};
    for (int i = 0; i < n; ++i) ++perLength[lengths[i]];
    perLength[0] = 0;
    unsigned next[kMaxBits + 1] = {};
    unsigned code = 0;
    for (int bits = 1; bits <= kMaxBits; ++bits) {
        code = (code + perLength[bits - 1]) << 1;
        next[bits] = code;
    }
    for (int i = 0; i < n; ++i) {
        const unsigned length = lengths[i];
        codes[i] = 0;
        if (!length) continue;
        unsigned forward = next[length]++, reversed = 0;
        for (unsigned b = 0; b < length; ++b, forward >>= 1) reversed = (reversed << 1) | (forward & 1);
        codes[i] = static_cast<uint16_t>(reversed);
    }
}

// Everything about one block but its literals: the codes, the code lengths
// as sent, and the block's length in bits.
struct Plan {
    unsigned char literalLengths[kLiterals];
    uint16_t literalCodes[kLiterals];
    unsigned char lengthLengths[kLengthCodes];
    uint16_t lengthCodes[kLengthCodes];
    // The code lengths of both alphabets in the code-length alphabet: a
    // symbol and the value of its extra bits each.
    unsigned char sent[kLiterals + kDistances];
    unsigned char extra[kLiterals + kDistances];
    int sentCount = 0;
    int lengthCodesSent = 0;  // HCLEN + 4
    uint64_t bits = 0;        // of the final block, up to its last code
};

void Send(Plan& plan, unsigned symbol, unsigned extra = 0) {
    plan.sent[plan.sentCount] = static_cast<unsigned char>(symbol);
    plan.extra[plan.sentCount] = static_cast<unsigned char>(extra);
    ++plan.sentCount;
}

// Adds one alphabet's code lengths to the plan, runs of zeros as 17 or 18
// and repeats of another length as 16 after the length itself.
void SendLengths(Plan& plan, const unsigned char* lengths, int n) {
    for (int i = 0; i < n;) {
        const unsigned length = lengths[i];
        int run = 1;
        while (i + run < n && lengths[i + run] == length) ++run;
        i += run;
        if (length == 0) {
            while (run >= 11) {
                const int take = std::min(run, 138);
                Send(plan, 18, static_cast<unsigned>(take - 11));
                run -= take;
            }
            if (run >= 3) {
                Send(plan, 17, static_cast<unsigned>(run - 3));
                run = 0;
            }
        } else {
            Send(plan, length);
            --run;
            while (run >= 3) {
                const int take = std::min(run, 6);
                Send(plan, 16, static_cast<unsigned>(take - 3));
                run -= take;
            }
        }
        for (; run > 0; --run) Send(plan, length);
    }
}

void MakePlan(const uint64_t* byteCounts, Plan& plan) {
    uint64_t counts[kLiterals];
    std::copy(byteCounts, byteCounts + 256, counts);
    counts[kEndOfBlock] = 1;
    LimitedCodeLengths(counts, kLiterals, kMaxBits, plan.literalLengths);
    CanonicalCodes(plan.literalLengths, kLiterals, plan.literalCodes);

    static const unsigned char kDistanceLengths[kDistances] = {1, 1};
    plan.sentCount = 0;
    SendLengths(plan, plan.literalLengths, kLiterals);
    SendLengths(plan, kDistanceLengths, kDistances);
    uint64_t lengthCounts[kLengthCodes] = {};
    for (int i = 0; i < plan.sentCount; ++i) ++lengthCounts[plan.sent[i]];
    LimitedCodeLengths(lengthCounts, kLengthCodes, kMaxLengthBits, plan.lengthLengths);
    CanonicalCodes(plan.lengthLengths, kLengthCodes, plan.lengthCodes);
    plan.lengthCodesSent = kLengthCodes;
    while (plan.lengthCodesSent > 4 && plan.lengthLengths[kLengthOrder[plan.lengthCodesSent - 1]] == 0)
        --plan.lengthCodesSent;

    uint64_t bits = 3 + 5 + 5 + 4 + 3 * static_cast<uint64_t>(plan.lengthCodesSent);
    for (int i = 0; i < plan.sentCount; ++i) bits += plan.lengthLengths[plan.sent[i]] + ExtraBits(plan.sent[i]);
    for (int v = 0; v < 256; ++v) bits += byteCounts[v] * plan.literalLengths[v];
    plan.bits = bits + plan.literalLengths[kEndOfBlock];
}

// Stores the 8 bytes of `bits`, least significant first (one store where
// the machine is little-endian).
inline void Store64(unsigned char* p, uint64_t bits) {
    for (int i = 0; i < 8; ++i) p[i] = static_cast<unsigned char>(bits >> (8 * i));
}

// Fills bytes from the least significant bit. Every flush writes 8 bytes and
// keeps fewer than 8 bits back, so the buffer needs 8 bytes to spare.
struct BitWriter {
    unsigned char* p;
    uint64_t bits = 0;
    unsigned count = 0;

    void Flush() {
        Store64(p, bits);
        p += count >> 3;
        bits >>= count & 56u;
        count &= 7u;
    }
    void Put(uint32_t value, unsigned n) {
        bits |= uint64_t(value) << count;
        count += n;
        Flush();
    }
    void PadToByte() {
        if (count) Put(0, 8 - count);
    }
};

// The literals, four codes between flushes: a table entry is a code in its
// low 16 bits and its length above. Pairs of codes are joined before they go
// into the buffer, so that four codes wait on the buffer's length once. Four
// codes of up to 56 bits together go in at once beside the 7 bits kept back:
// the buffer then holds at most 63 bits, and a flush always leaves fewer
// than 8 (at 64 it would shift by nothing and keep bits already stored).
// Longer runs, which only rare long codes make, go in as two pairs.
void PutLiterals(const unsigned char* data, size_t size, const uint32_t* table, BitWriter& writer) {
    unsigned char* p = writer.p;
    uint64_t bits = writer.bits;
    unsigned count = writer.count;
    size_t i = 0;
    for (; i + 4 <= size; i += 4) {
        const uint32_t a = table[data[i]], b = table[data[i + 1]], c = table[data[i + 2]], d = table[data[i + 3]];
        const unsigned abLength = (a >> 16) + (b >> 16), cdLength = (c >> 16) + (d >> 16);
        const uint64_t ab = (a & 0xFFFFu) | (uint64_t(b & 0xFFFFu) << (a >> 16));
        const uint64_t cd = (c & 0xFFFFu) | (uint64_t(d & 0xFFFFu) << (c >> 16));
        if (abLength + cdLength <= 56) {
            bits |= (ab | (cd << abLength)) << count;
            count += abLength + cdLength;
        } else {
            bits |= ab << count;
            count += abLength;
            Store64(p, bits);
            p += count >> 3;
            bits >>= count & 56u;
            count &= 7u;
            bits |= cd << count;
            count += cdLength;
        }
        Store64(p, bits);
        p += count >> 3;
        bits >>= count & 56u;
        count &= 7u;
    }
    writer.p = p;
    writer.bits = bits;
    writer.count = count;
    for (; i < size; ++i) writer.Put(table[data[i]] & 0xFFFFu, table[data[i]] >> 16);
}

}  // namespace

void LimitedCodeLengths(const uint64_t* counts, int n, int limit, unsigned char* lengths) {
    // The used symbols, rarest first; equal counts by symbol.
    int order[kMaxSymbols];
    int used = 0;
    for (int i = 0; i < n; ++i) {
        lengths[i] = 0;
        if (counts[i]) order[used++] = i;
    }
    if (used < 2) {
        for (int i = 0; used < 2 && i < n; ++i)
            if (!counts[i]) order[used++] = i;
        lengths[order[0]] = lengths[order[1]] = 1;
        return;
    }
    std::sort(order, order + used,
              [counts](int a, int b) { return counts[a] < counts[b] || (counts[a] == counts[b] && a < b); });

    // Package-merge. The list of the deepest level is the symbols; the list
    // of each level above is the symbols merged with the pairs of the list
    // below (a symbol before a pair of the same weight). No more than the
    // first 2 * used - 2 items of a list are ever taken, so each is cut
    // there. leaf[level][k] tells whether item k of that level is a symbol.
    const int keep = 2 * used - 2;
    bool leaf[kMaxBits][2 * kMaxSymbols];
    int size[kMaxBits];
    uint64_t below[2 * kMaxSymbols], list[2 * kMaxSymbols];
    for (int k = 0; k < used; ++k) {
        below[k] = counts[order[k]];
        leaf[limit - 1][k] = true;
    }
    size[limit - 1] = std::min(used, keep);
    for (int level = limit - 2; level >= 0; --level) {
        const int pairs = size[level + 1] / 2;
        int s = 0, p = 0, k = 0;
        while (k < keep && (s < used || p < pairs)) {
            const uint64_t symbol = s < used ? counts[order[s]] : 0;
            const uint64_t pair = p < pairs ? below[2 * p] + below[2 * p + 1] : 0;
            const bool takeSymbol = p >= pairs || (s < used && symbol <= pair);
            list[k] = takeSymbol ? symbol : pair;
            leaf[level][k] = takeSymbol;
            s += takeSymbol;
            p += !takeSymbol;
            ++k;
        }
        size[level] = k;
        std::copy(list, list + k, below);
    }

    // The first `keep` items of the top list are taken; a pair taken takes
    // its two items of the level below. The symbols taken on a level are
    // the rarest ones, and each level a symbol is taken on is one bit more.
    int take = keep;
    for (int level = 0; level < limit && take > 0; ++level) {
        int symbols = 0;
        for (int k = 0; k < take; ++k) symbols += leaf[level][k];
        for (int k = 0; k < symbols; ++k) ++lengths[order[k]];
        take = 2 * (take - symbols);
    }
}

size_t LiteralDeflatedSize(const unsigned char* data, size_t size) {
    uint64_t counts[256] = {};
    CountBytes(data, size, counts);
    Plan plan;
    MakePlan(counts, plan);
    return static_cast<size_t>((plan.bits + 7) / 8);
}

void DeflateLiterals(const unsigned char* data, size_t size, bool last, std::vector<unsigned char>& out) {
    uint64_t counts[256] = {};
    CountBytes(data, size, counts);
    Plan plan;
    MakePlan(counts, plan);
    // A block that is not the last is followed by an empty stored block: its
    // 3 header bits, the padding to a byte, and its lengths 0 and ~0.
    const size_t bytes = static_cast<size_t>(last ? (plan.bits + 7) / 8 : (plan.bits + 3 + 7) / 8 + 4);
    const size_t start = out.size();
    out.resize(start + bytes + 8);

    BitWriter writer{out.data() + start};
    writer.Put(last ? 1 : 0, 1);
    writer.Put(2, 2);  // dynamic Huffman codes
    writer.Put(kLiterals - 257, 5);
    writer.Put(kDistances - 1, 5);
    writer.Put(static_cast<uint32_t>(plan.lengthCodesSent - 4), 4);
    for (int i = 0; i < plan.lengthCodesSent; ++i) writer.Put(plan.lengthLengths[kLengthOrder[i]], 3);
    for (int i = 0; i < plan.sentCount; ++i) {
        const unsigned symbol = plan.sent[i];
        writer.Put(plan.lengthCodes[symbol], plan.lengthLengths[symbol]);
        if (ExtraBits(symbol)) writer.Put(plan.extra[i], ExtraBits(symbol));
    }

    uint32_t table[256];
    for (int v = 0; v < 256; ++v) table[v] = plan.literalCodes[v] | (uint32_t(plan.literalLengths[v]) << 16);
    PutLiterals(data, size, table, writer);
    writer.Put(plan.literalCodes[kEndOfBlock], plan.literalLengths[kEndOfBlock]);
    if (!last) {
        writer.Put(0, 3);  // not final, stored
        writer.PadToByte();
        writer.Put(0x0000, 16);
        writer.Put(0xFFFF, 16);
    }
    writer.PadToByte();
    out.resize(start + bytes);
}

}  // namespace host::output
