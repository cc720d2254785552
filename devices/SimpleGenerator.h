#pragma once
#include "kit/DeviceType.h"

// White noise scaled by "Roughness", or a blank map.
class SimpleGenerator : public hxkit::DeviceType<SimpleGenerator, Generator> {
public:
    SimpleGenerator();
    ~SimpleGenerator() override = default;
    const char* GetDescription() override;
    const char* GetName() override;
    bool Flag39() override;  // false
    bool Compute(BuildContext* context) override;
};
HX_ASSERT_SIZE(SimpleGenerator, 312, 188);
