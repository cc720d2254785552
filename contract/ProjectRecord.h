// The parts of the host's project record that the kit reads: the list of
// world extents with the current index (memory estimate) and the connection
// registry with its tag table (disconnection). The record belongs to the
// host; the kit sees it only through the byte offsets asserted here, and the
// lists through their first-element and past-the-end pointers.
#pragma once

#include "contract/Abi.h"

// One world extent, 136 bytes; the kit reads the first five fields.
struct WorldExtent {
    float x0;
    float y0;
    float x1;
    float y1;
    int32_t resolution;
    unsigned char hostRest[116];
};

// One entry of the tag table.
struct TagEntry {
    uint32_t hostWord0;
    uint32_t hostWord1;
    int32_t inUse;
};

// One connection record. `tags` is the host's list of int32 tags: one word
// the kit does not read, then first-element, past-the-end and capacity
// pointers.
struct ConnectionRecord {
    Port* portA;
    Port* portB;
    void* tagsHostWord;
    int32_t* tagsFirst;
    int32_t* tagsLast;
    int32_t* tagsCapacity;
    int32_t active;
};

// The record's layout as far as the kit reads it. A host may use this struct
// for its record or lay its own out at the same offsets.
struct ProjectRecordLayout {
    unsigned char hostHead[HX_OFF(192, 148)];
    WorldExtent* extentsFirst;
    WorldExtent* extentsLast;
    void* extentsCapacity;
    int32_t currentExtent;
    unsigned char hostMiddle[HX_OFF(84, 44)];
    ConnectionRecord* connectionsFirst;
    ConnectionRecord* connectionsLast;
    void* connectionsCapacity;
    unsigned char hostGap[HX_OFF(8, 4)];
    TagEntry* tagTableFirst;
    TagEntry* tagTableLast;
    void* tagTableCapacity;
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
