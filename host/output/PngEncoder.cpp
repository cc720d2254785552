#include "host/output/PngEncoder.h"

#include <zlib.h>

#if defined(HX_HAVE_LIBDEFLATE)
#include <libdeflate.h>
#endif

#include "host/output/VectorLanes.h"

#include <algorithm>
#include <chrono>
#include <cerrno>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include "host/output/AtomicFile.h"
#include "host/output/LiteralDeflate.h"
#include "kit/ParallelLoop.h"

namespace host::output {

namespace {

// CRC-32 and Adler-32 of a run of bytes, continuing `start`: libdeflate's
// where the build has it, zlib's otherwise (the same values).
uLong Crc32(uLong start, const unsigned char* data, size_t size) {
    if (size == 0) return start;
#if defined(HX_HAVE_LIBDEFLATE)
    return libdeflate_crc32(static_cast<uint32_t>(start), data, size);
#else
    return crc32_z(start, data, size);
#endif
}
uLong Adler32(uLong start, const unsigned char* data, size_t size) {
    if (size == 0) return start;
#if defined(HX_HAVE_LIBDEFLATE)
    return libdeflate_adler32(static_cast<uint32_t>(start), data, size);
#else
    return adler32_z(start, data, size);
#endif
}

// Bands of about 512 KiB of image bytes: some dozens for a big picture, so
// that the threads share the work out evenly, each long enough that priming
// and ending it costs next to nothing in size.
constexpr size_t kBandBytes = size_t(1) << 19;
constexpr size_t kWindow = 32768;

void PutU32(std::vector<unsigned char>& out, uint32_t v) {
    out.push_back(static_cast<unsigned char>(v >> 24));
    out.push_back(static_cast<unsigned char>(v >> 16));
    out.push_back(static_cast<unsigned char>(v >> 8));
    out.push_back(static_cast<unsigned char>(v));
}

// A chunk this large takes its room on disk before it is written
// (AtomicFile.h): cheaper than the file system finding it block by block as
// the bytes come.
constexpr size_t kReserveFrom = 64u << 10;

// One chunk of `type` whose data is `before`, then `body` (whose CRC, found
// elsewhere, is `bodyCrc`), then `after`, written without joining them
// first: length, type, data, CRC of type and data.
bool WriteChunk(std::FILE* file, const char type[4], const std::vector<unsigned char>& before,
                const std::vector<unsigned char>& body, uLong bodyCrc, const std::vector<unsigned char>& after,
                int& error) {
    std::vector<unsigned char> head;
    PutU32(head, static_cast<uint32_t>(before.size() + body.size() + after.size()));
    head.insert(head.end(), type, type + 4);
    uLong crc = Crc32(0L, reinterpret_cast<const unsigned char*>(type), 4);
    crc = Crc32(crc, before.data(), before.size());
    crc = crc32_combine(crc, bodyCrc, static_cast<z_off_t>(body.size()));
    crc = Crc32(crc, after.data(), after.size());
    head.insert(head.end(), before.begin(), before.end());
    std::vector<unsigned char> tail = after;
    PutU32(tail, static_cast<uint32_t>(crc));
    if (body.size() >= kReserveFrom) ReserveRoom(file, head.size() + body.size() + tail.size());
    errno = 0;
    const bool written = std::fwrite(head.data(), 1, head.size(), file) == head.size() &&
                         (body.empty() || std::fwrite(body.data(), 1, body.size(), file) == body.size()) &&
                         std::fwrite(tail.data(), 1, tail.size(), file) == tail.size();
    if (!written) error = errno ? errno : EIO;
    return written;
}

// A chunk of small data, its CRC found here.
bool WriteChunk(std::FILE* file, const char type[4], const std::vector<unsigned char>& data, int& error) {
    return WriteChunk(file, type, data, {}, 0, {}, error);
}

// The cost of a filtered byte as the usual encoders reckon it: its value
// taken as signed, made positive. A row's cost is the sum over its bytes.
inline unsigned Cost(unsigned char v) { return v < 128 ? v : 256u - v; }

// The five filters' values of byte i (i >= bpp) of a row, as functions of
// the byte, its left neighbour, the byte above and the one above left.
inline unsigned char SubOf(unsigned char x, unsigned char left) { return static_cast<unsigned char>(x - left); }
inline unsigned char UpOf(unsigned char x, unsigned char up) { return static_cast<unsigned char>(x - up); }
inline unsigned char AverageOf(unsigned char x, unsigned char left, unsigned char up) {
    return static_cast<unsigned char>(x - ((unsigned(left) + unsigned(up)) >> 1));
}
// The Paeth predictor: of left (a), above (b) and upper left (c), the one
// nearest a + b - c; the distances are |b - c|, |a - c| and |a + b - 2c|.
// All fit 16 bits, which lets the compiler work on eight bytes at once.
inline unsigned char PaethOf(unsigned char x, unsigned char leftByte, unsigned char upByte, unsigned char cornerByte) {
    const int16_t left = leftByte, up = upByte, corner = cornerByte;
    const int16_t d1 = static_cast<int16_t>(up - corner), d2 = static_cast<int16_t>(left - corner),
                  d3 = static_cast<int16_t>(left + up - 2 * corner);
    const int16_t pa = d1 < 0 ? static_cast<int16_t>(-d1) : d1;
    const int16_t pb = d2 < 0 ? static_cast<int16_t>(-d2) : d2;
    const int16_t pc = d3 < 0 ? static_cast<int16_t>(-d3) : d3;
    const int16_t predictor = (pa <= pb && pa <= pc) ? left : (pb <= pc ? up : corner);
    return static_cast<unsigned char>(x - predictor);
}

#if defined(__SSE2__)
// The same filters on sixteen bytes at once (SSE2).
namespace lanes16 {
using namespace lanes128;
#define HX_PNG_LANES
#include "PngFilterLanes.inc"
#undef HX_PNG_LANES
}  // namespace lanes16
#endif

#if HX_WIDE_VECTORS
// The same on thirty-two bytes at once, for processors with AVX2. The
// 16-bit steps work within each half, as the 128-bit ones do.
namespace lanes32 {
using namespace lanes256;
#define HX_PNG_LANES HX_WIDE
#include "PngFilterLanes.inc"
#undef HX_PNG_LANES
}  // namespace lanes32
#endif

// Filters one row (`row` after `above`, bpp bytes per pixel) into out[0]
// (the filter type) and out[1 .. size]: of the five filters, the one whose
// bytes cost least; the first on a tie. One pass finds the five costs
// without storing any filtered byte, then only the chosen filter is written,
// both sixteen bytes at a time where the machine has vectors, thirty-two
// where `wide` (UseWideVectors()).
void FilterRow(const unsigned char* row, const unsigned char* above, size_t size, size_t bpp, bool wide,
               unsigned char* out) {
#if !HX_WIDE_VECTORS
    (void)wide;
#endif
    const size_t head = std::min(bpp, size);
    // The first pixel has no left neighbour: left and upper left are 0.
    unsigned costs[5] = {0, 0, 0, 0, 0};
    for (size_t i = 0; i < head; ++i) {
        costs[0] += Cost(row[i]);
        costs[1] += Cost(row[i]);
        costs[2] += Cost(UpOf(row[i], above[i]));
        costs[3] += Cost(static_cast<unsigned char>(row[i] - (above[i] >> 1)));
        costs[4] += Cost(UpOf(row[i], above[i]));  // a = c = 0: the predictor is b
    }
    size_t i = head;
#if HX_WIDE_VECTORS
    if (wide) i = lanes32::Costs(row, above, i, size, bpp, costs);
#endif
#if defined(__SSE2__)
    i = lanes16::Costs(row, above, i, size, bpp, costs);
#endif
    for (size_t k = i; k < size; ++k) {
        const unsigned char x = row[k], left = row[k - bpp], up = above[k], corner = above[k - bpp];
        costs[0] += Cost(x);
        costs[1] += Cost(SubOf(x, left));
        costs[2] += Cost(UpOf(x, up));
        costs[3] += Cost(AverageOf(x, left, up));
        costs[4] += Cost(PaethOf(x, left, up, corner));
    }
    unsigned char type = 0;
    for (unsigned char t = 1; t < 5; ++t)
        if (costs[t] < costs[type]) type = t;
    out[0] = type;
    unsigned char* to = out + 1;
    if (type == 0) {
        std::memcpy(to, row, size);
        return;
    }
    for (size_t k = 0; k < head; ++k)
        to[k] = type == 1 ? row[k] : type == 3 ? static_cast<unsigned char>(row[k] - (above[k] >> 1)) : UpOf(row[k], above[k]);
    i = head;
#if HX_WIDE_VECTORS
    if (wide) i = lanes32::Filter(row, above, i, size, bpp, type, to);
#endif
#if defined(__SSE2__)
    i = lanes16::Filter(row, above, i, size, bpp, type, to);
#endif
    for (; i < size; ++i) {
        const unsigned char x = row[i], left = row[i - bpp], up = above[i], corner = above[i - bpp];
        to[i] = type == 1   ? SubOf(x, left)
                : type == 2 ? UpOf(x, up)
                : type == 3 ? AverageOf(x, left, up)
                            : PaethOf(x, left, up, corner);
    }
}

// The two ways a band is compressed: literals only (Huffman codes and
// nothing else, the fastest), and the level and strategy other encoders use
// by default for filtered images, whose matches pay on smooth maps.
constexpr int kThoroughLevel = 6;
constexpr int kThoroughStrategy = Z_FILTERED;
// A band is compressed with the thorough setting when, on its first
// kProbeBytes, that comes out more than kProbeGainPercent smaller than the
// literals: on bytes as random as a noise map's it gains nothing and costs
// many times as long.
constexpr size_t kProbeBytes = 16u << 10;
constexpr size_t kProbeGainPercent = 1;

// What a thread needs to encode a band, kept from band to band so that the
// encoder touches no fresh memory and sets up zlib once per thread.
struct Scratch {
    std::vector<unsigned char> rows;      // the raw row above and the current one
    std::vector<unsigned char> filtered;  // the window before the band, then the band
    std::vector<unsigned char> probe;
    z_stream thorough{};
    bool ready = false;

