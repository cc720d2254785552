// The host's packet classes behind CreatePacket (type codes 1, 2, 4, 8, 32),
// with the bookkeeping tests use to prove that every packet is destroyed
// exactly once and that paging round-trips. Their sample blocks come
// through the services table's AllocMemory, as any packet's do, so the
// memory budget covers them; their page files are the page files' own
// (PageFiles), which the packets read back and drop.
//
// Serial form of every packet (what Write produces and Read consumes), all
// fields little-endian and fixed-width, identical on 32- and 64-bit builds:
//   "HXPK", version byte 1, type code (int32), then the payload:
//   1  parameter:    value, minimum, maximum (the first 4 bytes of each slot),
//                    type, scaleFlags, name[32], options, entry count (uint32)
//                    and the 32-byte enumeration entries, description length
//                    L counting its zero (0 = none) and L bytes
//   2  scalar:       value (float32)
//   4  heightfield:  width, height, extentX, extentY, extra0, extra1, sample
//                    count (uint32, width * height), then the samples (float32)
//   8  three-channel: count0, count1, sample count (uint32, count0 * count1),
//                    then three float32 per sample
//   32 coordinate:   x, y (float32)
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "contract/HXPacket.h"

namespace host::runtime {

// Counters over the whole process; tests compare them before and after.
struct PacketCounters {
    int64_t created = 0;       // packets made by CreatePacket or Clone
    int64_t live = 0;          // made and not yet destroyed
    int64_t destroyCalls = 0;  // Destroy calls
    int64_t reloadFailedCalls = 0;
    int64_t readCalls = 0;
};
const PacketCounters& Counters();

// Base of the host's packet classes. It adds no data members, so every
// concrete class's payload starts right after the HXPacket header.
class HostPacket : public HXPacket {
public:
    void HostSlot2() override {}
    void HostSlot7() override {}
    void HostSlot8() override {}
    void HostSlot9() override {}
    void Destroy() override;
    void ReloadFailed() override;
    bool CanPage(bool allow) override;
    // Reads the packet's form; a failed read of a paged-out packet (its page
    // file gone, unreadable or cut short) is recorded as a page-file failure.
    bool Read(std::istream& in) final;

    // The host's own operations, after the thirteen shared slots.
    // Bytes of sample data this packet holds in memory now (what paging frees).
    virtual uint64_t HeldBytes() = 0;
    // Frees the sample data after the contents went to a page file.
    virtual void DropContents() = 0;
    // A packet whose samples are gone (a failed re-load) shrinks to an empty
    // geometry, so that whole-array loops over it do nothing.
    virtual void EmptyIfNoContents() {}
    // The form Read consumes, without the page-file bookkeeping.
    virtual bool ReadContents(std::istream& in) = 0;

protected:
    HostPacket();
    // Writes the packet's contents; a paged-out packet copies its page file.
    void WriteForm(std::ostream& out);
    virtual void WriteContents(std::ostream& out) = 0;
    // Fills a fresh packet of this kind from this one; a paged-out packet
    // reads the clone back from its page file.
    HXPacket* CloneInto(HostPacket* copy);
    virtual void CopyContentsTo(HostPacket* copy) = 0;
    // Start of every Read: a pending injected failure, then the form's
    // opening (tag, version, type code). False for a foreign form.
    bool ReadOpening(std::istream& in);
    // Drops a page file that no longer matters (contents replaced or gone).
    void ForgetPageFile();
};

// A new packet of the type code with one reference, or null for a type the
// host does not make. CreatePacket in the services table calls this.
HXPacket* MakePacket(int32_t type);

// Live host packets, oldest first (the pager walks them in this order);
// visit answers false to stop. Packets in the middle of one of their own
// operations (a clone, read or clear that allocates) are skipped unless
// includePinned is true.
void ForEachLivePacket(const std::function<bool(HostPacket*)>& visit, bool includePinned = false);
// Every live host packet (pinned ones too), oldest first.
std::vector<HXPacket*> LivePackets();
// One packet as a leak report names it: "a heightfield of 33 x 17",
// "a scalar".
std::string DescribePacket(HXPacket* packet);
// The packets alive now that are not in `before`, and the sample blocks
// beyond `blocksBefore`: "2 packets (a heightfield of 33 x 17, a scalar)
// and 1 host block"; empty when there are none.
std::string PacketsLeft(const std::vector<HXPacket*>& before, int64_t blocksBefore);
// The host packet behind a packet pointer, or null when it is not a live one.
HostPacket* FindHostPacket(HXPacket* packet);

// Gives a three-channel packet count0 * count1 samples of zeros.
void SetThreeChannelSize(HXPacket* packet, int32_t count0, int32_t count1);

}  // namespace host::runtime
