// Helpers for the saved forms: exact-count little-endian reads and writes,
// and the five-byte tagged envelope (tag, version 1) in which every sample
// device wraps the base settings form.
#pragma once

#include <iosfwd>

#include "kit/Abi.h"

namespace hxkit {

// Writes the device's 4-byte tag and the envelope version 1, then the base
// "SPRK" form (Device::Save). Always true.
bool SaveEnveloped(Device& device, std::ostream& out);
// Reads the envelope: false at once when the first four bytes are not the
// device's tag; otherwise skips the version byte and reads the base form
// (Device::Load), returning its result.
bool LoadEnveloped(Device& device, std::istream& in);

}  // namespace hxkit
