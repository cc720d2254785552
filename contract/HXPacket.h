// HXPacket: the reference-counted unit of data that devices hand to one
// another. The host owns the concrete packet classes and implements the
// virtual operations; the kit declares the header, the order of the virtual
// operations and the payloads it reads, and implements the non-virtual
// operations below.
#pragma once

#include <iosfwd>

#include "contract/Abi.h"
#include "contract/Parameter.h"

// Packet type codes; also the bits of port type masks.
enum PacketType : int32_t {
    PacketParameter = 1,
    PacketScalar = 2,
    PacketHeightfield = 4,
    PacketThreeChannel = 8,
    PacketCoordinate = 32,
};

// Thrown by the host when memory runs out while a packet reads itself. It has
// no base class and is matched by name across the library boundary; the kit
// catches it only in PageIn.
class HXException {
public:
    HXException() = default;
};

// Payload of a heightfield packet (type 4). The first six words are the
// geometry, taken verbatim from the build context.
struct HeightfieldPayload {
    int32_t width;    // samples per row
    int32_t height;   // rows
    float extentX;    // world distance from the first to the last sample of a row
    float extentY;    // world distance from the first to the last row
    uint32_t extra0;  // the host's own, from the build context
    uint32_t extra1;  // the host's own, from the build context
    int32_t* rowStride;  // samples between row starts; the host points it at width
    float* samples;      // width * height floats from AllocMemory
};

// Payload of a three-channel packet (type 8).
struct ThreeChannelPayload {
    float* data;  // three floats per sample
    int32_t count0;  // samples along the first axis
    int32_t count1;  // count0 * count1 samples
};

// Payload of a coordinate packet (type 32).
struct CoordinatePayload {
    float x;  // world x
    float y;  // world y
};

// Payload of a scalar packet (type 2): a fraction of a parameter's range.
struct ScalarPayload {
    float value;  // the fraction
};

// The six geometry words a heightfield takes from a build context.
struct HeightfieldGeometry {
    int32_t width;    // samples per row
    int32_t height;   // rows
    float extentX;    // world distance from the first to the last sample of a row
    float extentY;    // world distance from the first to the last row
    uint32_t extra0;  // the host's own, from the build context
    uint32_t extra1;  // the host's own, from the build context
};

// A reference-counted packet of data that devices hand on: its header
// (paging and reference words, name) and, right after it, the payload of
// its type. The host makes packets (CreatePacket); devices release theirs.
class HXPacket {
public:
    // Paging word bits.
    static constexpr int32_t kPageable = 1;
    static constexpr uint32_t kInUseBits = 0xFFFFFF00u;  // the in-use count's bits
    // refCount while destruction is under way.
    static constexpr int32_t kDestroying = -64;

    // Slot 0.
    virtual ~HXPacket() {}
    // Slot 1: the packet's type code.
    virtual int32_t GetType() = 0;
    // Slot 2: host's own; the kit never calls it.
    virtual void HostSlot2() = 0;
    // Slot 3: a new packet of the same kind and content; one reference for
    // the caller.
    virtual HXPacket* Clone() = 0;
    // Slot 4: replaces the contents with what Write produced; false on a
    // truncated or foreign form; may throw HXException when memory runs out.
    virtual bool Read(std::istream& in) = 0;
    // Slot 5: writes the contents in the packet's own serial form.
    virtual void Write(std::ostream& out) = 0;
    // Slot 6: blank contents of the same geometry (a heightfield of zeros).
    virtual void Clear() = 0;
    // Slots 7 to 9: host's own; the kit never calls them.
    virtual void HostSlot7() = 0;
    virtual void HostSlot8() = 0;  // the host's own (slot 8)
    virtual void HostSlot9() = 0;  // the host's own (slot 9)
    // Slot 10: destroys the packet; called once, by Release.
    virtual void Destroy() = 0;
    // Slot 11: called by PageIn after a re-load failed for lack of memory.
    virtual void ReloadFailed() = 0;
    // Slot 12: asked with true by SetPageable(true); true lets the packet be
    // paged out.
    virtual bool CanPage(bool allow) = 0;

