/*
 * Makes the host's packets, tracks the live ones in a registry under HostLock, and writes, reads,
 * copies and frees their contents. The saved form is a tag, a version and the type, then the
 * fields of that type. Page files hold the same form: while pagedOut is set, writing and cloning
 * take the contents from the page file and check its sum. An allocation may run the pager, so
 * operations that allocate sample blocks pin their packet first. Reading builds the new contents
 * aside and replaces the old ones only once the whole form has been accepted.
 */
#include "host/runtime/HostPackets.h"
#include "host/runtime/SampleBlocks.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <istream>
#include <map>
#include <mutex>
#include <new>
#include <ostream>
#include <string>
#include <unordered_map>
#include <vector>

#include "host/paging/PageFiles.h"
#include "host/runtime/HostLock.h"
#include "host/runtime/HostServices.h"
#include "host/runtime/TestSwitches.h"
#include "kit/ParallelLoop.h"
#include "kit/StreamIO.h"

namespace host::runtime {

namespace {

// Runs over the byte ranges of a block of `bytes` bytes, on several threads
// when HX_THREADS asks for them.
template <class Range>
void OverBytes(uint64_t bytes, Range&& range) {
    // The kit's two limits are scaled by 4, from floats to bytes, because the range here is
    // counted in bytes.
    constexpr int64_t kFloat = 4;
    hxkit::ParallelFor(static_cast<int64_t>(bytes), hxkit::kStreamBlock * kFloat,
                       hxkit::kStreamMinPerThread * kFloat, range);
}
void ZeroBytes(void* block, uint64_t bytes) {
    auto* start = static_cast<unsigned char*>(block);
    OverBytes(bytes, [start](int64_t begin, int64_t end) {
        std::memset(start + begin, 0, static_cast<size_t>(end - begin));
    });
}
void CopyBytes(void* to, const void* from, uint64_t bytes) {
    auto* target = static_cast<unsigned char*>(to);
    const auto* source = static_cast<const unsigned char*>(from);
    OverBytes(bytes, [target, source](int64_t begin, int64_t end) {
        std::memcpy(target + begin, source + begin, static_cast<size_t>(end - begin));
    });
}

// ---- process-wide bookkeeping ---------------------------------------------

struct Registry {
    PacketCounters counters;
    uint64_t nextSerial = 1;
    // Serials only grow, so walking this map meets the oldest packet first. Register fills this
    // map and serialOf together and Destroy empties them together; each entry in one needs its
    // partner in the other.
    std::map<uint64_t, HostPacket*> bySerial;  // creation order
    std::unordered_map<const void*, uint64_t> serialOf;  // keyed by address
    // A packet is listed once for each Pin on it, so it may appear several times.
    std::vector<HostPacket*> pinned;  // packets an operation is reading right now
};

// Built on first use, so a packet made while other statics are being initialised finds it ready.
Registry& Reg() {
    static Registry registry;
    return registry;
}

// Keeps a packet from being paged out while one of its own operations
// allocates (the allocation may run the pager).
class Pin {
public:
    explicit Pin(HostPacket* packet) : packet_(packet) {
        std::lock_guard<std::recursive_mutex> hold(HostLock());
        Reg().pinned.push_back(packet);
    }
    ~Pin() {
        std::lock_guard<std::recursive_mutex> hold(HostLock());
        auto& pinned = Reg().pinned;
        // Searched from the back, and only one entry goes: another Pin on the same packet keeps
        // its own entry, and the packet stays pinned until the last one ends.
        auto it = std::find(pinned.rbegin(), pinned.rend(), packet_);
        // The base() of a reverse iterator points one element past it, so it is advanced once to
        // erase the element found.
        if (it != pinned.rend()) pinned.erase(std::next(it).base());
    }
    Pin(const Pin&) = delete;
    Pin& operator=(const Pin&) = delete;

private:
    HostPacket* packet_;
};

GlobalAccess& Table() { return *HostServices::Instance().Table(); }

// Zero bytes give null without an exception, so callers with an empty geometry simply hold no
// block.
void* AllocOrThrow(uint64_t bytes) {
    if (bytes == 0) return nullptr;
    // Compared in 64 bits before the cast below: 4294967300 bytes would otherwise become a request
    // for 4.
    if (bytes > Switches().maxSampleBytes || bytes > UINT32_MAX) throw HXException();
    void* block = Table().AllocMemory(static_cast<uint32_t>(bytes));
    if (!block) throw HXException();
    return block;
}

void FreeBlock(void* block) {
    if (block) Table().FreeMemory(block);
}

paging::PageFiles& Files() { return paging::PageFiles::Instance(); }

void NotePageFileFailure(const std::string& path, const std::string& reason) {
    Files().NoteReadFailure(path, reason);
}
std::string PageFileProblem(const std::string& path) { return paging::PageFiles::WhyUnreadable(path); }

// Reads the page file at `path` through `in` with `read`, summing every byte
// of it; true when `read` succeeded and the file holds what was written.
// Else the failure is noted, naming the file and the reason.
template <typename Read>
bool ReadPageFile(const std::string& path, std::istream& in, Read read) {
    // The reader takes its bytes through the summing buffer, so the file is summed as it is parsed
    // and need not be read twice. An exception from `read` passes through without a note, which is
    // why the callers note "out of memory" themselves.
    paging::SummingBuffer summing(in.rdbuf());
    std::istream summed(&summing);
    if (!read(summed)) {
        NotePageFileFailure(path, PageFileProblem(path));
        return false;
    }
    // The reader may stop before the end of the file; the sum must cover the remaining bytes too
    // before it is compared.
    summing.ReadRest();
    std::string why;
    if (!Files().CheckRead(path, summing.Sum(), why)) {
        NotePageFileFailure(path, why);
        return false;
    }
    return true;
}

// ---- the packets' saved form -------------------------------------------

constexpr char kTag[4] = {'H', 'X', 'P', 'K'};
// ReadOpening accepts versions from 1 up to this one but does not pass the version on, so a
// changed form also needs the ReadContents methods to learn which one they are reading.
constexpr uint8_t kVersion = 1;

// The lowest byte of 1 comes first in memory only on a little-endian machine.
bool LittleEndianHost() {
    const uint32_t probe = 1;
    unsigned char first;
    std::memcpy(&first, &probe, 1);
    return first == 1;
}

// Blocks of any size (names, descriptions, samples) read straight into
// their place; fields go through the kit's little-endian reader and writer.
bool ReadBlock(std::istream& in, void* target, size_t count) {
    // An empty block may come with a null target, so the stream is not touched for it.
    if (count == 0) return true;
    in.read(static_cast<char*>(target), static_cast<std::streamsize>(count));
    // Judged by the bytes that arrived: a short read is a failure even though part of the target
    // has been filled.
    return in.gcount() == static_cast<std::streamsize>(count);
}

// float arrays in one block write on little-endian machines
void PutFloats(std::ostream& out, const float* data, uint64_t count) {
    if (count == 0) return;
    if (LittleEndianHost()) {
        out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(count * 4));
    } else {
        // Elsewhere each float goes through the kit's writer, so that the saved bytes are the same
        // on every machine.
        for (uint64_t i = 0; i < count; ++i) hxkit::WriteF32(out, data[i]);
    }
}
bool GetFloats(std::istream& in, float* data, uint64_t count) {
    if (LittleEndianHost()) return ReadBlock(in, data, static_cast<size_t>(count * 4));
    for (uint64_t i = 0; i < count; ++i) {
        if (!hxkit::ReadF32(in, data[i])) return false;
    }
    return true;
}

// Bytes left in a seekable stream, or -1 when that cannot be told.
int64_t RemainingBytes(std::istream& in) {
    // Finds the length by seeking to the end and back, so the caller's read position is unchanged
    // when it succeeds.
    if (!in) return -1;
    const std::streampos here = in.tellg();
    if (here == std::streampos(-1)) return -1;
    in.seekg(0, std::ios::end);
    const std::streampos end = in.tellg();
    // Error bits left by the trip to the end would make the seek back fail.
    in.clear();
    in.seekg(here);
    if (end == std::streampos(-1) || !in) {
        // A stream that cannot seek is still usable for reading, so the failed attempt must not
        // leave it in a failed state.
        in.clear();
        return -1;
    }
    return static_cast<int64_t>(end - here);
}

// A block of `bytes` is worth allocating only when the stream can hold it.
bool StreamMayHold(std::istream& in, uint64_t bytes) {
    const int64_t left = RemainingBytes(in);
    // An unknown length is let through; a stream that then proves too short is caught by the read
    // itself. The check keeps a damaged count from causing a huge allocation.
    return left < 0 || static_cast<uint64_t>(left) >= bytes;
}

// Nine bytes open every form: four of tag, one of version and four of type. ReadOpening takes them
// back in this order.
void WriteOpening(std::ostream& out, int32_t type) {
    out.write(kTag, 4);
    const char version = static_cast<char>(kVersion);
    out.write(&version, 1);
    hxkit::WriteI32(out, type);
}

// ---- the packet classes ----------------------------------------------------

// The common part of the packets that hold a block of float samples, sized
// by two counts of their payload (`kFloats` floats per sample): the block's
// bytes, freeing, dropping, zeroing and copying it, and its part of the
// saved form (the sample count, then the floats) after the geometry.
template <class Contents, float* Contents::*kBlock, int32_t Contents::*kFirst, int32_t Contents::*kSecond,
          uint64_t kFloats>
class SamplePacket : public HostPacket {
public:
    Contents payload{};

