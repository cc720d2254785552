// Device: the base class of every node the plug-in offers. The host drives a
// device through the 50 virtual operations below, in this exact slot order
// (slot 0 is the destructor), and reads and writes the data members directly,
// so both are part of the binary interface. Concrete devices derive from one
// of the kinds Filter, Generator (kit/Kinds.h) or Output (kit/Output.h).
#pragma once

#include <iosfwd>
#include <vector>

#include "contract/Abi.h"
#include "contract/DeviceDescriptor.h"
#include "contract/Parameter.h"
#include "contract/Port.h"

// Port directions of AddPort / RemovePort, and the classes FindPort reports.
enum PortDirection : int32_t { DirectionInput = 0, DirectionOutput = 1 };
enum PortClass : int32_t {
    ClassInput = 0,
    ClassOutput = 1,
    ClassParameter = 2,
    ClassMask = 3,
    ClassCoordinate = 4,
};

// Build results.
enum BuildResult : int32_t {
    BuildDisabled = -2,
    BuildAlreadyBuilt = -1,
    BuildNothing = 0,
    BuildDone = 1,
};

// builtFlags bits.
enum : uint32_t {
    BuiltPreview = 1,
    BuiltFull = 2,
    BuiltFullDropped = 4,  // output 0 gave its own copy up in the last full build
};

// The device interface the host reads: a device's fields by their exact
// layout and its operations by their slots in the virtual table. Plug-in
// devices derive from a kind of the kit (kit/Kinds.h, kit/Output.h)
// through hxkit::DeviceType.
class Device {
public:
    // Each operation below carries one of three tags, the first that fits,
    // at the start of its comment or of the first comment inside its group
    // between ///@{ and ///@}:
    //   @author_writes  the device itself writes it;
    //   @host_calls     only the host calls it; the kit (or the kind) answers
    //                   it, and a device overrides it only for another answer;
    //   @kit_answers    the kit writes it, and the device or the kit calls it.

    /// @kit_answers Tag "SPRK", the mask and coordinate inputs, no other
    /// ports and no parameters: the device makes those.
    Device();

