#pragma once
#include "kit/DeviceType.h"

// Concentric cosine rings around the reference point, in world coordinates.
class SimpleWorldEffect : public hxkit::DeviceType<SimpleWorldEffect, Generator> {
public:
    SimpleWorldEffect();
    ~SimpleWorldEffect() override = default;
    const char* GetDescription() override;
    const char* GetName() override;
    bool Compute(BuildContext* context) override;
};
HX_ASSERT_SIZE(SimpleWorldEffect, 312, 188);
