// The host's PNG encoder: 8- or 16-bit grayscale or RGB images, written from
// rows the caller produces, compressed in bands of rows on the threads
// HX_THREADS asks for.
//
// Each band is filtered row by row (the filter of every row chosen as the
// usual encoders choose it: the smallest sum of the filtered bytes taken as
// signed values) and deflated on its own, primed with the 32 KiB before it,
// and ended on a byte boundary, so that the bands joined in order are one
// zlib stream. A probe of each band's first bytes chooses how it is
// compressed: as runs, or with the usual default level where that does
// better. Files come out about as small as with the usual default settings,
// and maps that hardly compress (noise) are written several times faster.
// The bands depend on the image's size alone, so a file has the same bytes
// whatever the number of threads.
#pragma once

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

namespace host::output {

struct PngImage {
    int32_t width = 0;
    int32_t height = 0;
    int bitDepth = 8;  // 8 or 16
    int channels = 1;  // 1 (gray) or 3 (RGB)
    // Writes row y (0 at the top) into `bytes`: width * channels samples,
    // 16-bit ones most significant byte first. Called from several threads
    // at once, for different rows; a row may be asked for more than once.
    std::function<void(int32_t y, unsigned char* bytes)> row;
};

// One file of several written together.
struct PngOutput {
    std::FILE* file = nullptr;
    PngImage image;
    std::string message;  // why it failed, when it did
};

// Writes several files at once: the bands of all the images share the
// threads, so that no thread waits between one picture and the next, and
// each band is written, in its file's order, by the thread that finds it
// next (mostly the one that encoded it). `progress` (may be empty) is told
// the rows written so far, of all the images together, in rising order, on
// the calling thread. False when any image is unfit or any write fails,
// with the reason in that output's message. `busyElsewhere` (may be null)
// counts threads of the caller at work meanwhile (writing other files): as
// many of the encoder's threads wait while it is above zero, so that every
// thread at work keeps a core, and join in as it goes down.
bool WritePngs(std::vector<PngOutput>& outputs, const std::function<void(int64_t rows)>& progress = {},
               const std::atomic<int32_t>* busyElsewhere = nullptr);

// Writes the whole file to `file`. `progress` (may be empty) is told the
// rows encoded so far, in rising order, on the calling thread. False with a
// message when the image is unfit or writing fails.
bool WritePng(std::FILE* file, const PngImage& image, std::string& message,
              const std::function<void(int32_t rows)>& progress = {});

}  // namespace host::output