    // The block is null while the packet is paged out, and its page file has been dropped by
    // Destroy before this runs.
    ~SamplePacket() override { FreeBlock(Block()); }
    void Write(std::ostream& out) override { WriteForm(out); }
    // Counts alone do not mean memory: a paged-out packet keeps its geometry but holds 0 bytes.
    uint64_t HeldBytes() override { return Block() ? SampleCount() * kSampleBytes : 0; }
    // The counts stay, so that the packet still tells its size and Clear can allocate the block
    // again.
    void DropContents() override {
        FreeBlock(Block());
        Block() = nullptr;
    }
    // Called once the samples are lost for good: zero counts keep readers from following a null
    // block. The other geometry fields stay as they are.
    void EmptyIfNoContents() override {
        if (!Block()) payload.*kFirst = payload.*kSecond = 0;
    }
    void Clear() override {
        Pin pin(this);
        // The old samples are about to be replaced by zeros, so the page file is dropped without
        // being read.
        ForgetPageFile();
        const uint64_t bytes = SampleCount() * kSampleBytes;
        // A packet that was paged out has its counts but no block, so one of the same size is
        // made.
        if (!Block() && bytes != 0) Block() = static_cast<float*>(AllocOrThrow(bytes));
        if (Block()) ZeroBytes(Block(), bytes);
    }

protected:
    // 4 bytes for a heightfield and 12 for three channels: 512 x 256 samples take 524288 or
    // 1572864 bytes.
    static constexpr uint64_t kSampleBytes = kFloats * 4;
    // The samples two counts ask for, as SetGeometry allocates them.
    static uint64_t Count(int32_t first, int32_t second) {
        if (first <= 0 || second <= 0) return 0;
        // Widened before multiplying: 65536 x 65536 is 4294967296, which in 32 bits would come out
        // as 0.
        return uint64_t(uint32_t(first)) * uint64_t(uint32_t(second));
    }
    uint64_t SampleCount() const { return Count(payload.*kFirst, payload.*kSecond); }
    float*& Block() { return payload.*kBlock; }

