// The two computing kinds: Filter (input data to output data) and Generator
// (data without a primary input). Both are laid out exactly like Device; the
// concrete device makes its ports and supplies Compute.
#pragma once

#include "contract/Device.h"

class Filter : public Device {
public:
    Filter() = default;
    ~Filter() override;
    int32_t GetColor() override;  // 0xD5935E
    int32_t GetKind() override;   // 4
};

class Generator : public Device {
public:
    Generator() = default;
    ~Generator() override;
    int32_t GetColor() override;  // 0x68B12C
    int32_t GetKind() override;   // 1
    bool Flag37() override;       // true unless coordinateMode is 1
    bool Flag39() override;       // true
    bool Flag40() override;       // true
    // A generator has no primary input: its result blends towards blank.
    void ApplyMask(HXPacket* result, int32_t output, int32_t mode) override;
};

HX_ASSERT_SIZE(Filter, 312, 188);
HX_ASSERT_SIZE(Generator, 312, 188);
