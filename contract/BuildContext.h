// BuildContext: what the host tells a device about one build. Owned by the
// host, passed by pointer, only read by the kit.
#pragma once

#include "contract/Abi.h"

// Build modes: the slot of every port that one build uses.
enum BuildMode : int32_t {
    ModeAll = -1,  // only as an argument of Invalidate and port operations
    ModeFull = 0,
    ModePreview = 1,
    ModeThird = 2,
};

// What the host tells a device about one build: its mode, the geometry of
// the heightfields to make and where in the world they lie; and where the
// device reports its progress.
class BuildContext {
public:
    // Slot 0.
    virtual ~BuildContext() {}
    // Slot 1: devices report how far they are while computing.
    virtual void ReportProgress(Device* device, int32_t done, int32_t total) = 0;

    void* hostPointer = nullptr;  // not read by the kit
    int32_t mode = ModeFull;       // the build mode: ModeFull, ModePreview or ModeThird
    bool skipOutputs = false;      // Output devices compute nothing while set
    bool dropDistributed = false;  // outputs give up their own copy (modes 0, 2)
    // The geometry a new heightfield takes over verbatim.
    int32_t width = 0;     // samples per row
    int32_t height = 0;    // rows
    float extentX = 0.0f;  // world distance from the first to the last sample of a row
    float extentY = 0.0f;  // world distance from the first to the last row
    uint32_t extra0 = 0;   // the host's own, copied into new heightfields
    uint32_t extra1 = 0;   // the host's own, copied into new heightfields
    float originX = 0.0f;  // world x of the first sample
    float originY = 0.0f;  // world y of the first sample
};

HX_LAYOUT_BEGIN
HX_ASSERT_OFFSET(BuildContext, hostPointer, 8, 4);
HX_ASSERT_OFFSET(BuildContext, mode, 16, 8);
HX_ASSERT_OFFSET(BuildContext, skipOutputs, 20, 12);
HX_ASSERT_OFFSET(BuildContext, dropDistributed, 21, 13);
HX_ASSERT_OFFSET(BuildContext, width, 24, 16);
HX_ASSERT_OFFSET(BuildContext, height, 28, 20);
HX_ASSERT_OFFSET(BuildContext, extentX, 32, 24);
HX_ASSERT_OFFSET(BuildContext, extentY, 36, 28);
HX_ASSERT_OFFSET(BuildContext, extra0, 40, 32);
HX_ASSERT_OFFSET(BuildContext, extra1, 44, 36);
HX_ASSERT_OFFSET(BuildContext, originX, 48, 40);
HX_ASSERT_OFFSET(BuildContext, originY, 52, 44);
HX_LAYOUT_END
HX_ASSERT_SIZE(BuildContext, 56, 48);