    /// @kit_answers Slot 0: deletes every port (inputs, outputs, mask,
    /// coordinate, parameter ports) and the parameters.
    virtual ~Device();
    /// @host_calls Slot 1: reads the "SPRK" settings form; false when the
    /// stream does not hold one, else the result of reading the parameter
    /// block.
    virtual bool Load(std::istream& in);
    /// @host_calls Slot 2: writes the "SPRK" settings form; true.
    virtual bool Save(std::ostream& out);
    /// @host_calls Slot 3: reads the "DSES" outputs form; true when it
    /// matched this device and every entry was read.
    virtual bool LoadOutputs(std::istream& in);
    /// @host_calls Slot 4: writes the "DSES" outputs form (full-build
    /// packets); true.
    virtual bool SaveOutputs(std::ostream& out);
    /// @host_calls Slot 5: box colour 0xRRGGBB.
    virtual int32_t GetColor();
    /// @host_calls Slot 6: box width, max(7 * parameters + 44, 64).
    virtual int32_t GetWidth();
    /// @host_calls Slot 7: box height, max(12 * max(inputs, outputs), 14) + 10.
    virtual int32_t GetHeight();
    /// @author_writes Slot 8: help text, owned by the device.
    virtual const char* GetDescription();
    /// @host_calls Slot 9: keeps at most 23 characters.
    virtual void SetLabel(const char* text);
    /// @kit_answers Slot 10: the label, or GetName() when the label is empty.
    virtual const char* GetLabel();
    /// @author_writes Slot 11: the type name, owned by the device.
    virtual const char* GetName();
    /// @host_calls Slot 12: DeviceKind code.
    virtual int32_t GetKind() = 0;
    /// @host_calls Slot 13: name of input `index`; "Primary Input" past the
    /// end.
    virtual const char* GetInputName(int32_t index);
    /// @host_calls Slot 14: name of output `index`; "Primary Output" past the
    /// end.
    virtual const char* GetOutputName(int32_t index);
    ///@{
    /// @host_calls Slots 15 and 16: host hooks; 0 and nothing.
    virtual int32_t Hook15();
    virtual void Hook16(void* a, void* b, void* c);
    ///@}
    /// @host_calls Slot 17: runs the host's parameter editor with snapshot
    /// and undo; true when the host accepted.
    virtual bool EditParameters();
    /// @host_calls Slot 18: the host's DeviceAction on this device, when there
    /// is one.
    virtual void RunDeviceAction();
    /// @host_calls Slot 19: -2 disabled, -1 already built, 0 nothing
    /// produced, 1 built.
    virtual int32_t Build(BuildContext* context);
    /// @kit_answers Slot 20: computes unless the mode is already built.
    virtual int32_t Update(BuildContext* context);
    /// @kit_answers Slot 21: keeps a copy of input 0 for masking; true.
    virtual bool PreBuild(BuildContext* context);
    /// @author_writes Slot 22: the concrete device's own work.
    virtual bool Compute(BuildContext* context) = 0;
    /// @kit_answers Slot 23: drops the masking copy.
    virtual void PostBuild(BuildContext* context);
    ///@{
    /// @host_calls Slots 24 to 27: host hooks; false, 0, 0, x.
    virtual bool Hook24(void* argument);
    virtual int32_t Hook25();
    virtual int32_t Hook26(void* argument);
    virtual int32_t Hook27(int32_t x);
    ///@}
    /// @kit_answers Slot 28: Invalidate(1), then the host's DeviceChanged.
    virtual void ParametersChanged();
    /// @kit_answers Slot 29: drops the results of `mode` (-1: all) from the
    /// ports and flags.
    virtual void Invalidate(int32_t mode);
    /// @kit_answers Slot 30: InvalidateDownstream().
    virtual void ParametersAccepted();
    /// @kit_answers Slot 31: the mode's results are valid (modes 0 and 1
    /// only).
    virtual bool IsBuilt(int32_t mode);
    ///@{
    /// @host_calls Slots 32 to 37: host queries with fixed answers.
    virtual bool Flag32(void* argument);
    virtual bool Flag33();
    virtual bool Flag34();
    virtual bool Flag35();
    virtual bool Flag36();
    virtual bool Flag37();
    ///@}
    /// @kit_answers Slot 38: masking applies to this device.
    virtual bool UsesMask();
    ///@{
    /// @host_calls Slots 39 to 42: host queries with fixed answers.
    virtual bool Flag39();
    virtual bool Flag40();
    virtual bool Flag41();
    virtual bool Flag42();
    ///@}
    /// @host_calls Slot 43: kilobytes the output packets need at the
    /// project's current world extent.
    virtual int32_t GetMemoryEstimate();
    /// @host_calls Slot 44: output 0's packet of `mode`, borrowed, marked in
    /// use.
    virtual HXPacket* GetOutputData(int32_t mode);
    /// @host_calls Slot 45: takes over another device's settings (not its
    /// ports).
    virtual void CopyFrom(Device* other);
    /// @kit_answers Slot 46: blends a stored result with its base under the
    /// mask.
    virtual void ApplyMask(HXPacket* result, int32_t output, int32_t mode);
    /// @kit_answers Slot 47: invalidates this device and, depth first, all it
    /// feeds.
    virtual void InvalidateDownstream();
    /// @host_calls Slot 48: inserts a new port (direction 0 input, 1 output)
    /// at index (-1 appends); the first argument is ignored.
    virtual void AddPort(void* ignored, int32_t direction, int32_t typeMask, int32_t index);
    /// @host_calls Slot 49: disconnects, deletes and removes the port at
    /// index.
    virtual void RemovePort(int32_t direction, int32_t index);

    ///@{
    /// @kit_answers Ports by index; null when index is not below the count.
    Port* GetInput(int32_t index);
    OutputPort* GetOutput(int32_t index);
    Port* GetParameterPort(int32_t index);
    int32_t InputCount() const { return static_cast<int32_t>(inputs.size()); }
    int32_t OutputCount() const { return static_cast<int32_t>(outputs.size()); }
    ///@}
    /// @kit_answers Replaces all inputs and outputs by fresh "Primary" ports.
    void SetupPorts(int32_t inputCount, int32_t outputCount, int32_t typeMask);

    /// @kit_answers Parameters (each with its own input port, type mask 3).
    void AddParameter(Parameter& parameter, uint32_t options);
    ///@{
    /// @kit_answers The named parameter after refreshing its value from its
    /// port; null when there is none.
    Parameter* GetIntParameter(const char* parameterName);
    Parameter* GetFloatParameter(const char* parameterName);
    ///@}

    ///@{
    /// @kit_answers Data flow. RetrieveData: the caller owns the result.
    /// StoreData: the caller's reference passes to the port. PeekInputData
    /// and GetOutputPacket: borrowed. GetParameterPortData: the caller owns
    /// the clone.
    HXPacket* RetrieveData(int32_t input, BuildContext* context);
    void StoreData(HXPacket* packet, int32_t output, BuildContext* context);
    HXPacket* PeekInputData(int32_t input, int32_t mode);
    HXPacket* GetOutputPacket(int32_t mode, int32_t output);
    HXPacket* GetParameterPortData(int32_t index);
    ///@}

