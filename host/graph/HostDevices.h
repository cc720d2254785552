// Two small devices of the host's own, written on the kit like the
// plug-in's devices and offered next to them in graphs:
//
//   "HXCN" Constant: emits a scalar packet (its "Value", a fraction of the
//          driven parameter's range) to drive a parameter port.
//   "HXPT" Point:    emits a coordinate packet (its "X" and "Y") to drive a
//          Coordinate Input, which moves the reference point of the device
//          it feeds.
//
// They call the host through the host's own copy of the kit, so
// hxkit::gServices must point at the host's services table before one is
// created.
#pragma once

#include <vector>

#include "contract/DeviceDescriptor.h"
#include "kit/Kinds.h"

namespace host::graph {

class ConstantDevice : public Generator {
public:
    ConstantDevice();
    ~ConstantDevice() override;
    const char* GetName() override;         // "Constant"
    const char* GetDescription() override;
    bool Compute(BuildContext* context) override;
};

class PointDevice : public Generator {
public:
    PointDevice();
    ~PointDevice() override;
    const char* GetName() override;         // "Point"
    const char* GetDescription() override;
    bool Compute(BuildContext* context) override;
};

Device* HX_CALL CreateConstant();
Device* HX_CALL CreatePoint();
void HX_CALL DeleteDevice(Device* device);

// Descriptors of the host's devices, filled as GetDevPlugin fills the
// plug-in's (tag, factory, deleter, name, kind).
const std::vector<DeviceDescriptor>& Descriptors();

}  // namespace host::graph
