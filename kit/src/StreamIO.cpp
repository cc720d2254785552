/*
 * Reads a stated number of bytes from a stream into one block from the host's allocator, answering
 * null when the count is zero, the host gives no block or the stream ends early. Counts up to
 * kReadChunk are read straight into the block; longer ones gather in C++ heap chunks and are
 * copied once everything has arrived. The caller owns the block and must return it through the
 * host's FreeMemory.
 */
#include "kit/StreamIO.h"

#include <memory>
#include <vector>

#include "kit/Services.h"

namespace hxkit {

namespace {

char* AllocHost(uint32_t count) {
    if (!gServices || !gServices->AllocMemory) return nullptr;
    return static_cast<char*>(gServices->AllocMemory(count));
}

void FreeHost(char* block) {
    if (block && gServices && gServices->FreeMemory) gServices->FreeMemory(block);
}

}  // namespace

char* ReadHostBlock(std::istream& in, uint32_t count) {
    if (count == 0) return nullptr;
    if (count <= kReadChunk) {
        char* block = AllocHost(count);
        if (!block) return nullptr;
        in.read(block, static_cast<std::streamsize>(count));
        if (static_cast<uint32_t>(in.gcount()) != count) {
            FreeHost(block);
            return nullptr;
        }
        return block;
    }

    // A long text: hold what arrives in fixed chunks, so that memory grows
    // with the bytes the stream really has, not with the stored length.
    std::vector<std::unique_ptr<char[]>> chunks;
    uint32_t remaining = count;
    while (remaining > 0) {
        const uint32_t piece = remaining < kReadChunk ? remaining : static_cast<uint32_t>(kReadChunk);
        chunks.emplace_back(new char[piece]);
        in.read(chunks.back().get(), static_cast<std::streamsize>(piece));
        // No host block exists yet, so a short read has only the chunks to drop, and their
        // unique_ptrs do that.
        if (static_cast<uint32_t>(in.gcount()) != piece) return nullptr;
        remaining -= piece;
    }
    char* block = AllocHost(count);
    if (!block) return nullptr;
    uint32_t offset = 0;
    for (auto& chunk : chunks) {
        const uint32_t piece =
            count - offset < kReadChunk ? count - offset : static_cast<uint32_t>(kReadChunk);
        std::memcpy(block + offset, chunk.get(), piece);
        offset += piece;
        chunk.reset();
    }
    return block;
}

}  // namespace hxkit