    Scratch() = default;
    Scratch(const Scratch&) = delete;
    Scratch& operator=(const Scratch&) = delete;
    ~Scratch() {
        if (ready) deflateEnd(&thorough);
    }
    // Deflates `size` bytes with the thorough setting, after a window of
    // earlier bytes, into `packed`: ended on a byte boundary or, for the last
    // band, finished.
    bool Thorough(const unsigned char* data, size_t size, const unsigned char* window, size_t windowBytes,
                  bool last, std::vector<unsigned char>& packed) {
        if (!ready) {
            if (deflateInit2(&thorough, kThoroughLevel, Z_DEFLATED, -15, 8, kThoroughStrategy) != Z_OK) return false;
            ready = true;
        } else if (deflateReset(&thorough) != Z_OK) {
            return false;
        }
        if (windowBytes && deflateSetDictionary(&thorough, window, static_cast<uInt>(windowBytes)) != Z_OK)
            return false;
        packed.resize(deflateBound(&thorough, static_cast<uLong>(size)) + 64);
        thorough.next_in = const_cast<Bytef*>(data);
        thorough.avail_in = static_cast<uInt>(size);
        thorough.next_out = packed.data();
        thorough.avail_out = static_cast<uInt>(packed.size());
        const int result = deflate(&thorough, last ? Z_FINISH : Z_SYNC_FLUSH);
        const bool ok = last ? result == Z_STREAM_END : (result == Z_OK && thorough.avail_in == 0);
        packed.resize(packed.size() - thorough.avail_out);
        return ok;
    }
};

// The scratch of the threads at work and the output buffers of bands
// already written, for the next bands to take.
class ScratchPool {
public:
    std::unique_ptr<Scratch> Take() {
        std::lock_guard<std::mutex> hold(lock_);
        if (free_.empty()) return std::make_unique<Scratch>();
        std::unique_ptr<Scratch> scratch = std::move(free_.back());
        free_.pop_back();
        return scratch;
    }
    void Give(std::unique_ptr<Scratch> scratch) {
        std::lock_guard<std::mutex> hold(lock_);
        free_.push_back(std::move(scratch));
    }
    std::vector<unsigned char> TakeBuffer() {
        std::lock_guard<std::mutex> hold(lock_);
        if (buffers_.empty()) return {};
        std::vector<unsigned char> buffer = std::move(buffers_.back());
        buffers_.pop_back();
        return buffer;
    }
    void GiveBuffer(std::vector<unsigned char>&& buffer) {
        std::lock_guard<std::mutex> hold(lock_);
        buffers_.push_back(std::move(buffer));
    }

private:
    std::mutex lock_;
    std::vector<std::unique_ptr<Scratch>> free_;
    std::vector<std::vector<unsigned char>> buffers_;
};

struct Band {
    size_t image = 0;            // which of the images it belongs to
    int32_t first = 0, end = 0;  // rows
    std::vector<unsigned char> packed;    // the deflated band
    uLong crc = 0;       // of `packed`, for its chunk's check value
    uLong adler = 1;     // of the band's own filtered bytes
    size_t bytes = 0;    // how many those are
    bool failed = false;
};

// One image's file while its bands are encoded and written.
struct Encoding {
    PngOutput* output = nullptr;
    size_t bpp = 0, rowBytes = 0, line = 0;
    size_t firstBand = 0, bands = 0;
    uLong adler = 1;         // of the filtered bytes written so far
    int writeError = 0;
    bool ok = true;
};

bool Fit(const PngImage& image, std::string& message) {
    if (image.width <= 0 || image.height <= 0 || !image.row || (image.bitDepth != 8 && image.bitDepth != 16) ||
        (image.channels != 1 && image.channels != 3)) {
        message = "nothing to encode";
        return false;
    }
    const size_t rowBytes = static_cast<size_t>(image.width) * static_cast<size_t>(image.channels) *
                            static_cast<size_t>(image.bitDepth / 8);
    if (rowBytes + 1 > kBandBytes * 64) {
        message = "rows too long to encode";
        return false;
    }
    return true;
}

// The signature and the header chunk.
bool WriteHead(std::FILE* file, const PngImage& image, int& writeError) {
    static const unsigned char kSignature[8] = {137, 80, 78, 71, 13, 10, 26, 10};
    std::vector<unsigned char> header;
    PutU32(header, static_cast<uint32_t>(image.width));
    PutU32(header, static_cast<uint32_t>(image.height));
    header.push_back(static_cast<unsigned char>(image.bitDepth));
    header.push_back(image.channels == 3 ? 2 : 0);  // colour type: RGB or gray
    header.push_back(0);                            // deflate
    header.push_back(0);                            // adaptive filtering
    header.push_back(0);                            // no interlace
    errno = 0;
    if (std::fwrite(kSignature, 1, 8, file) != 8) {
        writeError = errno ? errno : EIO;
        return false;
    }
    return WriteChunk(file, "IHDR", header, writeError);
}

}  // namespace

bool WritePngs(std::vector<PngOutput>& outputs, const std::function<void(int64_t rows)>& progress,
               const std::atomic<int32_t>* busyElsewhere) {
    std::vector<Encoding> encodings(outputs.size());
    std::vector<Band> work;
    int64_t rows = 0;
    bool allFit = true;
    for (size_t i = 0; i < outputs.size(); ++i) {
        Encoding& encoding = encodings[i];
        encoding.output = &outputs[i];
        outputs[i].message.clear();
        const PngImage& image = outputs[i].image;
        if (!Fit(image, outputs[i].message)) {
            allFit = false;
            continue;
        }
        encoding.bpp = static_cast<size_t>(image.channels) * static_cast<size_t>(image.bitDepth / 8);
        encoding.rowBytes = encoding.bpp * static_cast<size_t>(image.width);
        encoding.line = encoding.rowBytes + 1;
        const int32_t bandRows = static_cast<int32_t>(std::max<size_t>(1, kBandBytes / encoding.line));
        encoding.firstBand = work.size();
        encoding.bands = static_cast<size_t>((image.height + bandRows - 1) / bandRows);
        rows += image.height;
        for (int32_t first = 0; first < image.height; first += bandRows) {
            Band band;
            band.image = i;
            band.first = first;
            band.end = std::min(image.height, first + bandRows);
            work.push_back(std::move(band));
        }
    }
    if (!allFit) return false;
    ScratchPool pool;

    // Filters rows [from, end) of an image into `out`, row `from - 1` (or
    // nothing, at the top) being the one above the first.
    const bool wide = UseWideVectors();
    auto filterRows = [wide](const Encoding& encoding, Scratch& scratch, int32_t from, int32_t end, unsigned char* out) {
        const PngImage& image = encoding.output->image;
        const size_t rowBytes = encoding.rowBytes;
        scratch.rows.resize(rowBytes * 2);
        unsigned char* above = scratch.rows.data();
        unsigned char* current = above + rowBytes;
        if (from > 0) image.row(from - 1, above);
        else std::memset(above, 0, rowBytes);
        for (int32_t y = from; y < end; ++y) {
            image.row(y, current);
            FilterRow(current, above, rowBytes, encoding.bpp, wide, out + encoding.line * static_cast<size_t>(y - from));
            std::swap(above, current);
        }
    };

    // Filters and deflates one band. The thorough setting is primed with
    // the window before the band: the end of the previous band's filtered
    // bytes, made again here from its last rows.
    auto encode = [&](Band& band) {
        const Encoding& encoding = encodings[band.image];
        const size_t line = encoding.line;
        std::unique_ptr<Scratch> scratch = pool.Take();
        const int32_t primeRows =
            band.first == 0 ? 0 : std::min<int32_t>(band.first, static_cast<int32_t>(kWindow / line) + 2);
        const size_t primeBytes = line * static_cast<size_t>(primeRows);
        const size_t ownBytes = line * static_cast<size_t>(band.end - band.first);
        scratch->filtered.resize(primeBytes + ownBytes);
        unsigned char* own = scratch->filtered.data() + primeBytes;
        filterRows(encoding, *scratch, band.first, band.end, own);
        band.adler = Adler32(1L, own, ownBytes);
        band.bytes = ownBytes;
        band.packed = pool.TakeBuffer();

        const bool last = band.end == encoding.output->image.height;
        const size_t probe = std::min(ownBytes, kProbeBytes);
        bool ok = scratch->Thorough(own, probe, nullptr, 0, true, scratch->probe);
        const bool thorough =
            ok && scratch->probe.size() * 100 < LiteralDeflatedSize(own, probe) * (100 - kProbeGainPercent);
        if (ok && thorough) {
            filterRows(encoding, *scratch, band.first - primeRows, band.first, scratch->filtered.data());
            const size_t windowBytes = std::min(primeBytes, kWindow);
            ok = scratch->Thorough(own, ownBytes, own - windowBytes, windowBytes, last, band.packed);
        } else if (ok) {
            band.packed.clear();
            DeflateLiterals(own, ownBytes, last, band.packed);
        }
        if (ok) band.crc = Crc32(0L, band.packed.data(), band.packed.size());
        band.failed = !ok;
        pool.Give(std::move(scratch));
    };

    // Writes a band into its image's file, after the bands before it: the
    // head before a file's first band, the zlib header in front of it, the
    // joined check value after its last band, then the end chunk.
    auto write = [&](Band& band) {
        Encoding& encoding = encodings[band.image];
        std::FILE* file = encoding.output->file;
        const size_t index = static_cast<size_t>(&band - work.data()) - encoding.firstBand;
        if (band.failed) encoding.ok = false;
        if (index == 0 && encoding.ok) encoding.ok = WriteHead(file, encoding.output->image, encoding.writeError);
        if (encoding.ok) {
            // The band's own check value was found on its thread; here it is
            // only joined to those of the bytes around it.
            std::vector<unsigned char> before, after;
            if (index == 0) before = {0x78, 0x5E};  // deflate, 32 KiB window, default-level flag
            encoding.adler = adler32_combine(encoding.adler, band.adler, static_cast<z_off_t>(band.bytes));
            if (index + 1 == encoding.bands) PutU32(after, static_cast<uint32_t>(encoding.adler));
            encoding.ok = WriteChunk(file, "IDAT", before, band.packed, band.crc, after, encoding.writeError);
        }
        pool.GiveBuffer(std::move(band.packed));
        if (index + 1 == encoding.bands) {
            encoding.ok = encoding.ok && WriteChunk(file, "IEND", {}, encoding.writeError);
            if (encoding.ok && std::fflush(file) != 0) {
                encoding.writeError = errno ? errno : EIO;
                encoding.ok = false;
            }
            if (!encoding.ok)
                encoding.output->message = encoding.writeError
                                               ? std::string("write failed (") + std::strerror(encoding.writeError) + ")"
                                               : std::string("the compressor failed");
        }
    };

    // The order the bands are encoded in: the images' bands interleaved,
    // each image's in proportion to its number of bands, so that the files
    // grow side by side and each file's writer has work all along.
    std::vector<size_t> order;
    order.reserve(work.size());
    {
        std::vector<size_t> taken(encodings.size(), 0);
        while (order.size() < work.size()) {
            size_t pick = encodings.size();
            for (size_t i = 0; i < encodings.size(); ++i) {
                if (taken[i] == encodings[i].bands) continue;
                // The image whose next band lies least far through it.
                if (pick == encodings.size() ||
                    (2 * taken[i] + 1) * encodings[pick].bands < (2 * taken[pick] + 1) * encodings[i].bands)
                    pick = i;
            }
            order.push_back(encodings[pick].firstBand + taken[pick]++);
        }
    }

    int64_t reported = 0;
    auto report = [&](int64_t rowsDone) {
        if (progress && rowsDone > reported) progress(rowsDone);
        reported = std::max(reported, rowsDone);
    };

    const int32_t threads = std::min<int64_t>(hxkit::ThreadsAsked(), static_cast<int64_t>(work.size()));
    // Several threads encode, and a band is written by the thread that
    // finds it next in its file's order: the one that encoded it, while its
    // bytes are still in that core's cache, or the one that encoded the band
    // before it if that one was later. One thread at a time writes a file,
    // and files are written side by side.
    struct Flow {
        std::mutex lock;
        std::condition_variable changed;
        std::vector<char> ready;           // per band: encoded
        std::vector<int64_t> rowsWritten;  // per image
        std::vector<size_t> nextBand;      // per image: the band to write next, from its first
        std::vector<char> writing;         // per image: a thread is writing it
        std::vector<int64_t> toReport;     // rows written of all images, after each band, not yet reported
        std::atomic<size_t> next{0};       // into `order`
    } flow;
    flow.ready.assign(work.size(), 0);
    flow.rowsWritten.assign(encodings.size(), 0);
    flow.nextBand.assign(encodings.size(), 0);
    flow.writing.assign(encodings.size(), 0);
    auto rowsWritten = [&] {
        int64_t rowsDone = 0;
        for (size_t i = 0; i < encodings.size(); ++i) rowsDone += flow.rowsWritten[i];
        return rowsDone;
    };
    // Writes the image's bands that are ready, in order, unless another
    // thread is at it; a failure is kept for the file's message.
    auto writeReady = [&](size_t image) {
        const Encoding& encoding = encodings[image];
        std::unique_lock<std::mutex> hold(flow.lock);
        if (flow.writing[image]) return;
        flow.writing[image] = 1;
        while (flow.nextBand[image] < encoding.bands && flow.ready[encoding.firstBand + flow.nextBand[image]]) {
            Band& band = work[encoding.firstBand + flow.nextBand[image]];
            hold.unlock();
            try {
                write(band);
            } catch (...) {
                encodings[image].ok = false;
                encodings[image].output->message = "out of memory";
            }
            hold.lock();
            flow.rowsWritten[image] = band.end;
            ++flow.nextBand[image];
            flow.toReport.push_back(rowsWritten());
        }
        flow.writing[image] = 0;
        hold.unlock();
        flow.changed.notify_all();
    };
    auto encodeNext = [&]() {
        const size_t k = flow.next.fetch_add(1);
        if (k >= order.size()) return false;
        Band& band = work[order[k]];
        try {
            encode(band);
        } catch (...) {
            band.failed = true;
        }
        {
            std::lock_guard<std::mutex> hold(flow.lock);
            flow.ready[order[k]] = 1;
        }
        writeReady(band.image);
        return true;
    };

    std::vector<std::thread> encoders;
    // Every thread started here is joined before the function returns, also
    // when the calling thread leaves it by an exception.
    struct Joined {
        std::vector<std::thread>& threads;
        ~Joined() {
            for (std::thread& thread : threads)
                if (thread.joinable()) thread.join();
        }
    } joined{encoders};
    // Encoder t waits while that many threads are busy elsewhere: the last
    // ones wait first. Every band written wakes the waiting ones to look
    // again.
    auto mayEncode = [&](int32_t t) {
        const int32_t elsewhere = busyElsewhere ? busyElsewhere->load(std::memory_order_relaxed) : 0;
        return elsewhere <= 0 || t < threads - elsewhere;
    };
    if (threads > 1) {
        for (int32_t t = 1; t < threads; ++t) {
            try {
                encoders.emplace_back([&, t] {
                    for (;;) {
                        if (!mayEncode(t)) {
                            std::unique_lock<std::mutex> hold(flow.lock);
                            if (flow.next.load() >= order.size()) break;
                            flow.changed.wait_for(hold, std::chrono::milliseconds(1), [&] { return mayEncode(t); });
                            continue;
                        }
                        if (!encodeNext()) break;
                    }
                });
            } catch (const std::system_error&) {
                break;  // fewer threads than asked
            }
        }
    }
    if (encoders.empty()) {
        // One thread: each band encoded and written in turn.
        for (size_t k : order) {
            encode(work[k]);
            write(work[k]);
            flow.rowsWritten[work[k].image] = work[k].end;
            report(rowsWritten());
        }
    } else {
        // The calling thread encodes (and writes) as one more encoder, then
        // waits for the rest; between its bands and as it waits it reports
        // the rows written after each band, in turn.
        auto reportWritten = [&](std::unique_lock<std::mutex>& hold) {
            std::vector<int64_t> counts;
            counts.swap(flow.toReport);
            hold.unlock();
            for (int64_t rowsDone : counts) report(rowsDone);
            hold.lock();
        };
        for (bool more = true; more;) {
            more = encodeNext();
            std::unique_lock<std::mutex> hold(flow.lock);
            reportWritten(hold);
        }
        for (;;) {
            std::unique_lock<std::mutex> hold(flow.lock);
            flow.changed.wait(hold, [&] { return !flow.toReport.empty() || rowsWritten() == rows; });
            reportWritten(hold);
            if (flow.toReport.empty() && rowsWritten() == rows) break;
        }
        for (std::thread& encoder : encoders) encoder.join();
        report(rows);
    }
    bool ok = true;
    for (const Encoding& encoding : encodings) ok = ok && encoding.ok;
    return ok;
}

bool WritePng(std::FILE* file, const PngImage& image, std::string& message,
              const std::function<void(int32_t rows)>& progress) {
    std::vector<PngOutput> outputs{{file, image, {}}};
    const bool ok = WritePngs(outputs, [&](int64_t rows) {
        if (progress) progress(static_cast<int32_t>(rows));
    });
    message = outputs[0].message;
    return ok;
}

}  // namespace host::output