    // Reads the samples of a geometry of `first` x `second` whose form
    // states `count`, into a new block (null for none); false when the
    // counts disagree or the stream cannot hold them.
    bool ReadSamples(std::istream& in, int32_t first, int32_t second, uint32_t count, float*& block) {
        block = nullptr;
        if (first < 0 || second < 0) return false;
        if (count != Count(first, second)) return false;  // a geometry without its samples is no packet
        const uint64_t bytes = uint64_t(count) * kSampleBytes;
        // Refused as a bad form here, before AllocOrThrow would report the same size as an
        // exception.
        if (bytes > UINT32_MAX) return false;
        if (!StreamMayHold(in, bytes)) return false;
        // A count of 0 gives a null block, and the read below then succeeds without taking a byte.
        block = static_cast<float*>(AllocOrThrow(bytes));
        if (!GetFloats(in, block, uint64_t(count) * kFloats)) {
            FreeBlock(block);
            block = nullptr;
            return false;
        }
        return true;
    }
    void WriteSamples(std::ostream& out) {
        // Without a block the form states 0 samples; if the geometry is not empty, ReadSamples
        // refuses such a form because the counts disagree.
        const uint64_t count = Block() ? SampleCount() : 0;
        hxkit::WriteU32(out, static_cast<uint32_t>(count));
        PutFloats(out, Block(), count * kFloats);
    }
    // The copy gets the payload and a block of its own.
    void CopySamplesTo(SamplePacket* copy) {
        // The new block is allocated and filled before `copy` is touched, so an exception leaves
        // `copy` as it was. A paged-out source has no block, and only its geometry is copied here;
        // CloneInto then reads the samples.
        float* block = nullptr;
        if (Block()) {
            const uint64_t bytes = SampleCount() * kSampleBytes;
            block = static_cast<float*>(AllocOrThrow(bytes));
            if (block) CopyBytes(block, Block(), bytes);
        }
        copy->payload = payload;
        // The payload just copied still points at the source's block; without this line both
        // packets would free it.
        copy->Block() = block;
    }
};

class HeightfieldPacket final : public SamplePacket<HeightfieldPayload, &HeightfieldPayload::samples,
                                                    &HeightfieldPayload::width, &HeightfieldPayload::height, 1> {
public:
    // rowStride points into the packet itself, so it has to be aimed again whenever a payload is
    // copied from elsewhere.
    HeightfieldPacket() { payload.rowStride = &payload.width; }

    int32_t GetType() override { return PacketHeightfield; }
    HXPacket* Clone() override { return CloneInto(new HeightfieldPacket); }

    bool ReadContents(std::istream& in) override {
        Pin pin(this);
        if (!ReadOpening(in)) return false;
        // Starts from the current payload, so fields the form does not carry keep their values,
        // and a form that ends early changes nothing.
        HeightfieldPayload next = payload;
        uint32_t count = 0;
        if (!hxkit::ReadI32(in, next.width) || !hxkit::ReadI32(in, next.height) || !hxkit::ReadF32(in, next.extentX) ||
            !hxkit::ReadF32(in, next.extentY) || !hxkit::ReadU32(in, next.extra0) || !hxkit::ReadU32(in, next.extra1) ||
            !hxkit::ReadU32(in, count))
            return false;
        float* block = nullptr;
        if (!ReadSamples(in, next.width, next.height, count, block)) return false;
        // The old block is freed only now that the new samples are complete.
        FreeBlock(payload.samples);
        next.samples = block;
        // Aimed at the member, not at next.width, which is gone when this method returns.
        next.rowStride = &payload.width;
        payload = next;
        return true;
    }

protected:
    void WriteContents(std::ostream& out) override {
        WriteOpening(out, PacketHeightfield);
        hxkit::WriteI32(out, payload.width);
        hxkit::WriteI32(out, payload.height);
        hxkit::WriteF32(out, payload.extentX);
        hxkit::WriteF32(out, payload.extentY);
        hxkit::WriteU32(out, payload.extra0);
        hxkit::WriteU32(out, payload.extra1);
        WriteSamples(out);
    }
    void CopyContentsTo(HostPacket* target) override {
        auto* copy = static_cast<HeightfieldPacket*>(target);
        CopySamplesTo(copy);
        // The copied pointer still leads to the source's width and would dangle once the source is
        // destroyed.
        copy->payload.rowStride = &copy->payload.width;
    }
};

class ThreeChannelPacket final : public SamplePacket<ThreeChannelPayload, &ThreeChannelPayload::data,
                                                     &ThreeChannelPayload::count0, &ThreeChannelPayload::count1, 3> {
public:
    int32_t GetType() override { return PacketThreeChannel; }
    HXPacket* Clone() override { return CloneInto(new ThreeChannelPacket); }

    // Gives the packet a new zeroed block; the old samples are not carried over. Counts of zero or
    // less lead to no block but are stored as given.
    void Resize(int32_t count0, int32_t count1) {
        Pin pin(this);
        ForgetPageFile();
        const uint64_t bytes = Count(count0, count1) * kSampleBytes;
        auto* block = static_cast<float*>(AllocOrThrow(bytes));
        if (block) std::memset(block, 0, static_cast<size_t>(bytes));
        // Freed after the new block is at hand, so a failed allocation leaves the old block and
        // its counts together.
        FreeBlock(payload.data);
        payload.data = block;
        payload.count0 = count0;
        payload.count1 = count1;
    }

    bool ReadContents(std::istream& in) override {
        Pin pin(this);
        if (!ReadOpening(in)) return false;
        // Held in locals until the samples have been read, so that the counts and the block change
        // together.
        int32_t count0 = 0, count1 = 0;
        uint32_t count = 0;
        if (!hxkit::ReadI32(in, count0) || !hxkit::ReadI32(in, count1) || !hxkit::ReadU32(in, count)) return false;
        float* block = nullptr;
        if (!ReadSamples(in, count0, count1, count, block)) return false;
        FreeBlock(payload.data);
        payload.data = block;
        payload.count0 = count0;
        payload.count1 = count1;
        return true;
    }

protected:
    void WriteContents(std::ostream& out) override {
        WriteOpening(out, PacketThreeChannel);
        hxkit::WriteI32(out, payload.count0);
        hxkit::WriteI32(out, payload.count1);
        WriteSamples(out);
    }
    void CopyContentsTo(HostPacket* target) override { CopySamplesTo(static_cast<ThreeChannelPacket*>(target)); }
};

// Packets without sample data: their contents never go to a page file.
class SmallPacket : public HostPacket {
public:
    // With nothing to page and no bytes held, these packets give the pager no memory back, and
    // DropContents after a failed read leaves their values in place.
    bool CanPage(bool) override { return false; }
    uint64_t HeldBytes() override { return 0; }
    void DropContents() override {}
    void Write(std::ostream& out) override { WriteForm(out); }
};

class ScalarPacket final : public SmallPacket {
public:
    ScalarPayload payload{};

