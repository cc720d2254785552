// The saved forms of a device: its settings ("SPRK", inside the sample
// devices' tagged envelope) and its last full-build results ("DSES").
//
// Readers answer false as soon as the stream cannot deliver a field in full;
// fields read before that keep their new values.
#include <cstdint>
#include <cstring>
#include <istream>
#include <ostream>

#include "contract/Device.h"
#include "contract/HXPacket.h"
#include "kit/SavedForm.h"
#include "kit/Services.h"
#include "kit/StreamIO.h"

namespace {

using namespace hxkit;

// Raise this when Save gains a field, and give Load a matching version step. Load sets no upper
// limit, so a higher number is read by the version 9 layout.
constexpr uint8_t kSettingsVersion = 9;
constexpr uint8_t kOutputsVersion = 1;

// Bits of one saved byte: a device both enabled and bypassed stores 3.
enum : uint8_t { StateEnabled = 1, StateBypass = 2 };

// Falls back to 0 when the host services or their callback are absent.
int32_t NewDeviceId() {
    return gServices && gServices->NewDeviceId ? gServices->NewDeviceId() : 0;
}

// Assembled by shifts, so the result doesn't depend on the machine's byte order: 01 02 00 00 gives
// 513.
int32_t LittleEndian32(const unsigned char* b) {
    const uint32_t bits = static_cast<uint32_t>(b[0]) | (static_cast<uint32_t>(b[1]) << 8) |
                          (static_cast<uint32_t>(b[2]) << 16) | (static_cast<uint32_t>(b[3]) << 24);
    int32_t value;
    std::memcpy(&value, &bits, 4);
    return value;
}

}  // namespace

bool Device::Save(std::ostream& out) {
    WriteBytes(out, "SPRK", 4);
    WriteU8(out, kSettingsVersion);
    WriteI32(out, hostData[0]);
    WriteI32(out, hostData[1]);
    WriteBytes(out, label, sizeof(label));
    WriteU8(out, static_cast<uint8_t>((enabled ? StateEnabled : 0) | (bypass ? StateBypass : 0)));
    WriteU8(out, static_cast<uint8_t>(keepOverride));
    WriteU8(out, static_cast<uint8_t>(coordinateMode));
    WriteF32(out, position[0]);
    WriteF32(out, position[1]);
    WriteI32(out, deviceId);
    return parameters.Save(out);
}

// Each version extends the one before: 1 and 2 end after the host data, 3 after the label, and 4
// goes on to the parameters. Version 5 adds the enabled bit, 7 the bypass bit, 8 the override,
// mode and position, and 9 the id. State a form doesn't carry stays as it was, apart from the
// resets below.
bool Device::Load(std::istream& in) {
    if (!ReadTag(in, "SPRK")) return false;
    uint8_t version;
    if (!ReadU8(in, version)) return false;
    unsigned char words[8];
    if (!ReadBytes(in, words, sizeof(words))) return false;
    hostData[0] = LittleEndian32(words);
    hostData[1] = LittleEndian32(words + 4);
    // Forms before version 8 carry neither mode nor position, so both are reset here rather than
    // kept from the device's earlier use.
    coordinateMode = 0;
    position[0] = 0.5f;
    position[1] = 0.5f;

    if (version < 3) return true;
    if (!ReadBytes(in, label, sizeof(label))) return false;
    // GetLabel hands the field out as a text: keep it terminated.
    if (!std::memchr(label, 0, sizeof(label))) label[sizeof(label) - 1] = '\0';
    if (version < 4) return true;

    if (version >= 5) {
        uint8_t state;
        if (!ReadU8(in, state)) return false;
        enabled = (state & StateEnabled) != 0;
        if (version >= 7) bypass = (state & StateBypass) != 0;
        if (version >= 8) {
            uint8_t keep;
            uint8_t mode;
            if (!ReadU8(in, keep)) return false;
            keepOverride = keep;
            if (!ReadU8(in, mode)) return false;
            coordinateMode = mode;
            unsigned char pair[8];
            if (!ReadBytes(in, pair, sizeof(pair))) return false;
            // The integers only transport the float's bits: 0x3F000000 becomes 0.5.
            const int32_t x = LittleEndian32(pair);
            const int32_t y = LittleEndian32(pair + 4);
            std::memcpy(&position[0], &x, 4);
            std::memcpy(&position[1], &y, 4);
        }
        if (version >= 9) {
            if (!ReadI32(in, deviceId)) return false;
        } else {
            // Versions 5 to 8 hold no id, so the device gets a fresh one; older forms return or
            // skip past this and keep the current id.
            deviceId = NewDeviceId();
        }
    }
    return parameters.Load(in);
}