    // Address of the first payload byte (right after this header).
    void* Payload() { return reinterpret_cast<unsigned char*>(this) + sizeof(HXPacket); }
    // The payload of a heightfield (type 4).
    HeightfieldPayload* Heightfield() { return static_cast<HeightfieldPayload*>(Payload()); }
    // The payload of a three-channel packet (type 8).
    ThreeChannelPayload* ThreeChannel() { return static_cast<ThreeChannelPayload*>(Payload()); }
    // The payload of a coordinate (type 32).
    CoordinatePayload* Coordinate() { return static_cast<CoordinatePayload*>(Payload()); }
    // The payload of a scalar (type 2).
    ScalarPayload* Scalar() { return static_cast<ScalarPayload*>(Payload()); }
    // The payload of a parameter packet (type 1): a parameter record.
    Parameter* ParameterRecord() { return static_cast<Parameter*>(Payload()); }

    // Bounded copy of at most 31 characters into name, NUL-padded.
    void SetName(const char* text);
    // Increments refCount; returns the new count.
    int32_t AddRef();
    // Drops one reference of `packet` (null allowed); destroys it when the
    // count reaches 0. Returns the decremented count, 0 for null or a packet
    // under destruction.
    static int32_t Release(HXPacket* packet);
    // Allows (after CanPage agrees) or forbids paging; pages in when the
    // packet must be resident. Returns pagingState != 0.
    bool SetPageable(bool allow);
    // Marks or clears use; pages in when the packet must be resident.
    // Returns pagingState != 0.
    bool SetInUse(bool inUse);
    // Re-loads a paged-out packet from pagingFolder + pageFile and deletes
    // the file; true when the packet was read back.
    bool PageIn();
    // Heightfield only: frees the samples, takes the geometry and allocates
    // width * height floats through the host (none when that is 0).
    void SetGeometry(const HeightfieldGeometry& geometry);
    // Heightfield only: clamps every sample into [0, 1]; NaN stays.
    void ClampToUnit();

    int32_t keepFlag = 0;     // an output's keep mark (the devices' keepOverride sets it)
    int32_t pagingState = 0;  // bit 0 pageable, bits 8..31 in use
    bool pagedOut = false;    // the contents are in a page file
    char pageFile[35] = {};   // that file's name in the paging folder
    int32_t refCount = 1;     // references held; Release destroys at 0
    char name[32] = {};       // the packet's name, zero-padded

protected:
    HXPacket() = default;
    // A copy of the header words (a packet class's Clone uses it).
    HXPacket(const HXPacket&) = default;
    // The same, onto an existing packet.
    HXPacket& operator=(const HXPacket&) = default;

private:
    bool FinishPagingChange();
};

HX_LAYOUT_BEGIN
HX_ASSERT_OFFSET(HXPacket, keepFlag, 8, 4);
HX_ASSERT_OFFSET(HXPacket, pagingState, 12, 8);
HX_ASSERT_OFFSET(HXPacket, pagedOut, 16, 12);
HX_ASSERT_OFFSET(HXPacket, pageFile, 17, 13);
HX_ASSERT_OFFSET(HXPacket, refCount, 52, 48);
HX_ASSERT_OFFSET(HXPacket, name, 56, 52);
HX_LAYOUT_END
HX_ASSERT_SIZE(HXPacket, 88, 84);  // the payload starts here

HX_ASSERT_OFFSET(HeightfieldPayload, width, 0, 0);
HX_ASSERT_OFFSET(HeightfieldPayload, extra1, 20, 20);
HX_ASSERT_OFFSET(HeightfieldPayload, rowStride, 24, 24);
HX_ASSERT_OFFSET(HeightfieldPayload, samples, 32, 28);
HX_ASSERT_OFFSET(ThreeChannelPayload, count0, 8, 4);
HX_ASSERT_OFFSET(ThreeChannelPayload, count1, 12, 8);
static_assert(sizeof(HeightfieldGeometry) == 24, "six geometry words");
