// The two computing kinds: Filter (input data to output data) and Generator
// (data without a primary input). Both are laid out exactly like Device; the
// concrete device makes its ports and supplies Compute.
#pragma once

#include "contract/Device.h"

// The tags of contract/Device.h: @author_writes, @host_calls, @kit_answers.
class Filter : public Device {
public:
    ///@{
    /// @kit_answers
    Filter() = default;
    ~Filter() override;
    ///@}
    /// @host_calls 0xD5935E.
    int32_t GetColor() override;
    /// @host_calls 4.
    int32_t GetKind() override;
};

// The kind of a device that makes data without an input.
class Generator : public Device {
public:
    ///@{
    /// @kit_answers
    Generator() = default;
    ~Generator() override;
    ///@}
    /// @host_calls 0x68B12C.
    int32_t GetColor() override;
    /// @host_calls 1.
    int32_t GetKind() override;
    /// @host_calls True unless coordinateMode is 1.
    bool Flag37() override;
    ///@{
    /// @host_calls True.
    bool Flag39() override;
    bool Flag40() override;
    ///@}
    /// @kit_answers A generator has no primary input: its result blends
    /// towards blank.
    void ApplyMask(HXPacket* result, int32_t output, int32_t mode) override;
};

HX_ASSERT_SIZE(Filter, 312, 188);
HX_ASSERT_SIZE(Generator, 312, 188);
