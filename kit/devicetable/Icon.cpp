// Reading and drawing toolbar icons (see Icon.h).
#include "Icon.h"

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <sstream>

namespace hxdevicetable {

namespace {

// Turns an icon's text into polylines, and polylines into grey pixels. ReadIcon parses one command
// per line and has Arc flatten curves, so that drawing deals with straight segments only. DrawCell
// asks Inked about each sample point, which in turn measures with SegmentDistance. The stroke list
// is all that passes between the two halves.
constexpr double kPi = 3.14159265358979323846;
// Measured to either side of the centre line in cell units, so a stroke is 3.4 pixels wide.
constexpr double kHalfWidth = 1.7;
constexpr int kSamples = 8;  // per pixel and axis
constexpr int kArcSteps = 48;

// Gives 49 points, both ends included; a full circle advances 7.5 degrees a step. The sine is
// subtracted because y grows downwards: around (16, 16) with radii 10, 90 degrees gives (16, 6).
Stroke Arc(Point c, double rx, double ry, double a0, double a1) {
    Stroke s;
    for (int i = 0; i <= kArcSteps; ++i) {
        double a = (a0 + (a1 - a0) * i / kArcSteps) * kPi / 180.0;
        s.push_back({c.x + rx * std::cos(a), c.y - ry * std::sin(a)});
    }
    return s;
}

double SegmentDistance(Point p, Point a, Point b) {
    double dx = b.x - a.x, dy = b.y - a.y;
    double len2 = dx * dx + dy * dy;
    double t = len2 > 0 ? ((p.x - a.x) * dx + (p.y - a.y) * dy) / len2 : 0;
    // Clamping to the segment measures points beyond an end from that end, which makes the ends
    // round. A segment of no length has t = 0 and draws a dot.
    t = t < 0 ? 0 : (t > 1 ? 1 : t);
    double ex = p.x - (a.x + t * dx), ey = p.y - (a.y + t * dy);
    return std::sqrt(ex * ex + ey * ey);
}

bool Inked(const std::vector<Stroke>& strokes, Point p) {
    for (const Stroke& s : strokes)
        for (std::size_t i = 0; i + 1 < s.size(); ++i)
            if (SegmentDistance(p, s[i], s[i + 1]) <= kHalfWidth) return true;
    return false;
}

// The numbers after the command word; false unless every one is a finite
// number.
bool ReadNumbers(std::istringstream& words, std::vector<double>& numbers) {
    for (std::string word; words >> word;) {
        char* end = nullptr;
        const double value = std::strtod(word.c_str(), &end);
        // The whole word must be consumed, so "3x" fails, and so does "1e999", which overflows to
        // infinity.
        if (end != word.c_str() + word.size() || !std::isfinite(value)) return false;
        numbers.push_back(value);
    }
    return true;
}

}  // namespace

bool ReadIcon(const std::string& path, std::vector<Stroke>& strokes, std::string& error) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        error = path + ": cannot be read";
        return false;
    }
    strokes.clear();
    std::string text;
    for (int line = 1; std::getline(in, text); ++line) {
        const std::string where = path + ":" + std::to_string(line) + ": ";
        std::istringstream words(text);
        std::string command;
        // A carriage return counts as white space here, so files with Windows line ends read the
        // same.
        if (!(words >> command) || command[0] == '#') continue;
        std::vector<double> n;
        if (!ReadNumbers(words, n)) {
            error = where + "\"" + command + "\" takes finite numbers only";
            return false;
        }
        // Zero doubles as the mark of an unknown command, so every real command must take at least
        // one number.
        const std::size_t wanted = command == "line" ? 4 : command == "arc" ? 6 : command == "to" ? 2 : 0;
        if (wanted == 0) {
            error = where + "unknown command \"" + command + "\" (line, arc or to)";
            return false;
        }
        if (n.size() != wanted) {
            error = where + "\"" + command + "\" takes " + std::to_string(wanted) + " numbers, found " +
                    std::to_string(n.size());
            return false;
        }
        if (command == "line") {
            strokes.push_back({{n[0], n[1]}, {n[2], n[3]}});
        } else if (command == "arc") {
            strokes.push_back(Arc({n[0], n[1]}, n[2], n[3], n[4], n[5]));
        } else if (strokes.empty()) {
            error = where + "\"to\" needs a stroke before it";
            return false;
        } else {
            strokes.back().push_back({n[0], n[1]});
        }
    }
    if (strokes.empty()) {
        error = path + ": draws nothing";
        return false;
    }
    return true;
}

std::vector<uint8_t> DrawCell(const std::vector<Stroke>& strokes) {
    std::vector<uint8_t> grey(static_cast<std::size_t>(kCell) * kCell);
    for (int y = 0; y < kCell; ++y) {
        for (int x = 0; x < kCell; ++x) {
            int covered = 0;
            for (int sy = 0; sy < kSamples; ++sy)
                for (int sx = 0; sx < kSamples; ++sx)
                    covered += Inked(strokes, {x + (sx + 0.5) / kSamples, y + (sy + 0.5) / kSamples});
            const int all = kSamples * kSamples;
            // Adding half of the 64 samples rounds to nearest: 16 covered give 255 - (4080 + 32) /
            // 64 = 191, and all 64 give 0.
            grey[static_cast<std::size_t>(y) * kCell + static_cast<std::size_t>(x)] =
                static_cast<uint8_t>(255 - (255 * covered + all / 2) / all);
        }
    }
    return grey;
}

}  // namespace hxdevicetable
