// A toolbar icon: black strokes of round-ended lines on a white 32 x 32 cell,
// written as a text file of commands in cell coordinates (x right, y down,
// 0 to 32; angles in degrees, 0 pointing right, 90 up):
//
//   # comment
//   line X0 Y0 X1 Y1             a new stroke from (X0, Y0) to (X1, Y1)
//   arc CX CY RX RY A0 A1        a new stroke: the elliptic arc around
//                                (CX, CY) with radii RX, RY from A0 to A1
//   to X Y                       the last stroke goes on to (X, Y)
//
// Each pixel is grey by the share of its 8 x 8 samples that lie within 1.7
// of a stroke.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace hxdevicetable {

constexpr int kCell = 32;

struct Point {
    double x, y;
};
using Stroke = std::vector<Point>;  // a polyline

// Reads the icon at `path`. False with `error` ("FILE:LINE: reason") for a
// file that cannot be read, an unknown command, a wrong count of numbers, a
// number that is not finite, "to" before any stroke, or an icon without any
// stroke.
bool ReadIcon(const std::string& path, std::vector<Stroke>& strokes, std::string& error);

// The grey level (0 black to 255 white) of each pixel of the cell, rows top
// down.
std::vector<uint8_t> DrawCell(const std::vector<Stroke>& strokes);

}  // namespace hxdevicetable