    int32_t GetType() override { return PacketScalar; }
    HXPacket* Clone() override { return CloneInto(new ScalarPacket); }
    void Clear() override { payload.value = 0.0f; }
    bool ReadContents(std::istream& in) override {
        if (!ReadOpening(in)) return false;
        // Read into a local first, so a form that ends early leaves the old value.
        float value;
        if (!hxkit::ReadF32(in, value)) return false;
        payload.value = value;
        return true;
    }

protected:
    void WriteContents(std::ostream& out) override {
        WriteOpening(out, PacketScalar);
        hxkit::WriteF32(out, payload.value);
    }
    void CopyContentsTo(HostPacket* target) override {
        static_cast<ScalarPacket*>(target)->payload = payload;
    }
};

class CoordinatePacket final : public SmallPacket {
public:
    CoordinatePayload payload{};

    int32_t GetType() override { return PacketCoordinate; }
    HXPacket* Clone() override { return CloneInto(new CoordinatePacket); }
    void Clear() override { payload.x = payload.y = 0.0f; }
    bool ReadContents(std::istream& in) override {
        if (!ReadOpening(in)) return false;
        // Both are read before either is stored, so the pair is not left half changed.
        float x, y;
        if (!hxkit::ReadF32(in, x) || !hxkit::ReadF32(in, y)) return false;
        payload.x = x;
        payload.y = y;
        return true;
    }

protected:
    void WriteContents(std::ostream& out) override {
        WriteOpening(out, PacketCoordinate);
        hxkit::WriteF32(out, payload.x);
        hxkit::WriteF32(out, payload.y);
    }
    void CopyContentsTo(HostPacket* target) override {
        static_cast<CoordinatePacket*>(target)->payload = payload;
    }
};

// Limits on what a form may claim, checked before memory is taken: 1048576 entries of 32 bytes are
// 32 MiB, and a description may have 16 MiB.
constexpr uint32_t kMaxEnumEntries = 1u << 20;
constexpr uint32_t kMaxDescriptionBytes = 1u << 24;

class ParameterPacket final : public SmallPacket {
public:
    Parameter payload;

