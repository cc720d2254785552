// A fast deflate encoder for bytes that hardly repeat (filtered noise): every
// byte is coded as a literal, without looking for matches, in one block with
// Huffman codes made for that block. One pass counts the bytes, a second
// writes their codes; several hundred MB/s on one core, where a matching
// compressor spends most of its time finding nothing.
//
// The output is plain raw deflate data (no zlib header or check value), so a
// caller can join it with data from zlib into one stream.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace host::output {

// Appends to `out` raw deflate data coding `data` as literals only, in one
// block with dynamic Huffman codes. With last == false the block is not final
// and is followed by an empty stored block, so that `out` ends on a byte
// boundary and further deflate data (from this function or from zlib) can
// follow, exactly as after zlib's Z_SYNC_FLUSH. With last == true the block
// is the final one, padded to a byte.
void DeflateLiterals(const unsigned char* data, size_t size, bool last, std::vector<unsigned char>& out);

// The exact number of bytes DeflateLiterals(data, size, true, out) would
// append (a non-final block is 5 bytes longer at most: the empty stored
// block), for choosing between it and a matching compressor on a sample of
// the data without encoding it.
size_t LiteralDeflatedSize(const unsigned char* data, size_t size);

// Optimal prefix code lengths of at most `limit` bits (package-merge) for
// the `n` symbols with counts `counts`: lengths[i] is 0 where counts[i] is 0.
// Where fewer than two counts are non-zero, the lowest unused symbols are
// added so that there are two codes of one bit, as every inflater accepts.
// Ties are broken by symbol, so the result depends on the counts alone.
// Needs 2 <= n <= 2^limit and 1 <= limit <= 15.
void LimitedCodeLengths(const uint64_t* counts, int n, int limit, unsigned char* lengths);

}  // namespace host::output
