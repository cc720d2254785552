// The services table of a test and its in-memory packets. The table is one
// per process, as a host's is; a TestServices only points it at a fresh
// record of what the devices asked.
#include <atomic>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <istream>
#include <new>
#include <ostream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "kit/Services.h"
#include "kit/StreamIO.h"
#include "kit/testing/DeviceTest.h"

namespace hxkit {
namespace testing {
namespace {

// Stands in for the host: devices reach these functions through gServices, and each call is noted
// in the TestServices that is alive, if there is one. Blocks and packets are counted for the whole
// process, and a TestServices remembers the counts at its start so that it reports only the change
// since then. Packets take their sample memory from the same AllocMemory, so a leaked heightfield
// with samples shows up as a packet and as a block. gRecord is null between tests; the functions
// then still work but record nothing.
TestServices* gRecord = nullptr;
// What gServices pointed at before the current TestServices, put back when it ends.
GlobalAccess* gPrevious = nullptr;
std::thread::id gRecordThread;
// Atomic, so that a device that calls from threads of its own is counted
// right while it is caught doing it.
std::atomic<int64_t> gLivePackets{0};
// Counts blocks handed out and not yet freed, over the whole process; it is never reset.
std::atomic<int64_t> gLiveBlocks{0};
std::atomic<int64_t> gOtherThreadCalls{0};

// Counts a call from any thread but the one that made the TestServices. The call itself goes on as
// usual.
void NoteCaller() {
    if (gRecord && std::this_thread::get_id() != gRecordThread) ++gOtherThreadCalls;
}

// Every block starts with its size, so that a copy knows how much to take.
constexpr std::size_t kBlockHead = alignof(std::max_align_t) > sizeof(uint32_t)
                                       ? alignof(std::max_align_t)
                                       : sizeof(uint32_t);

// The caller gets the address just past the head, and the size sits at the start of the block. The
// head is at least as large as the strictest basic alignment, so the returned address stays
// aligned for floats and pointers.
void* HX_CALL AllocMemory(uint32_t size) {
    NoteCaller();
    // Lowering largestBlock lets a test act out a host that has run out of memory.
    if (gRecord && size > gRecord->largestBlock) return nullptr;
    unsigned char* block = static_cast<unsigned char*>(std::malloc(kBlockHead + size));
    if (!block) return nullptr;
    std::memcpy(block, &size, sizeof size);
    ++gLiveBlocks;
    return block + kBlockHead;
}

void HX_CALL FreeMemory(void* block) {
    NoteCaller();
    if (!block) return;
    // The address malloc gave lies kBlockHead bytes before the one the caller holds, so only
    // blocks from AllocMemory may come here.
    std::free(static_cast<unsigned char*>(block) - kBlockHead);
    --gLiveBlocks;
}

// Reads the size stored in front of the block, so the pointer must be one that AllocMemory
// returned; null counts as 0 bytes.
uint32_t BlockSize(const void* block) {
    uint32_t size = 0;
    if (block) std::memcpy(&size, static_cast<const unsigned char*>(block) - kBlockHead, sizeof size);
    return size;
}

// A copy of a block from AllocMemory (null for null, or when memory runs out).
void* CopyBlock(const void* block) {
    if (!block) return nullptr;
    const uint32_t size = BlockSize(block);
    void* copy = AllocMemory(size);
    if (copy) std::memcpy(copy, block, size);
    return copy;
}

// The largest payload of the five packet types.
constexpr std::size_t kPayloadSize =
    sizeof(Parameter) > sizeof(HeightfieldPayload) ? sizeof(Parameter) : sizeof(HeightfieldPayload);

// A packet held in memory only: its payload follows the header directly, as
// every packet's must. It never agrees to be paged out.
class MemoryPacket final : public HXPacket {
public:
    explicit MemoryPacket(int32_t type) : type_(type) {
        HX_LAYOUT_BEGIN
        static_assert(offsetof(MemoryPacket, payload_) == sizeof(HXPacket), "the payload follows the header");
        HX_LAYOUT_END
        std::memset(payload_, 0, sizeof payload_);
        // The parameter is built in place, because later assignment and the destructor call in
        // Destroy need a live object there.
        if (type_ == PacketParameter) new (payload_) Parameter();
        // The stride pointer aims at this packet's own width, so it follows every later change of
        // the width.
        if (type_ == PacketHeightfield) Heightfield()->rowStride = &Heightfield()->width;
        ++gLivePackets;
    }

