// Output: the device kind that keeps what it computes, in an output set and
// one buffer per build mode, for the host to read back through
// GetOutputData. It adds slots 50 to 52 to the Device interface and saves
// its result as "OSES" in place of "DSES".
#pragma once

#include <vector>

#include "contract/Device.h"

// The tags of contract/Device.h: @author_writes, @host_calls, @kit_answers.
class Output : public Device {
public:
    /// @kit_answers No buffers, an empty set.
    Output();
    /// @kit_answers Releases the three buffers and every member of the set.
    ~Output() override;
    ///@{
    /// @host_calls Slot 3 / 4: the "OSES" form.
    bool LoadOutputs(std::istream& in) override;
    bool SaveOutputs(std::ostream& out) override;
    ///@}
    /// @host_calls 0x3030CC.
    int32_t GetColor() override;
    /// @host_calls 2.
    int32_t GetKind() override;
    /// @host_calls Slot 17: the Device editor, then false whatever the host
    /// answered.
    bool EditParameters() override;
    /// @kit_answers Slot 20: a full build always computes; nothing while
    /// skipOutputs.
    int32_t Update(BuildContext* context) override;
    /// @kit_answers Slot 29: the Device behaviour, then drops the mode's
    /// buffers and set.
    void Invalidate(int32_t mode) override;
    /// @kit_answers False.
    bool UsesMask() override;
    /// @host_calls Slot 44: the mode's buffer (mode 0: else the first set
    /// member).
    HXPacket* GetOutputData(int32_t mode) override;
    /// @host_calls Slot 45: forgets the results, then the Device behaviour.
    void CopyFrom(Device* other) override;
    /// @author_writes Slot 50: the concrete device delivers an output set.
    virtual bool WriteOutputSet(std::vector<HXPacket*>& set, int32_t option) = 0;
    /// @host_calls Slot 51: true; never called by the kit.
    virtual bool Flag51();
    /// @author_writes Slot 52: never called by the kit.
    virtual bool Hook52(void* argument) = 0;

    /// @kit_answers Files the results of one build of `mode` (0, 1 or 2).
    void StoreOutputSet(std::vector<HXPacket*>& set, HXPacket* packet, int32_t mode);

    HXPacket* outputBuffers[3];         // the kept result of each build mode, or null
    std::vector<HXPacket*> outputSet;   // the full build's set, with references of its own
};

HX_LAYOUT_BEGIN
HX_ASSERT_OFFSET(Output, outputBuffers, 312, 188);
HX_ASSERT_OFFSET(Output, outputSet, 336, 200);
HX_LAYOUT_END
HX_ASSERT_SIZE(Output, 360, 212);
