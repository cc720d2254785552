// Retiring a link in the host's connection registry. The record belongs to
// the host; the kit reads and writes it only through the byte offsets of
// ProjectRecordLayout and ConnectionRecord, copying each field in and out.
#include "kit/src/Connections.h"

#include <cstddef>
#include <cstring>

namespace {

// Finds the active record that joins two ports and takes it out of use, together with the tags
// that no other active record lists. Lists in the host's memory are seen as ListView, a first
// element and a count, which ReadList derives from two stored pointers. RetireConnection first
// marks the record inactive, then checks its tags against the remaining records, and empties its
// tag list last.
unsigned char* Bytes(void* p) { return static_cast<unsigned char*>(p); }

// Copying the bytes avoids reading through a pointer of the wrong type or alignment; T must
// therefore be a type that can be copied bytewise.
template <typename T>
T ReadAt(const unsigned char* base, size_t offset) {
    T value;
    std::memcpy(&value, base + offset, sizeof(T));
    return value;
}

template <typename T>
void WriteAt(unsigned char* base, size_t offset, const T& value) {
    std::memcpy(base + offset, &value, sizeof(T));
}

// A host list seen through its first-element and past-the-end pointers.
struct ListView {
    unsigned char* first = nullptr;
    size_t count = 0;
};

// Gives an empty view when either pointer is null or the end is not past the start. A trailing
// part of an element is not counted: 10 bytes of 4-byte elements make a count of 2.
ListView ReadList(unsigned char* record, size_t firstOffset, size_t lastOffset, size_t elementSize) {
    ListView view;
    auto* first = ReadAt<unsigned char*>(record, firstOffset);
    auto* last = ReadAt<unsigned char*>(record, lastOffset);
    if (!first || !last) return view;
    const auto begin = reinterpret_cast<uintptr_t>(first);
    const auto end = reinterpret_cast<uintptr_t>(last);
    if (end <= begin) return view;
    view.first = first;
    view.count = (end - begin) / elementSize;
    return view;
}

constexpr size_t kRecordSize = sizeof(ConnectionRecord);

unsigned char* RecordAt(const ListView& list, size_t index) { return list.first + index * kRecordSize; }

int32_t ActiveOf(const unsigned char* record) {
    return ReadAt<int32_t>(record, offsetof(ConnectionRecord, active));
}

// The tags of one connection record.
ListView TagsOf(unsigned char* record) {
    return ReadList(record, offsetof(ConnectionRecord, tagsFirst), offsetof(ConnectionRecord, tagsLast),
                    sizeof(int32_t));
}

int32_t TagAt(const ListView& tags, size_t index) { return ReadAt<int32_t>(tags.first, index * sizeof(int32_t)); }

bool ListsTag(unsigned char* record, int32_t tag) {
    const ListView tags = TagsOf(record);
    for (size_t i = 0; i < tags.count; ++i)
        if (TagAt(tags, i) == tag) return true;
    return false;
}

}  // namespace

namespace hxkit {

bool RetireConnection(void* project, Port* a, Port* b) {
    if (!project) return false;
    unsigned char* base = Bytes(project);
    const ListView connections =
        ReadList(base, offsetof(ProjectRecordLayout, connectionsFirst),
                 offsetof(ProjectRecordLayout, connectionsLast), kRecordSize);

    unsigned char* match = nullptr;
    for (size_t i = 0; i < connections.count && !match; ++i) {
        unsigned char* record = RecordAt(connections, i);
        // A retired record has null ports, so without this test a call with two null ports could
        // match it.
        if (ActiveOf(record) == 0) continue;
        Port* portA = ReadAt<Port*>(record, offsetof(ConnectionRecord, portA));
        Port* portB = ReadAt<Port*>(record, offsetof(ConnectionRecord, portB));
        if ((portA == a && portB == b) || (portA == b && portB == a)) match = record;
    }
    if (!match) return false;

    // This has to precede the tag search below: that search counts records with active above 0,
    // and this one would otherwise find its own tags and keep them in use.
    WriteAt<int32_t>(match, offsetof(ConnectionRecord, active), 0);
    WriteAt<Port*>(match, offsetof(ConnectionRecord, portA), nullptr);
    WriteAt<Port*>(match, offsetof(ConnectionRecord, portB), nullptr);

    const ListView tagTable = ReadList(base, offsetof(ProjectRecordLayout, tagTableFirst),
                                       offsetof(ProjectRecordLayout, tagTableLast), sizeof(TagEntry));
    // The view must be taken while the record still has its tags, since the last step empties the
    // list. That step moves only the end pointer and leaves the host's storage where it is.
    const ListView tags = TagsOf(match);
    for (size_t i = 0; i < tags.count; ++i) {
        const int32_t tag = TagAt(tags, i);
        bool stillUsed = false;
        for (size_t j = 0; j < connections.count && !stillUsed; ++j) {
            unsigned char* other = RecordAt(connections, j);
            // One other active record listing the tag is enough to keep it. If records 1 and 2
            // both list tag 5, retiring record 1 leaves tag 5 in use, and retiring record 2
            // afterwards clears it.
            if (ActiveOf(other) > 0 && ListsTag(other, tag)) stillUsed = true;
        }
        // A tag outside the table names nothing the kit may write.
        if (!stillUsed && tag >= 0 && static_cast<size_t>(tag) < tagTable.count)
            WriteAt<int32_t>(tagTable.first + static_cast<size_t>(tag) * sizeof(TagEntry),
                             offsetof(TagEntry, inUse), 0);
    }

    // Empty the record's tags: past-the-end := first.
    WriteAt<int32_t*>(match, offsetof(ConnectionRecord, tagsLast),
                      ReadAt<int32_t*>(match, offsetof(ConnectionRecord, tagsFirst)));
    return true;
}

}  // namespace hxkit