    int32_t GetType() override { return type_; }
    void HostSlot2() override {}
    // Copies the flag, the name and the contents, with sample blocks duplicated rather than
    // shared. Null means there was no memory for the packet itself.
    HXPacket* Clone() override {
        MemoryPacket* copy = new (std::nothrow) MemoryPacket(type_);
        if (!copy) return nullptr;
        copy->keepFlag = keepFlag;
        std::memcpy(copy->name, name, sizeof name);
        copy->TakeContentsOf(*this);
        return copy;
    }
    bool Read(std::istream& in) override;
    void Write(std::ostream& out) override;
    void Clear() override;
    void HostSlot7() override {}
    void HostSlot8() override {}
    void HostSlot9() override {}
    // The only way to end a packet, since the destructor is private. The sample block goes first,
    // and the parameter's destructor has to be called by hand because the payload is raw bytes to
    // the compiler.
    void Destroy() override {
        FreeContents();
        if (type_ == PacketParameter) ParameterRecord()->~Parameter();
        --gLivePackets;
        delete this;
    }
    void ReloadFailed() override {}
    bool CanPage(bool) override { return false; }

private:
    ~MemoryPacket() override = default;

    // Setting the pointers to null keeps a second call from freeing the same block again.
    void FreeContents() {
        if (type_ == PacketHeightfield) {
            FreeMemory(Heightfield()->samples);
            Heightfield()->samples = nullptr;
        } else if (type_ == PacketThreeChannel) {
            FreeMemory(ThreeChannel()->data);
            ThreeChannel()->data = nullptr;
        }
    }
    // This packet's contents become a copy of other's (same type).
    void TakeContentsOf(MemoryPacket& other) {
        // This packet's old block must go before the assignment below overwrites its pointer. For
        // the same reason other must be a different packet.
        FreeContents();
        if (type_ == PacketParameter) {
            *ParameterRecord() = *other.ParameterRecord();
        } else if (type_ == PacketHeightfield) {
            HeightfieldPayload* field = Heightfield();
            *field = *other.Heightfield();
            // The struct copy brought over a pointer to other's width, which would dangle once
            // other is destroyed.
            field->rowStride = &field->width;
            // At this point samples is still other's block. It is replaced by a copy, or by null
            // when there is none or memory runs out, so the two packets never free the same block.
            field->samples = static_cast<float*>(CopyBlock(field->samples));
        } else if (type_ == PacketThreeChannel) {
            *ThreeChannel() = *other.ThreeChannel();
            ThreeChannel()->data = static_cast<float*>(CopyBlock(ThreeChannel()->data));
        } else {
            std::memcpy(payload_, other.payload_, sizeof payload_);
        }
    }

