// Exact-count little-endian field reads and writes for the saved forms:
// what the kit writes every saved form with, and what a device or a host
// that reads or writes the same forms uses too.
//
// Every read either fills its target completely or leaves it untouched and
// answers false: a stream that ends inside a field never leaves half a value
// behind. Texts of a stored length are read in bounded chunks, so a length
// word alone never makes a reader allocate more than the stream has
// delivered plus one chunk.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <istream>
#include <ostream>

namespace hxkit {

// Largest fixed field read in one piece (names are 32 bytes).
constexpr std::size_t kMaxFieldBytes = 64;
// Bytes read at a time when a stored length says how much is to come.
constexpr std::size_t kReadChunk = 64 * 1024;

// Reads exactly `count` (at most kMaxFieldBytes) bytes into target; on a
// short read target keeps its old bytes and the answer is false.
inline bool ReadBytes(std::istream& in, void* target, std::size_t count) {
    char buffer[kMaxFieldBytes];
    if (count > sizeof(buffer)) return false;
    in.read(buffer, static_cast<std::streamsize>(count));
    if (static_cast<std::size_t>(in.gcount()) != count) return false;
    std::memcpy(target, buffer, count);
    return true;
}

// One byte; false when the stream ends first (then `value` is unchanged).
inline bool ReadU8(std::istream& in, uint8_t& value) { return ReadBytes(in, &value, 1); }

// A little-endian 16-bit number; false when the stream ends first.
inline bool ReadU16(std::istream& in, uint16_t& value) {
    unsigned char b[2];
    if (!ReadBytes(in, b, 2)) return false;
    value = static_cast<uint16_t>(b[0] | (b[1] << 8));
    return true;
}

// A little-endian 32-bit number; false when the stream ends first.
inline bool ReadU32(std::istream& in, uint32_t& value) {
    unsigned char b[4];
    if (!ReadBytes(in, b, 4)) return false;
    value = static_cast<uint32_t>(b[0]) | (static_cast<uint32_t>(b[1]) << 8) |
            (static_cast<uint32_t>(b[2]) << 16) | (static_cast<uint32_t>(b[3]) << 24);
    return true;
}

// A little-endian signed 32-bit number; false when the stream ends first.
inline bool ReadI32(std::istream& in, int32_t& value) {
    uint32_t bits;
    if (!ReadU32(in, bits)) return false;
    std::memcpy(&value, &bits, 4);
    return true;
}

// A little-endian 32-bit float, bit for bit; false when the stream ends first.
inline bool ReadF32(std::istream& in, float& value) {
    uint32_t bits;
    if (!ReadU32(in, bits)) return false;
    std::memcpy(&value, &bits, 4);
    return true;
}

// Reads four bytes and answers whether they are `tag`; false as well when
// the stream ends first.
inline bool ReadTag(std::istream& in, const char* tag) {
    char got[4];
    return ReadBytes(in, got, 4) && std::memcmp(got, tag, 4) == 0;
}

// `count` bytes as they are.
inline void WriteBytes(std::ostream& out, const void* data, std::size_t count) {
    out.write(static_cast<const char*>(data), static_cast<std::streamsize>(count));
}

// One byte.
inline void WriteU8(std::ostream& out, uint8_t value) { WriteBytes(out, &value, 1); }

// A 16-bit number, little-endian.
inline void WriteU16(std::ostream& out, uint16_t value) {
    const unsigned char b[2] = {static_cast<unsigned char>(value),
                                static_cast<unsigned char>(value >> 8)};
    WriteBytes(out, b, 2);
}

// A 32-bit number, little-endian.
inline void WriteU32(std::ostream& out, uint32_t value) {
    const unsigned char b[4] = {
        static_cast<unsigned char>(value), static_cast<unsigned char>(value >> 8),
        static_cast<unsigned char>(value >> 16), static_cast<unsigned char>(value >> 24)};
    WriteBytes(out, b, 4);
}

// A signed 32-bit number, little-endian.
inline void WriteI32(std::ostream& out, int32_t value) {
    uint32_t bits;
    std::memcpy(&bits, &value, 4);
    WriteU32(out, bits);
}

// A 32-bit float, bit for bit, little-endian.
inline void WriteF32(std::ostream& out, float value) {
    uint32_t bits;
    std::memcpy(&bits, &value, 4);
    WriteU32(out, bits);
}

// Reads exactly `count` bytes (count > 0) into a new block from the
// AllocMemory of hxkit::gServices (kit/Services.h); null, with nothing kept, when the stream ends first or the
// host has no memory. Up to one chunk the block is taken at once; beyond
// that the bytes are gathered chunk by chunk as they arrive and the block is
// taken only once all of them are there.
char* ReadHostBlock(std::istream& in, uint32_t count);

}  // namespace hxkit
