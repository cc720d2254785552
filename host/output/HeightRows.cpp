/*
 * Writes a range of file rows to an AtomicFile along one of two paths, chosen once per call by
 * WriteHeightRows. One path hands over pointers to the view's own rows in batches; the other
 * scales each height into a buffer and writes that. Both get their rows from NorthUpRow and stop
 * at the first failed write, with earlier batches already handed over. Nothing is kept here
 * between calls, so adjacent ranges can be sent one after another.
 */
#include "host/output/HeightRows.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "host/output/AtomicFile.h"

namespace host::output {

namespace {

bool LittleEndianMachine() {
    const uint32_t one = 1;
    unsigned char first;
    std::memcpy(&first, &one, 1);
    return first == 1;
}

// Rows straight from the samples, up to kRowsPerCall rows a call.
bool WriteAsTheyAre(AtomicFile& file, const HeightView& view, int32_t first, int32_t end) {
    constexpr int32_t kRowsPerCall = 1024;
    const size_t rowBytes = static_cast<size_t>(view.width) * 4;
    // Sized for the largest batch and refilled for each: 2500 rows go out as 1024, 1024 and 452.
    std::vector<AtomicFile::Piece> pieces(static_cast<size_t>(std::min(kRowsPerCall, end - first)));
    for (int32_t from = first; from < end; from += kRowsPerCall) {
        const int32_t rows = std::min(kRowsPerCall, end - from);
        for (int32_t r = 0; r < rows; ++r) pieces[static_cast<size_t>(r)] = {view.NorthUpRow(from + r), rowBytes};
        if (!file.WriteGather(pieces.data(), static_cast<size_t>(rows))) return false;
    }
    return true;
}

// Rows converted into runs of about 1 MiB, each written at once.
bool WriteConverted(AtomicFile& file, const HeightView& view, float scale, int32_t first, int32_t end,
                    bool swapToLittle) {
    const size_t rowBytes = static_cast<size_t>(view.width) * 4;
    // A row of 1024 samples takes 4096 bytes, so a run holds 256 rows; a row longer than 1 MiB
    // still gets a run of its own. The width must not be zero, since rowBytes divides here.
    const int32_t rowsPerRun = static_cast<int32_t>(std::max<size_t>(1, (size_t(1) << 20) / rowBytes));
    std::vector<unsigned char> run(rowBytes * static_cast<size_t>(std::min(rowsPerRun, end - first)));
    const int32_t width = view.width;  // in a local, which the byte stores cannot alias
    for (int32_t from = first; from < end; from += rowsPerRun) {
        const int32_t rows = std::min(rowsPerRun, end - from);
        unsigned char* out = run.data();
        for (int32_t y = from; y < from + rows; ++y) {
            const float* in = view.NorthUpRow(y);
            if (!swapToLittle) {
                for (int32_t x = 0; x < width; ++x) {
                    const float scaled = in[x] * scale;
                    std::memcpy(out + 4 * static_cast<size_t>(x), &scaled, 4);
                }
                out += rowBytes;
                continue;
            }
            // Shifting takes the low byte first whatever the machine's own order, so the file
            // bytes come out little-endian.
            for (int32_t x = 0; x < width; ++x) {
                const float scaled = in[x] * scale;
                uint32_t bits;
                std::memcpy(&bits, &scaled, 4);
                *out++ = static_cast<unsigned char>(bits);
                *out++ = static_cast<unsigned char>(bits >> 8);
                *out++ = static_cast<unsigned char>(bits >> 16);
                *out++ = static_cast<unsigned char>(bits >> 24);
            }
        }
        if (!file.Write(run.data(), rowBytes * static_cast<size_t>(rows))) return false;
    }
    return true;
}

}  // namespace

bool WriteHeightRows(AtomicFile& file, const HeightView& view, float scale, int32_t first, int32_t end,
                     FloatBytes bytes) {
    // Also keeps a negative row count from reaching the buffer sizes below, where the cast would
    // make it huge.
    if (first >= end) return true;
    const bool native = bytes == FloatBytes::Native || LittleEndianMachine();
    // A finite height times 1 is that height to the bit (-0 and subnormal
    // numbers included); a signalling NaN would come out quiet.
    if (native && scale == 1.0f && view.finite) return WriteAsTheyAre(file, view, first, end);
    return WriteConverted(file, view, scale, first, end, !native);
}

}  // namespace host::output
