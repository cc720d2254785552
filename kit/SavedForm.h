// Helpers for the saved forms: exact-count little-endian reads and writes,
// and the five-byte tagged envelope (tag, version) in which every sample
// device wraps the base settings form.
#pragma once

#include <iosfwd>

#include "contract/Abi.h"

namespace hxkit {

// Writes the device's 4-byte tag and the envelope version (1 for the
// sample devices: a device raises it when its settings change meaning), then
// the base "SPRK" form (Device::Save). Always true.
bool SaveEnveloped(Device& device, std::ostream& out, uint8_t version = 1);
// Reads the envelope: false at once when the first four bytes are not the
// device's tag; otherwise skips the version byte and reads the base form
// (Device::Load), returning its result.
bool LoadEnveloped(Device& device, std::istream& in);
// Reads only the envelope's tag and version, for a device that reads its
// older versions differently: false when the tag is not the device's or
// the version is above `newest` (nothing of the device is changed then).
// The base form follows in the stream.
bool ReadEnvelope(Device& device, std::istream& in, uint8_t newest, uint8_t& version);

// One entry of an outputs form: "OUTY", the packet's type code and its own
// serial form, or "OUTN" for no packet (null).
void WriteOutputEntry(std::ostream& out, HXPacket* packet);
// Reads one entry. "OUTN": true with packet null. "OUTY": true with a new
// packet holding one reference for the caller. False for any other tag, a
// stream that ends early, a type code the host makes no packet for, or a
// packet whose Read fails (that packet is released again).
bool ReadOutputEntry(std::istream& in, HXPacket*& packet);

}  // namespace hxkit