    int32_t GetType() override { return PacketParameter; }
    HXPacket* Clone() override { return CloneInto(new ParameterPacket); }
    // Blank: the record keeps its name, type and range; the value is zero.
    void Clear() override { payload.value.p = nullptr; }

    bool ReadContents(std::istream& in) override {
        Pin pin(this);
        if (!ReadOpening(in)) return false;
        uint32_t value = 0, minimum = 0, maximum = 0, scaleFlags = 0, options = 0, entries = 0;
        int32_t type = 0;
        char name[32];
        if (!hxkit::ReadU32(in, value) || !hxkit::ReadU32(in, minimum) || !hxkit::ReadU32(in, maximum) ||
            !hxkit::ReadI32(in, type) || !hxkit::ReadU32(in, scaleFlags) || !ReadBlock(in, name, 32) ||
            !hxkit::ReadU32(in, options) || !hxkit::ReadU32(in, entries))
            return false;
        // The count is checked against the limit and against the bytes left in the stream before
        // the vector is sized by it.
        if (entries > kMaxEnumEntries || !StreamMayHold(in, uint64_t(entries) * 32)) return false;
        std::vector<EnumName> names(entries);
        if (!ReadBlock(in, names.data(), names.size() * sizeof(EnumName))) return false;
        uint32_t length = 0;
        if (!hxkit::ReadU32(in, length)) return false;
        if (length > kMaxDescriptionBytes || !StreamMayHold(in, length)) return false;
        char* description = static_cast<char*>(AllocOrThrow(length));
        // The stored length includes the closing zero, so "Size" has length 5. Text without that
        // zero is refused, because WriteContents measures it with strlen and would run past the
        // block.
        if (!ReadBlock(in, description, length) || (length && description[length - 1] != '\0')) {
            FreeBlock(description);
            return false;
        }
        // Everything that can fail is behind this point: the remaining steps only assign and swap,
        // so the record is replaced as a whole.
        FreeBlock(payload.description);
        payload.description = description;
        // Cleared through the pointer member first, so that no old bytes remain beside the 32-bit
        // values stored next.
        payload.value.p = nullptr;
        payload.minimum.p = nullptr;
        payload.maximum.p = nullptr;
        payload.value.i = static_cast<int32_t>(value);
        payload.minimum.i = static_cast<int32_t>(minimum);
        payload.maximum.i = static_cast<int32_t>(maximum);
        payload.type = type;
        payload.scaleFlags = scaleFlags;
        std::memcpy(payload.name, name, 32);
        payload.options = options;
        payload.enumNames.swap(names);
        return true;
    }

protected:
    void WriteContents(std::ostream& out) override {
        WriteOpening(out, PacketParameter);
        // The value and its limits are written as the 32 bits of their integer member, whatever
        // the type says; ReadContents puts the same bits back.
        hxkit::WriteI32(out, payload.value.i);
        hxkit::WriteI32(out, payload.minimum.i);
        hxkit::WriteI32(out, payload.maximum.i);
        hxkit::WriteI32(out, payload.type);
        hxkit::WriteU32(out, payload.scaleFlags);
        out.write(payload.name, 32);
        hxkit::WriteU32(out, payload.options);
        hxkit::WriteU32(out, static_cast<uint32_t>(payload.enumNames.size()));
        out.write(reinterpret_cast<const char*>(payload.enumNames.data()),
                  static_cast<std::streamsize>(payload.enumNames.size() * sizeof(EnumName)));
        if (payload.description) {
            const uint32_t length = static_cast<uint32_t>(std::strlen(payload.description) + 1);
            hxkit::WriteU32(out, length);
            out.write(payload.description, length);
        } else {
            // Length 0 stands for no description at all; an empty one has length 1, for its
            // closing zero.
            hxkit::WriteU32(out, 0);
        }
    }
    void CopyContentsTo(HostPacket* target) override {
        auto* copy = static_cast<ParameterPacket*>(target);
        copy->payload = payload;
        copy->payload.enumNames = payload.enumNames;  // whatever the type
    }
};

// Each payload starts right after the shared header.
HX_LAYOUT_BEGIN
static_assert(offsetof(HeightfieldPacket, payload) == sizeof(HXPacket), "heightfield payload");
// A data member added to HostPacket, or to SamplePacket or SmallPacket ahead of the payload, would
// shift these offsets and stop the build.
static_assert(offsetof(ThreeChannelPacket, payload) == sizeof(HXPacket), "three-channel payload");
static_assert(offsetof(ScalarPacket, payload) == sizeof(HXPacket), "scalar payload");
static_assert(offsetof(CoordinatePacket, payload) == sizeof(HXPacket), "coordinate payload");
static_assert(offsetof(ParameterPacket, payload) == sizeof(HXPacket), "parameter payload");
HX_LAYOUT_END

void Register(HostPacket* packet) {
    std::lock_guard<std::recursive_mutex> hold(HostLock());
    Registry& reg = Reg();
    const uint64_t serial = reg.nextSerial++;
    reg.bySerial.emplace(serial, packet);
    reg.serialOf.emplace(packet, serial);
    ++reg.counters.created;
    ++reg.counters.live;
}

}  // namespace