    ///@{
    /// @kit_answers Build helpers. GetMaskPacket: a clone the caller owns, or
    /// null.
    void MarkBuilt(int32_t mode);
    bool PassThrough(BuildContext* context);
    HXPacket* GetMaskPacket(int32_t mode);
    static void BlendWithMask(HXPacket* result, HXPacket* base, HXPacket* mask);
    bool FindPort(Port* port, int32_t& index, int32_t& portClass);
    static Float3 LerpPoint(Float3 a, Float3 b, float t);
    ///@}
    /// @kit_answers Where sample (column, row) of the build lies: with
    /// coordinateMode 1 (normalised) x = column / (width - 1) and y the same
    /// of the rows (0 for a single column or row), in [0, 1]; otherwise in
    /// world coordinates, that times the context's extent plus its origin.
    /// It reads only the context and the device: a loop body may call it.
    Float2 PixelToWorld(BuildContext* context, Float2 sample);
    /// @kit_answers The device's reference point: in world coordinates
    /// (coordinateMode 0), the preview result of the device feeding its
    /// Coordinate Input when one does; else `position`.
    Float2 GetPosition();

    char tag[5];             // the type's four-letter tag, zero-terminated
    DeviceFactory factory;   // makes a device of this type
    DeviceDeleter deleter;   // deletes one, on the plug-in's heap
    void* project;  // the host's project record (contract/ProjectRecord.h)
    int32_t hostData[2];     // the host's own, saved with the settings
    bool enabled;            // false: Build skips the device
    bool bypass;             // true: Build hands the input on unchanged
    int32_t keepOverride;  // 0 leave, 1 set, 2 clear keepFlag of stored packets
    ParameterSet parameters;            // the parameters, in the order added
    std::vector<Port*> inputs;          // the input ports, by index
    std::vector<OutputPort*> outputs;   // the output ports, by index
    std::vector<Port*> parameterPorts;  // one input port per parameter
    Port* maskInput;         // the Mask Input port
    Port* coordinateInput;   // the Coordinate Input port (moves GetPosition)
    int32_t hostSpare;       // the host's own, not saved
    char label[24];          // the label the host shows, zero-terminated
    uint32_t builtFlags;     // BuiltPreview, BuiltFull and BuiltFullDropped bits
    // How the device reads places (PixelToWorld): 1 normalised (each axis
    // from 0 to 1 over the build), anything else world coordinates. Saved
    // with the settings; a graph file sets it with "coordinateMode".
    int32_t coordinateMode;
    float position[2];       // the reference point without a Coordinate Input
    HXPacket* maskSource[3]; // the mask packet of each build mode, or null
    int32_t deviceId;        // ties the saved results to the settings

private:
    Device(const Device&) = delete;
    Device& operator=(const Device&) = delete;
};

HX_LAYOUT_BEGIN
HX_ASSERT_OFFSET(Device, tag, 8, 4);
HX_ASSERT_OFFSET(Device, factory, 16, 12);
HX_ASSERT_OFFSET(Device, deleter, 24, 16);
HX_ASSERT_OFFSET(Device, project, 32, 20);
HX_ASSERT_OFFSET(Device, hostData, 40, 24);
HX_ASSERT_OFFSET(Device, enabled, 48, 32);
HX_ASSERT_OFFSET(Device, bypass, 49, 33);
HX_ASSERT_OFFSET(Device, keepOverride, 52, 36);
HX_ASSERT_OFFSET(Device, parameters, 56, 40);
HX_ASSERT_OFFSET(Device, inputs, 144, 84);
HX_ASSERT_OFFSET(Device, outputs, 168, 96);
HX_ASSERT_OFFSET(Device, parameterPorts, 192, 108);
HX_ASSERT_OFFSET(Device, maskInput, 216, 120);
HX_ASSERT_OFFSET(Device, coordinateInput, 224, 124);
HX_ASSERT_OFFSET(Device, hostSpare, 232, 128);
HX_ASSERT_OFFSET(Device, label, 236, 132);
HX_ASSERT_OFFSET(Device, builtFlags, 260, 156);
HX_ASSERT_OFFSET(Device, coordinateMode, 264, 160);
HX_ASSERT_OFFSET(Device, position, 268, 164);
HX_ASSERT_OFFSET(Device, maskSource, 280, 172);
HX_ASSERT_OFFSET(Device, deviceId, 304, 184);
HX_LAYOUT_END
HX_ASSERT_SIZE(Device, 312, 188);
