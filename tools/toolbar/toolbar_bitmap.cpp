// Draws the plug-in's toolbar bitmap: 128 x 32 pixels, 24 bits, four 32 x 32
// cells side by side, cell i showing the digit i in black on white, with
// grey at the edges of the strokes (each pixel is the covered share of 8 x 8
// samples). Writes
//   toolbar.bmp        the bitmap file, for the Windows resource script
//   ToolbarBitmap.cpp  the same BITMAPINFOHEADER and pixels as a byte array
//                      that ELF builds place in the section ".toolbar_gfx"
//
//   toolbar_bitmap OUTPUT_FOLDER     writes both files there
//   toolbar_bitmap --check FOLDER    exit 1 unless both files there are current
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

namespace {

constexpr int kCell = 32;
constexpr int kCells = 4;
constexpr int kWidth = kCell * kCells;
constexpr int kHeight = kCell;
constexpr int kRowBytes = kWidth * 3;  // 384, already a multiple of 4
constexpr int kPixelBytes = kRowBytes * kHeight;
constexpr int kInfoHeaderBytes = 40;
constexpr int kFileHeaderBytes = 14;
constexpr double kPi = 3.14159265358979323846;

struct Point {
    double x, y;
};
using Stroke = std::vector<Point>;  // a polyline, drawn with round ends

Stroke Line(Point a, Point b) { return {a, b}; }

// An arc around `c` from angle a0 to a1 (degrees, 0 = right, 90 = up).
Stroke Arc(Point c, double rx, double ry, double a0, double a1) {
    Stroke s;
    const int steps = 48;
    for (int i = 0; i <= steps; ++i) {
        double a = (a0 + (a1 - a0) * i / steps) * kPi / 180.0;
        s.push_back({c.x + rx * std::cos(a), c.y - ry * std::sin(a)});
    }
    return s;
}

Stroke Join(Stroke a, const Stroke& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// The strokes of each digit in cell coordinates (x right, y down, 0..32).
std::vector<Stroke> Digit(int digit) {
    switch (digit) {
        case 0:
            return {Arc({16, 16}, 7.5, 11, 0, 360)};
        case 1:
            return {Line({17, 5}, {17, 27}), Line({17, 5}, {11.5, 9.5}), Line({12, 27}, {22, 27})};
        case 2:
            return {Join(Arc({16, 11.5}, 7, 6.5, 165, -35), Stroke{{9.5, 27}, {23, 27}})};
        default:
            return {Arc({15.5, 10.5}, 6.5, 5.5, 155, -90), Arc({15.5, 21.5}, 7.5, 5.5, 90, -155)};
    }
}

double SegmentDistance(Point p, Point a, Point b) {
    double dx = b.x - a.x, dy = b.y - a.y;
    double len2 = dx * dx + dy * dy;
    double t = len2 > 0 ? ((p.x - a.x) * dx + (p.y - a.y) * dy) / len2 : 0;
    t = t < 0 ? 0 : (t > 1 ? 1 : t);
    double ex = p.x - (a.x + t * dx), ey = p.y - (a.y + t * dy);
    return std::sqrt(ex * ex + ey * ey);
}

bool Inked(const std::vector<Stroke>& strokes, Point p) {
    const double halfWidth = 1.7;
    for (const Stroke& s : strokes)
        for (std::size_t i = 0; i + 1 < s.size(); ++i)
            if (SegmentDistance(p, s[i], s[i + 1]) <= halfWidth) return true;
    return false;
}

// Rows bottom-up, as a bitmap with positive height stores them; BGR order.
std::vector<uint8_t> DrawPixels() {
    std::vector<uint8_t> pixels(kPixelBytes);
    const int ss = 8;
    for (int cell = 0; cell < kCells; ++cell) {
        std::vector<Stroke> strokes = Digit(cell);
        for (int y = 0; y < kHeight; ++y) {
            for (int x = 0; x < kCell; ++x) {
                int covered = 0;
                for (int sy = 0; sy < ss; ++sy)
                    for (int sx = 0; sx < ss; ++sx)
                        covered += Inked(strokes, {x + (sx + 0.5) / ss, y + (sy + 0.5) / ss});
                int grey = 255 - (255 * covered + ss * ss / 2) / (ss * ss);
                std::size_t at = static_cast<std::size_t>(kHeight - 1 - y) * kRowBytes +
                                 static_cast<std::size_t>(cell * kCell + x) * 3;
                pixels[at] = pixels[at + 1] = pixels[at + 2] = static_cast<uint8_t>(grey);
            }
        }
    }
    return pixels;
}

void Put16(std::vector<uint8_t>& out, uint32_t v) {
    out.push_back(static_cast<uint8_t>(v));
    out.push_back(static_cast<uint8_t>(v >> 8));
}
void Put32(std::vector<uint8_t>& out, uint32_t v) {
    Put16(out, v & 0xFFFF);
    Put16(out, v >> 16);
}

// BITMAPINFOHEADER (height +32, BI_RGB, no palette) and the pixels.
std::vector<uint8_t> InfoAndPixels() {
    std::vector<uint8_t> out;
    Put32(out, kInfoHeaderBytes);
    Put32(out, kWidth);
    Put32(out, kHeight);
    Put16(out, 1);   // planes
    Put16(out, 24);  // bits per pixel
    Put32(out, 0);   // BI_RGB
    Put32(out, kPixelBytes);
    Put32(out, 2835);  // 72 dots per inch
    Put32(out, 2835);
    Put32(out, 0);  // colours used: no palette
    Put32(out, 0);
    std::vector<uint8_t> pixels = DrawPixels();
    out.insert(out.end(), pixels.begin(), pixels.end());
    return out;
}

std::string BitmapFile(const std::vector<uint8_t>& info) {
    std::vector<uint8_t> out{'B', 'M'};
    Put32(out, static_cast<uint32_t>(kFileHeaderBytes + info.size()));
    Put32(out, 0);
    Put32(out, kFileHeaderBytes + kInfoHeaderBytes);
    out.insert(out.end(), info.begin(), info.end());
    return std::string(out.begin(), out.end());
}

std::string SourceFile(const std::vector<uint8_t>& info) {
    std::ostringstream s;
    s << "// Generated by tools/toolbar/toolbar_bitmap.cpp; do not edit.\n"
         "// The toolbar bitmap (128 x 32, 24 bits, cell i shows the digit i) as a\n"
         "// BITMAPINFOHEADER and its pixels. ELF builds carry it in the section\n"
         "// \".toolbar_gfx\"; Windows builds take toolbar.bmp through demonodes.rc.\n"
         "#if defined(__ELF__) && defined(__GNUC__) && !defined(_WIN32)\n"
         "\n"
         "namespace {\n"
         "__attribute__((section(\".toolbar_gfx\"), used, aligned(4)))\n"
         "const unsigned char kToolbarBitmap["
      << info.size() << "] = {\n";
    for (std::size_t i = 0; i < info.size(); i += 16) {
        s << "   ";
        for (std::size_t j = i; j < i + 16 && j < info.size(); ++j) s << ' ' << static_cast<int>(info[j]) << ',';
        s << '\n';
    }
    s << "};\n"
         "}  // namespace\n"
         "\n"
         "#endif\n";
    return s.str();
}

bool WriteFile(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    return static_cast<bool>(out);
}

bool SameAsFile(const std::string& path, const std::string& bytes) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    return content == bytes;
}

}  // namespace

int main(int argc, char** argv) {
    bool check = argc == 3 && std::string(argv[1]) == "--check";
    if (!(argc == 2 || check)) {
        std::fprintf(stderr, "usage: toolbar_bitmap [--check] FOLDER\n");
        return 2;
    }
    std::string folder = argv[argc - 1];
    if (!folder.empty() && folder.back() != '/') folder += '/';
    std::vector<uint8_t> info = InfoAndPixels();
    const std::string files[2][2] = {{folder + "toolbar.bmp", BitmapFile(info)},
                                     {folder + "ToolbarBitmap.cpp", SourceFile(info)}};
    int status = 0;
    for (const auto& file : files) {
        if (check) {
            if (!SameAsFile(file[0], file[1])) {
                std::fprintf(stderr, "%s is not what tools/toolbar draws; run it again\n", file[0].c_str());
                status = 1;
            }
        } else if (!WriteFile(file[0], file[1])) {
            std::fprintf(stderr, "cannot write %s\n", file[0].c_str());
            status = 1;
        }
    }
    return status;
}
