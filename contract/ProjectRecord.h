// The parts of the host's project record that the kit reads: the list of
// world extents with the current index (memory estimate) and the connection
// registry with its tag table (disconnection). The record belongs to the
// host; the kit sees it only through the byte offsets asserted here, and the
// lists through their first-element and past-the-end pointers.
#pragma once

#include "contract/Abi.h"

// One world extent, 136 bytes; the kit reads the first five fields.
struct WorldExtent {
    float x0;                     // world x of the first corner
    float y0;                     // world y of the first corner
    float x1;                     // world x of the opposite corner
    float y1;                     // world y of the opposite corner
    int32_t resolution;           // samples along the longer side
    unsigned char hostRest[116];  // the host's own
};

// One entry of the tag table.
struct TagEntry {
    uint32_t hostWord0;  // the host's own
    uint32_t hostWord1;  // the host's own
    int32_t inUse;       // non-zero while the tag names a live connection
};

// One connection record. `tags` is the host's list of int32 tags: one word
// the kit does not read, then first-element, past-the-end and capacity
// pointers.
struct ConnectionRecord {
    Port* portA;            // one end of the connection
    Port* portB;            // the other end
    void* tagsHostWord;     // the host's own
    int32_t* tagsFirst;     // the tags: first element
    int32_t* tagsLast;      // past the end
    int32_t* tagsCapacity;  // end of the storage
    int32_t active;         // non-zero while connected
};

// The record's layout as far as the kit reads it. A host may use this struct
// for its record or lay its own out at the same offsets.
struct ProjectRecordLayout {
    unsigned char hostHead[HX_OFF(192, 148)];    // the host's own
    WorldExtent* extentsFirst;                   // the world extents: first element
    WorldExtent* extentsLast;                    // past the end
    void* extentsCapacity;                       // end of the storage
    int32_t currentExtent;                       // index of the extent being built
    unsigned char hostMiddle[HX_OFF(84, 44)];    // the host's own
    ConnectionRecord* connectionsFirst;          // the connections: first element
    ConnectionRecord* connectionsLast;           // past the end
    void* connectionsCapacity;                   // end of the storage
    unsigned char hostGap[HX_OFF(8, 4)];         // the host's own
    TagEntry* tagTableFirst;                     // the tag table: first element
    TagEntry* tagTableLast;                      // past the end
    void* tagTableCapacity;                      // end of the storage
};

HX_ASSERT_OFFSET(WorldExtent, x0, 0, 0);
HX_ASSERT_OFFSET(WorldExtent, y0, 4, 4);
HX_ASSERT_OFFSET(WorldExtent, x1, 8, 8);
HX_ASSERT_OFFSET(WorldExtent, y1, 12, 12);
HX_ASSERT_OFFSET(WorldExtent, resolution, 16, 16);
HX_ASSERT_SIZE(WorldExtent, 136, 136);
HX_ASSERT_OFFSET(TagEntry, inUse, 8, 8);
HX_ASSERT_SIZE(TagEntry, 12, 12);
HX_ASSERT_OFFSET(ConnectionRecord, portA, 0, 0);
HX_ASSERT_OFFSET(ConnectionRecord, portB, 8, 4);
HX_ASSERT_OFFSET(ConnectionRecord, tagsHostWord, 16, 8);
HX_ASSERT_OFFSET(ConnectionRecord, tagsFirst, 24, 12);
HX_ASSERT_OFFSET(ConnectionRecord, tagsLast, 32, 16);
HX_ASSERT_OFFSET(ConnectionRecord, tagsCapacity, 40, 20);
HX_ASSERT_OFFSET(ConnectionRecord, active, 48, 24);
HX_ASSERT_SIZE(ConnectionRecord, 56, 28);
HX_ASSERT_OFFSET(ProjectRecordLayout, extentsFirst, 192, 148);
HX_ASSERT_OFFSET(ProjectRecordLayout, extentsLast, 200, 152);
HX_ASSERT_OFFSET(ProjectRecordLayout, currentExtent, 216, 160);
HX_ASSERT_OFFSET(ProjectRecordLayout, connectionsFirst, 304, 208);
HX_ASSERT_OFFSET(ProjectRecordLayout, connectionsLast, 312, 212);
HX_ASSERT_OFFSET(ProjectRecordLayout, tagTableFirst, 336, 224);
HX_ASSERT_OFFSET(ProjectRecordLayout, tagTableLast, 344, 228);
