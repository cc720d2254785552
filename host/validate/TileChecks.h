// Whether a device type is tile-coherent: built over a section and over
// each tile of it (tiles sharing their edge samples), its results agree to
// the bit, so a world of it built in tiles joins without seams. Devices
// that compute each sample from its world point and their inputs are;
// devices whose results depend on the section built (a sequence running
// over its samples, normalised coordinates) are not, and that is no fault
// of theirs: the validator says which, and `hxhost tiles` refuses them.
#pragma once

#include <cstdint>

#include "host/validate/Checks.h"

struct DeviceDescriptor;

namespace host::validate {

// Builds the device over a section of 65 x 65 samples and over its tiles of
// 2 x 2, 4 x 1 and 1 x 8, its heightfield inputs (the mask too) fed with
// heights that depend on the world point alone. Passes either way, with
// `coherent` set and a note naming the first sample that differs; fails
// only when a build fails.
Outcome TileCoherence(const DeviceDescriptor& descriptor, uint64_t seed, bool& coherent);

}  // namespace host::validate