// ---- HostPacket -------------------------------------------------------------

const PacketCounters& Counters() { return Reg().counters; }

// Runs before the derived class is constructed, so Register may note the address but must not call
// a virtual method.
HostPacket::HostPacket() { Register(this); }

void HostPacket::Destroy() {
    {
        // The packet leaves the registry before it is torn down, so that a walk cannot find it
        // half destroyed. The lock covers only the bookkeeping and is released before the page
        // file and the memory go.
        std::lock_guard<std::recursive_mutex> hold(HostLock());
        Registry& reg = Reg();
        auto it = reg.serialOf.find(static_cast<const void*>(this));
        // An unregistered address means a second Destroy, among other misuse; going on would free
        // the memory twice, so the process stops.
        if (it == reg.serialOf.end()) {
            std::fprintf(stderr, "host: Destroy called on a packet that is not alive\n");
            std::abort();
        }
        reg.bySerial.erase(it->second);
        reg.serialOf.erase(it);
        ++reg.counters.destroyCalls;
        --reg.counters.live;
    }
    // Must come before the delete, since the path is found through the packet.
    ForgetPageFile();
    delete this;
}

void HostPacket::ReloadFailed() {
    {
        std::lock_guard<std::recursive_mutex> hold(HostLock());
        ++Reg().counters.reloadFailedCalls;
    }
    // With no block left after the failed reload, the counts go to zero too.
    EmptyIfNoContents();
}

// Both the caller and the test switch must agree; either one can keep the packet in memory.
bool HostPacket::CanPage(bool allow) { return allow && Switches().canPageAnswer; }