// A null port or empty slot still writes an "OUTN" entry, which keeps entry i lined up with port i
// for LoadOutputs. A packet's in-use bits are cleared only after it has been written.
bool Device::SaveOutputs(std::ostream& out) {
    WriteBytes(out, "DSES", 4);
    WriteU8(out, kOutputsVersion);
    WriteI32(out, deviceId);
    WriteU8(out, static_cast<uint8_t>(OutputCount()));
    for (OutputPort* port : outputs) {
        HXPacket* packet = port ? port->FetchSlot(0, false) : nullptr;
        WriteOutputEntry(out, packet);
        if (packet) packet->SetInUse(false);
    }
    return true;
}

bool Device::LoadOutputs(std::istream& in) {
    if (!ReadTag(in, "DSES")) return false;
    uint8_t version;
    if (!ReadU8(in, version)) return false;
    int32_t storedId;
    // Results are accepted only by the device whose id they were saved under, so the settings must
    // be loaded first.
    if (!ReadI32(in, storedId) || storedId != deviceId) return false;
    uint8_t storedCount;
    if (!ReadU8(in, storedCount) || storedCount != OutputCount()) return false;

    bool anyPacket = false;
    for (int32_t i = 0; i < OutputCount(); ++i) {
        HXPacket* packet = nullptr;
        // A failure here leaves packets from earlier entries in their slots, but BuiltFull is not
        // set by this call.
        if (!ReadOutputEntry(in, packet)) return false;
        if (!packet) continue;
        outputs[static_cast<size_t>(i)]->StoreSlot(0, packet);
        anyPacket = true;
    }
    // One packet is enough to mark the full build; a form holding only "OUTN" entries succeeds and
    // leaves the flags alone.
    if (anyPacket) builtFlags |= BuiltFull;
    return true;
}

namespace hxkit {

bool SaveEnveloped(Device& device, std::ostream& out, uint8_t version) {
    WriteBytes(out, device.tag, 4);
    WriteU8(out, version);
    // The qualified call bypasses virtual dispatch, so a device's own Save can call this without
    // recursing.
    return device.Device::Save(out);
}

// On a foreign tag, version is left unset; when it is merely newer than allowed, the answer is
// false but version holds the number read.
bool ReadEnvelope(Device& device, std::istream& in, uint8_t newest, uint8_t& version) {
    char tag[4];
    // A tag that cannot be read in full counts as a foreign one.
    if (!ReadBytes(in, tag, sizeof(tag))) return false;
    if (std::strncmp(tag, device.tag, 4) != 0) return false;
    return ReadU8(in, version) && version <= newest;
}

bool LoadEnveloped(Device& device, std::istream& in) {
    uint8_t version;
    return ReadEnvelope(device, in, UINT8_MAX, version) && device.Device::Load(in);
}

// The type goes ahead of the payload because the reader must create the packet before it can call
// Read on it.
void WriteOutputEntry(std::ostream& out, HXPacket* packet) {
    if (!packet) {
        WriteBytes(out, "OUTN", 4);
        return;
    }
    WriteBytes(out, "OUTY", 4);
    WriteI32(out, packet->GetType());
    packet->Write(out);
}

// True with a packet hands the caller its reference; true with null means "OUTN". On false, packet
// is null and there is nothing to release.
bool ReadOutputEntry(std::istream& in, HXPacket*& packet) {
    packet = nullptr;
    char tag[4];
    if (!ReadBytes(in, tag, sizeof(tag))) return false;
    if (std::memcmp(tag, "OUTN", 4) == 0) return true;
    if (std::memcmp(tag, "OUTY", 4) != 0) return false;
    int32_t type;
    if (!ReadI32(in, type)) return false;
    HXPacket* created = gServices && gServices->CreatePacket ? gServices->CreatePacket(type) : nullptr;
    if (!created) return false;
    bool read = false;
    try {
        read = created->Read(in);
    } catch (...) {
        // Not handled here (running out of memory is the host's to deal
        // with); only the half-read packet is given back first.
        HXPacket::Release(created);
        throw;
    }
    if (!read) {
        HXPacket::Release(created);
        return false;
    }
    packet = created;
    return true;
}

}  // namespace hxkit
