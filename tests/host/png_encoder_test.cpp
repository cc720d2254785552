// The host's PNG encoder: what libpng decodes is exactly what was given, for
// gray 16-bit and RGB 8-bit images of one band and of many, smooth and
// noisy; the file's bytes are the same on any number of threads; progress
// rises to the height on the calling thread; a failed write is reported.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "host/output/PngEncoder.h"
#include "tests/support/DecodePng.h"
#include "tests/support/Threads.h"

namespace {

using host::output::PngImage;

// An uncompressed picture as both the encoder's input and the decoder's result, so a round trip is
// a plain comparison of bytes. Samples of 16 bits are held in PNG order, high byte first.
struct Image {
    int32_t width, height;
    int bitDepth, channels;
    std::vector<unsigned char> bytes;  // rows one after the other
    // Whole-byte samples only: a depth below 8 would make bitDepth / 8, and so the row size, zero.
    size_t RowBytes() const { return static_cast<size_t>(width) * channels * (bitDepth / 8); }
    PngImage Png() const {
        PngImage png;
        png.width = width;
        png.height = height;
        png.bitDepth = bitDepth;
        png.channels = channels;
        // The callback captures this and copies nothing up front, so the Image must stay alive and
        // unmoved for as long as the PngImage is in use. It only reads, so calls from several
        // threads do not disturb each other.
        png.row = [this](int32_t y, unsigned char* out) {
            std::memcpy(out, bytes.data() + static_cast<size_t>(y) * RowBytes(), RowBytes());
        };
        return png;
    }
};

// Smooth ramps with a noisy part: both compressible and random bands.
Image MakeImage(int32_t width, int32_t height, int bitDepth, int channels) {
    Image image{width, height, bitDepth, channels, {}};
    image.bytes.resize(image.RowBytes() * static_cast<size_t>(height));
    // The fixed seed makes the noise the same on every run, which the comparisons between separate
    // encodings can rely on.
    uint32_t state = 7;
    for (int32_t y = 0; y < height; ++y)
        for (size_t i = 0; i < image.RowBytes(); ++i) {
            // The generator steps on in the smooth rows too and wraps at 32 bits. Noise is taken
            // from bit 16 upwards, as the low bits of such a generator repeat after short periods.
            state = state * 214013u + 2531011u;
            // Rows after height / 2 are noisy; a picture of one row is therefore all smooth, since
            // 0 > 0 is false. In the smooth part, byte 9 of row 4 is 9 / 3 + 4 / 2 = 5, and larger
            // sums wrap at 256.
            const bool noisy = y > height / 2;
            image.bytes[static_cast<size_t>(y) * image.RowBytes() + i] =
                static_cast<unsigned char>(noisy ? state >> 16 : (i / 3 + static_cast<size_t>(y) / 2));
        }
    return image;
}

// Writes to an unnamed temporary file and returns its bytes, checking on the way that every
// progress report arrives on the calling thread. If no temporary file can be made, the test is
// marked failed and the result is empty.
std::vector<unsigned char> Encode(const Image& image, std::vector<int32_t>* progress = nullptr) {
    std::FILE* file = std::tmpfile();
    EXPECT_NE(file, nullptr);
    if (!file) return {};
    std::string message;
    const std::thread::id caller = std::this_thread::get_id();
    bool wrongThread = false;
    EXPECT_TRUE(host::output::WritePng(file, image.Png(), message, [&](int32_t rows) {
        wrongThread |= std::this_thread::get_id() != caller;
        if (progress) progress->push_back(rows);
    })) << message;
    EXPECT_FALSE(wrongThread);
    // The file position right after the write serves as the file's size, so this must come before
    // the rewind.
    std::vector<unsigned char> bytes(static_cast<size_t>(std::ftell(file)));
    std::rewind(file);
    EXPECT_EQ(std::fread(bytes.data(), 1, bytes.size(), file), bytes.size());
    std::fclose(file);
    return bytes;
}

// Decodes with libpng; false when it refuses the file.
bool Decode(const std::vector<unsigned char>& bytes, Image& out) {
    std::FILE* file = std::tmpfile();
    if (!file) return false;
    std::fwrite(bytes.data(), 1, bytes.size(), file);
    // A stream must be repositioned between writing and reading, and decoding has to start at the
    // first byte.
    std::rewind(file);
    hxtest::DecodedPng decoded;
    const bool ok = hxtest::DecodePng(file, decoded);
    std::fclose(file);
    // The fields are filled in even when decoding failed, so callers look at the result before
    // using them.
    out = Image{decoded.width, decoded.height, decoded.bitDepth, decoded.channels, std::move(decoded.bytes)};
    return ok;
}

TEST(PngEncoder, DecodesToExactlyWhatWasGiven) {
    struct Case {
        int32_t width, height;
        int bitDepth, channels;
    };
    const Case cases[] = {
        {1, 1, 16, 1}, {1, 1, 8, 3}, {3, 5, 16, 1}, {7, 2, 8, 3},
        {1000, 700, 16, 1},  // many bands
        {901, 613, 8, 3},    // many bands, odd width
        {40000, 3, 8, 3},    // rows longer than a band
    };
    // The 40000-pixel RGB rows take 120000 bytes each. Single-pixel pictures cover the opposite
    // end, where a row is two or three bytes.
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.width << " x " << c.height << ", " << c.bitDepth << " bits, "
                                        << c.channels << " channels");
        const Image image = MakeImage(c.width, c.height, c.bitDepth, c.channels);
        Image decoded{};
        ASSERT_TRUE(Decode(Encode(image), decoded));
        EXPECT_EQ(decoded.width, c.width);
        EXPECT_EQ(decoded.height, c.height);
        EXPECT_EQ(decoded.bitDepth, c.bitDepth);
        EXPECT_EQ(decoded.channels, c.channels);
        // Comparing inside EXPECT_TRUE reports only that the pictures differ, without printing
        // their bytes.
        EXPECT_TRUE(decoded.bytes == image.bytes);
    }
}

