/*
 * An output device with one input and no outputs: Compute offers the packet to WriteOutputSet
 * except in a preview, then files it through StoreOutputSet whatever that call answered.
 */
#pragma once
#include "kit/DeviceType.h"

// Files its input heightfield as its output set.
class SimpleOutput : public hxkit::DeviceType<SimpleOutput, Output> {
public:
    SimpleOutput();
    ~SimpleOutput() override = default;
    const char* GetDescription() override;
    const char* GetName() override;
    bool Flag36() override;  // false
    bool Compute(BuildContext* context) override;
    // Copies outputText only.
    void CopyFrom(Device* other) override;
    bool WriteOutputSet(std::vector<HXPacket*>& set, int32_t option) override;
    bool Hook52(void* argument) override;

    // Last in the object: 360 + 256 = 616 bytes with 64-bit pointers, 212 + 256 = 468 with 32-bit
    // ones.
    char outputText[256];
};
HX_LAYOUT_BEGIN
HX_ASSERT_OFFSET(SimpleOutput, outputText, 360, 212);
HX_LAYOUT_END
HX_ASSERT_SIZE(SimpleOutput, 616, 468);
