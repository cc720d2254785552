// The heights of a view as 32-bit floats in a file, row after row from the
// north (file row 0 holds the view's last row), each height times a scale:
// the data of the raw heights file and of the GeoTIFF's strips.
#pragma once

#include <cstdint>

#include "host/output/Pictures.h"

namespace host::output {

class AtomicFile;

// How each float's four bytes are laid out in the file.
enum class FloatBytes { Native, LittleEndian };

// Appends file rows [first, end) of `view`, each height times `scale`.
// Where that changes no bit (a scale of 1 on heights known to be finite)
// and the machine's own floats are the bytes asked for, the rows go to the
// file straight from the samples; otherwise through a buffer of about
// 1 MiB. False, with the reason recorded in the file, when a write fails.
bool WriteHeightRows(AtomicFile& file, const HeightView& view, float scale, int32_t first, int32_t end,
                     FloatBytes bytes);

}  // namespace host::output