TEST(PngEncoder, SameBytesOnAnyNumberOfThreadsAndProgressRisesToTheHeight) {
    const Image image = MakeImage(2000, 1100, 16, 1);  // four bands
    std::vector<unsigned char> serial;
    // One thread must stay first in the list: that pass fills the reference the later passes are
    // compared with.
    for (int threads : {1, 2, 3, 7, 16}) {
        SCOPED_TRACE(testing::Message() << threads << " threads");
        hxtest::ScopedThreads asked(threads);
        std::vector<int32_t> progress;
        const std::vector<unsigned char> bytes = Encode(image, &progress);
        if (threads == 1) serial = bytes;
        EXPECT_TRUE(bytes == serial);
        ASSERT_GT(progress.size(), 2u) << "one report per band";
        // Strictly rising: a repeated count fails as well as a falling one.
        for (size_t i = 1; i < progress.size(); ++i) EXPECT_GT(progress[i], progress[i - 1]);
        EXPECT_EQ(progress.back(), image.height);
    }
}

// Pictures written together come out byte for byte as each written alone,
// on any number of threads, with one progress count over all of them; a
// failed write of one leaves the other whole.
TEST(PngEncoder, PicturesWrittenTogetherAreTheSameAsEachAlone) {
    const Image gray = MakeImage(1500, 900, 16, 1);
    const Image colour = MakeImage(700, 1300, 8, 3);
    std::vector<unsigned char> grayAlone, colourAlone;
    {
        // The references are made on one thread, in a block of their own so that this setting ends
        // before the loop makes its own.
        hxtest::ScopedThreads asked(1);
        grayAlone = Encode(gray);
        colourAlone = Encode(colour);
    }
    // Like Encode, this takes the size from the current position, so the writer must leave each
    // stream at its end. The file stays open for the caller to close.
    auto contents = [](std::FILE* file) {
        std::vector<unsigned char> bytes(static_cast<size_t>(std::ftell(file)));
        std::rewind(file);
        EXPECT_EQ(std::fread(bytes.data(), 1, bytes.size(), file), bytes.size());
        return bytes;
    };
    for (int threads : {1, 2, 3, 7, 16}) {
        SCOPED_TRACE(testing::Message() << threads << " threads");
        hxtest::ScopedThreads asked(threads);
        // Each output pairs a stream with an image and an empty message. The row callbacks point
        // into gray and colour, which outlive every pass.
        std::vector<host::output::PngOutput> outputs{{std::tmpfile(), gray.Png(), {}},
                                                     {std::tmpfile(), colour.Png(), {}}};
        ASSERT_NE(outputs[0].file, nullptr);
        ASSERT_NE(outputs[1].file, nullptr);
        const std::thread::id caller = std::this_thread::get_id();
        bool wrongThread = false;
        std::vector<int64_t> progress;
        EXPECT_TRUE(host::output::WritePngs(outputs, [&](int64_t rows) {
            wrongThread |= std::this_thread::get_id() != caller;
            progress.push_back(rows);
        }));
        EXPECT_FALSE(wrongThread);
        EXPECT_TRUE(contents(outputs[0].file) == grayAlone);
        EXPECT_TRUE(contents(outputs[1].file) == colourAlone);
        ASSERT_FALSE(progress.empty());
        for (size_t i = 1; i < progress.size(); ++i) EXPECT_GT(progress[i], progress[i - 1]);
        // The count runs over both pictures: 900 + 1300 = 2200 rows.
        EXPECT_EQ(progress.back(), gray.height + colour.height);
        for (auto& output : outputs) std::fclose(output.file);
    }
#if defined(__linux__)
    for (int threads : {1, 4}) {
        hxtest::ScopedThreads asked(threads);
        // On Linux /dev/full opens normally but fails each write to the device with a "no space"
        // error, so the failure appears during writing and not at opening.
        std::vector<host::output::PngOutput> outputs{{std::fopen("/dev/full", "wb"), gray.Png(), {}},
                                                     {std::tmpfile(), colour.Png(), {}}};
        ASSERT_NE(outputs[0].file, nullptr);
        // One failed picture makes the whole call return false; the separate messages tell which
        // one it was, and the other's stays empty.
        EXPECT_FALSE(host::output::WritePngs(outputs));
        EXPECT_NE(outputs[0].message.find("write failed"), std::string::npos) << outputs[0].message;
        EXPECT_EQ(outputs[1].message, "");
        EXPECT_TRUE(contents(outputs[1].file) == colourAlone);
        for (auto& output : outputs) std::fclose(output.file);
    }
#endif
}

TEST(PngEncoder, RefusesUnfitImagesAndReportsAFailedWrite) {
    std::string message;
    std::FILE* file = std::tmpfile();
    ASSERT_NE(file, nullptr);
    Image bad = MakeImage(4, 4, 8, 1);
    // The pixels were made at 8 bits and only the stated depth is changed, so it is the depth of 4
    // that gets refused.
    bad.bitDepth = 4;
    EXPECT_FALSE(host::output::WritePng(file, bad.Png(), message));
    PngImage empty;
    EXPECT_FALSE(host::output::WritePng(file, empty, message));
    std::fclose(file);
#if defined(__linux__)
    std::FILE* full = std::fopen("/dev/full", "wb");
    ASSERT_NE(full, nullptr);
    // The temporary Image lives until the end of this full expression, so the row callback stays
    // valid throughout the write.
    EXPECT_FALSE(host::output::WritePng(full, MakeImage(300, 300, 8, 3).Png(), message));
    // The message has to carry the system's own reason, not just the fact that writing failed.
    EXPECT_NE(message.find("No space"), std::string::npos) << message;
    std::fclose(full);
#endif
}

}  // namespace
