#pragma once
#include "kit/DeviceType.h"

// Inverts the heights of a terrain: h becomes 1 - h.
class Inverter : public hxkit::DeviceType<Inverter, Filter> {
public:
    Inverter();
    ~Inverter() override = default;
    const char* GetDescription() override;
    const char* GetName() override;
    bool Compute(BuildContext* context) override;
};
HX_ASSERT_SIZE(Inverter, 312, 188);