    // Sized for the larger of the two biggest payloads and aligned for the pointers inside them.
    alignas(alignof(void*)) unsigned char payload_[kPayloadSize];
    // Kept after the payload: a member in front of it would push payload_ away from the end of the
    // header and fail the constructor's assertion.
    int32_t type_;
};

// Serial form (Write, Read): the type code, then the payload's fields,
// little-endian; a heightfield's and a three-channel packet's samples follow
// their geometry with their count; a parameter is its saved record.
void MemoryPacket::Write(std::ostream& out) {
    WriteI32(out, type_);
    if (type_ == PacketParameter) {
        ParameterRecord()->Save(out);
    } else if (type_ == PacketScalar) {
        WriteF32(out, Scalar()->value);
    } else if (type_ == PacketCoordinate) {
        WriteF32(out, Coordinate()->x);
        WriteF32(out, Coordinate()->y);
    } else if (type_ == PacketHeightfield) {
        const HeightfieldPayload* field = Heightfield();
        WriteI32(out, field->width);
        WriteI32(out, field->height);
        WriteF32(out, field->extentX);
        WriteF32(out, field->extentY);
        WriteU32(out, field->extra0);
        WriteU32(out, field->extra1);
        // The count comes from the block and not from the geometry. A 3 x 2 field with a 24-byte
        // block writes 6; a field without samples writes 0 and no data.
        const uint32_t bytes = BlockSize(field->samples);
        WriteU32(out, bytes / 4);
        if (bytes) WriteBytes(out, field->samples, bytes);
    } else if (type_ == PacketThreeChannel) {
        const ThreeChannelPayload* channels = ThreeChannel();
        WriteI32(out, channels->count0);
        WriteI32(out, channels->count1);
        const uint32_t bytes = BlockSize(channels->data);
        WriteU32(out, bytes / 4);
        if (bytes) WriteBytes(out, channels->data, bytes);
    }
}

// Everything is read into locals before the packet is touched, so a form that is cut short or of
// another type leaves the old contents as they were.
bool MemoryPacket::Read(std::istream& in) {
    int32_t type = 0;
    if (!ReadI32(in, type) || type != type_) return false;
    if (type_ == PacketParameter) {
        Parameter loaded;
        if (!loaded.Load(in)) return false;
        *ParameterRecord() = loaded;
        return true;
    }
    if (type_ == PacketScalar) {
        float value = 0.0f;
        if (!ReadF32(in, value)) return false;
        Scalar()->value = value;
        return true;
    }
    if (type_ == PacketCoordinate) {
        float x = 0.0f, y = 0.0f;
        if (!ReadF32(in, x) || !ReadF32(in, y)) return false;
        Coordinate()->x = x;
        Coordinate()->y = y;
        return true;
    }
    // The geometry words, then the samples into a block of their own.
    int32_t first = 0, second = 0;
    float extentX = 0.0f, extentY = 0.0f;
    uint32_t extra0 = 0, extra1 = 0, count = 0;
    if (!ReadI32(in, first) || !ReadI32(in, second)) return false;
    // Only a heightfield has extents and extra words; for a three-channel packet the sample count
    // follows its two counts directly.
    if (type_ == PacketHeightfield &&
        !(ReadF32(in, extentX) && ReadF32(in, extentY) && ReadU32(in, extra0) && ReadU32(in, extra1)))
        return false;
    // Keeps count * 4 within 32 bits: 1073741824 samples would wrap to a size of 0 bytes.
    if (!ReadU32(in, count) || count > UINT32_MAX / 4) return false;
    // The packet later hands this block to FreeMemory and BlockSize, so it has to carry the head
    // that AllocMemory writes.
    char* block = count ? ReadHostBlock(in, count * 4) : nullptr;
    if (count && !block) return false;
    // The old samples are freed only now that the new block is complete.
    FreeContents();
    if (type_ == PacketHeightfield) {
        HeightfieldPayload* field = Heightfield();
        // rowStride needs no update, as it already points at this width.
        field->width = first;
        field->height = second;
        field->extentX = extentX;
        field->extentY = extentY;
        field->extra0 = extra0;
        field->extra1 = extra1;
        field->samples = reinterpret_cast<float*>(block);
    } else {
        ThreeChannel()->count0 = first;
        ThreeChannel()->count1 = second;
        ThreeChannel()->data = reinterpret_cast<float*>(block);
    }
    return true;
}

// Zeroes samples but keeps the block and its geometry. Scalars and coordinates are zeroed whole.
void MemoryPacket::Clear() {
    if (type_ == PacketParameter) {
        // A parameter is a live object and must not be wiped as bytes, so only its value is reset;
        // the rest of the record stays.
        ParameterRecord()->value.p = nullptr;
    } else if (type_ == PacketHeightfield) {
        if (float* samples = Heightfield()->samples) std::memset(samples, 0, BlockSize(samples));
    } else if (type_ == PacketThreeChannel) {
        if (float* data = ThreeChannel()->data) std::memset(data, 0, BlockSize(data));
    } else {
        std::memset(payload_, 0, sizeof payload_);
    }
}

// An unknown type and a lack of memory both give null. A new heightfield has zero geometry and no
// samples yet.
HXPacket* HX_CALL CreatePacket(int32_t type) {
    NoteCaller();
    switch (type) {
        case PacketParameter:
        case PacketScalar:
        case PacketHeightfield:
        case PacketThreeChannel:
        case PacketCoordinate:
            return new (std::nothrow) MemoryPacket(type);
        default:
            return nullptr;
    }
}

int32_t gNextDeviceId = 0;
// The first id is 1, and numbering runs on from one TestServices to the next, so tests should not
// expect fixed ids.
int32_t HX_CALL NewDeviceId() {
    NoteCaller();
    return ++gNextDeviceId;
}

// Calls are listed in order with repeats kept, so a device that reports twice appears twice. Only
// the pointer is stored; the device is not owned.
void HX_CALL DeviceChanged(Device* device) {
    NoteCaller();
    if (gRecord) gRecord->changed.push_back(device);
}

void HX_CALL ReportError(int32_t, const char* text) {
    NoteCaller();
    // A null text is recorded as an empty one, so the number of errors still matches the number of
    // calls.
    if (gRecord) gRecord->errors.push_back(text ? text : "");
}

// The test's editor function plays the user's part; without one the answer is 0.
int32_t HX_CALL EditDeviceParameters(Device* device) {
    NoteCaller();
    return gRecord && gRecord->editor ? gRecord->editor(device) : 0;
}

void HX_CALL DeviceAction(Device* device) {
    NoteCaller();
    if (gRecord) gRecord->actions.push_back(device);
}

GlobalAccess* TheTable() {
    // Made on first use and never freed, so a pointer to the table stays valid until the process
    // ends.
    static GlobalAccess* table = [] {
        // Zeroed: the host's own entries stay null, the paging folder empty.
        auto* made = static_cast<GlobalAccess*>(std::calloc(1, sizeof(GlobalAccess)));
        if (!made) throw std::bad_alloc();
        made->AllocMemory = &AllocMemory;
        made->FreeMemory = &FreeMemory;
        made->CreatePacket = &CreatePacket;
        made->NewDeviceId = &NewDeviceId;
        made->DeviceChanged = &DeviceChanged;
        made->ReportError = &ReportError;
        made->EditDeviceParameters = &EditDeviceParameters;
        made->DeviceAction = &DeviceAction;
        return made;
    }();
    return table;
}

// The counts when the current TestServices began. With 3 blocks alive at the start and 5 now,
// LiveBlocks answers 2.
int64_t gPacketsAtStart = 0;
int64_t gBlocksAtStart = 0;
int64_t gOtherThreadAtStart = 0;

}  // namespace

TestServices::TestServices() {
    // Checked before anything is changed, so a second TestServices fails without disturbing the
    // first.
    if (gRecord) throw std::logic_error("only one TestServices may live at a time");
    gRecord = this;
    gPrevious = gServices;
    gServices = TheTable();
    gRecordThread = std::this_thread::get_id();
    gPacketsAtStart = gLivePackets;
    gBlocksAtStart = gLiveBlocks;
    gOtherThreadAtStart = gOtherThreadCalls;
}

// Devices that still need the host's services should be gone by now, because gServices goes back
// to its earlier value here.
TestServices::~TestServices() {
    gRecord = nullptr;
    gServices = gPrevious;
}

GlobalAccess* TestServices::Table() { return TheTable(); }

int64_t TestServices::LivePackets() const { return gLivePackets - gPacketsAtStart; }

int64_t TestServices::LiveBlocks() const { return gLiveBlocks - gBlocksAtStart; }

int64_t TestServices::OtherThreadCalls() const { return gOtherThreadCalls - gOtherThreadAtStart; }

// An empty string means both counts are back where they started. Giving back something made before
// this TestServices makes a count negative, which is reported as well.
std::string TestServices::Leaks() const {
    if (LivePackets() == 0 && LiveBlocks() == 0) return "";
    return std::to_string(LivePackets()) + " packets and " + std::to_string(LiveBlocks()) +
           " memory blocks not given back";
}

HXPacket* MakeHeightfield(int32_t width, int32_t height, float fill) {
    // Multiplied in 64 bits: 65536 x 65536 would not fit in 32. A count of zero or less gives no
    // values.
    const int64_t count = static_cast<int64_t>(width) * height;
    return MakeHeightfield(width, height, std::vector<float>(count > 0 ? static_cast<size_t>(count) : 0, fill));
}

HXPacket* MakeHeightfield(int32_t width, int32_t height, const std::vector<float>& values) {
    const int64_t count = static_cast<int64_t>(width) * height;
    // The number of values must match the geometry exactly, except that an empty list also goes
    // with a count of zero or less.
    if (count != static_cast<int64_t>(values.size()) && !(count <= 0 && values.empty()))
        throw std::invalid_argument("MakeHeightfield: " + std::to_string(values.size()) + " values for " +
                                    std::to_string(width) + " x " + std::to_string(height) + " samples");
    HXPacket* packet = gServices->CreatePacket(PacketHeightfield);
    if (!packet) throw std::bad_alloc();
    packet->SetGeometry(HeightfieldGeometry{width, height, 1.0f, 1.0f, 0, 0});
    if (!values.empty()) {
        // Samples still missing after SetGeometry mean there was no memory for them, for instance
        // under a low largestBlock. The packet is released before the throw so that it does not
        // show up as a leak.
        if (!packet->Heightfield()->samples) {
            HXPacket::Release(packet);
            throw std::bad_alloc();
        }
        std::memcpy(packet->Heightfield()->samples, values.data(), values.size() * sizeof(float));
    }
    return packet;
}

HXPacket* MakeScalar(float value) {
    HXPacket* packet = gServices->CreatePacket(PacketScalar);
    if (!packet) throw std::bad_alloc();
    packet->Scalar()->value = value;
    return packet;
}

HXPacket* MakeCoordinate(float x, float y) {
    HXPacket* packet = gServices->CreatePacket(PacketCoordinate);
    if (!packet) throw std::bad_alloc();
    packet->Coordinate()->x = x;
    packet->Coordinate()->y = y;
    return packet;
}

// Null, a packet of another type, an empty geometry and missing samples all give an empty vector.
// The result is a copy and outlives the packet.
std::vector<float> Samples(HXPacket* packet) {
    if (!packet || packet->GetType() != PacketHeightfield) return {};
    const HeightfieldPayload* field = packet->Heightfield();
    const int64_t count = static_cast<int64_t>(field->width) * field->height;
    if (count <= 0 || !field->samples) return {};
    // Never past the block the samples live in, whatever the geometry says.
    const int64_t held = BlockSize(field->samples) / 4;
    // Takes the smaller of the two counts: a 4 x 4 geometry over a 40-byte block gives 10 values,
    // not 16.
    return std::vector<float>(field->samples, field->samples + (count < held ? count : held));
}

}  // namespace testing
}  // namespace hxkit