bool HostPacket::Read(std::istream& in) {
    // Only a paged-out packet reads from its page file (the kit's PageIn).
    if (!pagedOut) return ReadContents(in);
    const std::string path = Files().PathOf(this);
    bool read = false;
    try {
        // ReadContents may already have stored its result when the sum turns out wrong, so the
        // outcome counts only once ReadPageFile has returned.
        read = ReadPageFile(path, in, [this](std::istream& summed) { return ReadContents(summed); });
    } catch (const HXException&) {
        NotePageFileFailure(path, "out of memory");
        throw;
    }
    // What the damaged file gave is not kept: the packet stays paged out
    // and empty, and the run has lost its data.
    if (!read) DropContents();
    return read;
}

void HostPacket::WriteForm(std::ostream& out) {
    if (pagedOut) {
        // The page file holds exactly the form Write gives; without it the
        // samples are gone, and the failure is recorded.
        const std::string path = Files().PathOf(this);
        std::ifstream file(path, std::ios::in | std::ios::binary);
        if (!file) {
            NotePageFileFailure(path, PageFileProblem(path));
            // Writes the geometry with a sample count of 0, as the block is null, so the output
            // still has a complete header.
            WriteContents(out);
            return;
        }
        ReadPageFile(path, file, [&](std::istream& summed) {
            // The last piece is usually shorter than the buffer: that read fails, yet gcount still
            // gives its size and it is written. The loop ends on a read that brings nothing.
            char buffer[1 << 16];
            while (summed.read(buffer, sizeof(buffer)) || summed.gcount() > 0) out.write(buffer, summed.gcount());
            // Reaching the end sets the fail and end bits in the normal course, so only the bad
            // bit counts as an error.
            return !summed.bad();
        });
        return;
    }
    WriteContents(out);
}

// Takes over `copy`, a new packet of the same type, and returns it filled or releases it when an
// exception leaves. The geometry is copied from memory first; for a paged-out source the samples
// then come from its page file, which stays in use by the source.
HXPacket* HostPacket::CloneInto(HostPacket* copy) {
    // Allocating the copy's block may run the pager, which must not drop the source's block while
    // it is being copied.
    Pin pin(this);
    try {
        CopyContentsTo(copy);
        if (pagedOut) {
            const std::string path = Files().PathOf(this);
            std::ifstream file(path, std::ios::in | std::ios::binary);
            bool read = false;
            try {
                // The copy is not paged out, so its Read goes straight to ReadContents. A file
                // that did not open fails at the first read, and ReadPageFile notes the reason.
                read = ReadPageFile(path, file, [copy](std::istream& summed) { return copy->Read(summed); });
            } catch (const HXException&) {
                NotePageFileFailure(path, "out of memory");
                throw;
            }
            if (!read) {
                // A damaged file does not fail the clone: the caller gets a packet without samples
                // and with zero counts, and the failure is on record.
                copy->DropContents();
                copy->EmptyIfNoContents();
            }
        }
    } catch (...) {
        // Nobody else knows the copy yet, so it would leak.
        HXPacket::Release(copy);
        throw;
    }
    // These two lie outside the payload and need copying by hand. pagedOut and pageFile are left
    // alone: the copy's contents are in memory, and the page file belongs to the source.
    std::memcpy(copy->name, name, sizeof(name));
    copy->keepFlag = keepFlag;
    return copy;
}

bool HostPacket::ReadOpening(std::istream& in) {
    {
        std::lock_guard<std::recursive_mutex> hold(HostLock());
        Registry& reg = Reg();
        ++reg.counters.readCalls;
        TestSwitches& switches = Switches();
        if (switches.throwOnNextRead) {
            // Reset before the throw, so the switch affects one read only.
            switches.throwOnNextRead = false;
            throw HXException();
        }
    }
    char tag[4];
    uint8_t version = 0;
    int32_t type = 0;
    if (!ReadBlock(in, tag, 4) || std::memcmp(tag, kTag, 4) != 0) return false;
    if (!ReadBlock(in, &version, 1) || version < 1 || version > kVersion) return false;
    // The type comes from the derived class, so a scalar's form is refused by a heightfield before
    // any field is read.
    if (!hxkit::ReadI32(in, type) || type != GetType()) return false;
    return true;
}

void HostPacket::ForgetPageFile() {
    if (!pagedOut) return;
    // Asked for while the packet still carries its page file's details, which the next two lines
    // clear.
    const std::string path = Files().PathOf(this);
    pagedOut = false;
    std::memset(pageFile, 0, sizeof(pageFile));
    Files().Drop(path);
}

// ---- factory and walks -------------------------------------------------------

HXPacket* MakePacket(int32_t type) {
    // The constructor registers the packet; the caller owns it and ends it through Destroy rather
    // than delete, which would leave its address in the registry. An unknown type gives null.
    switch (type) {
        case PacketParameter: return new ParameterPacket;
        case PacketScalar: return new ScalarPacket;
        case PacketHeightfield: return new HeightfieldPacket;
        case PacketThreeChannel: return new ThreeChannelPacket;
        case PacketCoordinate: return new CoordinatePacket;
        default: return nullptr;
    }
}

// Visits packets oldest first until `visit` returns false. The lock is held throughout; being
// recursive, it lets `visit` destroy packets on this thread.
void ForEachLivePacket(const std::function<bool(HostPacket*)>& visit, bool includePinned) {
    std::lock_guard<std::recursive_mutex> hold(HostLock());
    Registry& reg = Reg();
    // A snapshot, because a visit that destroys a packet erases it from bySerial and could
    // invalidate the loop's iterator. Packets made during the walk are not in it.
    std::vector<HostPacket*> order;
    order.reserve(reg.bySerial.size());
    for (auto& entry : reg.bySerial) order.push_back(entry.second);
    for (HostPacket* packet : order) {
        if (!reg.serialOf.count(packet)) continue;  // destroyed meanwhile
        if (!includePinned &&
            std::find(reg.pinned.begin(), reg.pinned.end(), packet) != reg.pinned.end())
            continue;
        if (!visit(packet)) break;
    }
}

// The pointer serves only as a key and is not followed, so an address that is not registered just
// gives null. The lookup needs HXPacket to lie at the start of HostPacket, so that both pointers
// give the same address.
HostPacket* FindHostPacket(HXPacket* packet) {
    std::lock_guard<std::recursive_mutex> hold(HostLock());
    Registry& reg = Reg();
    auto it = reg.serialOf.find(packet);
    return it == reg.serialOf.end() ? nullptr : reg.bySerial.at(it->second);
}

void SetThreeChannelSize(HXPacket* packet, int32_t count0, int32_t count1) {
    // GetType is called through the pointer, so the packet must be alive; the type check is what
    // makes the cast below valid.
    if (!packet || packet->GetType() != PacketThreeChannel) return;
    HostPacket* known = FindHostPacket(packet);
    if (known) static_cast<ThreeChannelPacket*>(known)->Resize(count0, count1);
}

}  // namespace host::runtime

namespace host::runtime {

// Pinned packets are included, since they are alive too. The pointers are a snapshot without
// ownership and may dangle after a later Destroy.
std::vector<HXPacket*> LivePackets() {
    std::vector<HXPacket*> live;
    ForEachLivePacket([&](HostPacket* packet) {
        live.push_back(packet);
        return true;
    }, true);
    return live;
}

std::string DescribePacket(HXPacket* packet) {
    switch (packet->GetType()) {
        case PacketHeightfield: {
            const HeightfieldPayload* field = packet->Heightfield();
            return "a heightfield of " + std::to_string(field->width) + " x " + std::to_string(field->height);
        }
        case PacketScalar: return "a scalar";
        case PacketParameter: return "a parameter record";
        case PacketCoordinate: return "a coordinate";
        // Types without a wording of their own, three-channel packets among them, are told by
        // number.
        default: return "a packet of type " + std::to_string(packet->GetType());
    }
}

std::string PacketsLeft(const std::vector<HXPacket*>& before, int64_t blocksBefore) {
    std::vector<HXPacket*> sorted = before;
    // Sorted by address for the binary search below; the caller's list may be in any order.
    std::sort(sorted.begin(), sorted.end());
    std::string packets;
    int64_t count = 0;
    for (HXPacket* packet : LivePackets()) {
        if (std::binary_search(sorted.begin(), sorted.end(), packet)) continue;
        packets += (packets.empty() ? "" : ", ") + DescribePacket(packet);
        ++count;
    }
    // May be negative when older blocks were freed in the meantime; the text then leaves blocks
    // out.
    const int64_t blocks = SampleBlocks::Instance().LiveBlocks() - blocksBefore;
    std::string text;
    // Two packets and one block give "2 packets (a scalar, a coordinate) and 1 host block"; with
    // nothing left over the text stays empty.
    if (count > 0) text = std::to_string(count) + (count == 1 ? " packet (" : " packets (") + packets + ")";
    if (blocks > 0)
        text += (text.empty() ? "" : " and ") + std::to_string(blocks) + (blocks == 1 ? " host block" : " host blocks");
    return text;
}

}  // namespace host::runtime
